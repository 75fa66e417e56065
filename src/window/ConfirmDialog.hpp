#pragma once

#include <gtkmm/widget.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {

struct ConfirmDialogButton {
    std::string title;
    bool destructive = false;
};

// A modal confirmation over the window of `anchor`: title, message, then the buttons in order.
// `done` gets the index of the chosen button, or -1 for any other dismissal; exactly once.
void presentConfirmation(Gtk::Widget& anchor, const std::string& title, const std::string& message,
                         const std::vector<ConfirmDialogButton>& buttons, std::function<void(int)> done);

}  // namespace qv
