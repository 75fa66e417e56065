#pragma once

#include <gdkmm/enums.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/window.h>

#include <functional>
#include <optional>

namespace qv {

// Which of the program's windows a key event belongs to.
enum class WindowKind { browser, settings, history, about };

// What Ctrl-Tab does: nothing (the event goes on to the focused view), or it is consumed and
// selects the next or previous tab of the focused environment.
enum class CtrlTabDecision { passThrough, selectNextTab, selectPreviousTab };

// Everything the decision depends on besides the key itself.
struct CtrlTabContext {
    bool storeAvailable = true;
    bool quickSwitcherShown = false;  // the quick switcher handles its own keys
    std::optional<WindowKind> window;  // none: the event came without a window
    bool windowIsSheet = false;        // the window is itself a sheet on another window
    bool windowHasSheet = false;       // a sheet is shown on the window
};

// Whether the key is Ctrl-Tab or Ctrl-Shift-Tab (with Control as the only one of Control,
// Alt and Super/Meta/Hyper; Shift and Caps Lock do not matter).
bool isControlTab(guint keyval, Gdk::ModifierType state);

// The Ctrl-Tab rules: only Ctrl-Tab itself, and only in a window that has no sheet, is not a
// sheet, and is neither the Settings nor the History window, while the store exists and the
// quick switcher is closed. Shift picks the previous tab.
CtrlTabDecision decideControlTab(guint keyval, Gdk::ModifierType state, const CtrlTabContext& context);

// Watches a window's key presses before any view inside it sees them.
class CtrlTabMonitor {
public:
    struct StoreState {
        bool available = true;
        bool quickSwitcherShown = false;
    };
    // Reads the store's part of the context when a key arrives.
    using StoreStateProvider = std::function<StoreState()>;
    // Acts on a decision other than passThrough; the key event is then consumed.
    using DecisionHandler = std::function<void(CtrlTabDecision)>;

    // Installs the monitor on `window` for the window's lifetime.
    static Glib::RefPtr<Gtk::EventControllerKey> install(Gtk::Window& window, WindowKind kind,
                                                         StoreStateProvider storeState,
                                                         DecisionHandler onDecision);

    // Whether a modal window that belongs to `window` is shown (a sheet on it).
    static bool hasSheet(const Gtk::Window& window);
    // Whether `window` is itself such a modal window on another one.
    static bool isSheet(const Gtk::Window& window);
};

}  // namespace qv
