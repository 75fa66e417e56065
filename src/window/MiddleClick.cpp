#include "window/MiddleClick.hpp"

#include <gdk/gdk.h>

namespace qv {

Glib::RefPtr<Gtk::GestureClick> MiddleClickModifier::attach(Gtk::Widget& widget, std::function<void()> action) {
    auto gesture = Gtk::GestureClick::create();
    gesture->set_button(GDK_BUTTON_MIDDLE);
    // The handlers live inside the gesture, so a plain pointer to it stays valid in them.
    Gtk::GestureClick* self = gesture.get();
    // Claiming on the press keeps the press and its release from reaching the ancestors'
    // own click handlers.
    gesture->signal_pressed().connect(
        [self](int, double, double) { self->set_state(Gtk::EventSequenceState::CLAIMED); });
    gesture->signal_released().connect([self, action = std::move(action)](int, double x, double y) {
        // The pointer may have left the view while the button was down.
        Gtk::Widget* view = self->get_widget();
        if (!view || !view->contains(x, y)) return;
        // The action may remove the view (a middle click closes its tab) and with it this
        // handler: keep the gesture and a copy of the action alive until it returns.
        GObject* keep = G_OBJECT(g_object_ref(self->gobj()));
        const auto run = action;
        run();
        g_object_unref(keep);
    });
    widget.add_controller(gesture);
    return gesture;
}

}  // namespace qv
