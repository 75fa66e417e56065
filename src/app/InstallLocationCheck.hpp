#pragma once

// The one-time warning when the program runs from a read-only place that no package manager
// owns (a mounted image, for instance): it keeps working there, but it cannot update itself.
// Checked at the first showing of the main window, at most once per process; "Don't remind me
// again" silences it for good. Nothing is shown where the package manager owns the program.

#include "platform/Observable.hpp"
#include "update/InstallLocation.hpp"

#include <gtkmm/checkbutton.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <memory>

namespace qv {

class UserDefaults;

inline constexpr const char* kInstallLocationAlertSuppressedKey = "install.locationAlertSuppressed";

// Whether the location calls for the warning.
bool shouldWarnAboutInstallLocation(bool suppressed, InstallLocation location);

class InstallLocationCheck {
public:
    using Classifier = InstallLocation (*)(const std::filesystem::path& executable,
                                           const std::filesystem::path& dpkgInfoFolder);

    InstallLocationCheck(UserDefaults& defaults, std::filesystem::path executable,
                         Classifier classify = &classifyInstallLocation);
    ~InstallLocationCheck();
    InstallLocationCheck(const InstallLocationCheck&) = delete;
    InstallLocationCheck& operator=(const InstallLocationCheck&) = delete;

    // The main window is on screen: the first call looks (off the main thread) and, when it
    // should, shows the warning over `window`; later calls do nothing. While `welcomeShown` is
    // true (the welcome sheet is up) the warning waits for it to close: shown together, the one
    // would hide the other.
    void mainWindowShown(Gtk::Window& window, Observable<bool>* welcomeShown = nullptr);

    // The warning while it is on screen.
    Gtk::Window* alert() const { return alert_.get(); }
    // Closes the warning as its OK button does.
    void closeAlert();

private:
    void showAlert(Gtk::Window& window);

    UserDefaults& defaults_;
    std::filesystem::path executable_;
    Classifier classify_;
    bool checked_ = false;
    Gtk::Window* target_ = nullptr;
    sigc::connection targetHidden_;
    sigc::connection welcomeClosed_;
    std::unique_ptr<Gtk::Window> alert_;
    Gtk::CheckButton* suppress_ = nullptr;
    std::shared_ptr<InstallLocationCheck*> self_ = std::make_shared<InstallLocationCheck*>(this);
};

}  // namespace qv
