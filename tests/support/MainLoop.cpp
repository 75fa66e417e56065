/*
 * Drives GLib's default main context from a test by polling, and collects critical messages
 * through a classic log handler.
 */
#include "support/MainLoop.hpp"

#include "platform/BuildConfig.hpp"

namespace qv::test {

bool spinMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const gint64 deadline =
        g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    // The condition is checked before the deadline, so a zero timeout still succeeds when it
    // already holds.
    while (!done()) {
        if (g_get_monotonic_time() >= deadline) return false;
        // The iteration does not block, so the deadline is still noticed when no source fires.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

void spinMainLoopFor(std::chrono::milliseconds duration) {
    spinMainLoopUntil([] { return false; }, duration);
}

CriticalLog::CriticalLog(const char* domain) : domain_(domain ? domain : build::kAppId) {
    handler_ = g_log_set_handler(
        domain_.c_str(), static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
            static_cast<CriticalLog*>(self)->messages.emplace_back(message);
        },
        this);
}

// The handler holds a raw pointer to this object.
CriticalLog::~CriticalLog() { g_log_remove_handler(domain_.c_str(), handler_); }

}  // namespace qv::test
