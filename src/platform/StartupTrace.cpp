/*
 * Reads three POSIX clocks for each start-up milestone and prints them as one line. Whether
 * tracing is on is decided at the first query and then kept for the life of the process.
 */
#include "platform/StartupTrace.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace qv {

namespace {

double milliseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

bool startupTraceEnabled() {
    static const bool enabled = std::getenv("QV_STARTUP_TRACE") != nullptr;
    return enabled;
}

void startupMark(const char* milestone) {
    if (!startupTraceEnabled()) return;
    const char* const launch = std::getenv("QV_STARTUP_TRACE");
    char* end = nullptr;
    const double launchedAt = std::strtod(launch, &end) / 1e6;
    // Text that is not a number leaves end at launch, and a value of 1 becomes 0.000001 ms; both
    // fail this test and print wall=-1.0.
    const bool knowsLaunch = end != launch && launchedAt > 1e12;
    const double wall = knowsLaunch ? milliseconds(CLOCK_REALTIME) - launchedAt : -1;
    std::fprintf(stderr, "startup-trace %s wall=%.1f thread-cpu=%.1f process-cpu=%.1f\n", milestone, wall,
                 milliseconds(CLOCK_THREAD_CPUTIME_ID), milliseconds(CLOCK_PROCESS_CPUTIME_ID));
}

}  // namespace qv
