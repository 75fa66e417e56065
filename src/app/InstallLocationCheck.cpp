/*
 * Looks up once where the program is installed and, if that place is read-only, puts a modal
 * warning over the main window. mainWindowShown() starts a background lookup whose answer is
 * dropped when this object or the window has gone in the meantime. An answer that calls for the
 * warning either shows it at once or waits for the welcome sheet to close. target_ is set only
 * while a warning is still possible, and closeAlert() stores the user's choice and disposes of the
 * window.
 */
#include "app/InstallLocationCheck.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/Task.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/gtk/Sheets.hpp"

#include <glibmm/main.h>

#include <utility>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

namespace qv {

namespace {

// The coroutine holds its arguments by value, so they outlive the caller. The weak pointer stands
// for the check itself: the answer captures a raw pointer to it and may only be called while the
// weak one has not expired.
Task<void> locateThenWarn(std::weak_ptr<InstallLocationCheck*> weak, InstallLocationCheck::Classifier classify,
                          std::filesystem::path executable, std::function<void(InstallLocation)> answer) {
    const InstallLocation location =
        co_await runInBackground([](InstallLocationCheck::Classifier run, std::filesystem::path file) {
            return run(file, "/var/lib/dpkg/info");
        }, classify, std::move(executable));
    if (weak.expired()) co_return;
    answer(location);
}

}  // namespace

bool shouldWarnAboutInstallLocation(bool suppressed, InstallLocation location) {
    return !suppressed && location == InstallLocation::readOnly;
}

InstallLocationCheck::InstallLocationCheck(UserDefaults& defaults, std::filesystem::path executable, Classifier classify)
    : defaults_(defaults), executable_(std::move(executable)), classify_(classify) {}

InstallLocationCheck::~InstallLocationCheck() {
    // Dropped first, so a lookup still under way finds its weak pointer expired and does not
    // answer.
    self_.reset();
    targetHidden_.disconnect();
    welcomeClosed_.disconnect();
    if (alert_) alert_->hide();
}

void InstallLocationCheck::mainWindowShown(Gtk::Window& window, Observable<bool>* welcomeShown) {
    // Marked before anything else: whatever comes of it, a second showing never looks again.
    if (checked_) return;
    checked_ = true;
    // A missing setting counts as not suppressed, and an empty path leaves nothing to classify.
    // Either return still uses up the one check.
    if (defaults_.getBool(kInstallLocationAlertSuppressedKey).value_or(false) || executable_.empty()) return;
    // The window may go before the answer comes: only one still shown gets the warning.
    target_ = &window;
    targetHidden_ = window.signal_hide().connect([this] {
        target_ = nullptr;
        welcomeClosed_.disconnect();
    });
    std::function<void(InstallLocation)> answer = [this, welcomeShown](InstallLocation location) {
        if (!target_) return;
        // The setting is read again because it may have changed during the lookup.
        if (!shouldWarnAboutInstallLocation(defaults_.getBool(kInstallLocationAlertSuppressedKey).value_or(false),
                                            location)) {
            targetHidden_.disconnect();
            target_ = nullptr;
            return;
        }
        auto warn = [this] {
            welcomeClosed_.disconnect();
            targetHidden_.disconnect();
            // Clearing target_ in the same step means that a second run of this lambda finds
            // nothing to show.
            if (Gtk::Window* shown = std::exchange(target_, nullptr)) showAlert(*shown);
        };
        if (welcomeShown == nullptr || !welcomeShown->get()) return warn();
        // The signal may also fire while the sheet is still up, so only a value of false lets the
        // warning through. If the main window hides first, this connection is cut.
        welcomeClosed_ = welcomeShown->signalChanged().connect([welcomeShown, warn] {
            if (!welcomeShown->get()) warn();
        });
    };
    locateThenWarn(self_, classify_, executable_, std::move(answer)).detach();
}

void InstallLocationCheck::showAlert(Gtk::Window& window) {
    alert_ = std::make_unique<Gtk::Window>();
    alert_->set_transient_for(window);
    alert_->set_modal(true);
    presentAsDialog(*alert_);
    alert_->set_resizable(false);
    alert_->set_default_size(420, -1);
    alert_->set_title(tr("Quorvel Can't Update Itself Here"));

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    content->set_margin(20);
    auto* heading = Gtk::make_managed<Gtk::Label>(tr("Quorvel Can't Update Itself Here"));
    heading->add_css_class("heading");
    heading->set_xalign(0);
    content->append(*heading);
    auto* body = Gtk::make_managed<Gtk::Label>(
        tr("Quorvel is running from a read-only location, such as a mounted disk image. It keeps working, but it "
           "can't update itself there. Copy it to a folder of your own and open it from there."));
    body->set_wrap(true);
    body->set_max_width_chars(50);
    body->set_xalign(0);
    content->append(*body);
    // Owned by the alert's widget tree; the plain pointer is valid only until closeAlert() clears
    // it.
    suppress_ = Gtk::make_managed<Gtk::CheckButton>(tr("Don't remind me again"));
    makeToggleable(*suppress_);
    content->append(*suppress_);
    auto* ok = Gtk::make_managed<Gtk::Button>(tr("OK"));
    ok->add_css_class("suggested-action");
    ok->set_halign(Gtk::Align::END);
    ok->signal_clicked().connect([this] { closeAlert(); });
    content->append(*ok);
    alert_->set_child(*content);
    alert_->set_default_widget(*ok);
    // Closing by the title bar or Escape takes the same path as OK, so a ticked box is saved then
    // too.
    dismissOnCloseOrEscape(*alert_, [this] { closeAlert(); });
    alert_->present();
}

void InstallLocationCheck::closeAlert() {
    if (!alert_) return;
    if (suppress_ && suppress_->get_active()) defaults_.setBool(kInstallLocationAlertSuppressedKey, true);
    alert_->hide();
    suppress_ = nullptr;
    // This usually runs inside a signal handler of the alert or its button, so deleting the window
    // here would destroy the widget still emitting. release() empties alert_ at once, which makes
    // a repeated call return early, and the deletion waits for the main loop to be idle.
    Glib::signal_idle().connect_once([gone = alert_.release()] { delete gone; });
}

}  // namespace qv
