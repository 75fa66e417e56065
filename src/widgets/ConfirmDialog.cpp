/*
 * Shows a modal question whose buttons answer with their index, and sends each way of closing it
 * through one response handler. The handler and the returned closer share a flag, so the first
 * answer counts and later ones are ignored. The dialog is allocated by hand and frees itself from
 * the main loop after that answer.
 */
#include "widgets/ConfirmDialog.hpp"

#include "platform/gtk/AccessibleNames.hpp"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <memory>

namespace qv {

namespace {

// The button Return presses where another would destroy: the cancelling one, else the last that
// destroys nothing; -1 where none destroys.
int safeButtonIndex(const std::vector<ConfirmDialogButton>& buttons) {
    if (std::none_of(buttons.begin(), buttons.end(), [](const ConfirmDialogButton& b) { return b.destructive; }))
        return -1;
    // A cancelling button wins wherever it stands: for Keep, Delete, Cancel the result is 2, and
    // without Cancel it is 0.
    int safe = -1;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i].cancels) return static_cast<int>(i);
        if (!buttons[i].destructive) safe = static_cast<int>(i);
    }
    return safe;
}

}  // namespace

std::function<void()> presentConfirmation(Gtk::Widget& anchor, const std::string& title, const std::string& message,
                         const std::vector<ConfirmDialogButton>& buttons, std::function<void(int)> done) {
    auto* dialog = new Gtk::MessageDialog(title, false, Gtk::MessageType::QUESTION, Gtk::ButtonsType::NONE, true);
    // An anchor that is in no window leaves the dialog without a parent window.
    if (auto* window = dynamic_cast<Gtk::Window*>(anchor.get_root())) dialog->set_transient_for(*window);
    dialog->set_secondary_text(message);
    dialog->add_css_class("qv-confirm-dialog");
    const int safe = safeButtonIndex(buttons);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // The index doubles as the response id, so it is never negative, while GTK's own responses
        // are.
        auto* button = dialog->add_button(buttons[i].title, static_cast<int>(i));
        if (buttons[i].destructive) button->add_css_class("destructive-action");
        if (static_cast<int>(i) == safe) {
            dialog->set_default_response(safe);
            // Once shown: a dialog being mapped hands the focus to its first button.
            dialog->signal_map().connect([button] { button->grab_focus(); }, true);
        } else if (safe < 0 && buttons[i].isDefault) {
            dialog->set_default_response(static_cast<int>(i));
        }
    }
    nameConfirmation(*dialog, title, message);
    auto callback = std::make_shared<std::function<void(int)>>(std::move(done));
    auto open = std::make_shared<bool>(true);
    dialog->signal_response().connect([dialog, callback, open](int response) {
        // The flag is cleared before anything else runs, so a response raised while hiding or
        // inside the callback ends here.
        if (!*open) return;
        *open = false;
        auto run = std::move(*callback);
        *callback = nullptr;
        dialog->hide();
        // The dialog goes once its own signal has returned.
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
        // Closing the window or pressing Escape gives GTK's DELETE_EVENT, -4, which is passed on
        // as -1.
        if (run) run(response >= 0 ? response : -1);
    });
    dialog->show();
    // The raw pointer is used only while the flag is set, and deletion is scheduled only after it
    // is cleared.
    return [dialog, open] {
        if (*open) dialog->response(Gtk::ResponseType::DELETE_EVENT);
    };
}

}  // namespace qv
