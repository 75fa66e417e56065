/*
 * Keeps timers in a queue and fires them from a single GLib source on the default main context.
 * Scheduling adds an entry and sets the source's ready time to the earliest due time; when that
 * comes, dispatchReadyTime calls onReady, which fires what is due and sets the next wake-up. Queue
 * and handles share the entries, so cancelling only clears a flag, and the entry itself is removed
 * at a later fireNext. Posted callbacks bypass the queue and get a source of their own.
 */
#include "platform/Scheduler.hpp"

#include "platform/Task.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qv {

Date SystemClock::now() const {
    return Date::fromUnixSeconds(static_cast<double>(g_get_real_time()) / G_USEC_PER_SEC);
}

double SystemClock::monotonicSeconds() const {
    return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC;
}

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

// ---- TimerQueue ----------------------------------------------------------------------------

namespace detail {

namespace {

// Sums of decimal fractions (0.39 + 0.01) should still reach a timer due at 0.4.
constexpr double kTolerance = 1e-9;

}  // namespace

struct TimerQueue::Entry final : TimerControl {
    std::function<void()> callback;
    double due = 0;
    std::optional<double> interval;
    std::uint64_t sequence = 0;
    bool isActive = true;

    void cancel() override { isActive = false; }
    bool active() const override { return isActive; }
};

// Handles may still hold entries, so clearing the flags makes their active() answer false once
// nothing can fire them.
TimerQueue::~TimerQueue() {
    for (auto& entry : entries_) entry->isActive = false;
}

TimerHandle TimerQueue::add(double now, double delaySeconds, std::function<void()> callback,
                            std::optional<double> interval) {
    auto entry = std::make_shared<Entry>();
    entry->callback = std::move(callback);
    entry->due = now + (delaySeconds > 0 ? delaySeconds : 0);
    entry->interval = interval;
    entry->sequence = nextSequence_++;
    entries_.push_back(entry);
    return TimerHandle(std::move(entry));
}

bool TimerQueue::fireNext(double until, bool skipMissed, const std::function<void(double)>& arrive) {
    // Cancelled and spent entries go here, before the search. Nothing iterates over entries_ once
    // a callback runs, so callbacks may add timers.
    std::erase_if(entries_, [](const auto& entry) { return !entry->isActive; });
    std::shared_ptr<Entry> next;
    for (const auto& entry : entries_) {
        if (entry->due > until + kTolerance) continue;
        if (!next || entry->due < next->due || (entry->due == next->due && entry->sequence < next->sequence))
            next = entry;
    }
    if (!next) return false;

    const double due = next->due;
    if (next->interval) {
        next->due += *next->interval;
        // With interval 1, due 10 and until 13.5, the next tick at 11 is already missed, so it
        // moves to 14.5.
        if (skipMissed && next->due <= until) next->due = until + *next->interval;
        // A fresh number puts the repeated timer behind others already waiting for the same due
        // time.
        next->sequence = nextSequence_++;
    } else {
        // Cleared before the callback runs, so a one-shot timer's handle already reads inactive
        // inside it.
        next->isActive = false;
    }
    if (arrive) arrive(due);
    // `next` keeps the callback alive even if the callback drops its own handle.
    invokeGuarded(next->callback, "a timer callback");
    return true;
}

std::optional<double> TimerQueue::nextDue() const {
    std::optional<double> best;
    for (const auto& entry : entries_)
        if (entry->isActive && (!best || entry->due < *best)) best = entry->due;
    return best;
}

std::size_t TimerQueue::activeCount() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(entries_, [](const auto& entry) { return entry->isActive; }));
}

}  // namespace detail

// ---- GLibScheduler -------------------------------------------------------------------------

namespace {

// A source that becomes ready at its ready time, set to the earliest timer's due time.
gboolean dispatchReadyTime(GSource* source, GSourceFunc callback, gpointer data) {
    // Cleared first, because the callback sets the next ready time; clearing afterwards would lose
    // that wake-up, and not clearing would leave the source ready.
    g_source_set_ready_time(source, -1);
    return callback(data);
}

// Without prepare and check functions, the ready time alone makes the source ready.
GSourceFuncs readyTimeFuncs = {nullptr, nullptr, &dispatchReadyTime, nullptr, nullptr, nullptr};

}  // namespace

GLibScheduler::GLibScheduler() : source_(g_source_new(&readyTimeFuncs, sizeof(GSource))) {
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_callback(source_, &GLibScheduler::onReady, this, nullptr);
    g_source_attach(source_, g_main_context_default());
}

// Destroying detaches the source from the context, so onReady cannot be called with a dangling
// pointer; the unref then gives up our own reference.
GLibScheduler::~GLibScheduler() {
    g_source_destroy(source_);
    g_source_unref(source_);
}

gboolean GLibScheduler::onReady(gpointer data) {
    auto* self = static_cast<GLibScheduler*>(data);
    // Timers a callback schedules for "now" wait for the next iteration, so a timer that keeps
    // re-arming itself cannot starve the rest of the main loop.
    const double now = SystemClock::shared().monotonicSeconds();
    while (self->timers_.fireNext(now, true)) {
    }
    self->rearm();
    return G_SOURCE_CONTINUE;
}

void GLibScheduler::rearm() {
    const std::optional<double> due = timers_.nextDue();
    // GLib compares ready times with the same monotonic clock, in microseconds. Rounding up avoids
    // waking before the timer is due: 12.3456784 s becomes 12345679, while 12345678 would be 0.4
    // microseconds early, more than kTolerance forgives. With no timer left, -1 disables the
    // wake-up.
    g_source_set_ready_time(source_, due ? static_cast<gint64>(std::ceil(*due * G_USEC_PER_SEC)) : -1);
}

TimerHandle GLibScheduler::schedule(double delaySeconds, std::function<void()> callback) {
    const double now = SystemClock::shared().monotonicSeconds();
    TimerHandle handle = timers_.add(now, delaySeconds, std::move(callback), std::nullopt);
    rearm();
    return handle;
}

TimerHandle GLibScheduler::scheduleRepeating(double intervalSeconds, std::function<void()> callback) {
    // An interval of zero would leave the timer due again at the same `now`, and the loop in
    // onReady would never end.
    const double interval = std::max(intervalSeconds, kMinimumIntervalSeconds);
    const double now = SystemClock::shared().monotonicSeconds();
    TimerHandle handle = timers_.add(now, interval, std::move(callback), interval);
    rearm();
    return handle;
}

void GLibScheduler::post(std::function<void()> callback) {
    GSource* source = g_idle_source_new();
    // Idle sources default to a lower priority, which would let a steady stream of ordinary events
    // hold posted callbacks back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            detail::invokeGuarded(*static_cast<std::function<void()>*>(data), "a posted callback");
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(callback)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    // The context keeps its own reference until the source is removed; the destroy notify then
    // deletes the heap copy of the callback.
    g_source_unref(source);
}

// Attaching a source to a context is safe from any thread, and the default context dispatches
// on the main loop.
void GLibScheduler::postFromAnyThread(std::function<void()> callback) { post(std::move(callback)); }

GLibScheduler& GLibScheduler::shared() {
    static GLibScheduler scheduler;
    return scheduler;
}

}  // namespace qv
