#pragma once

#include <gtkmm/applicationwindow.h>

namespace qv {

// The browser window. Its sidebar, toolbar and panes are added by the window's own parts.
class MainWindow : public Gtk::ApplicationWindow {
public:
    MainWindow();
};

}  // namespace qv
