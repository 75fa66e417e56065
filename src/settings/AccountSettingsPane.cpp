/*
 * Shows the account page in one of three layouts, signed out, waiting for the browser or signed
 * in, as the account manager's phase says. The constructor builds the fixed widgets once and
 * connects to the signals of the account manager and the sync engine. From then on showPhase picks
 * the visible sections, and refresh rewrites texts and states from the services' present values.
 * User actions go to the services, and their change signals bring the outcome back to the pane.
 * Those services must stay alive as long as the pane does.
 */
#include "settings/AccountSettingsPane.hpp"

#include "account/AccountPresentation.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "settings/SignInBrowserMenu.hpp"
#include "widgets/ConfirmDialog.hpp"

#include <glibmm/markup.h>

namespace qv {

namespace {

// An expanding empty box takes the free width of its line: put before a button it pushes the
// button to the end, put after one it keeps it at the start. It is managed, so the container it is
// appended to owns it.
Gtk::Box& spacer() {
    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_hexpand(true);
    return *space;
}

// Managed like the spacer, so each row has to be added to a section, which then owns it.
Gtk::Box& formRow(Gtk::Orientation orientation = Gtk::Orientation::HORIZONTAL, int spacing = 12) {
    auto* row = Gtk::make_managed<Gtk::Box>(orientation, spacing);
    row->add_css_class("qv-settings-row");
    return *row;
}

void secondary(Gtk::Label& label, bool caption) {
    label.add_css_class("dim-label");
    if (caption) label.add_css_class("qv-account-pane-caption");
}

// The caption with the address in the primary colour and the rest dimmed.
std::string captionMarkup(const std::string& pattern, const std::string& address) {
    // The address goes into markup, where a bare "&" or "<" would make the whole caption invalid.
    const std::string escapedAddress = Glib::Markup::escape_text(address);
    auto dim = [](const std::string& text) {
        return text.empty() ? std::string() : "<span alpha=\"55%\">" + Glib::Markup::escape_text(text).raw() + "</span>";
    };
    // Splits the pattern at its first "%@": "Or open %@ in any browser" becomes dimmed "Or open ",
    // the plain address and dimmed " in any browser". The placeholder is two bytes long, hence the
    // 2 below. A translation without it is shown dimmed as a whole, without the address.
    const auto at = pattern.find("%@");
    if (at == std::string::npos) return dim(pattern);
    return dim(pattern.substr(0, at)) + escapedAddress + dim(pattern.substr(at + 2));
}

}  // namespace

AccountSettingsPane::AccountSettingsPane(AccountPaneServices services) : services_(services) {
    add_css_class("qv-account-pane");
    // Each spinner stands beside the text that says what is under way.
    for (Gtk::Widget* spinner : std::initializer_list<Gtk::Widget*>{&requestSpinner_, &waitingSpinner_, &syncSpinner_})
        hideFromScreenReaders(*spinner);
    // Its rules are the settings window's: a style sheet added to the display when the pane
    // first showed restyled every window of the program.
    signal_realize().connect([this] { installSettingsStyle(get_display()); });

    // Signed out: how the sign-in works, and the button that starts it.
    auto& signedOut = formRow(Gtk::Orientation::VERTICAL, 8);
    // No text is set while the widgets are built. The texts come from refresh, so a change of
    // language can replace them all.
    intro_.set_xalign(0);
    intro_.set_wrap(true);
    intro_.set_margin_top(4);
    intro_.set_margin_bottom(4);
    secondary(intro_, false);
    signedOut.append(intro_);
    auto& signInLine = *Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    signInLine.append(spacer());
    signInLine.append(requestSpinner_);
    signIn_.add_css_class("suggested-action");
    // The click changes nothing in the pane itself; the label and the spinner follow once
    // isRequestingCode changes.
    signIn_.signal_clicked().connect([this] { services_.account.startSignIn(); });
    signInLine.append(signIn_);
    signedOut.append(signInLine);
    signedOutSection_.addRow(signedOut);

    // Waiting for the browser: the code, the ways to the sign-in page, and Cancel.
    auto& waiting = formRow(Gtk::Orientation::VERTICAL, 10);
    waiting.set_margin_top(6);
    waiting.set_margin_bottom(6);
    waitingTitle_.add_css_class("qv-account-pane-headline");
    waitingExplanation_.set_wrap(true);
    waitingExplanation_.set_justify(Gtk::Justification::CENTER);
    secondary(waitingExplanation_, false);
    code_.add_css_class("qv-account-code");
    code_.set_selectable(true);
    code_.set_margin_top(4);
    code_.set_margin_bottom(4);
    // Still empty here: showLinks adds the menu and the copy button when the first address
    // arrives.
    links_.set_halign(Gtk::Align::CENTER);
    caption_.set_wrap(true);
    caption_.set_justify(Gtk::Justification::CENTER);
    caption_.set_selectable(true);
    caption_.add_css_class("qv-account-pane-caption");
    auto& progress = *Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    progress.set_halign(Gtk::Align::CENTER);
    progress.set_margin_top(4);
    progress.append(waitingSpinner_);
    secondary(waitingProgress_, true);
    progress.append(waitingProgress_);
    // The casts give the list one element type, which the differing widget classes would not yield
    // by themselves. Its order is the order on screen, from top to bottom.
    for (Gtk::Widget* child : {static_cast<Gtk::Widget*>(&waitingTitle_), static_cast<Gtk::Widget*>(&waitingExplanation_),
                               static_cast<Gtk::Widget*>(&code_), static_cast<Gtk::Widget*>(&links_),
                               static_cast<Gtk::Widget*>(&caption_), static_cast<Gtk::Widget*>(&progress)}) {
        child->set_halign(Gtk::Align::CENTER);
        waiting.append(*child);
    }
    waitingSection_.addRow(waiting);
    auto& cancelLine = formRow();
    cancel_.signal_clicked().connect([this] { services_.account.cancelSignIn(); });
    cancelLine.append(cancel_);
    cancelLine.append(spacer());
    waitingSection_.addRow(cancelLine);

    // Signed in: the account, sync, and signing out.
    email_.set_selectable(true);
    emailRow_.addControl(email_);
    accountSection_.addRow(emailRow_);

    syncSwitch_.set_valign(Gtk::Align::CENTER);
    // The property changes for a click and for a set_active from refresh alike. The settingSwitch_
    // flag tells them apart; without it, showing the engine's state would be sent back to the
    // engine as if the user had chosen it.
    syncSwitch_.property_active().signal_changed().connect([this] {
        if (!settingSwitch_) services_.sync.setEnabled(syncSwitch_.get_active());
    });
    syncSwitchRow_.addControl(syncSwitch_);
    syncSection_.addRow(syncSwitchRow_);
    statusRow_.add_css_class("qv-settings-row");
    statusRow_.append(syncSpinner_);
    status_.set_xalign(0);
    status_.set_wrap(true);
    status_.add_css_class("qv-account-pane-caption");
    status_.set_hexpand(true);
    statusRow_.append(status_);
    syncNow_.signal_clicked().connect([this] {
        // Cleared before the call, so the sync the user asked for starts with the postponement
        // already lifted. Nothing waits for the task; its progress comes back through sync.status.
        services_.sync.firstSyncPostponed = false;
        services_.sync.syncNow().detach();
    });
    statusRow_.append(syncNow_);
    syncSection_.addRow(statusRow_);

    signOutRow_.add_css_class("qv-settings-row");
    signOutRow_.append(spacer());
    signOut_.signal_clicked().connect([this] { confirmSignOut(); });
    signOutRow_.append(signOut_);
    signOutSection_.addRow(signOutRow_);

    // A failed sign-in's text, below whichever layout shows.
    auto& messageLine = formRow();
    message_.set_xalign(0);
    message_.set_wrap(true);
    message_.set_selectable(true);
    secondary(message_, false);
    messageLine.append(message_);
    messageSection_.addRow(messageLine);

    // The sections are stacked in this order, with the message last, so it appears beneath
    // whichever layout is visible. All headers are hidden first, and the two that carry a title
    // are shown again below.
    for (SettingsSection* section :
         {&signedOutSection_, &waitingSection_, &accountSection_, &syncSection_, &signOutSection_, &messageSection_}) {
        section->header().set_visible(false);
        addSection(*section);
    }
    accountSection_.header().set_visible(true);
    syncSection_.header().set_visible(true);

    AccountManager& account = services_.account;
    SyncEngineInterface& sync = services_.sync;
    // The phase alone decides which sections are visible, so it has its own handler. The
    // connections are kept because the signals belong to services that may outlive the pane.
    connections_.push_back(account.phase.signalChanged().connect([this] { showPhase(); }));
    // These seven values change what is shown but not which layout, and refresh reads everything
    // anew, so one handler serves them all.
    for (sigc::signal<void()>* changed :
         {&account.user.signalChanged(), &account.isRequestingCode.signalChanged(), &account.isWorking.signalChanged(),
          &account.message.signalChanged(), &sync.status.signalChanged(), &sync.lastSyncedAt.signalChanged(),
          &sync.isEnabled.signalChanged()})
        connections_.push_back(changed->connect([this] { refresh(); }));
    connections_.push_back(languageChangedSignal().connect([this] {
        // The browser menu and the copy button carry texts of their own.
        if (browserMenu_) browserMenu_->relabel();
        // Like the menu, the copy button does not exist before the first code has been shown.
        if (copyLink_) copyLink_->relabel();
        refresh();
    }));
    // Signals report later changes only, so the state the services are already in has to be
    // fetched once. This comes last because it touches the widgets built above.
    showPhase();
}

AccountSettingsPane::~AccountSettingsPane() {
    // The handlers capture `this`, and a signal sent after the pane is gone would otherwise call
    // into freed memory.
    for (auto& connection : connections_) connection.disconnect();
    // The callback of an open question captures `this` as well, so the question is closed along
    // with the pane.
    if (closeConfirmation_) closeConfirmation_();
}

void AccountSettingsPane::showPhase() {
    const AccountPhase& phase = services_.account.phase.get();
    // A signal that brings an equal phase ends here, before the links are given their address
    // again.
    if (shownPhase_ == phase) return;
    shownPhase_ = phase;
    signedOutSection_.set_visible(phase.kind == AccountPhase::Kind::signedOut);
    waitingSection_.set_visible(phase.kind == AccountPhase::Kind::waitingForBrowser);
    for (SettingsSection* section : {&accountSection_, &syncSection_, &signOutSection_})
        section->set_visible(phase.kind == AccountPhase::Kind::signedIn);
    if (phase.kind == AccountPhase::Kind::waitingForBrowser) {
        code_.set_text(groupedUserCode(phase.userCode));
        showLinks(phase.url);
    } else {
        // An empty address hides the row of links but keeps its widgets for the next sign-in.
        showLinks({});
    }
    // The question about signing out makes sense only while signed in. If the phase changes
    // underneath it, the dialog is taken down.
    if (phase.kind != AccountPhase::Kind::signedIn && closeConfirmation_) closeConfirmation_();
    // The phase signal is not connected to refresh directly, yet the waiting spinner depends on
    // the phase, so this call has to stay.
    refresh();
}

void AccountSettingsPane::showLinks(const std::string& url) {
    // Made for the first code and kept; each code gives them its address ("Copy Link" again).
    linksShown_ = !url.empty();
    links_.set_visible(linksShown_);
    if (!linksShown_) return;
    // The menu and the copy button are made together, so the one pointer tells for both. New ones
    // get the address from their constructors, which is why that branch returns before setURL.
    if (!browserMenu_) {
        browserMenu_ = Gtk::make_managed<SignInBrowserMenu>(url);
        copyLink_ = Gtk::make_managed<CopyLinkButton>(url, services_.scheduler);
        links_.append(*browserMenu_);
        links_.append(*copyLink_);
        return;
    }
    browserMenu_->setURL(url);
    copyLink_->setURL(url);
}

// Writes the complete state each time instead of applying a single change, so it may run after any
// signal, in any order, and repeatedly.
void AccountSettingsPane::refresh() {
    const AccountManager& account = services_.account;
    const SyncEngineInterface& sync = services_.sync;

    intro_.set_text(tr("You'll confirm in your web browser. No password is entered in the app."));
    const bool requesting = account.isRequestingCode.get();
    signIn_.set_label(tr(requesting ? "Connecting…" : "Sign In with Browser…"));
    // Disabled while a code is being requested, so a second click cannot start another request.
    signIn_.set_sensitive(!requesting);
    requestSpinner_.set_visible(requesting);
    requestSpinner_.set_spinning(requesting);

    waitingTitle_.set_text(tr("Confirm in Your Browser"));
    waitingExplanation_.set_text(tr("Open the link in the browser where you're signed in to Quorvel, make sure the "
                                    "page shows this code, then click Allow."));
    // Markup is parsed anew on every call: only a changed caption is set.
    std::string caption = captionMarkup(tr("Or open %@ in any browser and enter the code above."),
                                        shortAddress(account.websitePageURL("/device/")));
    // The finished markup is compared, so a new address and a new language both count as a change.
    if (caption != shownCaption_) {
        caption_.set_markup(caption);
        shownCaption_ = std::move(caption);
    }
    waitingProgress_.set_text(tr("Waiting for confirmation…"));
    const bool waiting = account.phase.get().kind == AccountPhase::Kind::waitingForBrowser;
    // The spinner turns only in the waiting phase; showPhase hides its section but does not stop
    // it.
    waitingSpinner_.set_spinning(waiting);
    cancel_.set_label(tr("Cancel"));

    accountSection_.header().set_text(tr("Account"));
    emailRow_.title().set_text(tr("Email"));
    email_.set_text(account.user.get() ? account.user.get()->email : "—");

    syncSection_.header().set_text(tr("Sync"));
    syncSection_.setFooter(tr("Workspaces, environments, bookmarks and settings sync across your computers. "
                              "Passwords, cookies and open tabs stay on each computer."));
    syncSwitchRow_.title().set_text(tr("Sync this computer"));
    // The switch is touched only when it differs from the engine. Its change signal is sent within
    // set_active, so the flag needs to cover no more than that call.
    if (syncSwitch_.get_active() != sync.isEnabled.get()) {
        settingSwitch_ = true;
        syncSwitch_.set_active(sync.isEnabled.get());
        settingSwitch_ = false;
    }
    const SyncStatus& status = sync.status.get();
    const bool syncing = status.kind == SyncStatus::Kind::syncing;
    syncSpinner_.set_visible(syncing);
    syncSpinner_.set_spinning(syncing);
    status_.set_text(syncStatusText(status, sync.lastSyncedAt.get()));
    const bool warning = status.kind == SyncStatus::Kind::paused || status.kind == SyncStatus::Kind::failed;
    // Style classes stay on a widget until removed, so each branch takes off what the other one
    // added. Otherwise a status that recovers from a failure would keep its warning look.
    if (warning) {
        status_.remove_css_class("dim-label");
        status_.add_css_class("qv-account-pane-warning");
    } else {
        status_.remove_css_class("qv-account-pane-warning");
        status_.add_css_class("dim-label");
    }
    syncNow_.set_label(tr("Sync Now"));
    syncNow_.set_sensitive(canSyncNow(sync));
    signOut_.set_label(tr("Sign Out…"));
    // Disabling the row disables the button inside it, so the question cannot be opened while the
    // account manager is at work.
    signOutRow_.set_sensitive(!account.isWorking.get());

    const auto& message = account.message.get();
    // Without a message the section is hidden and the label emptied, so an old error leaves
    // nothing behind.
    messageSection_.set_visible(message.has_value());
    message_.set_text(message.value_or(""));
}

void AccountSettingsPane::confirmSignOut() {
    // The stored function that closes the dialog doubles as the mark that one is open, so a second
    // click does not stack another.
    if (closeConfirmation_) return;
    // The callback receives the index of the chosen button in this list: 0 is Sign Out and 1 is
    // Cancel, so only 0 signs out.
    closeConfirmation_ = presentConfirmation(
        signOut_, tr("Sign out of Quorvel on this computer?"), "", {{tr("Sign Out"), true}, {.title = tr("Cancel"), .cancels = true}},
        [this](int chosen) {
            // Emptied first, so the row can ask again later and neither showPhase nor the
            // destructor tries to close a question that has been answered.
            closeConfirmation_ = nullptr;
            // The pane does not wait: the account manager's isWorking disables the row meanwhile.
            if (chosen == 0) services_.account.signOut().detach();
        });
}

}  // namespace qv
