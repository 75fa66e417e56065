/*
 * Checks how a split view divides its space between two panes and how clicks and drags on the
 * divider change the ratio. No window is involved: a helper measures and allocates the split at a
 * chosen size, and another finds the gesture controllers so that their signals can be emitted
 * directly. A new ratio shows in the pane sizes only after the split is laid out again. The 8
 * pixel divider is taken off first, so a length of 1008 leaves 1000 to share.
 */
#include "window/CardSplitView.hpp"

#include "support/gui/GtkTest.hpp"

#include <gtkmm/box.h>
#include <gtkmm/eventcontroller.h>

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

// Lays the split out at a fixed size, the way its window would.
void layOut(CardSplitView& split, int width, int height) {
    // GTK expects a widget to be measured before it is allocated, so both directions are measured
    // and the results dropped. The final -1 below means that there is no baseline.
    int ignored = 0;
    split.measure(Gtk::Orientation::HORIZONTAL, -1, ignored, ignored, ignored, ignored);
    split.measure(Gtk::Orientation::VERTICAL, -1, ignored, ignored, ignored, ignored);
    split.size_allocate(Gtk::Allocation(0, 0, width, height), -1);
}

// Returns the first controller of the given type attached to this widget itself, not to its
// children, or an empty pointer if there is none.
template <class Gesture>
Glib::RefPtr<Gesture> findController(Gtk::Widget& widget) {
    auto controllers = widget.observe_controllers();
    for (guint i = 0; i < controllers->get_n_items(); ++i) {
        auto object = controllers->get_object(i);
        if (auto found = std::dynamic_pointer_cast<Gesture>(object)) return found;
    }
    return {};
}

// The boxes are managed, so the split they are placed in takes ownership of them. The vector
// collects the ratios reported by the change signal in the tests that connect it.
struct Fixture {
    Gtk::Box* first = Gtk::make_managed<Gtk::Box>();
    Gtk::Box* second = Gtk::make_managed<Gtk::Box>();
    std::vector<double> written;
};

TEST(CardSplitView, LaysOutTheClampedRatioAndKeepsTheStoredOne) {
    QV_REQUIRE_DISPLAY();
    Fixture f;
    CardSplitView split(Gtk::Orientation::HORIZONTAL, 0.9, 320, *f.first, *f.second);
    layOut(split, 1008, 600);
    // The second pane needs 320 of the 1000 pixels, so the ratio is held at 1 - 0.32 = 0.68. The
    // parts add up again: 680 + 8 + 320 = 1008.
    EXPECT_EQ(f.first->get_width(), 680);
    EXPECT_EQ(split.divider().get_width(), 8);
    EXPECT_EQ(f.second->get_width(), 320);
    EXPECT_EQ(f.first->get_height(), 600);
    EXPECT_EQ(f.second->get_height(), 600);
    EXPECT_DOUBLE_EQ(split.ratio(), 0.9);
    EXPECT_NEAR(split.effectiveRatio(), 0.68, 1e-12);

    split.setRatio(0.4);
    layOut(split, 1008, 600);
    EXPECT_EQ(f.first->get_width(), 400);
    EXPECT_EQ(f.second->get_width(), 600);
}

TEST(CardSplitView, VerticalSplitStacksTopToBottom) {
    QV_REQUIRE_DISPLAY();
    Fixture f;
    CardSplitView split(Gtk::Orientation::VERTICAL, 0.25, 100, *f.first, *f.second);
    // A height of 808 leaves 800 to share, and a quarter of that is 200. The second pane then
    // starts below the divider, at 200 + 8 = 208.
    layOut(split, 500, 808);
    EXPECT_EQ(f.first->get_height(), 200);
    EXPECT_EQ(split.divider().get_height(), 8);
    EXPECT_EQ(f.second->get_height(), 600);
    EXPECT_EQ(f.first->get_width(), 500);
    double x = 0, y = 0;
    ASSERT_TRUE(f.second->translate_coordinates(split, 0, 0, x, y));
    EXPECT_EQ(y, 208);
}

TEST(CardSplitView, NeverGivesAPaneLessThanItsOwnMinimum) {
    QV_REQUIRE_DISPLAY();
    Fixture f;
    // The box asks for 400 pixels, more than the split's minimum of 100. The ratio alone would
    // give 900 and 100, so the box's own request has to win and leaves 600 for the first pane.
    f.second->set_size_request(400, -1);
    CardSplitView split(Gtk::Orientation::HORIZONTAL, 0.9, 100, *f.first, *f.second);
    layOut(split, 1008, 600);
    EXPECT_EQ(f.second->get_width(), 400);
    EXPECT_EQ(f.first->get_width(), 600);
}

TEST(CardSplitView, DoubleClickOnTheDividerWritesTheEvenSplit) {
    QV_REQUIRE_DISPLAY();
    Fixture f;
    CardSplitView split(Gtk::Orientation::HORIZONTAL, 0.3, 100, *f.first, *f.second);
    split.signalRatioChanged().connect([&](double r) { f.written.push_back(r); });
    layOut(split, 1008, 600);
    auto click = findController<Gtk::GestureClick>(split.divider());
    ASSERT_TRUE(click);
    // The first number is the press count. A single press must write nothing; the second press of
    // a double click writes 0.5.
    g_signal_emit_by_name(click->gobj(), "pressed", 1, 4.0, 300.0);
    EXPECT_TRUE(f.written.empty());
    g_signal_emit_by_name(click->gobj(), "pressed", 2, 4.0, 300.0);
    EXPECT_EQ(f.written, std::vector<double>{0.5});
    EXPECT_DOUBLE_EQ(split.ratio(), 0.5);
    // Setting by the owner is not a user change.
    split.setRatio(0.7);
    EXPECT_EQ(f.written.size(), 1u);
}

TEST(CardSplitView, DraggingTheDividerFollowsThePointerWithinTheClamp) {
    QV_REQUIRE_DISPLAY();
    Fixture f;
    CardSplitView split(Gtk::Orientation::HORIZONTAL, 0.9, 320, *f.first, *f.second);
    split.signalRatioChanged().connect([&](double r) { f.written.push_back(r); });
    layOut(split, 1008, 600);
    // The drag gesture sits on the split, not on the divider, so its coordinates are the split's
    // own and it also sees presses on the panes.
    auto drag = findController<Gtk::GestureDrag>(split);
    ASSERT_TRUE(drag);

    // The divider is drawn at 680..688.
    g_signal_emit_by_name(drag->gobj(), "drag-begin", 684.0, 300.0);
    g_signal_emit_by_name(drag->gobj(), "drag-update", 0.5, 0.3);  // below the threshold
    EXPECT_TRUE(f.written.empty());
    g_signal_emit_by_name(drag->gobj(), "drag-update", 400.0, 20.0);
    ASSERT_FALSE(f.written.empty());
    EXPECT_NEAR(split.ratio(), 0.68, 1e-12);  // clamped at the end
    // Offsets count from where the drag began, not from the last update: 0.68 - 180 / 1000 = 0.50.
    // The earlier overshoot to 400 leaves nothing to undo.
    g_signal_emit_by_name(drag->gobj(), "drag-update", -180.0, 0.0);
    EXPECT_NEAR(split.ratio(), 0.50, 1e-12);
    layOut(split, 1008, 600);
    EXPECT_EQ(f.first->get_width(), 500);
    g_signal_emit_by_name(drag->gobj(), "drag-end", -180.0, 0.0);

    // A press on a pane rather than on the divider moves nothing.
    f.written.clear();
    // After the layout above, the first pane covers 0 to 500, so a press at 200 is on that pane
    // and away from the divider.
    g_signal_emit_by_name(drag->gobj(), "drag-begin", 200.0, 300.0);
    g_signal_emit_by_name(drag->gobj(), "drag-update", 100.0, 0.0);
    g_signal_emit_by_name(drag->gobj(), "drag-end", 100.0, 0.0);
    EXPECT_TRUE(f.written.empty());
    EXPECT_NEAR(split.ratio(), 0.50, 1e-12);
}

TEST(CardSplitView, VerticalDragUsesTheVerticalDistance) {
    QV_REQUIRE_DISPLAY();
    Fixture f;
    CardSplitView split(Gtk::Orientation::VERTICAL, 0.5, 100, *f.first, *f.second);
    layOut(split, 600, 808);
    auto drag = findController<Gtk::GestureDrag>(split);
    ASSERT_TRUE(drag);
    // The divider covers 400 to 408 from the top, so the press hits its middle. The sideways 250
    // in the update must have no effect.
    g_signal_emit_by_name(drag->gobj(), "drag-begin", 300.0, 404.0);
    g_signal_emit_by_name(drag->gobj(), "drag-update", 250.0, -100.0);
    g_signal_emit_by_name(drag->gobj(), "drag-end", 250.0, -100.0);
    EXPECT_NEAR(split.ratio(), 0.375, 1e-12);  // 0.5 - 100 / 800
}

}  // namespace
}  // namespace qv
