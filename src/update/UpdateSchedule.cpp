/*
 * Makes two decisions for the updater from values handed in, the clock included: nothing is stored
 * here, and acting on the answer is left to the caller.
 */
#include "update/UpdateSchedule.hpp"

#include "update/UpdateVersion.hpp"

namespace qv {

bool shouldCheckAfterStart(bool automaticChecks, bool updateRemembered, std::optional<Date> lastCheck, Date now) {
    if (!automaticChecks) return false;
    // A future date would otherwise give a negative age and block checks until the clock caught
    // up.
    if (updateRemembered || !lastCheck || *lastCheck > now) return true;
    return now.secondsSince(*lastCheck) >= kMinimumCheckIntervalSeconds;
}

PendingUpdateRestore restorePendingUpdate(const std::optional<std::string>& version,
                                          const std::optional<std::string>& build, std::string_view runningBuild) {
    if (!version || !build) return PendingUpdateRestore::nothing;
    return compareBuilds(*build, runningBuild) > 0 ? PendingUpdateRestore::announce : PendingUpdateRestore::forget;
}

}  // namespace qv
