/*
 * Turns Ctrl-Tab and Ctrl-Shift-Tab into tab changes before the focused view can use them. The key
 * controller set up by install() filters out other keys, gathers the state of the store and the
 * window at that moment, and passes both to decideControlTab(). That function works on its
 * arguments alone, without touching a window or the store. Its answer settles whether the event is
 * consumed and reported to the handler or travels on untouched.
 */
#include "app/CtrlTabMonitor.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

namespace qv {

// Three key values count as Tab, since Shift and the keypad change the value reported for it.
bool isControlTab(guint keyval, Gdk::ModifierType state) {
    if (keyval != GDK_KEY_Tab && keyval != GDK_KEY_ISO_Left_Tab && keyval != GDK_KEY_KP_Tab) return false;
    // Option is Alt here, Command is Super; keyboards that report Meta or Hyper for those
    // keys count them the same way.
    const auto kCommandKeys = Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
                                  Gdk::ModifierType::SUPER_MASK | Gdk::ModifierType::META_MASK |
                                  Gdk::ModifierType::HYPER_MASK;
    // Masking drops Shift, Caps Lock and other bits before comparing. Ctrl+Shift leaves just
    // Control and matches; Ctrl+Alt leaves two bits and does not; a plain Tab leaves none.
    return (state & kCommandKeys) == Gdk::ModifierType::CONTROL_MASK;
}

CtrlTabDecision decideControlTab(guint keyval, Gdk::ModifierType state, const CtrlTabContext& context) {
    if (!isControlTab(keyval, state)) return CtrlTabDecision::passThrough;
    if (!context.storeAvailable || context.quickSwitcherShown) return CtrlTabDecision::passThrough;
    if (!context.window) return CtrlTabDecision::passThrough;
    if (context.windowIsSheet || context.windowHasSheet) return CtrlTabDecision::passThrough;
    // Of the four window kinds, browser and about get past this test.
    if (*context.window == WindowKind::settings || *context.window == WindowKind::history) {
        return CtrlTabDecision::passThrough;
    }
    // X11 reports Shift-Tab as ISO_Left_Tab, normally with Shift held as well.
    const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK ||
                       keyval == GDK_KEY_ISO_Left_Tab;
    // Either sign of Shift is enough, so an ISO_Left_Tab that arrives without the Shift bit still
    // goes backwards.
    return shift ? CtrlTabDecision::selectPreviousTab : CtrlTabDecision::selectNextTab;
}

bool CtrlTabMonitor::isSheet(const Gtk::Window& window) {
    return window.get_modal() && window.get_transient_for() != nullptr;
}

// Looks through all toplevels of the process for a visible modal window whose transient parent is
// exactly this one. A hidden sheet, or a sheet on another window, does not count.
bool CtrlTabMonitor::hasSheet(const Gtk::Window& window) {
    GListModel* toplevels = gtk_window_get_toplevels();
    const guint count = g_list_model_get_n_items(toplevels);
    bool found = false;
    for (guint i = 0; i < count && !found; ++i) {
        auto* other = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        found = other != window.gobj() && gtk_window_get_transient_for(other) == window.gobj() &&
                gtk_window_get_modal(other) && gtk_widget_get_visible(GTK_WIDGET(other));
        // The list model hands out a new reference with each item, so it is dropped on every turn,
        // also on the one that ends the loop.
        g_object_unref(other);
    }
    return found;
}

Glib::RefPtr<Gtk::EventControllerKey> CtrlTabMonitor::install(Gtk::Window& window, WindowKind kind,
                                                              StoreStateProvider storeState,
                                                              DecisionHandler onDecision) {
    auto controller = Gtk::EventControllerKey::create();
    // The capture phase runs before the focused view (a web page, an entry) gets the key.
    controller->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    controller->signal_key_pressed().connect(
        [&window, kind, storeState = std::move(storeState), onDecision = std::move(onDecision)](
            guint keyval, guint, Gdk::ModifierType state) {
            // Cheap test first: most keys are not Ctrl-Tab.
            if (!isControlTab(keyval, state)) return false;
            // Read at each key press, so the decision follows the present state; with no provider
            // the defaults apply, an available store and a closed switcher.
            const StoreState store = storeState ? storeState() : StoreState{};
            const CtrlTabContext context{
                .storeAvailable = store.available,
                .quickSwitcherShown = store.quickSwitcherShown,
                .window = kind,
                .windowIsSheet = isSheet(window),
                .windowHasSheet = hasSheet(window),
            };
            const CtrlTabDecision decision = decideControlTab(keyval, state, context);
            if (decision == CtrlTabDecision::passThrough) return false;
            if (onDecision) onDecision(decision);
            // The key is consumed even when no handler was given.
            return true;
        },
        false);
    // The window keeps the controller, and the lambda's reference to the window relies on that;
    // whoever holds the returned pointer longer must not expect the monitor to work without its
    // window.
    window.add_controller(controller);
    return controller;
}

}  // namespace qv
