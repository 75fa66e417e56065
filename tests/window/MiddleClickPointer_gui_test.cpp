// Middle clicks from real pointer events: the click is consumed by the view, and other
// buttons reach the views around it.

#include "window/MiddleClick.hpp"

#include "support/gui/GtkTest.hpp"
#include "window/FakeInput.hpp"

#include <gtkmm/box.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::FakeInput;
using test::PrivateXServer;

TEST(MiddleClickPointer, TheViewUnderThePointerTakesTheMiddleButtonOnly) {
    QV_REQUIRE_DISPLAY();
    PrivateXServer server;
    if (!server.display()) GTEST_SKIP() << "needs Xvfb";

    Gtk::Window window;
    gtk_window_set_display(window.gobj(), server.display());
    window.set_decorated(false);
    Gtk::Box strip;
    auto* first = Gtk::make_managed<Gtk::Box>();
    auto* second = Gtk::make_managed<Gtk::Box>();
    for (auto* chip : {first, second}) {
        chip->set_size_request(120, 30);
        strip.append(*chip);
    }
    window.set_child(strip);
    int firstActions = 0, secondActions = 0, stripPresses = 0;
    MiddleClickModifier::attach(*first, [&] { ++firstActions; });
    MiddleClickModifier::attach(*second, [&] { ++secondActions; });
    // The strip behind the chips listens to every button.
    auto behind = Gtk::GestureClick::create();
    behind->set_button(0);
    behind->signal_pressed().connect([&](int, double, double) { ++stripPresses; });
    strip.add_controller(behind);
    window.present();
    test::runMainLoopUntil([&] { return second->get_mapped() && second->get_width() == 120; });
    test::runMainLoopFor(std::chrono::milliseconds(300));

    FakeInput pointer(strip);
    if (!pointer.usable()) GTEST_SKIP() << "needs an X server with the test extension";

    pointer.moveTo(*first, 60, 15);
    pointer.press(2);
    pointer.release(2);
    EXPECT_EQ(firstActions, 1);
    EXPECT_EQ(secondActions, 0);
    EXPECT_EQ(stripPresses, 0);  // consumed

    // Straight on to the next chip: only that one acts.
    pointer.moveTo(*second, 10, 15);
    pointer.press(2);
    pointer.release(2);
    EXPECT_EQ(firstActions, 1);
    EXPECT_EQ(secondActions, 1);

    // Other extra buttons pass on to the strip.
    test::runMainLoopFor(std::chrono::milliseconds(500));  // not a double click
    pointer.press(8);
    pointer.release(8);
    EXPECT_EQ(secondActions, 1);
    EXPECT_EQ(stripPresses, 1);

    // Pressed over the chip, released elsewhere: nothing.
    test::runMainLoopFor(std::chrono::milliseconds(500));
    pointer.moveTo(*second, 60, 15);
    pointer.press(2);
    pointer.moveTo(*first, 60, 15);
    pointer.release(2);
    EXPECT_EQ(firstActions, 1);
    EXPECT_EQ(secondActions, 1);
    window.destroy();
}

}  // namespace
}  // namespace qv
