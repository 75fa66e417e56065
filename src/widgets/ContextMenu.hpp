#pragma once

#include <giomm/actiongroup.h>
#include <giomm/menumodel.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/popovermenu.h>
#include <sigc++/trackable.h>

#include <functional>

namespace qv {

// Runs `show` with the point, in `widget`'s coordinates, of a secondary-button click on it, when
// the button comes back up; every context menu of the program opens through it. A menu shown on
// the press grabs the pointer while the button is still held: after a press held for a moment
// the release lands on the menu, GTK loses count of the pressed widgets, and the menu then takes
// the next click on an item as one outside it, so nothing chosen ran.
void onContextClick(Gtk::Widget& widget, std::function<void(double x, double y)> show);

// The context menu of a widget's rows or items, one open at a time, opened at the point that was
// clicked. It is popped down before it is taken away: a shown popover taken away keeps its grab,
// and the windows of the program stop taking clicks. Once closed it is taken away from the main
// loop, after the chosen item's action has run, unless its owner took it away first.
class ContextMenu : public sigc::trackable {
public:
    ContextMenu() = default;
    ContextMenu(const ContextMenu&) = delete;
    ContextMenu& operator=(const ContextMenu&) = delete;
    ~ContextMenu() { close(); }

    // Opens `model` on `parent`, pointing at (x, y) of it, in place of the menu open before.
    // `actions`, when given, is what the items reach under `prefix`.
    void open(Gtk::Widget& parent, const Glib::RefPtr<Gio::MenuModel>& model, double x, double y,
              const Glib::ustring& prefix = {}, const Glib::RefPtr<Gio::ActionGroup>& actions = {});
    void close();

    // The menu open now, and the widget it was opened on; null when none is.
    Gtk::PopoverMenu* popover() const { return popover_; }
    Gtk::Widget* parent() const { return popover_ != nullptr ? popover_->get_parent() : nullptr; }

private:
    Gtk::PopoverMenu* popover_ = nullptr;
};

}  // namespace qv
