#include "platform/Scheduler.hpp"

#include "platform/Task.hpp"

#include <glib.h>

#include <algorithm>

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

namespace {

// A timer on the default main context. The GSource only holds a weak reference to it, so
// dropping the last handle both destroys the source and makes any dispatch already queued a
// no-op. While the callback runs, dispatch holds a strong reference, so a callback that drops
// its own handle does not free the function it is running.
class GLibTimer final : public detail::TimerControl, public std::enable_shared_from_this<GLibTimer> {
public:
    GLibTimer(std::function<void()> callback, bool repeating)
        : callback_(std::move(callback)), repeating_(repeating) {}

    ~GLibTimer() override {
        if (source_ != nullptr) {
            g_source_destroy(source_);
            g_source_unref(source_);
        }
    }

    void start(guint intervalMs) {
        source_ = g_timeout_source_new(intervalMs);
        g_source_set_priority(source_, G_PRIORITY_DEFAULT);
        g_source_set_callback(source_, &GLibTimer::dispatch, new std::weak_ptr<GLibTimer>(weak_from_this()),
                              [](gpointer data) { delete static_cast<std::weak_ptr<GLibTimer>*>(data); });
        g_source_attach(source_, g_main_context_default());
    }

    void cancel() override {
        active_ = false;
        // Safe after the source has fired or been destroyed: we hold our own reference to it.
        if (source_ != nullptr) g_source_destroy(source_);
    }

    bool active() const override { return active_; }

private:
    static gboolean dispatch(gpointer data) {
        std::shared_ptr<GLibTimer> self = static_cast<std::weak_ptr<GLibTimer>*>(data)->lock();
        if (!self || !self->active_) return G_SOURCE_REMOVE;
        if (!self->repeating_) self->active_ = false;
        detail::invokeGuarded(self->callback_, "a timer callback");
        return self->active_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    std::function<void()> callback_;
    bool repeating_;
    bool active_ = true;
    GSource* source_ = nullptr;
};

TimerHandle startTimer(double seconds, std::function<void()> callback, bool repeating) {
    auto timer = std::make_shared<GLibTimer>(std::move(callback), repeating);
    if (repeating) seconds = std::max(seconds, Scheduler::kMinimumIntervalSeconds);
    timer->start(detail::secondsToMilliseconds(seconds));
    return TimerHandle(std::move(timer));
}

}  // namespace

TimerHandle GLibScheduler::schedule(double delaySeconds, std::function<void()> callback) {
    return startTimer(delaySeconds, std::move(callback), false);
}

TimerHandle GLibScheduler::scheduleRepeating(double intervalSeconds, std::function<void()> callback) {
    return startTimer(intervalSeconds, std::move(callback), true);
}

void GLibScheduler::post(std::function<void()> callback) {
    GSource* source = g_idle_source_new();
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
    g_source_unref(source);
}

GLibScheduler& GLibScheduler::shared() {
    static GLibScheduler scheduler;
    return scheduler;
}

}  // namespace qv
