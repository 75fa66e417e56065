/*
 * Tells GTK's accessibility layer the name, description, role, hidden state or labelling relation
 * of a widget, through GTK's C functions on the object behind the gtkmm wrapper. Where a screen
 * reader lands on an inner part, such as a drop-down's button or a password field's icon, the
 * functions walk the direct children and treat that part too. Most calls set a value once; empty
 * labels and peek icons also get a signal handler that keeps the value in step with later changes.
 */
#include "platform/gtk/AccessibleNames.hpp"

#include <gtk/gtk.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

namespace qv {

namespace {

// A drop-down is a box around a toggle button that takes the focus; the button is what a
// screen reader lands on.
GtkWidget* focusedPartOf(Gtk::Widget& widget) {
    GtkWidget* self = widget.gobj();
    // Null for every other kind of widget tells the callers that setting the widget itself is
    // enough.
    if (!GTK_IS_DROP_DOWN(self)) return nullptr;
    for (GtkWidget* child = gtk_widget_get_first_child(self); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_TOGGLE_BUTTON(child)) return child;
    }
    return nullptr;
}

// A password field's peek icon is GTK's own image, which GTK 4.8 leaves nameless; its tooltip
// ("Show Text", "Hide Text", in GTK's own translations) says what a click does, and follows it.
void nameByTooltip(GtkWidget* icon) {
    const char* tip = gtk_widget_get_tooltip_text(icon);
    // The property list ends with -1. A missing tooltip becomes an empty name because the label
    // property takes a string.
    gtk_accessible_update_property(GTK_ACCESSIBLE(icon), GTK_ACCESSIBLE_PROPERTY_LABEL, tip ? tip : "", -1);
}

void tooltipChanged(GtkWidget* icon, GParamSpec*, gpointer) { nameByTooltip(icon); }

void namePeekIconsByTooltip(GtkWidget* entry) {
    if (!GTK_IS_PASSWORD_ENTRY(entry)) return;
    for (GtkWidget* child = gtk_widget_get_first_child(entry); child; child = gtk_widget_get_next_sibling(child)) {
        if (!GTK_IS_IMAGE(child)) continue;
        nameByTooltip(child);
        // The tooltip changes when the text is shown or hidden, so a name set once would go stale.
        g_signal_connect(child, "notify::tooltip-text", G_CALLBACK(tooltipChanged), nullptr);
    }
}

void setHidden(Gtk::Widget& widget, bool hidden) {
    gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, hidden, -1);
}

void setRole(Gtk::Widget& widget, GtkAccessibleRole role) {
    g_object_set(widget.gobj(), "accessible-role", role, nullptr);
}

void sayButtonsOnce(GtkWidget* widget) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        // Only a button whose label uses a mnemonic loses its labelled-by relation. Everything
        // else, other buttons included, is searched further down, since a dialog nests its buttons
        // in boxes.
        if (GTK_IS_BUTTON(child) && gtk_button_get_use_underline(GTK_BUTTON(child)))
            gtk_accessible_reset_relation(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
        else sayButtonsOnce(child);
    }
}

}  // namespace

void hideFromScreenReaders(Gtk::Widget& widget, bool hidden) { setHidden(widget, hidden); }

void hideFromScreenReadersWhileEmpty(Gtk::Label& label) {
    // Set once by hand, because the signal below reports only later changes.
    setHidden(label, label.get_label().empty());
    label.property_label().signal_changed().connect([&label] { setHidden(label, label.get_label().empty()); });
}

void presentAsGroup(Gtk::Widget& widget) { setRole(widget, GTK_ACCESSIBLE_ROLE_GROUP); }

void presentAsImage(Gtk::Widget& widget) { setRole(widget, GTK_ACCESSIBLE_ROLE_IMG); }

void presentAsDialog(Gtk::Widget& widget) { setRole(widget, GTK_ACCESSIBLE_ROLE_DIALOG); }

void nameConfirmation(Gtk::Window& dialog, const std::string& title, const std::string& message) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(dialog.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, title.c_str(),
                                   GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, message.c_str(), -1);
    sayButtonsOnce(GTK_WIDGET(dialog.gobj()));
}

void makeToggleable(Gtk::CheckButton& check) {
    auto actions = Gio::SimpleActionGroup::create();
    // Reached as "checkbox.toggle" once the group is inserted under that prefix. The lambda refers
    // to the check box, which holds the group.
    actions->add_action("toggle", [&check] { check.set_active(!check.get_active()); });
    check.insert_action_group("checkbox", actions);
}

void setAccessibleLabel(Gtk::Widget& widget, const std::string& label) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
    if (GtkWidget* part = focusedPartOf(widget))
        gtk_accessible_update_property(GTK_ACCESSIBLE(part), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

void nameIconButton(Gtk::Widget& button, const std::string& label) {
    setTooltip(button, label);
    setAccessibleLabel(button, label);
}

void setTooltip(Gtk::Widget& widget, const std::string& text) {
    const char* shown = gtk_widget_get_tooltip_text(widget.gobj());
    // An empty text matches a missing tooltip. Otherwise null is ruled out before the comparison,
    // since a string cannot be compared with a null pointer. "Close" over "Close" returns here; ""
    // over "Close" goes on and clears it.
    if (text.empty() ? shown == nullptr : shown != nullptr && text == shown) return;
    gtk_widget_set_tooltip_text(widget.gobj(), text.empty() ? nullptr : text.c_str());
}

void labelControlBy(Gtk::Widget& control, Gtk::Widget& label) {
    // The relation takes a list of widgets closed by the null pointer; the -1 then closes the list
    // of relations.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(control.gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label.gobj(),
                                   nullptr, -1);
    namePeekIconsByTooltip(control.gobj());
    if (GtkWidget* part = focusedPartOf(control))
        gtk_accessible_update_relation(GTK_ACCESSIBLE(part), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label.gobj(), nullptr,
                                       -1);
}

}  // namespace qv
