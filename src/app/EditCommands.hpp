#pragma once

namespace Gtk {
class Window;
}

namespace qv {

// The Edit menu's commands. They have no keys of their own: the focused entry or page handles
// Ctrl+C and the others itself.
enum class EditCommand { undo, redo, cut, copy, paste, selectAll };

// Makes the window remember the last widget that had the focus outside its menu bar: opening
// a menu moves the focus into it, and the Edit menu must act on what had it before.
void trackEditTarget(Gtk::Window& window);

// Sends the command to the window's focused widget (or, while the menu bar has the focus, to
// the one remembered by trackEditTarget, which gets the focus back): a web page runs the
// engine's editing command, a text widget its own action. False when there is no such widget
// or it has no such action.
bool performEditCommand(Gtk::Window* window, EditCommand command);

}  // namespace qv
