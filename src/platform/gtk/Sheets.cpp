#include "platform/gtk/Sheets.hpp"

#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>

namespace qv {

void dismissOnCloseOrEscape(Gtk::Window& sheet, std::function<void()> dismiss) {
    sheet.signal_close_request().connect(
        [dismiss] {
            dismiss();
            return true;
        },
        false);
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_scope(Gtk::ShortcutScope::LOCAL);
    auto cancel = Gtk::CallbackAction::create([dismiss](Gtk::Widget&, const Glib::VariantBase&) {
        dismiss();
        return true;
    });
    shortcuts->add_shortcut(Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape), cancel));
    sheet.add_controller(shortcuts);
}

}  // namespace qv
