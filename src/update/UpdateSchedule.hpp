#pragma once

// When the updater looks for a new release on its own, and what a remembered finding means
// after a relaunch.

#include "platform/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The quiet check after start waits this long, so it never competes with the first pages.
inline constexpr double kBackgroundCheckDelaySeconds = 5;
// A check after start is skipped when the last one is more recent than this...
inline constexpr double kMinimumCheckIntervalSeconds = 3600;
// ...and while the program runs, it looks again this often.
inline constexpr double kRepeatCheckIntervalSeconds = 24 * 3600;

// Whether to check quietly after start: only with automatic checks on, and either an update is
// remembered (it is looked for again at every launch) or the last check is at least an hour
// old. No last check, or one dated in the future (the clock was set back), lets it go ahead.
bool shouldCheckAfterStart(bool automaticChecks, bool updateRemembered, std::optional<Date> lastCheck, Date now);

// What a remembered finding means now: announce it again while its build is newer than the
// running one, forget it when the running build has caught up (installed, or stale). With only
// one of the two values stored nothing is announced and nothing removed.
enum class PendingUpdateRestore { nothing, announce, forget };
PendingUpdateRestore restorePendingUpdate(const std::optional<std::string>& version,
                                          const std::optional<std::string>& build, std::string_view runningBuild);

}  // namespace qv
