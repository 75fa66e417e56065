/*
 * Tests decideControlTab, the rule behind the monitor, as a function of key value, modifier state
 * and window context, so no display is needed. One table varies the key and modifiers in a fixed
 * context, the other varies the context under a fixed Ctrl-Tab. A case that fails one condition
 * must give passThrough.
 */
#include "app/CtrlTabMonitor.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using Mod = Gdk::ModifierType;
using D = CtrlTabDecision;

constexpr Mod kNone = static_cast<Mod>(0);
constexpr Mod kCtrl = Mod::CONTROL_MASK;
const Mod kCtrlShift = Mod::CONTROL_MASK | Mod::SHIFT_MASK;

// The context in which Ctrl-Tab does switch tabs. Fields not named keep their defaults, which must
// therefore mean an available store, no quick switcher and no sheet.
CtrlTabContext mainWindow() { return CtrlTabContext{.window = WindowKind::browser}; }

TEST(CtrlTabDecision, KeysAndModifiers) {
    struct Case {
        const char* name;
        guint keyval;
        Mod state;
        D expected;
    };
    // Lock and mouse button bits are ignored, while Alt, Super, Meta or Hyper next to Ctrl makes
    // it another shortcut. Comparing the whole state with Ctrl would thus fail the Caps Lock row,
    // and testing only for the Ctrl bit would fail the Ctrl-Alt row.
    const Case cases[] = {
        {"Ctrl-Tab", GDK_KEY_Tab, kCtrl, D::selectNextTab},
        {"Ctrl-Shift-Tab", GDK_KEY_Tab, kCtrlShift, D::selectPreviousTab},
        {"Ctrl-Shift-Tab as X11 reports it", GDK_KEY_ISO_Left_Tab, kCtrlShift, D::selectPreviousTab},
        {"keypad Tab", GDK_KEY_KP_Tab, kCtrl, D::selectNextTab},
        {"Caps Lock does not matter", GDK_KEY_Tab, kCtrl | Mod::LOCK_MASK, D::selectNextTab},
        {"a held mouse button does not matter", GDK_KEY_Tab, kCtrl | Mod::BUTTON1_MASK, D::selectNextTab},
        {"Tab alone", GDK_KEY_Tab, kNone, D::passThrough},
        {"Shift-Tab", GDK_KEY_ISO_Left_Tab, Mod::SHIFT_MASK, D::passThrough},
        {"Ctrl-Alt-Tab", GDK_KEY_Tab, kCtrl | Mod::ALT_MASK, D::passThrough},
        {"Ctrl-Super-Tab", GDK_KEY_Tab, kCtrl | Mod::SUPER_MASK, D::passThrough},
        {"Ctrl-Meta-Tab", GDK_KEY_Tab, kCtrl | Mod::META_MASK, D::passThrough},
        {"Ctrl-Hyper-Tab", GDK_KEY_Tab, kCtrl | Mod::HYPER_MASK, D::passThrough},
        {"Alt-Tab", GDK_KEY_Tab, Mod::ALT_MASK, D::passThrough},
        {"Ctrl-Q", GDK_KEY_q, kCtrl, D::passThrough},
        {"Ctrl-Page Down", GDK_KEY_Page_Down, kCtrl, D::passThrough},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decideControlTab(c.keyval, c.state, mainWindow()), c.expected);
    }
}

TEST(CtrlTabDecision, WindowsAndStateThatLetTheKeyThrough) {
    struct Case {
        const char* name;
        CtrlTabContext context;
        D expected;
    };
    // Each passing row departs from mainWindow() in one field, so a failure points to one
    // condition. Designated initializers must follow the declaration order of CtrlTabContext,
    // which is why window stands after some fields and before others.
    const Case cases[] = {
        {"main window", mainWindow(), D::selectNextTab},
        {"About window still switches tabs", {.window = WindowKind::about}, D::selectNextTab},
        {"Settings window", {.window = WindowKind::settings}, D::passThrough},
        {"History window", {.window = WindowKind::history}, D::passThrough},
        {"no window", {.window = std::nullopt}, D::passThrough},
        {"store gone", {.storeAvailable = false, .window = WindowKind::browser}, D::passThrough},
        {"quick switcher open", {.quickSwitcherShown = true, .window = WindowKind::browser}, D::passThrough},
        {"sheet shown on the main window", {.window = WindowKind::browser, .windowHasSheet = true}, D::passThrough},
        {"inside a sheet", {.window = WindowKind::browser, .windowIsSheet = true}, D::passThrough},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure message, since all rows share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decideControlTab(GDK_KEY_Tab, kCtrl, c.context), c.expected);
    }
}

}  // namespace
}  // namespace qv
