#include "app/EditCommands.hpp"

#include <gtkmm/window.h>
#include <webkit/webkit.h>

namespace qv {

namespace {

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
    return {WEBKIT_EDITING_COMMAND_COPY, "clipboard.copy"};
}

}  // namespace

bool performEditCommand(Gtk::Window* window, EditCommand command) {
    if (window == nullptr) return false;
    GtkWidget* focus = gtk_window_get_focus(window->gobj());
    if (focus == nullptr) return false;
    const EditNames names = namesOf(command);
    // The focus can sit in a child the page placed inside its view.
    for (GtkWidget* widget = focus; widget != nullptr; widget = gtk_widget_get_parent(widget)) {
        if (WEBKIT_IS_WEB_VIEW(widget)) {
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(widget), names.webCommand);
            return true;
        }
    }
    return gtk_widget_activate_action(focus, names.widgetAction, nullptr);
}

}  // namespace qv
