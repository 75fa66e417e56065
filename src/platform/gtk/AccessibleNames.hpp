#pragma once

// What a screen reader says for a control. GTK 4.8 gives a control without a name of its own
// the name of its type ("gtkmm__GtkButton"), so every control that shows no text must be named.

#include <glibmm/extraclassinit.h>
#include <gtk/gtk.h>

#include <string>

namespace Gtk {
class CheckButton;
class Label;
class Widget;
class Window;
}

namespace qv {

// The name assistive technologies read for `widget`. A drop-down passes it on to the button
// inside it, which is what takes the focus.
void setAccessibleLabel(Gtk::Widget& widget, const std::string& label);

// A button that shows only an icon: its tooltip says what it does and so does its name.
void nameIconButton(Gtk::Widget& button, const std::string& label);

// Gives `widget` this tooltip (none when empty) unless it has it already. GTK asks the display
// server where the pointer is each time a shown widget's tooltip is set, even to the same text, and
// a switch of tab or workspace refreshes dozens of them: on a busy display each ask is a wait.
void setTooltip(Gtk::Widget& widget, const std::string& text);

// A control named by the label shown beside it, so that the two never read differently. A password
// field's peek icon is named by its tooltip as well.
void labelControlBy(Gtk::Widget& control, Gtk::Widget& label);

// A picture or mark that only repeats what the text beside it or the control around it says
// (an icon before a label, a colour dot, a spinner beside "Loading…"): a screen reader passes
// over it and what it holds. GTK would otherwise read it by its type ("gtkmm__GtkImage").
void hideFromScreenReaders(Gtk::Widget& widget, bool hidden = true);

// A label whose text comes and goes: while it is empty a screen reader passes over it instead of
// reading its type.
void hideFromScreenReadersWhileEmpty(Gtk::Label& label);

// A container that only lays out what it holds (an overlay, a flow of buttons) reads as a group,
// not as its type. Only before the widget is first shown.
void presentAsGroup(Gtk::Widget& widget);

// A drawing that pictures an idea reads as one image, said by its accessible label. Only before the
// widget is first shown.
void presentAsImage(Gtk::Widget& widget);

// A window or popover that asks something over another (a sheet, an alert, a bookmark form) is a
// dialog to a screen reader, which then says its title as it opens. Only before it is first shown.
void presentAsDialog(Gtk::Widget& widget);

// A confirmation built from GTK's message dialog: named by its title and described by its message
// (it shows them as labels, not as a window title), and each button says its text once. A button
// with a mnemonic is named by its label and again by the mnemonic label pointing at it ("Delete
// Delete"). After its buttons are added.
void nameConfirmation(Gtk::Window& dialog, const std::string& title, const std::string& message);

// A check box a screen reader can toggle: GTK 4.8 offers no action on a check button, so it
// gets a "toggle" of its own.
void makeToggleable(Gtk::CheckButton& check);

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
