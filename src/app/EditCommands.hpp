#pragma once

namespace Gtk {
class Window;
}

namespace qv {

// The Edit menu's commands. They have no keys of their own: the focused entry or page handles
// Ctrl+C and the others itself.
enum class EditCommand { undo, redo, cut, copy, paste, selectAll };

// Sends the command to the window's focused widget: a web page runs the engine's editing
// command, a text widget its own action. False when the window has no focus or the focused
// widget has no such action.
bool performEditCommand(Gtk::Window* window, EditCommand command);

}  // namespace qv
