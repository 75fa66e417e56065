/*
 * Drives a middle-click gesture on a 100 by 30 chip by emitting its press and release signals by
 * hand, and counts how often the attached action runs. The window is really shown first, so that
 * the chip has a size against which a release counts as inside or outside. The last test lets the
 * action take the chip out of its parent while the release is still being emitted, so it holds its
 * own reference to the gesture.
 */
#include "window/MiddleClick.hpp"

#include "support/gui/GtkTest.hpp"

#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

struct ClickWindow {
    Gtk::Window window;
    Gtk::Box strip;
    Gtk::Box* chip = Gtk::make_managed<Gtk::Box>();
    int actions = 0;
    Glib::RefPtr<Gtk::GestureClick> gesture;

    ClickWindow() {
        chip->set_size_request(100, 30);
        strip.append(*chip);
        window.set_child(strip);
        window.present();
        test::runMainLoopUntil([&] { return chip->get_mapped() && chip->get_width() > 0; });
        gesture = MiddleClickModifier::attach(*chip, [this] { ++actions; });
    }
    ~ClickWindow() { window.destroy(); }

    void click(double x, double y) {
        // Emitting on the gesture needs no real pointer. The 1 is the press count, and x and y are
        // in the chip's own coordinates.
        g_signal_emit_by_name(gesture->gobj(), "pressed", 1, x, y);
        g_signal_emit_by_name(gesture->gobj(), "released", 1, x, y);
    }
};

TEST(MiddleClick, ListensToTheMiddleButtonOnly) {
    QV_REQUIRE_DISPLAY();
    ClickWindow w;
    EXPECT_EQ(w.gesture->get_button(), 2u);
    EXPECT_EQ(w.gesture->get_widget(), w.chip);
}

TEST(MiddleClick, AReleaseInsideRunsTheActionOnceAndOutsideNothing) {
    QV_REQUIRE_DISPLAY();
    ClickWindow w;
    w.click(50, 15);
    EXPECT_EQ(w.actions, 1);
    // Pressed over the chip, released after the pointer left it.
    g_signal_emit_by_name(w.gesture->gobj(), "pressed", 1, 50.0, 15.0);
    // The chip is 100 wide, so x = 150 is past its right edge. The values pass through C varargs
    // and must be written as doubles; an int here would be misread.
    g_signal_emit_by_name(w.gesture->gobj(), "released", 1, 150.0, 15.0);
    EXPECT_EQ(w.actions, 1);
    w.click(-1, 15);
    EXPECT_EQ(w.actions, 1);
}

TEST(MiddleClick, AnActionThatRemovesTheViewLeavesNothingBehind) {
    QV_REQUIRE_DISPLAY();
    Gtk::Window window;
    Gtk::Box strip;
    auto* chip = Gtk::make_managed<Gtk::Box>();
    chip->set_size_request(100, 30);
    strip.append(*chip);
    window.set_child(strip);
    window.present();
    test::runMainLoopUntil([&] { return chip->get_mapped() && chip->get_width() > 0; });
    int actions = 0;
    auto gesture = MiddleClickModifier::attach(*chip, [&] {
        ++actions;
        strip.remove(*chip);  // the chip's tab was closed
    });
    GtkGesture* raw = GTK_GESTURE(gesture->gobj());
    // Dropping the C++ handle leaves the chip and this raw reference as the gesture's holders.
    // Removing the chip then releases the chip's hold, and without this reference the gesture
    // could be freed in the middle of its own signal.
    g_object_ref(raw);
    gesture.reset();
    g_signal_emit_by_name(raw, "pressed", 1, 50.0, 15.0);
    g_signal_emit_by_name(raw, "released", 1, 50.0, 15.0);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(strip.get_first_child(), nullptr);
    g_object_unref(raw);
    window.destroy();
}

}  // namespace
}  // namespace qv
