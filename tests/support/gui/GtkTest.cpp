/*
 * Polls the default main context without blocking, until a condition holds or a monotonic-clock
 * deadline passes.
 */
#include "support/gui/GtkTest.hpp"

#include <gtk/gtk.h>

namespace qv::test {

bool haveDisplay() { return gdk_display_get_default() != nullptr; }

bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const gint64 deadline = g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    // The condition is tested before the deadline, so it gets one check even with a zero timeout.
    while (!done()) {
        if (g_get_monotonic_time() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

void runMainLoopFor(std::chrono::milliseconds duration) {
    runMainLoopUntil([] { return false; }, duration);
}

}  // namespace qv::test
