/*
 * Gives GTK windows their ways of closing by keyboard and close button. Sheets route both through
 * a callback, while the Ctrl+W handler asks the window to close as its button would, so on a sheet
 * that uses both functions Ctrl+W ends in the callback too.
 */
#include "platform/gtk/Sheets.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>

namespace qv {

void dismissOnCloseOrEscape(Gtk::Window& sheet, std::function<void()> dismiss) {
    sheet.signal_close_request().connect(
        [dismiss] {
            dismiss();
            // True stops GTK's default handler, which would destroy the window; the closing is
            // left to `dismiss`.
            return true;
        },
        false);
    auto shortcuts = Gtk::ShortcutController::create();
    // With local scope the shortcut sees Escape as the key event passes through the sheet, so a
    // focused child that uses the key itself comes first.
    shortcuts->set_scope(Gtk::ShortcutScope::LOCAL);
    auto cancel = Gtk::CallbackAction::create([dismiss](Gtk::Widget&, const Glib::VariantBase&) {
        dismiss();
        return true;
    });
    shortcuts->add_shortcut(Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape), cancel));
    sheet.add_controller(shortcuts);
}

void closeOnControlW(Gtk::Window& window) {
    auto closeKey = Gtk::EventControllerKey::create();
    // In the capture phase the window sees the key before its focused child does.
    closeKey->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    closeKey->signal_key_pressed().connect(
        [&window](guint keyval, guint, Gdk::ModifierType state) {
            // Caps Lock and Num Lock are masked out. With Caps Lock on, Ctrl+W arrives as
            // GDK_KEY_W and still matches; Ctrl+Shift+W keeps its Shift bit and does not.
            const auto modifiers = state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
                                            Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::SUPER_MASK);
            if ((keyval != GDK_KEY_w && keyval != GDK_KEY_W) || modifiers != Gdk::ModifierType::CONTROL_MASK) return false;
            window.close();
            return true;
        },
        false);
    window.add_controller(closeKey);
}

}  // namespace qv
