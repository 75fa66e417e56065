#pragma once

#include <gtkmm/application.h>

#include <glibmm/refptr.h>

#include <memory>

namespace Gtk {
class Window;
}

namespace qv {

class AppStore;
class MainWindow;
class QuorvelCommands;

// The application object: one per process and, through the application id, one per session.
// A second launch hands its request to the running instance and exits. It owns the long-lived
// services (the store first of all) for the life of the process.
class QuorvelApp : public Gtk::Application {
public:
    static Glib::RefPtr<QuorvelApp> create();
    // An instance that never claims the application id, so it neither receives nor hands off
    // launches: for tests that run the application object beside a launched program.
    static Glib::RefPtr<QuorvelApp> createNonUnique();
    ~QuorvelApp() override;

    AppStore* store() const { return store_.get(); }

protected:
    explicit QuorvelApp(Gio::Application::Flags flags = Gio::Application::Flags::DEFAULT_FLAGS);
    void on_startup() override;
    void on_activate() override;
    void on_shutdown() override;

private:
    static constexpr const char* kSpellingCorrectionKey = "WebAutomaticSpellingCorrectionEnabled";

    MainWindow* mainWindow();
    void installControlTab(Gtk::Window& window);
    void createServices();
    void installCommands();
    void installTerminationHandlers();
    // The quit-time save: on a normal quit and when the session or a signal ends the process.
    void saveBeforeExit();

    std::shared_ptr<AppStore> store_;
    // The menu bar and its actions; they act on the store, so they go before it.
    std::unique_ptr<QuorvelCommands> commands_;
    unsigned signalSources_[3] = {0, 0, 0};
};

}  // namespace qv
