#pragma once

namespace qv {

// Start-up milestones on standard error, for measuring the program's own start: only when the
// environment variable QV_STARTUP_TRACE is set (to the launch time in nanoseconds of the real-time
// clock, as `date +%s%N` prints it, or to anything else for no wall time). Each line names the
// milestone, the wall time since the launch, the calling thread's CPU time and the process's CPU
// time, in milliseconds. The first call also tells how much CPU the process spent before `main`.
void startupMark(const char* milestone);
bool startupTraceEnabled();

}  // namespace qv
