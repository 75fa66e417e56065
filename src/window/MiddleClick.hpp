#pragma once

#include <gtkmm/gestureclick.h>
#include <gtkmm/widget.h>

#include <functional>

namespace qv {

// Lets a view react to the middle mouse button: `action` runs when the button is released
// while the pointer is over the view. The click is consumed, so the views behind and around
// it (the page, the tab strip) never see it; other buttons pass through untouched.
class MiddleClickModifier {
public:
    // Attaches the behaviour to `widget` for its lifetime and returns the gesture doing it.
    static Glib::RefPtr<Gtk::GestureClick> attach(Gtk::Widget& widget, std::function<void()> action);
};

}  // namespace qv
