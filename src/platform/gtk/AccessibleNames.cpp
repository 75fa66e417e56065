#include "platform/gtk/AccessibleNames.hpp"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace qv {

namespace {

// A drop-down is a box around a toggle button that takes the focus; the button is what a
// screen reader lands on.
GtkWidget* focusedPartOf(Gtk::Widget& widget) {
    GtkWidget* self = widget.gobj();
    if (!GTK_IS_DROP_DOWN(self)) return nullptr;
    for (GtkWidget* child = gtk_widget_get_first_child(self); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_TOGGLE_BUTTON(child)) return child;
    }
    return nullptr;
}

}  // namespace

void setAccessibleLabel(Gtk::Widget& widget, const std::string& label) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
    if (GtkWidget* part = focusedPartOf(widget))
        gtk_accessible_update_property(GTK_ACCESSIBLE(part), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

void nameIconButton(Gtk::Widget& button, const std::string& label) {
    button.set_tooltip_text(label);
    setAccessibleLabel(button, label);
}

void labelControlBy(Gtk::Widget& control, Gtk::Widget& label) {
    gtk_accessible_update_relation(GTK_ACCESSIBLE(control.gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label.gobj(),
                                   nullptr, -1);
    if (GtkWidget* part = focusedPartOf(control))
        gtk_accessible_update_relation(GTK_ACCESSIBLE(part), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label.gobj(), nullptr,
                                       -1);
}

}  // namespace qv
