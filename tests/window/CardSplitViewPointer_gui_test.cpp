// The divider driven by real pointer events, so that GTK's own gesture machinery decides
// what the divider sees: a claimed drag must not swallow the divider's double click.

#include "window/CardSplitView.hpp"

#include "support/gui/GtkTest.hpp"
#include "window/FakeInput.hpp"

#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::FakeInput;
using test::PrivateXServer;

struct SplitWindow {
    Gtk::Window window;
    Gtk::Box* first = Gtk::make_managed<Gtk::Box>();
    Gtk::Box* second = Gtk::make_managed<Gtk::Box>();
    CardSplitView* split = Gtk::make_managed<CardSplitView>(Gtk::Orientation::HORIZONTAL, 0.3, 100, *first, *second);

    explicit SplitWindow(GdkDisplay* display) {
        gtk_window_set_display(window.gobj(), display);
        window.set_default_size(908, 400);
        window.set_decorated(false);
        window.set_child(*split);
        window.present();
        test::runMainLoopUntil([&] { return split->get_mapped() && split->get_width() == 908; });
        test::runMainLoopFor(std::chrono::milliseconds(300));
    }
    ~SplitWindow() { window.destroy(); }
};

TEST(CardSplitViewPointer, DoubleClickAndDragOnTheDivider) {
    QV_REQUIRE_DISPLAY();
    PrivateXServer server;
    if (!server.display()) GTEST_SKIP() << "needs Xvfb";
    SplitWindow w(server.display());
    FakeInput pointer(*w.split);
    if (!pointer.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    ASSERT_EQ(w.split->get_width(), 908);
    ASSERT_EQ(w.first->get_width(), 270);

    pointer.moveTo(w.split->divider(), 4, 200);
    pointer.click();
    pointer.click();
    EXPECT_DOUBLE_EQ(w.split->ratio(), 0.5);
    test::runMainLoopFor(std::chrono::milliseconds(600));  // past the double-click time
    EXPECT_EQ(w.first->get_width(), 450);

    // Dragged 90 pixels to the right in steps: the divider follows the pointer exactly.
    pointer.moveTo(w.split->divider(), 4, 200);
    pointer.press();
    for (int step = 1; step <= 9; ++step) pointer.moveTo(*w.split, 454 + step * 10, 200);
    pointer.release();
    EXPECT_NEAR(w.split->ratio(), 0.6, 1e-9);
    test::runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(w.first->get_width(), 540);

    // A press and drag that starts on a pane moves nothing.
    pointer.moveTo(*w.first, 100, 200);
    pointer.press();
    pointer.moveTo(*w.first, 300, 200);
    pointer.release();
    EXPECT_NEAR(w.split->ratio(), 0.6, 1e-9);
}

}  // namespace
}  // namespace qv
