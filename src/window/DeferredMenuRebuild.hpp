#pragma once

#include <giomm/menumodel.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include <functional>
#include <vector>

namespace qv {

// Rebuilds what a menu button shows only while its popovers are closed. Replacing the menu
// model of an open menu closes it under the pointer, and a page that loads asks for a redraw
// with every title it goes through: a rebuild asked for while a popover is open waits until
// the last one closes.
//
// The button gets its menu model only when the menu opens (setMenuModel): the popover GTK
// builds from a model costs far more than the model, and most of the window's menus are never
// opened before their contents change again.
class DeferredMenuRebuild {
public:
    DeferredMenuRebuild(Gtk::MenuButton& button, std::function<void()> rebuild);
    ~DeferredMenuRebuild();
    DeferredMenuRebuild(const DeferredMenuRebuild&) = delete;
    DeferredMenuRebuild& operator=(const DeferredMenuRebuild&) = delete;

    // A popover of the button's own, beside its menu, whose opening also holds rebuilds back.
    void alsoWatch(Gtk::Popover& popover) { extras_.push_back(&popover); }
    // Rebuilds now when every popover is closed, else once they are.
    void request();
    bool open() const;

    // The menu the button opens from now on; handed to the button when its menu is next shown.
    void setMenuModel(Glib::RefPtr<Gio::MenuModel> model);
    // The menu the button opens, whether or not it has been handed over yet.
    Glib::RefPtr<Gio::MenuModel> menuModel() const;

private:
    void closed();

    Gtk::MenuButton& button_;
    std::function<void()> rebuild_;
    std::vector<Gtk::Popover*> extras_;
    bool pending_ = false;
    Glib::RefPtr<Gio::MenuModel> waitingModel_;
    std::vector<sigc::connection> closedConnections_;
    sigc::connection idle_;
};

}  // namespace qv
