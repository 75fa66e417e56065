#pragma once

#include "app/CtrlTabMonitor.hpp"
#include "extensions/ExtensionHost.hpp"

#include <gtkmm/application.h>

#include <glibmm/refptr.h>
#include <sigc++/connection.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Gtk {
class Window;
}

namespace qv {

class AccountManager;
class AboutWindow;
class AppStore;
class InstallLocationCheck;
class UpdateDialogPresenter;
class HistoryWindow;
class SecretStore;
class SyncEngine;
struct AccountViewContext;
class MainWindow;
class QuorvelCommands;
class SettingsWindow;
class AppUpdater;
class StateFileReadAhead;
class ExtensionControllerDelegate;

// A command-line argument as the application should take it: an address typed without its
// scheme ("example.com") is completed by the address bar's rules (searches with the default
// engine, since the settings are not read yet); options, addresses with a scheme and the
// names of existing files stay as they are.
std::string commandLineArgument(std::string_view argument);
// The address to open for an address handed to the application, or none for a scheme a
// browser tab must not be opened on from outside (only web pages and local files are).
std::optional<std::string> openableAddress(std::string_view address);

// The application object: one per process and, through the application id, one per session.
// A second launch hands its request (the addresses it was given too) to the running instance
// and exits. It owns the long-lived
// services (the store first of all) for the life of the process.
class QuorvelApp : public Gtk::Application {
public:
    static Glib::RefPtr<QuorvelApp> create();
    // An instance that never claims the application id, so it neither receives nor hands off
    // launches: for tests that run the application object beside a launched program.
    static Glib::RefPtr<QuorvelApp> createNonUnique();
    ~QuorvelApp() override;

    // The user default that turns the web views' spell checking on; only read, never written.
    static constexpr const char* kSpellingCorrectionKey = "web.spellChecking";

    AppStore* store() const { return store_.get(); }
    // The settings window while it is open.
    SettingsWindow* settingsWindow() const { return settingsWindow_; }
    // Whether the program is to start again, as after erasing all data, once run() returns.
    bool relaunchRequested() const { return relaunchRequested_; }
    // The state file being read since the program started, for the store.
    void setStateFileReadAhead(std::shared_ptr<StateFileReadAhead> readAhead) {
        stateFileReadAhead_ = std::move(readAhead);
    }

protected:
    explicit QuorvelApp(Gio::Application::Flags flags = Gio::Application::Flags::DEFAULT_FLAGS);
    void on_startup() override;
    void on_activate() override;
    // Each address in a new tab of the focused environment, the window brought to the front.
    void on_open(const type_vec_files& files, const Glib::ustring& hint) override;
    void on_shutdown() override;

private:
    // The store's desktop host: the application's appearance, web pages, file chooser and
    // erase steps (QuorvelApp.cpp).
    class StoreDesktopHost;

    MainWindow* mainWindow();
    // The main window, made when there is none yet.
    MainWindow& showMainWindow();
    // The one history window: made when it is first asked for, brought forward after that.
    void showHistoryWindow();
    void bringMainWindowToFront(Gtk::Window* skip);
    void closeHistoryWindow();
    void installControlTab(Gtk::Window& window, WindowKind kind);
    void createServices();
    void installCommands();
    void installTerminationHandlers();
    void openSettings();
    void openAccountSettings();
    AccountViewContext accountViewContext();
    // The one About window: made when first asked for, brought forward after that.
    void showAboutWindow();
    // The quit-time save: on a normal quit and when the session or a signal ends the process.
    void saveBeforeExit();
    void relaunchAfterQuit();

    // The account goes before the store, which may ask it to sign out.
    std::shared_ptr<SecretStore> accountSecrets_;
    std::shared_ptr<AccountManager> account_;
    std::shared_ptr<SyncEngine> sync_;
    std::shared_ptr<StoreDesktopHost> desktopHost_;
    std::shared_ptr<AppStore> store_;
    // The extension runtime as the windows hand it to their views; empty without a data folder.
    ExtensionHost extensions_;
    // What extensions' tab, window and access calls reach; kept for the whole run.
    std::shared_ptr<ExtensionControllerDelegate> extensionDelegate_;
    // The menu bar and its actions; they act on the store, so they go before it.
    std::unique_ptr<QuorvelCommands> commands_;
    // Reads the store, so it goes before it.
    std::unique_ptr<HistoryWindow> historyWindow_;
    sigc::connection historyHidden_;
    std::unique_ptr<AppUpdater> updater_;
    // Shows the updater's sessions; goes before the updater.
    std::unique_ptr<UpdateDialogPresenter> updateDialogs_;
    std::unique_ptr<InstallLocationCheck> installLocationCheck_;
    std::unique_ptr<AboutWindow> aboutWindow_;
    SettingsWindow* settingsWindow_ = nullptr;
    bool relaunchRequested_ = false;
    std::shared_ptr<StateFileReadAhead> stateFileReadAhead_;
    unsigned signalSources_[3] = {0, 0, 0};
};

}  // namespace qv
