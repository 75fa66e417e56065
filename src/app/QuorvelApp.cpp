#include "app/QuorvelApp.hpp"

#include "platform/BuildConfig.hpp"
#include "window/MainWindow.hpp"

#include <glibmm/miscutils.h>

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace qv {

Glib::RefPtr<QuorvelApp> QuorvelApp::create() {
    return Glib::make_refptr_for_instance<QuorvelApp>(new QuorvelApp());
}

QuorvelApp::QuorvelApp() : Gtk::Application(build::kAppId, Gio::Application::Flags::DEFAULT_FLAGS) {
    Glib::set_application_name("Quorvel");
}

void QuorvelApp::on_startup() {
    Gtk::Application::on_startup();
    auto css = Gtk::CssProvider::create();
    css->load_from_resource("/app/quorvel/Quorvel/style.css");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

MainWindow* QuorvelApp::mainWindow() {
    for (auto* window : get_windows()) {
        if (auto* main = dynamic_cast<MainWindow*>(window)) return main;
    }
    return nullptr;
}

void QuorvelApp::on_activate() {
    // A second launch lands here in the running instance: bring its window forward.
    if (auto* existing = mainWindow()) {
        existing->present();
        return;
    }
    auto* window = new MainWindow();
    add_window(*window);
    window->signal_hide().connect([this, window] {
        remove_window(*window);
        delete window;
    });
    window->present();
}

}  // namespace qv
