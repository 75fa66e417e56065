/*
 * Carries out Edit menu commands on the widget the user was working in, even though opening the
 * menu moves the focus away. A weak reference attached to each tracked window follows its focus
 * and skips the menu bar. performEditCommand() prefers the present focus and falls back to that
 * reference, so trackEditTarget() has to run on a window before the fallback can find anything.
 * Both paths end in dispatch(), which tells web views from other widgets.
 */
#include "app/EditCommands.hpp"

#include <gtkmm/window.h>
#include <webkit/webkit.h>

namespace qv {

namespace {

constexpr const char* kTargetKey = "qv-edit-target";

struct EditNames {
    const char* webCommand;
    const char* widgetAction;  // the action text widgets install for it
};

EditNames namesOf(EditCommand command) {
    switch (command) {
        case EditCommand::undo: return {WEBKIT_EDITING_COMMAND_UNDO, "text.undo"};
        case EditCommand::redo: return {WEBKIT_EDITING_COMMAND_REDO, "text.redo"};
        case EditCommand::cut: return {WEBKIT_EDITING_COMMAND_CUT, "clipboard.cut"};
        case EditCommand::copy: return {WEBKIT_EDITING_COMMAND_COPY, "clipboard.copy"};
        case EditCommand::paste: return {WEBKIT_EDITING_COMMAND_PASTE, "clipboard.paste"};
        case EditCommand::selectAll: return {WEBKIT_EDITING_COMMAND_SELECT_ALL, "selection.select-all"};
    }
    // Reached only by a value outside the enum; copy changes nothing in the document.
    return {WEBKIT_EDITING_COMMAND_COPY, "clipboard.copy"};
}

bool inMenuBar(GtkWidget* widget) { return gtk_widget_get_ancestor(widget, GTK_TYPE_POPOVER_MENU_BAR) != nullptr; }

// Allocated on the heap because a GWeakRef must stay at one address while in use; the window's
// object data owns it and freeTarget ends it.
struct Target {
    GWeakRef widget;
};

void freeTarget(gpointer data) {
    auto* target = static_cast<Target*>(data);
    g_weak_ref_clear(&target->widget);
    delete target;
}

void rememberFocus(GObject* window, GParamSpec*, gpointer data) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    // A focus that is null or inside the menu bar leaves the earlier widget remembered, which is
    // what the menu then acts on.
    if (focus != nullptr && !inMenuBar(focus)) g_weak_ref_set(&static_cast<Target*>(data)->widget, focus);
}

// The remembered widget, with a reference the caller drops; null when it is gone.
GtkWidget* rememberedTarget(GtkWindow* window) {
    auto* target = static_cast<Target*>(g_object_get_data(G_OBJECT(window), kTargetKey));
    return target != nullptr ? GTK_WIDGET(g_weak_ref_get(&target->widget)) : nullptr;
}

bool dispatch(GtkWidget* focus, EditCommand command) {
    const EditNames names = namesOf(command);
    // The focus can sit in a child the page placed inside its view.
    for (GtkWidget* widget = focus; widget != nullptr; widget = gtk_widget_get_parent(widget)) {
        if (WEBKIT_IS_WEB_VIEW(widget)) {
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(widget), names.webCommand);
            // True means that a web view received the command, not that the page changed anything.
            return true;
        }
    }
    // GTK searches for the action from this widget upwards through its parents and returns false
    // when none has it.
    return gtk_widget_activate_action(focus, names.widgetAction, nullptr);
}

}  // namespace

void trackEditTarget(Gtk::Window& window) {
    GObject* object = G_OBJECT(window.gobj());
    // A second call must stop here: replacing the data would free the Target that the first signal
    // handler still points to.
    if (g_object_get_data(object, kTargetKey) != nullptr) return;
    auto* target = new Target;
    g_weak_ref_init(&target->widget, nullptr);
    g_object_set_data_full(object, kTargetKey, target, freeTarget);
    g_signal_connect(object, "notify::focus-widget", G_CALLBACK(rememberFocus), target);
    // The signal reports changes only, so a focus set before this call is recorded by hand.
    rememberFocus(object, nullptr, target);
}

bool performEditCommand(Gtk::Window* window, EditCommand command) {
    if (window == nullptr) return false;
    GtkWidget* focus = gtk_window_get_focus(window->gobj());
    if (focus != nullptr && !inMenuBar(focus)) return dispatch(focus, command);
    GtkWidget* target = rememberedTarget(window->gobj());
    if (target == nullptr) return false;
    const bool done = dispatch(target, command);
    // The menu hands the focus to the menu bar as it closes; once it has, the focus goes back
    // to the target, without selecting all of an entry's text.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            GtkWidget* widget = GTK_WIDGET(data);
            if (gtk_widget_get_mapped(widget)) {
                if (GTK_IS_TEXT(widget)) {
                    gtk_text_grab_focus_without_selecting(GTK_TEXT(widget));
                } else {
                    gtk_widget_grab_focus(widget);
                }
            }
            return G_SOURCE_REMOVE;
        },
        target, g_object_unref);
    // The result is that of the command alone; the idle callback now owns the reference from
    // rememberedTarget() and drops it after running. It skips a widget that is no longer mapped by
    // then.
    return done;
}

}  // namespace qv
