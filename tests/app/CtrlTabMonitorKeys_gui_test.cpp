// Ctrl-Tab from real key events: the monitor sees the key before the focused view, and a
// consumed key never reaches it (GTK would otherwise move the focus on Ctrl-Tab).

#include "app/CtrlTabMonitor.hpp"

#include "support/gui/GtkTest.hpp"
#include "window/FakeInput.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

TEST(CtrlTabMonitorKeys, ConsumedKeysNeverReachTheFocusedView) {
    QV_REQUIRE_DISPLAY();
    test::PrivateXServer server;
    if (!server.display()) GTEST_SKIP() << "needs Xvfb";

    Gtk::Window window;
    gtk_window_set_display(window.gobj(), server.display());
    window.set_decorated(false);
    Gtk::Box box(Gtk::Orientation::VERTICAL);
    Gtk::Entry first, second;
    box.append(first);
    box.append(second);
    window.set_child(box);
    CtrlTabMonitor::StoreState store;
    std::vector<CtrlTabDecision> decisions;
    CtrlTabMonitor::install(
        window, WindowKind::browser, [&] { return store; }, [&](CtrlTabDecision d) { decisions.push_back(d); });
    window.present();
    test::runMainLoopUntil([&] { return second.get_mapped() && second.get_width() > 0; });
    first.grab_focus();
    test::runMainLoopFor(std::chrono::milliseconds(100));
    // An entry's focus sits in the text widget inside it.
    auto focusIn = [&](Gtk::Widget& widget) {
        Gtk::Widget* focus = window.get_focus();
        return focus && (focus == &widget || focus->is_ancestor(widget));
    };
    test::FakeInput input(window);
    if (!input.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    // Without a window manager the keyboard follows the pointer.
    input.moveTo(first, 5, 5);
    ASSERT_TRUE(focusIn(first));

    input.keys({GDK_KEY_Control_L, GDK_KEY_Tab});
    input.keys({GDK_KEY_Control_L, GDK_KEY_Shift_L, GDK_KEY_Tab});
    EXPECT_EQ(decisions,
              (std::vector<CtrlTabDecision>{CtrlTabDecision::selectNextTab, CtrlTabDecision::selectPreviousTab}));
    EXPECT_TRUE(focusIn(first));

    // With the quick switcher open the key goes on to the window, which moves the focus.
    store.quickSwitcherShown = true;
    input.keys({GDK_KEY_Control_L, GDK_KEY_Tab});
    EXPECT_EQ(decisions.size(), 2u);
    EXPECT_TRUE(focusIn(second));
    window.destroy();
}

}  // namespace
}  // namespace qv
