// The tests' click as a hand makes it: the button held down for a moment, and the click still
// counts for widgets that act on the release when the main loop is busy.

#include "support/gui/GtkTest.hpp"
#include "window/MenuTestSupport.hpp"

#include <gtkmm/eventcontrollerlegacy.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A page that keeps drawing on a loaded machine: the main loop is taken for a while at every
// turn.
class BusyMainLoop {
public:
    explicit BusyMainLoop(std::chrono::milliseconds each) : each_(each) {
        source_ = g_timeout_add(1, &BusyMainLoop::work, this);
    }
    ~BusyMainLoop() { g_source_remove(source_); }
    BusyMainLoop(const BusyMainLoop&) = delete;
    BusyMainLoop& operator=(const BusyMainLoop&) = delete;

private:
    static gboolean work(gpointer data) {
        std::this_thread::sleep_for(static_cast<BusyMainLoop*>(data)->each_);
        return G_SOURCE_CONTINUE;
    }
    std::chrono::milliseconds each_;
    guint source_ = 0;
};

// What a click gesture on a list saw of one click.
struct SeenClick {
    std::optional<Clock::time_point> pressed, released;
    bool listReleased = false, stoppedBeforeRelease = false;
    int activations = 0;
};

struct ClickCase {
    const char* name;
    std::chrono::milliseconds busy;  // how long each turn of the main loop is taken, 0 for none
};

class HandClick : public ::testing::TestWithParam<ClickCase> {};

// A list row activated on a single click acts on the release, and only when GTK's click gesture
// has not stopped between the press and the release: a click held as a hand holds it must reach
// it, idle or busy.
TEST_P(HandClick, IsHeldAndStillActivatesARowOnTheRelease) {
    QV_REQUIRE_DISPLAY();
    if (!test::sharedPrivateXServer().display()) GTEST_SKIP() << "needs Xvfb";
    SeenClick seen;  // outlives the list, whose gesture may still say it stopped as it goes
    auto window = test::makePrivateWindow(300, 200);
    Gtk::ListBox list;
    list.set_activate_on_single_click(true);
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->set_child(*Gtk::make_managed<Gtk::Label>("Row"));
    row->set_size_request(-1, 60);
    list.append(*row);
    window->set_child(list);
    list.signal_row_activated().connect([&](Gtk::ListBoxRow*) { ++seen.activations; });
    // Ahead of the list's own gesture, which claims the click, to see the button as GTK takes it.
    auto watch = Gtk::EventControllerLegacy::create();
    watch->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    watch->signal_event().connect(
        [&](const Glib::RefPtr<const Gdk::Event>& event) {
            if (event->get_event_type() == Gdk::Event::Type::BUTTON_PRESS) seen.pressed = Clock::now();
            if (event->get_event_type() == Gdk::Event::Type::BUTTON_RELEASE) seen.released = Clock::now();
            return false;
        },
        false);
    window->add_controller(watch);
    // The list's own gesture stops when the double-click time passes before the release.
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(list.gobj()));
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        GObject* controller = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_GESTURE_CLICK(controller)) {
            g_signal_connect_swapped(controller, "released", G_CALLBACK(+[](SeenClick* click) { click->listReleased = true; }),
                                     &seen);
            g_signal_connect_swapped(controller, "stopped", G_CALLBACK(+[](SeenClick* click) {
                                         if (!click->listReleased) click->stoppedBeforeRelease = true;
                                     }),
                                     &seen);
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    if (!test::presentForClicks(*window, *row)) GTEST_SKIP() << "needs an X server with the test extension";

    std::optional<BusyMainLoop> busy;
    if (GetParam().busy > 0ms) busy.emplace(GetParam().busy);
    test::clickWidget(*row);
    busy.reset();

    ASSERT_TRUE(seen.pressed && seen.released) << "the click did not reach the list";
    EXPECT_GE(*seen.released - *seen.pressed, test::FakeInput::kClickHold) << "the button was not held";
    EXPECT_FALSE(seen.stoppedBeforeRelease) << "the list's click gesture took the click for a held button";
    EXPECT_EQ(seen.activations, 1);
}

INSTANTIATE_TEST_SUITE_P(Loads, HandClick,
                         ::testing::Values(ClickCase{"Idle", 0ms}, ClickCase{"Busy", 30ms}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
