#include "platform/ManualScheduler.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/Task.hpp"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace qv {

namespace {

// Sums of decimal fractions (0.39 + 0.01) should still reach a timer due at 0.4.
constexpr double kTolerance = 1e-9;

}  // namespace

void ManualClock::advance(double seconds) {
    if (seconds > 0) moveTo(monotonic_ + seconds);
}

void ManualClock::moveTo(double monotonic) {
    if (monotonic <= monotonic_) return;
    now_ = now_.plusSeconds(monotonic - monotonic_);
    monotonic_ = monotonic;
}

struct ManualScheduler::Timer final : detail::TimerControl {
    std::function<void()> callback;
    double due = 0;
    std::optional<double> interval;
    std::uint64_t sequence = 0;
    bool isActive = true;

    void cancel() override { isActive = false; }
    bool active() const override { return isActive; }
};

ManualScheduler::~ManualScheduler() {
    for (auto& timer : timers_) timer->isActive = false;
}

TimerHandle ManualScheduler::schedule(double delaySeconds, std::function<void()> callback) {
    return add(delaySeconds, std::move(callback), std::nullopt);
}

TimerHandle ManualScheduler::scheduleRepeating(double intervalSeconds, std::function<void()> callback) {
    const double interval = std::max(intervalSeconds, kMinimumIntervalSeconds);
    return add(interval, std::move(callback), interval);
}

TimerHandle ManualScheduler::add(double delaySeconds, std::function<void()> callback,
                                 std::optional<double> interval) {
    auto timer = std::make_shared<Timer>();
    timer->callback = std::move(callback);
    timer->due = clock_.monotonicSeconds() + (delaySeconds > 0 ? delaySeconds : 0);
    timer->interval = interval;
    timer->sequence = nextSequence_++;
    timers_.push_back(timer);
    return TimerHandle(std::move(timer));
}

void ManualScheduler::post(std::function<void()> callback) {
    posted_.push_back(std::move(callback));
}

void ManualScheduler::runPending() {
    while (!posted_.empty()) {
        std::function<void()> callback = std::move(posted_.front());
        posted_.pop_front();
        detail::invokeGuarded(callback, "a posted callback");
    }
}

std::shared_ptr<ManualScheduler::Timer> ManualScheduler::nextDue(double until) const {
    std::shared_ptr<Timer> best;
    for (const auto& timer : timers_) {
        if (!timer->isActive || timer->due > until + kTolerance) continue;
        if (!best || timer->due < best->due || (timer->due == best->due && timer->sequence < best->sequence))
            best = timer;
    }
    return best;
}

void ManualScheduler::prune() {
    std::erase_if(timers_, [](const auto& timer) { return !timer->isActive; });
}

void ManualScheduler::advance(double seconds) {
    if (advancing_) {
        g_log(build::kAppId, G_LOG_LEVEL_CRITICAL, "ManualScheduler::advance called from one of its own callbacks");
        return;
    }
    advancing_ = true;
    const double target = clock_.monotonicSeconds() + (seconds > 0 ? seconds : 0);
    runPending();
    while (std::shared_ptr<Timer> timer = nextDue(target)) {
        clock_.moveTo(timer->due);
        if (timer->interval) {
            timer->due += *timer->interval;
            timer->sequence = nextSequence_++;
        } else {
            timer->isActive = false;
        }
        // `timer` keeps the callback alive even if it drops its own handle.
        detail::invokeGuarded(timer->callback, "a timer callback");
        runPending();
        prune();
    }
    clock_.moveTo(target);
    advancing_ = false;
}

std::size_t ManualScheduler::activeTimerCount() const {
    return static_cast<std::size_t>(std::ranges::count_if(timers_, [](const auto& t) { return t->isActive; }));
}

std::optional<double> ManualScheduler::secondsUntilNextTimer() const {
    std::optional<double> best;
    for (const auto& timer : timers_) {
        if (!timer->isActive) continue;
        const double left = std::max(0.0, timer->due - clock_.monotonicSeconds());
        if (!best || left < *best) best = left;
    }
    return best;
}

}  // namespace qv
