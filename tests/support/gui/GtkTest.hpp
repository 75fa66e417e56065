#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace qv::test {

// True when GTK could open a display (the test mains try once at start-up).
bool haveDisplay();

// Runs the default main context until `done` returns true or the timeout passes.
// Returns whether `done` became true. The default is generous: it only bounds a wait that fails,
// and display tests side by side on a busy machine can take many seconds for a page or a window.
bool runMainLoopUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Spins the main context for a fixed time so idle and timeout sources can run.
void runMainLoopFor(std::chrono::milliseconds duration);

}  // namespace qv::test

// Widget tests call this first: without a display they are skipped (under CI that skip fails the
// run, see support/SkipPolicy.hpp).
#define QV_REQUIRE_DISPLAY()                                          \
    do {                                                              \
        if (!::qv::test::haveDisplay()) GTEST_SKIP() << "no display"; \
    } while (0)
