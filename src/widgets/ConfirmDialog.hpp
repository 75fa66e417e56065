#pragma once

#include <gtkmm/widget.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {

struct ConfirmDialogButton {
    std::string title;
    bool destructive = false;
    bool isDefault = false;  // Return presses it, unless another button destroys
    bool cancels = false;    // the answer that changes nothing ("Cancel", "Keep Them")
};

// A modal confirmation over the window of `anchor`: title, message, then the buttons in order.
// `done` gets the index of the chosen button, or -1 for any other dismissal (Escape among them);
// exactly once. Where a button destroys, the cancelling one has the keyboard focus and is the
// default, so that no Return deletes or erases anything; the destructive one keeps its style. The
// returned function closes the dialog as a dismissal (-1) if it is still open, for an owner that
// goes away first; calling it later does nothing.
std::function<void()> presentConfirmation(Gtk::Widget& anchor, const std::string& title, const std::string& message,
                         const std::vector<ConfirmDialogButton>& buttons, std::function<void(int)> done);

}  // namespace qv
