#pragma once

#include <gtkmm/application.h>

#include <glibmm/refptr.h>

namespace qv {

class MainWindow;

// The application object: one per process and, through the application id, one per session.
// A second launch hands its request to the running instance and exits.
class QuorvelApp : public Gtk::Application {
public:
    static Glib::RefPtr<QuorvelApp> create();

protected:
    QuorvelApp();
    void on_startup() override;
    void on_activate() override;

private:
    MainWindow* mainWindow();
};

}  // namespace qv
