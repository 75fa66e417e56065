/*
 * Draws the account and sync state in three places: a popover, the sidebar's bar and a toolbar
 * warning, the last two each owning a popover. Each view listens to the account, sync and language
 * signals, and any change runs its refresh, which builds a new state and rewrites the widgets from
 * it. Clicks go the other way, into the context's callbacks, the account manager, the sync engine
 * or the updater. The views hold references to those objects, so they must outlive the views, and
 * each destructor disconnects its handlers.
 */
#include "window/AccountBar.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/UpdaterInterface.hpp"

namespace qv {

namespace {

// The status rules reach through the menu button to its inner button, because the class sits on
// the outer widget. The update capsule is likewise drawn on the inner box, with the button around
// it stripped of padding and background. The tint class names must match those tintClass returns.
constexpr const char* kAccountCss = R"css(
.qv-account-bar { padding: 4px 8px; }
menubutton.qv-account-status > button { padding: 4px; border-radius: 5px; background: none; box-shadow: none; }
menubutton.qv-account-status > button:hover,
menubutton.qv-account-status > button:checked { background-color: alpha(currentColor, 0.08); }
.qv-tint-secondary { opacity: 0.55; }
.qv-tint-orange { color: @warning_color; }
.qv-tint-red { color: @error_color; }
.qv-account-popover-headline { font-weight: bold; }
.qv-account-popover-caption { font-size: smaller; }
.qv-account-popover .qv-account-avatar { opacity: 0.55; }
button.qv-update-capsule { padding: 0; min-height: 0; min-width: 0; background: none; box-shadow: none; }
button.qv-update-capsule > box { background-color: @theme_selected_bg_color; color: white; border-radius: 9999px;
                                 padding: 1px 5px; font-size: smaller; font-weight: 600; }
button.qv-update-capsule:hover > box { background-color: shade(@theme_selected_bg_color, 1.08); }
)css";

constexpr double kMinuteSeconds = 60;

// Runs from the views' realize handlers, when the widget has its place in a window and therefore
// the display it will be drawn on.
void installAccountStyle(Gtk::Widget& widget) {
    installDisplayStyle(widget.get_display(), "qv-account", kAccountCss);
}

// Leaves at most one tint class on the widget. Going from orange to red first removes the orange
// class and then adds the red one; going to primary only removes, since its class name is empty
// and must not be passed on.
void setTint(Gtk::Widget& widget, StatusTint tint) {
    for (StatusTint each : {StatusTint::primary, StatusTint::secondary, StatusTint::orange, StatusTint::red})
        if (each != tint && *tintClass(each) != '\0') widget.remove_css_class(tintClass(each));
    if (*tintClass(tint) != '\0') widget.add_css_class(tintClass(tint));
}

void setIcon(Gtk::Image& image, std::string_view symbol) {
    const std::string name = symbolIconName(symbol);
    // Refreshes come often, so an icon that already has the right name is left untouched.
    if (image.get_icon_name().raw() != name) image.set_from_icon_name(name);
}

// The "Synced · …" text of a date changes with the clock alone: refresh it once a minute while
// it is shown, and not at all otherwise.
void followMinutes(TimerHandle& tick, const AccountViewContext& context, const AccountBarState& state,
                   std::function<void()> refresh) {
    // Only a signed-in, synced state with a known date has text that ages.
    const bool dated = state.kind == AccountBarState::Kind::signedIn &&
                       state.badge.kind == SyncBadge::Kind::synced && state.badge.lastSynced;
    if (!dated) {
        tick.cancel();
    } else if (!tick.active()) {
        // A running timer is kept, so a refresh made by the tick itself or by a signal does not
        // restart the minute. The callback passed in that case is dropped, which does no harm
        // because each view passes the same one every time.
        tick = context.scheduler.scheduleRepeating(kMinuteSeconds, std::move(refresh));
    }
}

}  // namespace

// Callers must test for the empty string, which stands for no class at all.
const char* tintClass(StatusTint tint) {
    switch (tint) {
        case StatusTint::primary: return "";
        case StatusTint::secondary: return "qv-tint-secondary";
        case StatusTint::orange: return "qv-tint-orange";
        case StatusTint::red: return "qv-tint-red";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

// ---- AccountStatusPopover -------------------------------------------------------------------

AccountStatusPopover::AccountStatusPopover(const AccountViewContext& context) : context_(context) {
    add_css_class("qv-account-popover");
    signal_realize().connect([this] { installAccountStyle(*this); });
    column_.set_margin(16);
    // Asks for a width of at least 290 and leaves the height to the content.
    column_.set_size_request(290, -1);
    set_child(column_);

    avatar_.set_from_icon_name(symbolIconName("person.crop.circle.fill"));
    avatar_.set_pixel_size(28);
    avatar_.add_css_class("qv-account-avatar");
    avatar_.set_valign(Gtk::Align::CENTER);
    // Each picture here stands beside the text that says it.
    for (Gtk::Widget* image : {static_cast<Gtk::Widget*>(&avatar_), static_cast<Gtk::Widget*>(&syncIcon_)})
        hideFromScreenReaders(*image);
    headline_.add_css_class("qv-account-popover-headline");
    headline_.set_xalign(0);
    headline_.set_single_line_mode(true);
    // Cutting in the middle keeps both the start and the end of a long address readable.
    headline_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    detail_.set_xalign(0);
    detail_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    detail_.add_css_class("qv-tint-secondary");
    names_.append(headline_);
    names_.append(detail_);
    names_.set_hexpand(true);
    header_.append(avatar_);
    header_.append(names_);
    column_.append(header_);

    syncTitle_.set_xalign(0);
    syncValue_.append(syncIcon_);
    syncValue_.append(syncText_);
    syncRow_.append(syncTitle_);
    syncRow_.append(syncValue_);
    lastSyncedTitle_.set_xalign(0);
    lastSyncedRow_.append(lastSyncedTitle_);
    lastSyncedRow_.append(lastSyncedValue_);
    rows_.append(syncRow_);
    rows_.append(lastSyncedRow_);
    column_.append(rows_);
    message_.set_xalign(0);
    message_.set_wrap(true);
    // Caps the wrapped message's natural width, so a long error grows downwards instead of
    // stretching the popover.
    message_.set_max_width_chars(36);
    message_.add_css_class("qv-account-popover-caption");
    column_.append(message_);
    column_.append(divider_);

    settingsButton_.signal_clicked().connect([this] {
        // The popover closes before the settings window is asked for, so it is not left open
        // behind it.
        popdown();
        if (context_.openAccountSettings) context_.openAccountSettings();
    });
    // An empty box that takes the spare width, pushing the action button to the far end of the
    // row.
    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_hexpand(true);
    actionButton_.signal_clicked().connect([this] { act(); });
    actions_.append(settingsButton_);
    actions_.append(*space);
    actions_.append(actionButton_);
    column_.append(actions_);

    AccountManager& account = context_.account;
    // Besides what the other two views follow, this list has the user, whose name and email are
    // shown here, and the sync engine's enabled flag.
    SyncEngineInterface& sync = context_.sync;
    for (sigc::signal<void()>* changed :
         {&account.phase.signalChanged(), &account.user.signalChanged(), &account.isRequestingCode.signalChanged(),
          &sync.status.signalChanged(), &sync.lastSyncedAt.signalChanged(), &sync.isEnabled.signalChanged(),
          &languageChangedSignal()})
        connections_.push_back(changed->connect([this] { refresh(); }));
    // The signals report only later changes, so the first content has to be filled in here.
    refresh();
}

AccountStatusPopover::~AccountStatusPopover() {
    // The signals belong to objects the popover does not own, and their handlers capture this
    // popover; left connected, they would call into a destroyed object.
    for (auto& connection : connections_) connection.disconnect();
}

// Rewrites every changing text, including the fixed titles, so that a language change needs no
// path of its own.
void AccountStatusPopover::refresh() {
    const AccountManager& account = context_.account;
    const SyncEngineInterface& sync = context_.sync;
    const AccountBarState state = makeAccountBarState(account, sync);
    const bool signedIn = state.kind == AccountBarState::Kind::signedIn;
    setAccessibleLabel(*this, tr("Account & Sync"));

    const auto& user = account.user.get();
    // A stored user is not enough: the phase must also be signed in, or the header says that
    // nobody is.
    if (user && account.phase.get().kind == AccountPhase::Kind::signedIn) {
        // Without a name the email moves up to the headline, and the detail line is hidden so the
        // address does not appear twice.
        const bool named = !user->name.empty();
        headline_.set_text(named ? user->name : user->email);
        detail_.set_text(user->email);
        detail_.set_visible(named);
    } else {
        headline_.set_text(tr("Not Signed In"));
        detail_.set_visible(false);
    }

    rows_.set_visible(signedIn);
    syncTitle_.set_text(tr("Sync"));
    setIcon(syncIcon_, statusSymbol(state));
    syncText_.set_text(syncBadgeText(state.badge, context_.clock.now()));
    setTint(syncValue_, popoverTint(state));
    lastSyncedTitle_.set_text(tr("Last Synced"));
    lastSyncedRow_.set_visible(signedIn && sync.lastSyncedAt.get().has_value());
    // With no date the old text stays in the label, which is harmless because its row has just
    // been hidden.
    if (sync.lastSyncedAt.get()) lastSyncedValue_.set_text(monthDayTime(*sync.lastSyncedAt.get(), resolvedLanguageCode()));

    // The message belongs to the paused and failed badges; for the others its label is hidden and
    // keeps its previous text and tint.
    const bool warning = signedIn && (state.badge.kind == SyncBadge::Kind::paused || state.badge.kind == SyncBadge::Kind::failed);
    message_.set_visible(warning);
    if (warning) {
        message_.set_text(state.badge.message);
        setTint(message_, popoverTint(state));
    }

    settingsButton_.set_label(tr("Account Settings…"));
    // Cleared before the switch because the signed-in case does not touch it; otherwise the
    // highlight would survive a completed sign-in.
    actionButton_.remove_css_class("suggested-action");
    switch (state.kind) {
        case AccountBarState::Kind::signedIn:
            actionButton_.set_label(tr("Sync Now"));
            // Syncing is the one action that can be unavailable; both sign-in cases switch the
            // button back on, since it may have been disabled earlier.
            actionButton_.set_sensitive(canSyncNow(sync));
            break;
        case AccountBarState::Kind::signedOut:
            actionButton_.set_label(tr("Sign In with Browser…"));
            actionButton_.set_sensitive(true);
            actionButton_.add_css_class("suggested-action");
            break;
        case AccountBarState::Kind::signingIn:
            actionButton_.set_label(tr("Show Sign-In Code…"));
            actionButton_.set_sensitive(true);
            actionButton_.add_css_class("suggested-action");
            break;
    }
    // Remembered for the click: the action must match the label the user saw, not a state worked
    // out again at that moment.
    shown_ = state;
    followMinutes(minuteTick_, context_, state, [this] { refresh(); });
}

// Carries out the action whose label the last refresh put on the button.
void AccountStatusPopover::act() {
    switch (shown_.kind) {
        case AccountBarState::Kind::signedIn:
            // The popover stays open and follows the run.
            context_.sync.firstSyncPostponed = false;
            // The postponement flag is cleared before the run is requested. The returned task is
            // not kept; progress comes back through the sync signals, which refresh the popover.
            context_.sync.syncNow().detach();
            break;
        case AccountBarState::Kind::signedOut:
            popdown();
            // The settings window is requested before the sign-in starts. Where no callback was
            // given, the sign-in starts all the same.
            if (context_.openAccountSettings) context_.openAccountSettings();
            context_.account.startSignIn();
            break;
        case AccountBarState::Kind::signingIn:
            // A sign-in is already under way, so this only brings back the account settings and
            // does not start a second one.
            popdown();
            if (context_.openAccountSettings) context_.openAccountSettings();
            break;
    }
}

// ---- SidebarAccountBar ----------------------------------------------------------------------

SidebarAccountBar::SidebarAccountBar(AccountViewContext context)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4), context_(std::move(context)) {
    add_css_class("qv-account-bar");
    signal_realize().connect([this] { installAccountStyle(*this); });

    // A fixed minimum width keeps the text from shifting when symbols of different widths replace
    // one another.
    statusIcon_.set_size_request(18, -1);
    hideFromScreenReaders(statusIcon_);
    statusText_.set_xalign(0);
    statusText_.set_single_line_mode(true);
    statusText_.set_ellipsize(Pango::EllipsizeMode::END);
    statusText_.set_hexpand(true);
    statusLabel_.append(statusIcon_);
    statusLabel_.append(statusText_);
    statusLabel_.set_hexpand(true);
    statusLabel_.set_halign(Gtk::Align::FILL);
    // The label must be inside the button before the loop below, which climbs from the label
    // through the button's internal containers; without a parent it would stretch nothing.
    statusButton_.set_child(statusLabel_);
    statusButton_.set_has_frame(false);
    // The menu button centres what it holds; the status reads from the leading edge instead.
    for (Gtk::Widget* up = statusLabel_.get_parent(); up && up != &statusButton_; up = up->get_parent()) {
        up->set_halign(Gtk::Align::FILL);
        up->set_hexpand(true);
    }
    statusButton_.set_always_show_arrow(false);
    statusButton_.add_css_class("qv-account-status");
    statusButton_.set_hexpand(true);
    // The popover keeps its own copy of the context and its own minute timer, so it stays current
    // independently of the bar.
    popover_ = std::make_unique<AccountStatusPopover>(context_);
    // Opens upwards, as the bar sits at the foot of the sidebar.
    popover_->set_position(Gtk::PositionType::TOP);
    statusButton_.set_popover(*popover_);
    append(statusButton_);

    // Between the status and the gear while a new version is known; it fades in and out.
    updateIcon_.set_from_icon_name(symbolIconName("arrow.down.circle.fill"));
    updateLabel_.append(updateIcon_);
    updateLabel_.append(updateText_);
    updateButton_.set_child(updateLabel_);
    updateButton_.set_has_frame(false);
    updateButton_.add_css_class("qv-update-capsule");
    updateButton_.set_valign(Gtk::Align::CENTER);
    updateButton_.signal_clicked().connect([this] {
        if (context_.updater) context_.updater->checkForUpdates();
    });
    updateReveal_.set_transition_type(Gtk::RevealerTransitionType::CROSSFADE);
    updateReveal_.set_transition_duration(200);
    updateReveal_.set_child(updateButton_);
    updateReveal_.set_valign(Gtk::Align::CENTER);
    // Hidden outright, not just unrevealed, so that the row spends no spacing on it while there is
    // no update.
    updateReveal_.set_visible(false);
    // This property changes when a fade has finished in either direction. Checking the target
    // hides the revealer only after a fade-out; if a version turned up again in the meantime, it
    // stays.
    updateReveal_.property_child_revealed().signal_changed().connect([this] {
        if (!updateReveal_.get_reveal_child()) updateReveal_.set_visible(false);
    });
    append(updateReveal_);

    settingsButton_.set_icon_name(symbolIconName("gearshape"));
    settingsButton_.set_has_frame(false);
    settingsButton_.set_size_request(22, 22);
    settingsButton_.add_css_class("qv-tint-secondary");
    settingsButton_.set_valign(Gtk::Align::CENTER);
    settingsButton_.signal_clicked().connect([this] {
        if (context_.openSettings) context_.openSettings();
    });
    append(settingsButton_);

    AccountManager& account = context_.account;
    SyncEngineInterface& sync = context_.sync;
    for (sigc::signal<void()>* changed :
         {&account.phase.signalChanged(), &account.isRequestingCode.signalChanged(), &sync.status.signalChanged(),
          &sync.lastSyncedAt.signalChanged(), &languageChangedSignal()})
        connections_.push_back(changed->connect([this] { refresh(); }));
    // Updater changes touch only the capsule, so they skip the full refresh.
    if (context_.updater) connections_.push_back(context_.updater->signalChanged().connect([this] { followUpdater(); }));
    refresh();
}

// Safe to call repeatedly: it compares nothing and simply sets the capsule to match the version
// known now.
void SidebarAccountBar::followUpdater() {
    const auto version = context_.updater ? context_.updater->availableUpdateVersion() : std::nullopt;
    updateText_.set_text(tr("New Version"));
    if (version) updateButton_.set_tooltip_text(trf("Quorvel %@ is available. Click to see what's new and install.", *version));
    // Kept in the row while it fades out.
    if (version) updateReveal_.set_visible(true);
    // A new version makes the revealer visible first, so there is something to fade in. When the
    // version goes away, only the fade starts here, and the handler set in the constructor hides
    // the revealer at its end.
    updateReveal_.set_reveal_child(version.has_value());
}

SidebarAccountBar::~SidebarAccountBar() {
    for (auto& connection : connections_) connection.disconnect();
    // The button lets go of the popover before the owning pointer destroys it.
    statusButton_.unset_popover();
}

void SidebarAccountBar::refresh() {
    const AccountBarState state = makeAccountBarState(context_.account, context_.sync);
    setIcon(statusIcon_, statusSymbol(state));
    statusText_.set_text(accountStatusText(state, context_.clock.now()));
    // The icon and the text carry the tint separately, unlike the toolbar button, which tints the
    // box around both.
    setTint(statusIcon_, barTint(state));
    setTint(statusText_, barTint(state));
    nameIconButton(statusButton_, tr("Account & Sync"));
    setTooltip(settingsButton_, context_.settingsShortcut.empty() ? tr("Settings")
                                                                  : trf("Settings (%@)", context_.settingsShortcut));
    setAccessibleLabel(settingsButton_, tr("Settings"));
    // Included so that a language change also reaches the capsule's text and tooltip.
    followUpdater();
    followMinutes(minuteTick_, context_, state, [this] { refresh(); });
}

// ---- SyncWarningToolbarButton ---------------------------------------------------------------

SyncWarningToolbarButton::SyncWarningToolbarButton(AccountViewContext context, Observable<bool>& sidebarVisible)
    : context_(std::move(context)), sidebarVisible_(sidebarVisible) {
    signal_realize().connect([this] { installAccountStyle(*this); });
    icon_.set_from_icon_name(symbolIconName("exclamationmark.triangle.fill"));
    hideFromScreenReaders(icon_);
    label_.append(icon_);
    label_.append(text_);
    set_child(label_);
    set_has_frame(false);
    set_always_show_arrow(false);
    popover_ = std::make_unique<AccountStatusPopover>(context_);
    popover_->set_position(Gtk::PositionType::BOTTOM);
    set_popover(*popover_);

    AccountManager& account = context_.account;
    SyncEngineInterface& sync = context_.sync;
    // The sidebar's visibility is followed as well, since it decides together with the state
    // whether the button appears.
    for (sigc::signal<void()>* changed :
         {&account.phase.signalChanged(), &account.isRequestingCode.signalChanged(), &sync.status.signalChanged(),
          &sync.lastSyncedAt.signalChanged(), &sidebarVisible_.signalChanged(),
          &languageChangedSignal()})
        connections_.push_back(changed->connect([this] { refresh(); }));
    refresh();
}

SyncWarningToolbarButton::~SyncWarningToolbarButton() {
    for (auto& connection : connections_) connection.disconnect();
    unset_popover();
}

void SyncWarningToolbarButton::refresh() {
    const AccountBarState state = makeAccountBarState(context_.account, context_.sync);
    const bool shown = showsSyncWarning(sidebarVisible_.get(), state);
    // An open popover is closed before its button disappears, so it does not lose the widget it
    // points at while still on screen.
    if (!shown && get_popover() && get_popover()->get_visible()) popdown();
    set_visible(shown);
    // A hidden button keeps its old text and tint; both are set again by the refresh that shows
    // it.
    if (!shown) return;
    text_.set_text(syncBadgeText(state.badge, context_.clock.now()));
    setTint(label_, barTint(state));
    // The label has room for the short badge text only, so the full message goes into the tooltip.
    setTooltip(*this, state.badge.message);
}

}  // namespace qv
