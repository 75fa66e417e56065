#pragma once

#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include <functional>
#include <vector>

namespace qv {

// Rebuilds what a menu button shows only while its popovers are closed. Replacing the menu
// model of an open menu closes it under the pointer, and a page that loads asks for a redraw
// with every title it goes through: a rebuild asked for while a popover is open waits until
// the last one closes.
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

private:
    void closed();

    Gtk::MenuButton& button_;
    std::function<void()> rebuild_;
    std::vector<Gtk::Popover*> extras_;
    bool pending_ = false;
    std::vector<sigc::connection> closedConnections_;
    sigc::connection idle_;
};

}  // namespace qv
