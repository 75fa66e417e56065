/*
 * Runs small coroutines to pin down how a Task behaves: it starts at the call, comes back on the
 * main thread after background or GIO work, and hands its value or exception to whoever awaits it.
 * A test usually starts a coroutine and gives the task to test::awaitTask, whose result is empty
 * if no value came. Dropped or detached tasks have no receiver, so those tests watch shared state
 * while they spin the main loop or advance a manual clock. Pointers passed to a coroutine must
 * stay valid until it ends, not just until the call returns.
 */
#include "platform/Task.hpp"

#include "platform/ManualScheduler.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

namespace qv {
namespace {

// Events shared with coroutines through a pointer parameter (coroutine lambdas must not capture).
using Events = std::vector<std::string>;

// The "start" event is logged during the call itself and "end" only once the timer has fired, so
// the order of events shows which sleeps overlapped.
Task<int> sleepThenReturn(Events* events, double seconds, int value) {
    events->push_back("start " + std::to_string(value));
    co_await sleepFor(seconds);
    events->push_back("end " + std::to_string(value));
    co_return value;
}

// Has a result without ever suspending, so awaiting it does not need a turn of the main loop.
Task<int> immediate(int value) { co_return value; }

// The children return 1, 10, 1000 and 100. Each fills its own decimal digit, so 1111 shows that
// every result was added exactly once.
Task<int> sumOfChildren(Events* events) {
    int total = co_await immediate(1);
    total += co_await sleepThenReturn(events, 0.02, 10);
    Task<int> early = sleepThenReturn(events, 0.01, 100);  // runs while we wait for the next one
    // The 10 ms sleep begun just above ends during this 30 ms one, so "end 100" comes before "end
    // 1000". The finished task keeps its value until it is awaited.
    total += co_await sleepThenReturn(events, 0.03, 1000);
    total += co_await std::move(early);  // already finished by now
    events->push_back("sum");
    co_return total;
}

TEST(TaskTest, StartsEagerlyAndNestedAwaitsPassResultsUp) {
    Events events;
    Task<int> task = sumOfChildren(&events);
    // Ran synchronously up to the first real suspension.
    EXPECT_THAT(events, ElementsAre("start 10"));
    EXPECT_FALSE(task.done());
    EXPECT_EQ(test::awaitTask(std::move(task)), 1111);
    EXPECT_THAT(events,
                ElementsAre("start 10", "end 10", "start 100", "start 1000", "end 100", "end 1000", "sum"));
}

// The job writes through jobThread on its own thread. The test reads it only after the task has
// ended, so the two accesses do not overlap.
Task<std::thread::id> backgroundThenReport(std::thread::id* jobThread, std::string* out) {
    auto payload = std::make_unique<std::string>("payload");
    // A move-only argument: the job owns its own copy of the data.
    std::string result = co_await runInBackground(
        [](std::unique_ptr<std::string> data, std::thread::id* thread) {
            *thread = std::this_thread::get_id();
            return *data + " processed";
        },
        std::move(payload), jobThread);
    *out = result;
    // Evaluated after the await, so this is the thread the coroutine was resumed on, not the one
    // that ran the job.
    co_return std::this_thread::get_id();
}

TEST(TaskTest, BackgroundJobRunsOffTheMainThreadAndResumesOnIt) {
    std::thread::id jobThread;
    std::string out;
    const auto resumedOn = test::awaitTask(backgroundThenReport(&jobThread, &out));
    ASSERT_TRUE(resumedOn.has_value());
    EXPECT_EQ(*resumedOn, std::this_thread::get_id());
    EXPECT_NE(jobThread, std::this_thread::get_id());
    EXPECT_EQ(out, "payload processed");
}

Task<int> manyBackgroundJobs(int count) {
    std::vector<Task<int>> jobs;
    // The outer lambda is gone after this statement while its coroutine may still be suspended, so
    // i goes in as a parameter, which lives in the coroutine frame. The inner lambda is a plain
    // function and may capture n.
    for (int i = 0; i < count; ++i) jobs.push_back([](int n) -> Task<int> {
        co_return co_await runInBackground([n] {
            g_usleep(1000);
            return n;
        });
    }(i));
    int sum = 0;
    // Jobs may finish in any order. One that is done early holds its result until its turn here,
    // and 0 + 1 + ... + 19 gives the 190 the test expects.
    for (auto& job : jobs) sum += co_await std::move(job);
    co_return sum;
}

TEST(TaskTest, ConcurrentBackgroundJobsAllComeBack) {
    EXPECT_EQ(test::awaitTask(manyBackgroundJobs(20)), 190);
}

// Even a sleep of zero puts the throw after a suspension, so the exception cannot surface during
// the call that starts the task.
Task<int> throwsAfterSuspending() {
    co_await sleepFor(0);
    throw std::runtime_error("late failure");
}

Task<void> throwsAtOnce() {
    throw std::invalid_argument("early failure");
    // Never reached, but it makes this function a coroutine. Without it the exception would leave
    // the call directly instead of being kept in the task.
    co_return;
}

// Collects one message from each place an exception can start: after a suspension, before the
// first one, and inside a background job. Each handler names the exact type thrown, so an
// exception that lost its type on the way would escape.
Task<std::string> catchesEverything() {
    std::string seen;
    try {
        co_await throwsAfterSuspending();
    } catch (const std::runtime_error& e) {
        seen += e.what();
    }
    try {
        co_await throwsAtOnce();
    } catch (const std::invalid_argument& e) {
        seen += std::string("; ") + e.what();
    }
    try {
        co_await runInBackground([] { throw std::out_of_range("job failure"); });
    } catch (const std::out_of_range& e) {
        seen += std::string("; ") + e.what();
    }
    co_return seen;
}

TEST(TaskTest, ExceptionsReachTheAwaitingTask) {
    test::CriticalLog log;
    EXPECT_EQ(test::awaitTask(catchesEverything()), "late failure; early failure; job failure");
    // An exception that an awaiting task received must not be reported as unhandled too.
    EXPECT_TRUE(log.messages.empty());
}

// The local string is read after the sleep, so the coroutine frame must outlive the Task object.
// The flag is held by shared_ptr for the same reason.
Task<void> setAfterSleep(std::shared_ptr<std::string> flag, double seconds) {
    std::string local = "a long enough string to live on the heap, not inline";
    co_await sleepFor(seconds);
    *flag = local;
}

TEST(TaskTest, DestroyedOrDetachedTasksRunToTheirEnd) {
    auto destroyed = std::make_shared<std::string>();
    auto detached = std::make_shared<std::string>();
    { Task<void> task = setAfterSleep(destroyed, 0.01); }
    setAfterSleep(detached, 0.02).detach();
    // Neither timer can fire before the main loop runs, so the flag is still empty although its
    // task object is already gone.
    EXPECT_TRUE(destroyed->empty());
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return !destroyed->empty() && !detached->empty(); }));
}

TEST(TaskTest, ExceptionNobodyReceivesIsLoggedAndDropped) {
    test::CriticalLog log;
    throwsAtOnce().detach();                      // finished before it was dropped
    { Task<int> dropped = throwsAfterSuspending(); }  // dropped while still running
    // The marker's 10 ms sleep outlasts the zero sleep of the dropped task, so that failure has
    // had its turn by the time the marker is set.
    auto marker = std::make_shared<std::string>();
    setAfterSleep(marker, 0.01).detach();
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return !marker->empty(); }));
    ASSERT_EQ(log.messages.size(), 2u);
    EXPECT_THAT(log.messages[0], HasSubstr("std::invalid_argument"));
    EXPECT_THAT(log.messages[1], HasSubstr("std::runtime_error"));
    // The message text may quote data, so it is not logged.
    EXPECT_THAT(log.messages[1], testing::Not(HasSubstr("late failure")));
}

struct Loaded {
    std::string contents;
    int errorCode = 0;
    bool onMainThread = false;
};

// Takes the path by value because the caller's string may be gone at resumption. The GFile stays
// referenced across the await, since the finish call needs the same object that started the load.
Task<Loaded> loadFile(std::string path, GCancellable* cancellable, std::thread::id mainThread) {
    GFile* file = g_file_new_for_path(path.c_str());
    GioResult result =
        co_await gioAsync(cancellable, [file](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            g_file_load_contents_async(file, c, cb, data);
        });
    Loaded loaded;
    loaded.onMainThread = std::this_thread::get_id() == mainThread;
    char* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    // On success the contents buffer belongs to this function and is freed after copying by
    // length, which keeps embedded zero bytes. On failure only the error is set and has to be
    // freed.
    if (g_file_load_contents_finish(file, result, &contents, &length, nullptr, &error)) {
        loaded.contents.assign(contents, length);
        g_free(contents);
    } else {
        loaded.errorCode = error->code;
        g_error_free(error);
    }
    g_object_unref(file);
    co_return loaded;
}

TEST(TaskTest, AwaitsRealGioCalls) {
    test::TempDir dir;
    const std::string path = (dir.path() / "contents.txt").string();
    std::ofstream(path) << "hello from disk";
    const auto mainThread = std::this_thread::get_id();

    const auto ok = test::awaitTask(loadFile(path, nullptr, mainThread));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->contents, "hello from disk");
    EXPECT_TRUE(ok->onMainThread);

    const auto missing = test::awaitTask(loadFile(path + ".missing", nullptr, mainThread));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->errorCode, G_IO_ERROR_NOT_FOUND);

    GCancellable* cancellable = g_cancellable_new();
    Task<Loaded> pending = loadFile(path, cancellable, mainThread);
    // The load has started, but the main loop has not run since, so the cancellation comes before
    // any completion could be delivered.
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);  // the awaiter keeps its own reference while the call runs
    const auto cancelled = test::awaitTask(std::move(pending));
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->errorCode, G_IO_ERROR_CANCELLED);
}

// A start function that calls back before returning must not leave the coroutine stuck.
Task<bool> synchronousCallback(GObject* source) {
    GioResult result = co_await gioAsync([source](GAsyncReadyCallback cb, gpointer data) {
        // The task is made without a callback of its own, so the only call to cb is the direct one
        // below, made while the start function is still running.
        GTask* task = g_task_new(source, nullptr, nullptr, nullptr);
        g_task_return_boolean(task, TRUE);
        cb(source, G_ASYNC_RESULT(task), data);
        // The result is read after this unref, so the coroutine depends on GioResult to keep the
        // task alive.
        g_object_unref(task);
    });
    co_return g_task_propagate_boolean(G_TASK(result.get()), nullptr) != FALSE;
}

TEST(TaskTest, StartFunctionCallingBackAtOnceCompletesWithoutSuspending) {
    GObject* source = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    Task<bool> task = synchronousCallback(source);
    // Done before the main loop has turned once; awaitTask then only has to take the value out.
    EXPECT_TRUE(task.done());
    EXPECT_EQ(test::awaitTask(std::move(task)), true);
    g_object_unref(source);
}

Task<double> measureSleep(double seconds) {
    const gint64 before = g_get_monotonic_time();
    co_await sleepFor(seconds);
    // The cast comes before the division, so fractions survive: 50000 microseconds become 0.05
    // seconds, not 0.
    co_return static_cast<double>(g_get_monotonic_time() - before) / G_USEC_PER_SEC;
}

TEST(TaskTest, SleepForWaitsAtLeastItsDuration) {
    const auto slept = test::awaitTask(measureSleep(0.05));
    ASSERT_TRUE(slept.has_value());
    EXPECT_GE(*slept, 0.045);  // GLib timeouts have millisecond granularity
}

struct Owner {
    std::vector<std::string> events;
};

// The documented pattern: take the owner weakly and check it after every suspension.
Task<void> remindLater(std::weak_ptr<Owner> weak, Scheduler* scheduler, std::string text) {
    co_await sleepFor(*scheduler, 2.4);
    // Locked only after the sleep. A strong reference taken earlier would keep the owner alive for
    // the whole wait.
    auto self = weak.lock();
    if (!self) co_return;
    self->events.push_back(text);
}

TEST(TaskTest, SchedulerSleepFollowsManualTimeAndAbandonsWhenTheOwnerIsGone) {
    ManualClock clock;
    ManualScheduler scheduler{clock};
    auto kept = std::make_shared<Owner>();
    auto gone = std::make_shared<Owner>();
    remindLater(kept, &scheduler, "shown").detach();
    remindLater(gone, &scheduler, "never").detach();
    // Drops the last strong reference while the reminder sleeps; the coroutine itself holds only a
    // weak one.
    gone.reset();
    scheduler.advance(2.3);
    EXPECT_TRUE(kept->events.empty());
    // 2.3 + 0.1 reaches the 2.4 second delay, so both sleeps end here, but only the reminder whose
    // owner still exists records its text.
    scheduler.advance(0.1);
    EXPECT_THAT(kept->events, ElementsAre("shown"));
    EXPECT_EQ(scheduler.activeTimerCount(), 0u);
}

// The second sleep is requested by a coroutine the first has just resumed, so the scheduler must
// accept a new timer at that point.
Task<int> sleepOnScheduler(Scheduler* scheduler) {
    co_await sleepFor(*scheduler, 0.01);
    co_await sleepFor(*scheduler, 0.01);
    co_return 7;
}

TEST(TaskTest, SchedulerSleepOnTheGLibScheduler) {
    GLibScheduler scheduler;
    EXPECT_EQ(test::awaitTask(sleepOnScheduler(&scheduler)), 7);
}

}  // namespace
}  // namespace qv
