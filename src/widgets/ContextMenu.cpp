#include "widgets/ContextMenu.hpp"

#include <gdkmm/rectangle.h>
#include <glibmm/main.h>

#include <utility>

namespace qv {

void onContextClick(Gtk::Widget& widget, std::function<void(double x, double y)> show) {
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_SECONDARY);
    // The press is the menu's: no other gesture of the widget acts on it meanwhile.
    click->signal_pressed().connect(
        [gesture = click.get()](int, double, double) { gesture->set_state(Gtk::EventSequenceState::CLAIMED); });
    click->signal_released().connect([show = std::move(show)](int, double x, double y) { show(x, y); });
    widget.add_controller(click);
}

void ContextMenu::open(Gtk::Widget& parent, const Glib::RefPtr<Gio::MenuModel>& model, double x, double y,
                       const Glib::ustring& prefix, const Glib::RefPtr<Gio::ActionGroup>& actions) {
    close();
    auto* popover = Gtk::make_managed<Gtk::PopoverMenu>(model);
    if (actions) popover->insert_action_group(prefix, actions);
    popover->set_parent(parent);
    popover->set_has_arrow(false);
    popover->set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
    popover_ = popover;
    // Its parent may take it away first, as a window does that is destroyed with the menu open.
    popover->signal_destroy().connect(sigc::track_obj([this, popover] {
        if (popover_ == popover) popover_ = nullptr;
    }, *this));
    popover->signal_closed().connect([this, popover] {
        Glib::signal_idle().connect_once(sigc::track_obj([this, popover] {
            if (popover_ == popover) close();
        }, *this));
    });
    popover->popup();
}

void ContextMenu::close() {
    if (auto* menu = std::exchange(popover_, nullptr)) {
        menu->popdown();
        menu->unparent();
    }
}

}  // namespace qv
