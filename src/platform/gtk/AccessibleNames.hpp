#pragma once

// What a screen reader says for a control. GTK 4.8 gives a control without a name of its own
// the name of its type ("gtkmm__GtkButton"), so every control that shows no text must be named.

#include <glibmm/extraclassinit.h>
#include <gtk/gtk.h>

#include <string>

namespace Gtk {
class Widget;
}

namespace qv {

// The name assistive technologies read for `widget`. A drop-down passes it on to the button
// inside it, which is what takes the focus.
void setAccessibleLabel(Gtk::Widget& widget, const std::string& label);

// A button that shows only an icon: its tooltip says what it does and so does its name.
void nameIconButton(Gtk::Widget& button, const std::string& label);

// A control named by the label shown beside it, so that the two never read differently.
void labelControlBy(Gtk::Widget& control, Gtk::Widget& label);

// A first base of a widget class of ours that gives it the accessible role of what it is. GTK
// takes the role from the class, and a class made by gtkmm reads as a generic widget named after
// its type. The class needs a type name of its own: its constructor starts with
// `Glib::ObjectBase("QvName")`.
template <GtkAccessibleRole role>
class AccessibleRole : public Glib::ExtraClassInit {
protected:
    AccessibleRole() : Glib::ExtraClassInit(&initClass) {}

private:
    static void initClass(void* widgetClass, void*) {
        gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(widgetClass), role);
    }
};

}  // namespace qv
