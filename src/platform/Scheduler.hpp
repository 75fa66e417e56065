#pragma once

#include "platform/Date.hpp"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

// Where the model reads the time. Production code uses SystemClock; tests use ManualClock
// (platform/ManualScheduler.hpp) so that idle thresholds and stamps can be driven by hand.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time: what is stamped on records and compared with stored stamps.
    virtual Date now() const = 0;
    // Seconds from an arbitrary origin that never jumps: what elapsed-time checks use.
    virtual double monotonicSeconds() const = 0;
};

class SystemClock final : public Clock {
public:
    Date now() const override;
    double monotonicSeconds() const override;

    // One clock serves the whole process; it has no state.
    static SystemClock& shared();
};

namespace detail {

// What a scheduler gives a TimerHandle to control its timer with.
class TimerControl {
public:
    virtual ~TimerControl() = default;
    virtual void cancel() = 0;
    virtual bool active() const = 0;
};

}  // namespace detail

// Owns one scheduled timer. Dropping the handle (or calling cancel()) cancels the timer, so a
// callback never runs once the handle that scheduled it is gone. A default-constructed handle
// holds nothing. A handle may be cancelled, reassigned or destroyed from inside its own
// callback.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<detail::TimerControl> control) : control_(std::move(control)) {}
    ~TimerHandle() { cancel(); }

    TimerHandle(TimerHandle&& other) noexcept = default;
    TimerHandle& operator=(TimerHandle&& other) noexcept {
        if (this != &other) {
            cancel();
            control_ = std::move(other.control_);
        }
        return *this;
    }
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;

    void cancel() {
        if (auto control = std::move(control_)) control->cancel();
    }
    // True while the timer can still fire: a one-shot timer stops being active when it has fired.
    bool active() const { return control_ && control_->active(); }

private:
    std::shared_ptr<detail::TimerControl> control_;
};

// Runs callbacks on the main loop after a delay. Everything that waits for time in the model
// (debounced save, toasts, auto-sleep tick, sync debounce and period, popover hiding) goes
// through one of these so that tests can drive time by hand with ManualScheduler.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Calls `callback` once, `delaySeconds` from now (negative counts as zero).
    [[nodiscard]] virtual TimerHandle schedule(double delaySeconds, std::function<void()> callback) = 0;
    // Calls `callback` every `intervalSeconds` until the handle is cancelled. Intervals below
    // one millisecond are raised to one millisecond.
    [[nodiscard]] virtual TimerHandle scheduleRepeating(double intervalSeconds,
                                                        std::function<void()> callback) = 0;
    // Calls `callback` once on the main loop as soon as it is idle. Cannot be cancelled:
    // callers that may be gone by then capture themselves weakly.
    virtual void post(std::function<void()> callback) = 0;
    // The same as post, callable from any thread (a worker handing its result back); the
    // callback still runs on the main loop.
    virtual void postFromAnyThread(std::function<void()> callback) = 0;

    static constexpr double kMinimumIntervalSeconds = 0.001;
};

namespace detail {

// The timers of one scheduler, in order of due time and then of scheduling. Times are seconds
// on the owner's monotonic clock. Handles only flip a flag, so they may outlive the queue.
class TimerQueue {
public:
    TimerQueue() = default;
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    TimerHandle add(double now, double delaySeconds, std::function<void()> callback,
                    std::optional<double> interval);

    // Fires the earliest active timer due by `until`, if there is one, calling `arrive(due)`
    // just before its callback. A repeating timer moves on by its interval; with `skipMissed`,
    // ticks already missed by `until` are dropped rather than fired in a burst. Returns whether
    // a timer fired.
    bool fireNext(double until, bool skipMissed, const std::function<void(double)>& arrive = {});

    std::optional<double> nextDue() const;
    std::size_t activeCount() const;

private:
    struct Entry;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace detail

// Timers on the process's default GMainContext (the one the application's main loop runs),
// fired in order of due time even when several are overdue at once. Use it from the main
// thread only, and keep it alive as long as its timers (shared() lives for the process).
class GLibScheduler final : public Scheduler {
public:
    GLibScheduler();
    ~GLibScheduler() override;
    GLibScheduler(const GLibScheduler&) = delete;
    GLibScheduler& operator=(const GLibScheduler&) = delete;

    [[nodiscard]] TimerHandle schedule(double delaySeconds, std::function<void()> callback) override;
    [[nodiscard]] TimerHandle scheduleRepeating(double intervalSeconds,
                                                std::function<void()> callback) override;
    void post(std::function<void()> callback) override;
    void postFromAnyThread(std::function<void()> callback) override;

    static GLibScheduler& shared();

private:
    static gboolean onReady(gpointer self);
    void rearm();

    detail::TimerQueue timers_;
    GSource* source_;
};

}  // namespace qv
