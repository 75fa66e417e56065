#pragma once

#include <giomm/actiongroup.h>
#include <giomm/menumodel.h>
#include <gtkmm/popovermenu.h>
#include <sigc++/trackable.h>

namespace qv {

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
