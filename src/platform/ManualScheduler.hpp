#pragma once

#include "platform/Scheduler.hpp"

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace qv {

// A clock that only moves when told to. Tests hand it to the code under test together with a
// ManualScheduler built on it; ManualScheduler::advance moves it while firing timers.
class ManualClock final : public Clock {
public:
    static constexpr Date kDefaultStart{757382400.0};  // 2025-01-01T00:00:00Z

    explicit ManualClock(Date start = kDefaultStart) : now_(start) {}

    Date now() const override { return now_; }
    double monotonicSeconds() const override { return monotonic_; }

    // Moves both times forward without firing anything (for code that only reads the clock).
    void advance(double seconds);

private:
    friend class ManualScheduler;
    void moveTo(double monotonic);

    Date now_;
    double monotonic_ = 0;
};

// A scheduler whose time is the ManualClock's and only passes in advance(). Nothing runs on
// its own: posted callbacks wait for runPending() or advance(), timers for advance().
// Callbacks run on the calling thread, inside advance() or runPending().
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(ManualClock& clock) : clock_(clock) {}
    ManualScheduler(const ManualScheduler&) = delete;
    ManualScheduler& operator=(const ManualScheduler&) = delete;

    [[nodiscard]] TimerHandle schedule(double delaySeconds, std::function<void()> callback) override;
    [[nodiscard]] TimerHandle scheduleRepeating(double intervalSeconds,
                                                std::function<void()> callback) override;
    void post(std::function<void()> callback) override;
    // Queued under a lock; runs in the caller's next runPending() or advance().
    void postFromAnyThread(std::function<void()> callback) override;

    // Runs the posted callbacks, then moves the clock forward by `seconds`, firing every timer
    // that falls due on the way in order of due time (equal times in the order they were
    // scheduled), the clock standing at each timer's due time while it runs. Timers and posts
    // added by callbacks take part when they fall inside the window; posts run after each
    // timer callback. A repeating timer fires once per interval passed. advance(0) fires what
    // is due now. Must not be called from inside one of its own callbacks.
    void advance(double seconds);

    // Runs the posted callbacks, including those they post, without moving time.
    void runPending();

    // Timers that can still fire.
    std::size_t activeTimerCount() const;
    // Seconds until the next active timer is due (zero when overdue), if there is one.
    std::optional<double> secondsUntilNextTimer() const;

private:
    ManualClock& clock_;
    detail::TimerQueue timers_;
    std::deque<std::function<void()>> posted_;
    std::mutex fromOtherThreadsMutex_;
    std::deque<std::function<void()>> postedFromOtherThreads_;
    bool advancing_ = false;
};

}  // namespace qv
