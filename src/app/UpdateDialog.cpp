/*
 * Draws the updater's session as a window and passes the person's clicks back to the updater.
 * Control runs in a circle: a button calls choose() or endSession(), the updater signals its
 * session, and the presenter's follow() creates, refreshes or drops the dialog to match. The
 * dialog keeps no copy of the phase, so refresh() works out the texts and visible parts afresh
 * from the session each time. Both classes hold the updater by reference, so it must outlive them.
 */
#include "app/UpdateDialog.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Sheets.hpp"

#include <glibmm/main.h>

namespace qv {

namespace {

constexpr int kWidth = 460;

}  // namespace

// The text is translated at the time of the call, so it has to be asked for again after a language
// change, as refresh() does. The return after the switch covers a value outside the named
// failures.
std::string updateFailureText(UpdateFailure failure) {
    switch (failure) {
    case UpdateFailure::notSecure: return tr("The update server's address is not secure (https).");
    case UpdateFailure::network: return tr("The update server could not be reached. Check your connection and try again.");
    case UpdateFailure::tooLarge: return tr("The update server sent more data than expected.");
    case UpdateFailure::badSignature: return tr("The update information is not signed by Quorvel's developers.");
    case UpdateFailure::malformedFeed: return tr("The update information could not be read.");
    case UpdateFailure::badVersion: return tr("The update information names a version that could not be read.");
    case UpdateFailure::truncated: return tr("The download ended before it was complete.");
    case UpdateFailure::hashMismatch: return tr("The downloaded file does not match the update information.");
    case UpdateFailure::writeFailed: return tr("Quorvel could not write the update to disk.");
    case UpdateFailure::cancelled: return tr("The update was cancelled.");
    }
    return tr("The update information could not be read.");
}

// Expects the updater to have a session already: the labels of the buttons are set in refresh(),
// which does nothing without one. The boxes are managed and belong to their parents, while the
// widgets that refresh() changes are members.
UpdateDialog::UpdateDialog(AppUpdater& updater) : updater_(updater) {
    set_resizable(false);
    // A height of -1 leaves the height to the content, which differs from phase to phase, while
    // the width stays at least kWidth.
    set_default_size(kWidth, -1);
    set_size_request(kWidth, -1);

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 16);
    content->set_margin(20);
    icon_.set_from_icon_name(build::kAppId);
    icon_.set_pixel_size(64);
    hideFromScreenReaders(icon_);
    icon_.set_valign(Gtk::Align::START);
    content->append(icon_);

    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    column->set_hexpand(true);
    heading_.add_css_class("heading");
    heading_.set_xalign(0);
    heading_.set_wrap(true);
    column->append(heading_);
    body_.set_xalign(0);
    body_.set_wrap(true);
    body_.set_max_width_chars(44);
    column->append(body_);

    // Release notes come from outside: plain text, never markup.
    notes_.set_xalign(0);
    notes_.set_yalign(0);
    notes_.set_wrap(true);
    notes_.set_selectable(true);
    notes_.set_use_markup(false);
    notes_.set_margin(8);
    notesScroller_.set_child(notes_);
    // Long lines wrap instead of scrolling sideways. Notes taller than the maximum height below
    // scroll inside the frame, so they can't stretch the window.
    notesScroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    notesScroller_.set_min_content_height(120);
    notesScroller_.set_max_content_height(220);
    notesScroller_.set_has_frame(true);
    column->append(notesScroller_);
    column->append(progress_);

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    buttons->set_margin_top(6);
    // Skip takes all the spare width but sits at its start, which pushes the other buttons to the
    // far end of the row.
    skip_.set_hexpand(true);
    skip_.set_halign(Gtk::Align::START);
    buttons->append(skip_);
    buttons->append(later_);
    buttons->append(cancel_);
    install_.add_css_class("suggested-action");
    buttons->append(install_);
    ok_.add_css_class("suggested-action");
    buttons->append(ok_);
    column->append(*buttons);
    content->append(*column);
    set_child(*content);

    skip_.signal_clicked().connect([this] { updater_.choose(UpdateChoice::skip); });
    later_.signal_clicked().connect([this] { updater_.choose(UpdateChoice::dismiss); });
    install_.signal_clicked().connect([this] { updater_.choose(UpdateChoice::install); });
    // OK also stands in for "Remind Me Later" when an offered update can't be installed from here,
    // so it takes the same path as closing the window: in the found phase it dismisses the offer,
    // after an up-to-date check it ends the session.
    ok_.signal_clicked().connect([this] { closeAsTheSessionAllows(); });
    cancel_.signal_clicked().connect([this] { updater_.endSession(); });
    dismissOnCloseOrEscape(*this, [this] { closeAsTheSessionAllows(); });

    refresh();
    languageConnection_ = languageChangedSignal().connect([this] { refresh(); });
}

// The language signal isn't owned by the dialog, so without this a later language change would
// call refresh() on a destroyed window.
UpdateDialog::~UpdateDialog() { languageConnection_.disconnect(); }

void UpdateDialog::closeAsTheSessionAllows() {
    const auto& session = updater_.session();
    if (session && session->phase == UpdatePhase::found) {
        updater_.choose(UpdateChoice::dismiss);
    } else {
        updater_.endSession();
    }
}

// Runs for session changes and for language changes alike, which is why it sets the fixed labels
// again too. Without a session the window keeps what it last showed.
void UpdateDialog::refresh() {
    const auto& session = updater_.session();
    if (!session) return;
    set_title(tr("Software Update"));
    skip_.set_label(tr("Skip This Version"));
    later_.set_label(tr("Remind Me Later"));
    install_.set_label(tr("Install Update"));
    ok_.set_label(tr("OK"));
    cancel_.set_label(tr("Cancel"));

    // A session may have no item, for example while still checking; the version is then empty.
    const std::string version = session->item ? session->item->version : std::string();
    const std::string running = build::kVersion;
    // Each phase turns on only what it needs. Installing, for example, sets showProgress alone, so
    // the bar is shown and neither OK nor Cancel is.
    bool showNotes = false, showProgress = false, offer = false, canInstall = false, cancellable = false;
    std::string heading, body;
    switch (session->phase) {
    case UpdatePhase::checking:
        heading = tr("Checking for updates…");
        showProgress = true;
        cancellable = true;
        break;
    case UpdatePhase::found:
        heading = tr("A new version of Quorvel is available!");
        offer = true;
        showNotes = session->item && !session->item->notes.empty();
        // Only selfInstall turns on the Install button; in the other modes the body says why it is
        // missing.
        switch (updater_.installMode()) {
        case UpdateInstallMode::selfInstall:
            canInstall = true;
            body = trf("Quorvel %@ is now available—you have %@. Would you like to install it now?", version, running);
            break;
        case UpdateInstallMode::packageManager:
            body = trf("Quorvel %@ is now available—you have %@. Your package manager delivers it: update Quorvel there.",
                       version, running);
            break;
        case UpdateInstallMode::unknown:
        case UpdateInstallMode::cannotReplace:
            body = trf("Quorvel %@ is now available—you have %@. Quorvel can't replace itself where it is installed.",
                       version, running);
            break;
        }
        break;
    case UpdatePhase::upToDate:
        heading = tr("You're up to date!");
        body = trf("Quorvel %@ is currently the newest version available.", running);
        break;
    case UpdatePhase::checkFailed:
        heading = tr("Quorvel couldn't check for updates.");
        // A session that failed without giving a reason is reported as a network failure here, and
        // as a write failure in the installFailed phase.
        body = updateFailureText(session->failure.value_or(UpdateFailure::network));
        break;
    case UpdatePhase::downloading:
        heading = trf("Downloading Quorvel %@…", version);
        showProgress = true;
        cancellable = true;
        break;
    case UpdatePhase::installing:
        heading = trf("Installing Quorvel %@…", version);
        showProgress = true;
        break;
    case UpdatePhase::installed:
        heading = trf("Quorvel %@ is installed.", version);
        body = tr("It starts the next time you open Quorvel.");
        break;
    case UpdatePhase::installFailed:
        heading = tr("The update could not be installed.");
        body = updateFailureText(session->failure.value_or(UpdateFailure::writeFailed));
        break;
    }
    heading_.set_text(heading);
    body_.set_text(body);
    body_.set_visible(!body.empty());
    // showNotes is true only when the session has an item, so the item needs no second check here.
    if (showNotes) notes_.set_text(session->item->notes);
    notesScroller_.set_visible(showNotes);
    progress_.set_visible(showProgress);
    // A fraction needs a known size: 25 of 100 bytes received gives 0.25. The size test also keeps
    // the division away from zero, and the casts keep it from being done in whole numbers.
    if (session->phase == UpdatePhase::downloading && session->item && session->item->size > 0) {
        progress_.set_fraction(static_cast<double>(session->received) / static_cast<double>(session->item->size));
    } else if (showProgress) {
        // One pulse moves the bar one step, so it advances once per refresh and not by itself.
        progress_.pulse();
    }
    skip_.set_visible(offer);
    later_.set_visible(offer && canInstall);
    install_.set_visible(offer && canInstall);
    ok_.set_visible(!offer && !showProgress);
    // Adds the second case for OK: an offer that can't be installed here. The row then holds Skip
    // and OK, instead of Skip, Later and Install.
    ok_.set_visible(ok_.get_visible() || (offer && !canInstall));
    cancel_.set_visible(cancellable);
    // The default widget is the one Enter activates, so it follows whether Install is on offer.
    set_default_widget(install_.get_visible() ? install_ : ok_);
}

// Only subscribes: a dialog first appears with the next session signal, not during construction.
UpdateDialogPresenter::UpdateDialogPresenter(AppUpdater& updater, std::function<Gtk::Window*()> activeWindow)
    : updater_(updater), activeWindow_(std::move(activeWindow)) {
    connection_ = updater_.signalSession().connect([this] { follow(); });
}

UpdateDialogPresenter::~UpdateDialogPresenter() { connection_.disconnect(); }

// Brings the dialog in line with the session, whichever change was signalled: no session drops it,
// a first one creates it, and a later signal refreshes it.
void UpdateDialogPresenter::follow() {
    if (!updater_.session()) {
        if (dialog_) {
            // Dropped after the signal that closed it has finished with its buttons.
            dialog_->hide();
            // Releasing empties dialog_ at once, so a session that starts before the idle call
            // runs gets a new dialog. From here the idle call owns the old one.
            auto* gone = dialog_.release();
            Glib::signal_idle().connect_once([gone] { delete gone; });
        }
        return;
    }
    if (!dialog_) {
        // Remembers how often the session had been asked for. If the count is 3 on opening, later
        // signals with 3 only refresh the dialog, and one with 4 also brings it forward.
        presentedRequests_ = updater_.sessionRequests();
        dialog_ = std::make_unique<UpdateDialog>(updater_);
        // With no callback, or no window to name, the dialog opens on its own without a parent.
        if (Gtk::Window* parent = activeWindow_ ? activeWindow_() : nullptr) {
            dialog_->set_display(parent->get_display());
            dialog_->set_transient_for(*parent);
        }
        dialog_->present();
        return;
    }
    dialog_->refresh();
    // Asked for again while open: brought forward.
    if (updater_.sessionRequests() != presentedRequests_) dialog_->present();
    presentedRequests_ = updater_.sessionRequests();
}

}  // namespace qv
