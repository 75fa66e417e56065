#pragma once

// Skips under CI. A skipped test counts as passed, so a run without a display, keyring or helper
// program would look green. When CI is set (CI=true), a skip whose reason does not start with
// one of the texts below fails the test program; elsewhere every skip stays a skip.

#include <string_view>

namespace qv::test {

// A test that does its work only when a person asks for it (for example by naming a folder).
inline constexpr std::string_view kSkipUnlessAsked = "runs only when asked: ";
// A test that another test starts in a child process with the set-up it needs.
inline constexpr std::string_view kSkipOutsideChild = "runs only as a child of ";

// Whether `reason` is one a CI run accepts.
bool isAllowedSkipReason(std::string_view reason);

// Watches the run (call after InitGoogleMock). Give it RUN_ALL_TESTS()'s result: under CI it
// lists every skip without an allowed reason and turns the result into a failure.
void installSkipPolicy();
int finishWithSkipPolicy(int result);

}  // namespace qv::test
