/*
 * Drives the controller that CtrlTabMonitor::install puts on a window, without real key events.
 * press emits the controller's own signal and reports whether the key was consumed, while
 * MonitoredWindow supplies the store state and records each decision. The tests change that state
 * or show a sheet between presses, then compare the return values with the recorded decisions.
 */
#include "app/CtrlTabMonitor.hpp"

#include "support/gui/GtkTest.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/entry.h>

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

// Sends a key press to the controller the way GTK does and returns whether it was consumed.
bool press(const Glib::RefPtr<Gtk::EventControllerKey>& controller, guint keyval, Gdk::ModifierType state) {
    // Starts as FALSE so that a signal with no handler to answer it reads as not consumed.
    gboolean handled = FALSE;
    g_signal_emit_by_name(controller->gobj(), "key-pressed", keyval, 0u, static_cast<GdkModifierType>(state),
                          &handled);
    return handled;
}

// The callbacks capture this, so an instance has to stay where it was built; the tests keep it as
// a local. A change to store counts from the next press, because the monitor is given a function
// and not a value.
struct MonitoredWindow {
    Gtk::Window window;
    Gtk::Entry entry;
    CtrlTabMonitor::StoreState store;
    std::vector<CtrlTabDecision> decisions;
    Glib::RefPtr<Gtk::EventControllerKey> controller;

    explicit MonitoredWindow(WindowKind kind) {
        window.set_child(entry);
        controller = CtrlTabMonitor::install(
            window, kind, [this] { return store; }, [this](CtrlTabDecision d) { decisions.push_back(d); });
    }
    // The body runs before the members are destroyed, so the window is taken down while entry,
    // store and decisions still exist.
    ~MonitoredWindow() { window.destroy(); }
};

TEST(CtrlTabMonitor, RunsInTheCapturePhaseAndConsumesCtrlTab) {
    QV_REQUIRE_DISPLAY();
    MonitoredWindow w(WindowKind::browser);
    EXPECT_EQ(w.controller->get_propagation_phase(), Gtk::PropagationPhase::CAPTURE);
    EXPECT_EQ(w.controller->get_widget(), &w.window);
    EXPECT_TRUE(press(w.controller, GDK_KEY_Tab, Gdk::ModifierType::CONTROL_MASK));
    // With Shift held, X11 reports Tab as ISO_Left_Tab, so the backward case uses that key value.
    EXPECT_TRUE(press(w.controller, GDK_KEY_ISO_Left_Tab,
                      Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::SHIFT_MASK));
    EXPECT_FALSE(press(w.controller, GDK_KEY_Tab, Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK));
    EXPECT_FALSE(press(w.controller, GDK_KEY_a, Gdk::ModifierType::CONTROL_MASK));
    // Four presses but two entries: a key that passes through must not reach the decision
    // callback.
    EXPECT_EQ(w.decisions,
              (std::vector<CtrlTabDecision>{CtrlTabDecision::selectNextTab, CtrlTabDecision::selectPreviousTab}));
}

TEST(CtrlTabMonitor, AsksTheStoreStateWhenTheKeyArrives) {
    QV_REQUIRE_DISPLAY();
    MonitoredWindow w(WindowKind::browser);
    w.store.quickSwitcherShown = true;
    EXPECT_FALSE(press(w.controller, GDK_KEY_Tab, Gdk::ModifierType::CONTROL_MASK));
    // Assigning a whole new state also clears quickSwitcherShown, so the missing store alone
    // explains this pass.
    w.store = {.available = false};
    EXPECT_FALSE(press(w.controller, GDK_KEY_Tab, Gdk::ModifierType::CONTROL_MASK));
    w.store = {};
    EXPECT_TRUE(press(w.controller, GDK_KEY_Tab, Gdk::ModifierType::CONTROL_MASK));
    // Only the last of the three presses was consumed.
    EXPECT_EQ(w.decisions.size(), 1u);
}

TEST(CtrlTabMonitor, PassesTheKeyWhileASheetIsShown) {
    QV_REQUIRE_DISPLAY();
    MonitoredWindow w(WindowKind::browser);
    w.window.present();
    Gtk::Window sheet;
    sheet.set_transient_for(w.window);
    sheet.set_modal(true);
    sheet.present();
    // The sheet counts as one by being modal and transient for the window; the window beneath it
    // does not.
    EXPECT_TRUE(CtrlTabMonitor::hasSheet(w.window));
    EXPECT_TRUE(CtrlTabMonitor::isSheet(sheet));
    EXPECT_FALSE(CtrlTabMonitor::isSheet(w.window));
    EXPECT_FALSE(press(w.controller, GDK_KEY_Tab, Gdk::ModifierType::CONTROL_MASK));

    // A monitor on the sheet itself lets the key through as well.
    auto onSheet = CtrlTabMonitor::install(sheet, WindowKind::browser, {}, {});
    EXPECT_FALSE(press(onSheet, GDK_KEY_Tab, Gdk::ModifierType::CONTROL_MASK));

    // Hiding is enough to end the sheet's hold on the key; it is destroyed only afterwards.
    sheet.set_visible(false);
    EXPECT_FALSE(CtrlTabMonitor::hasSheet(w.window));
    EXPECT_TRUE(press(w.controller, GDK_KEY_Tab, Gdk::ModifierType::CONTROL_MASK));
    sheet.destroy();
}

TEST(CtrlTabMonitor, SettingsAndHistoryWindowsLetTheKeyThrough) {
    QV_REQUIRE_DISPLAY();
    for (WindowKind kind : {WindowKind::settings, WindowKind::history}) {
        MonitoredWindow w(kind);
        EXPECT_FALSE(press(w.controller, GDK_KEY_Tab, Gdk::ModifierType::CONTROL_MASK));
    }
    // The About window is the contrast: it is no browser window, yet it consumes the key.
    MonitoredWindow about(WindowKind::about);
    EXPECT_TRUE(press(about.controller, GDK_KEY_Tab, Gdk::ModifierType::CONTROL_MASK));
}

}  // namespace
}  // namespace qv
