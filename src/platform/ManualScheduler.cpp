/*
 * Runs timers and posted callbacks against a clock that moves only on request. Posts from the
 * scheduler's own thread go straight into one queue, while those from other threads wait in a
 * locked queue until runPending() merges them. advance() alternates between firing the next due
 * timer and draining the posts, so a callback's follow-up work runs before time moves on.
 */
#include "platform/ManualScheduler.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/Task.hpp"

#include <algorithm>
#include <utility>

namespace qv {

void ManualClock::advance(double seconds) {
    if (seconds > 0) moveTo(monotonic_ + seconds);
}

void ManualClock::moveTo(double monotonic) {
    if (monotonic <= monotonic_) return;
    // Both times move by the same difference, so this must come before monotonic_ is overwritten:
    // from 5 to 8, now_ gains 3 seconds.
    now_ = now_.plusSeconds(monotonic - monotonic_);
    monotonic_ = monotonic;
}

TimerHandle ManualScheduler::schedule(double delaySeconds, std::function<void()> callback) {
    return timers_.add(clock_.monotonicSeconds(), delaySeconds, std::move(callback), std::nullopt);
}

TimerHandle ManualScheduler::scheduleRepeating(double intervalSeconds, std::function<void()> callback) {
    const double interval = std::max(intervalSeconds, kMinimumIntervalSeconds);
    return timers_.add(clock_.monotonicSeconds(), interval, std::move(callback), interval);
}

void ManualScheduler::post(std::function<void()> callback) {
    posted_.push_back(std::move(callback));
}

void ManualScheduler::postFromAnyThread(std::function<void()> callback) {
    const std::lock_guard lock(fromOtherThreadsMutex_);
    postedFromOtherThreads_.push_back(std::move(callback));
}

void ManualScheduler::runPending() {
    {
        // The lock ends with this block, before callbacks run, so a callback may itself call
        // postFromAnyThread without deadlocking.
        const std::lock_guard lock(fromOtherThreadsMutex_);
        for (auto& callback : postedFromOtherThreads_) posted_.push_back(std::move(callback));
        postedFromOtherThreads_.clear();
    }
    while (!posted_.empty()) {
        // Taken off the queue before it runs, because the callback may post more. The loop picks
        // those up too, so a callback that reposts itself every time keeps it from ending.
        std::function<void()> callback = std::move(posted_.front());
        posted_.pop_front();
        detail::invokeGuarded(callback, "a posted callback");
    }
}

void ManualScheduler::advance(double seconds) {
    if (advancing_) {
        g_log(build::kAppId, G_LOG_LEVEL_CRITICAL,
              "ManualScheduler::advance called from one of its own callbacks");
        return;
    }
    advancing_ = true;
    // Fixed before callbacks run: at 10, advance(5) aims for 15 whatever they schedule. A negative
    // value counts as 0.
    const double target = clock_.monotonicSeconds() + (seconds > 0 ? seconds : 0);
    runPending();
    while (timers_.fireNext(target, false, [this](double due) { clock_.moveTo(due); })) runPending();
    // Covers the stretch after the last timer, for example from 12 to 15.
    clock_.moveTo(target);
    advancing_ = false;
}

std::size_t ManualScheduler::activeTimerCount() const { return timers_.activeCount(); }

std::optional<double> ManualScheduler::secondsUntilNextTimer() const {
    const std::optional<double> due = timers_.nextDue();
    if (!due) return std::nullopt;
    // A due time can lie in the past when ManualClock::advance moved the clock without firing: due
    // at 4 with the clock at 6 gives 0, not -2.
    return std::max(0.0, *due - clock_.monotonicSeconds());
}

}  // namespace qv
