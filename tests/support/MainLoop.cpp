#include "support/MainLoop.hpp"

namespace qv::test {

bool spinMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const gint64 deadline =
        g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    while (!done()) {
        if (g_get_monotonic_time() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

void spinMainLoopFor(std::chrono::milliseconds duration) {
    spinMainLoopUntil([] { return false; }, duration);
}

}  // namespace qv::test
