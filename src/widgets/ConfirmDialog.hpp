#pragma once

#include <gtkmm/widget.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {

struct ConfirmDialogButton {
    std::string title;
    bool destructive = false;
    bool isDefault = false;  // Return presses it
};

// A modal confirmation over the window of `anchor`: title, message, then the buttons in order.
// `done` gets the index of the chosen button, or -1 for any other dismissal; exactly once. The
// returned function closes the dialog as a dismissal (-1) if it is still open, for an owner that
// goes away first; calling it later does nothing.
std::function<void()> presentConfirmation(Gtk::Widget& anchor, const std::string& title, const std::string& message,
                         const std::vector<ConfirmDialogButton>& buttons, std::function<void(int)> done);

}  // namespace qv
