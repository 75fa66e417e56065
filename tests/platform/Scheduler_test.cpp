/*
 * Checks timers and posted callbacks on two schedulers: a manual one, where time moves only when a
 * test advances it, and one that runs on the GLib main loop. Manual cases can therefore assert
 * exact times, while GLib cases spin the loop until a condition holds and assert mainly order and
 * counts. In both, a timer lives only as long as its TimerHandle, so the tests keep handles in
 * named variables even when they never read them. The last case compares the system clock with
 * real time.
 */
#include "platform/ManualScheduler.hpp"
#include "platform/Scheduler.hpp"

#include "support/MainLoop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using testing::ElementsAre;

namespace qv {
namespace {

// The scheduler is built on the clock, so the clock is declared first and destroyed last. Tests
// read what happened, and in which order, from the shared events list.
class ManualSchedulerTest : public testing::Test {
protected:
    ManualClock clock;
    ManualScheduler scheduler{clock};
    std::vector<std::string> events;

    std::function<void()> record(std::string name) {
        return [this, name] { events.push_back(name + "@" + std::to_string(clock.monotonicSeconds())); };
    }
};

TEST_F(ManualSchedulerTest, FiresDueTimersInOrderOfDueTimeThenSchedulingOrder) {
    auto a = scheduler.schedule(0.3, record("a"));
    auto b = scheduler.schedule(0.1, record("b"));
    auto c = scheduler.schedule(0.2, record("c"));
    auto d = scheduler.schedule(0.1, record("d"));
    auto late = scheduler.schedule(5, record("late"));

    scheduler.advance(0.15);
    EXPECT_THAT(events, ElementsAre("b@0.100000", "d@0.100000"));
    EXPECT_DOUBLE_EQ(clock.monotonicSeconds(), 0.15);

    // The window now ends at 0.15 + 1 = 1.15, which covers 0.2 and 0.3 but not 5, so one timer is
    // left with 5 - 1.15 = 3.85 seconds to go.
    scheduler.advance(1);
    EXPECT_THAT(events, ElementsAre("b@0.100000", "d@0.100000", "c@0.200000", "a@0.300000"));
    EXPECT_EQ(scheduler.activeTimerCount(), 1u);
    ASSERT_TRUE(scheduler.secondsUntilNextTimer().has_value());
    EXPECT_NEAR(*scheduler.secondsUntilNextTimer(), 3.85, 1e-9);
    EXPECT_TRUE(late.active());
    EXPECT_FALSE(a.active());
}

TEST_F(ManualSchedulerTest, WallClockMovesWithTheTimers) {
    const Date start = clock.now();
    std::optional<Date> seen;
    // Reads the clock inside the callback: it must show 2, the due time, although the advance goes
    // on to 10.
    auto timer = scheduler.schedule(2, [&] { seen = clock.now(); });
    scheduler.advance(10);
    ASSERT_TRUE(seen.has_value());
    EXPECT_DOUBLE_EQ(seen->secondsSince(start), 2);
    EXPECT_DOUBLE_EQ(clock.now().secondsSince(start), 10);
}

TEST_F(ManualSchedulerTest, SmallStepsAddingUpToTheDelayFireTheTimer) {
    // 0.39 + 0.01 is not exactly 0.4 in binary.
    auto timer = scheduler.schedule(0.4, record("save"));
    scheduler.advance(0.39);
    EXPECT_TRUE(events.empty());
    scheduler.advance(0.01);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(ManualSchedulerTest, CancelledOrDroppedTimersNeverFire) {
    auto cancelled = scheduler.schedule(1, record("cancelled"));
    cancelled.cancel();
    EXPECT_FALSE(cancelled.active());
    { auto dropped = scheduler.schedule(1, record("dropped")); }
    // Re-arming a debounce: assigning a new handle cancels the old timer.
    auto debounce = scheduler.schedule(2, record("first"));
    scheduler.advance(1);
    // At time 1 the first timer still has a second to run; replacing its handle cancels it, and
    // the new one is due at 1 + 2 = 3.
    debounce = scheduler.schedule(2, record("second"));
    // Moving hands the timer over: the source handle turns inactive, and the timer fires under the
    // new owner.
    TimerHandle moved = std::move(debounce);
    EXPECT_FALSE(debounce.active());
    scheduler.advance(5);
    EXPECT_THAT(events, ElementsAre("second@3.000000"));
    EXPECT_EQ(scheduler.activeTimerCount(), 0u);
    moved.cancel();  // after firing: harmless
    cancelled.cancel();
}

TEST_F(ManualSchedulerTest, RepeatingTimerFiresEveryIntervalUntilCancelled) {
    TimerHandle tick;
    int count = 0;
    // The handle is declared before the callback so that the callback can cancel it by reference.
    // The steps end at 59 and at 59 + 121 = 180, so the third tick falls exactly on the window's
    // edge and still counts. The fourth, at 240, cancels the timer, and the rest of the 1000
    // seconds adds none.
    tick = scheduler.scheduleRepeating(60, [&] {
        events.push_back(std::to_string(clock.monotonicSeconds()));
        if (++count == 4) tick.cancel();
    });
    scheduler.advance(59);
    EXPECT_TRUE(events.empty());
    scheduler.advance(121);
    EXPECT_THAT(events, ElementsAre("60.000000", "120.000000", "180.000000"));
    EXPECT_TRUE(tick.active());
    scheduler.advance(1000);
    EXPECT_EQ(count, 4);
    EXPECT_FALSE(tick.active());
}

TEST_F(ManualSchedulerTest, TimersScheduledByCallbacksFireWithinTheSameWindow) {
    // Keeps the handles made inside the callback; a handle dropped there would cancel its timer
    // before it could fire.
    std::vector<TimerHandle> handles;
    auto first = scheduler.schedule(1, [&] {
        events.push_back("first");
        handles.push_back(scheduler.schedule(0.5, record("inside")));
        handles.push_back(scheduler.schedule(0, record("now")));
        handles.push_back(scheduler.schedule(1, record("tie")));  // due with `existing`, scheduled later
        handles.push_back(scheduler.schedule(5, record("outside")));
    });
    auto existing = scheduler.schedule(2, record("existing"));
    scheduler.advance(2);
    EXPECT_THAT(events,
                ElementsAre("first", "now@1.000000", "inside@1.500000", "existing@2.000000", "tie@2.000000"));
    // The timer set at time 1 for 5 seconds is due at 6, which is where 2 + 4 ends.
    scheduler.advance(4);
    EXPECT_EQ(events.back(), "outside@6.000000");
}

TEST_F(ManualSchedulerTest, PostedCallbacksWaitForRunPendingOrAdvance) {
    scheduler.post([&] {
        events.push_back("post");
        scheduler.post([&] { events.push_back("post from post"); });
    });
    EXPECT_TRUE(events.empty());
    // Draining goes on until the queue is empty, so a callback posted by a posted callback runs in
    // the same call.
    scheduler.runPending();
    EXPECT_THAT(events, ElementsAre("post", "post from post"));

    events.clear();
    auto a = scheduler.schedule(1, [&] {
        events.push_back("a");
        scheduler.post([&] { events.push_back("posted by a"); });
    });
    auto b = scheduler.schedule(1, [&] { events.push_back("b"); });
    scheduler.post([&] { events.push_back("before"); });
    // Advancing by zero runs posted callbacks but leaves the timers due at 1 alone.
    scheduler.advance(0);
    EXPECT_THAT(events, ElementsAre("before"));
    // Posted callbacks are drained after each timer, so the one posted by the first timer runs
    // before the second, though both timers are due at the same moment.
    scheduler.advance(1);
    EXPECT_THAT(events, ElementsAre("before", "a", "posted by a", "b"));
}

TEST_F(ManualSchedulerTest, CallbackMayDropItsOwnHandle) {
    std::optional<TimerHandle> once;
    std::string captured = "a long enough string to live on the heap, not inline";
    // The callback destroys its own handle and then reads its captured string, which would be
    // freed memory if dropping the handle also destroyed the running callback.
    once.emplace(scheduler.schedule(1, [&, captured] {
        once.reset();
        events.push_back(captured);  // still valid: the scheduler holds the callback while it runs
    }));
    TimerHandle repeating;
    repeating = scheduler.scheduleRepeating(1, [&, captured] {
        repeating = TimerHandle();
        events.push_back(captured);
    });
    // Both timers fire at 1. The repeating one has dropped its handle by then, so 2 and 3 add
    // nothing.
    scheduler.advance(3);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(scheduler.activeTimerCount(), 0u);
}

TEST_F(ManualSchedulerTest, ThrowingCallbackIsLoggedAndLaterTimersStillRun) {
    test::CriticalLog log;
    auto bad = scheduler.schedule(1, [] { throw std::runtime_error("boom"); });
    auto good = scheduler.schedule(2, record("good"));
    scheduler.advance(3);
    EXPECT_THAT(events, ElementsAre("good@2.000000"));
    ASSERT_EQ(log.messages.size(), 1u);
    // The log entry names the exception's type but leaves out its message text.
    EXPECT_THAT(log.messages[0], testing::HasSubstr("std::runtime_error"));
    EXPECT_THAT(log.messages[0], testing::Not(testing::HasSubstr("boom")));
}

TEST_F(ManualSchedulerTest, HandlesOutlivingTheSchedulerAreInert) {
    TimerHandle handle;
    {
        ManualScheduler shortLived{clock};
        handle = shortLived.schedule(1, record("never"));
    }
    EXPECT_FALSE(handle.active());
    // The scheduler is already destroyed here, so cancelling must not reach back into it.
    handle.cancel();
}

// ---- GLib ----------------------------------------------------------------------------------

TEST(GLibSchedulerTest, FiresInOrderOnTheMainLoop) {
    GLibScheduler scheduler;
    std::vector<int> order;
    auto t30 = scheduler.schedule(0.03, [&] { order.push_back(30); });
    auto t10 = scheduler.schedule(0.01, [&] { order.push_back(10); });
    auto t20 = scheduler.schedule(0.02, [&] { order.push_back(20); });
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return order.size() == 3; }));
    EXPECT_THAT(order, ElementsAre(10, 20, 30));
    EXPECT_FALSE(t10.active());

    // All overdue at once (a busy main loop): still in order of due time.
    order.clear();
    t30 = scheduler.schedule(0.003, [&] { order.push_back(30); });
    t10 = scheduler.schedule(0.001, [&] { order.push_back(10); });
    t20 = scheduler.schedule(0.002, [&] { order.push_back(20); });
    // The 20 ms sleep outlasts all three delays, so the loop finds every timer overdue in one
    // pass. They were created in the order 30, 10, 20, so firing by creation order would fail.
    g_usleep(20000);
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return order.size() == 3; }));
    EXPECT_THAT(order, ElementsAre(10, 20, 30));
}

TEST(GLibSchedulerTest, PostedCallbacksRunSoonInOrder) {
    GLibScheduler scheduler;
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) scheduler.post([&order, i] { order.push_back(i); });
    // Posting must only queue the callback, not run it on the spot.
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return order.size() == 3; }));
    EXPECT_THAT(order, ElementsAre(0, 1, 2));
}

TEST(GLibSchedulerTest, CancelledDroppedAndFiredHandlesAreSafe) {
    GLibScheduler scheduler;
    std::vector<std::string> fired;
    auto cancelled = scheduler.schedule(0.01, [&] { fired.push_back("cancelled"); });
    cancelled.cancel();
    { auto dropped = scheduler.schedule(0.01, [&] { fired.push_back("dropped"); }); }
    auto kept = scheduler.schedule(0.01, [&] { fired.push_back("kept"); });
    auto after = scheduler.schedule(0.03, [&] { fired.push_back("after"); });
    // Waits for the 30 ms timer, which leaves the cancelled and dropped 10 ms ones time to fire if
    // they were still alive.
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return !after.active(); }));
    EXPECT_THAT(fired, ElementsAre("kept", "after"));
    // Cancelling and destroying after the sources are gone must not touch recycled source ids.
    kept.cancel();
    kept.cancel();
    cancelled.cancel();
    auto fresh = scheduler.schedule(0.01, [&] { fired.push_back("fresh"); });
    // Destroys the handle of a timer that has fired while the fresh one is pending; removing a
    // source by a stale id here could take the fresh timer with it.
    after = TimerHandle();
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return fired.size() == 3; }));
    EXPECT_EQ(fired.back(), "fresh");
}

TEST(GLibSchedulerTest, TimersDieWithTheirScheduler) {
    bool fired = false;
    TimerHandle handle;
    {
        GLibScheduler shortLived;
        handle = shortLived.schedule(0.001, [&] { fired = true; });
    }
    // Runs the loop well past the 1 ms delay, so a source left behind by the scheduler would show.
    test::spinMainLoopFor(20ms);
    EXPECT_FALSE(fired);
    EXPECT_FALSE(handle.active());
}

TEST(GLibSchedulerTest, RepeatingTimerStopsWhenItDropsItsOwnHandle) {
    GLibScheduler scheduler;
    int ticks = 0;
    TimerHandle tick;
    std::string captured = "a long enough string to live on the heap, not inline";
    tick = scheduler.scheduleRepeating(0.005, [&, captured] {
        if (++ticks == 3) tick = TimerHandle();
        EXPECT_FALSE(captured.empty());
    });
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return ticks == 3; }));
    // 30 ms is room for six more intervals, so a timer that survived the drop would be counted.
    test::spinMainLoopFor(30ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(tick.active());
}

TEST(GLibSchedulerTest, RepeatingTimerDropsTicksMissedWhileTheLoopWasBusy) {
    GLibScheduler scheduler;
    int ticks = 0;
    auto tick = scheduler.scheduleRepeating(0.005, [&] { ++ticks; });
    // 60 ms spans twelve intervals of 5 ms, yet just one tick may be delivered once the loop runs
    // again.
    g_usleep(60000);
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return ticks > 0; }));
    EXPECT_EQ(ticks, 1);
}

TEST(GLibSchedulerTest, ThrowingCallbackDoesNotEscapeIntoTheMainLoop) {
    test::CriticalLog log;
    GLibScheduler scheduler;
    bool after = false;
    auto bad = scheduler.schedule(0, [] { throw std::logic_error("no"); });
    // An int does not derive from std::exception, so catching only standard exceptions would let
    // this one out through GLib's C frames.
    scheduler.post([] { throw 42; });
    auto good = scheduler.schedule(0.01, [&] { after = true; });
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return after; }));
    EXPECT_EQ(log.messages.size(), 2u);
}

TEST(SystemClockTest, ReadsTheRealClocks) {
    const SystemClock& clock = SystemClock::shared();
    // The tolerance covers the whole-second resolution of std::time and a slow run.
    EXPECT_NEAR(clock.now().unixSeconds(), static_cast<double>(std::time(nullptr)), 5);
    const double before = clock.monotonicSeconds();
    g_usleep(2000);
    EXPECT_GT(clock.monotonicSeconds(), before);
}

}  // namespace
}  // namespace qv
