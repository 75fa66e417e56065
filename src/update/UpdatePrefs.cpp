/*
 * Reads and writes the updater's settings straight through a shared UserDefaults, keeping no copy
 * of its own. The two switches fall back to a fixed default when nothing is stored, while the
 * date, the pending update and the skipped build come back as none, so a caller can tell "not set"
 * from a value.
 */
#include "update/UpdatePrefs.hpp"

#include "platform/UserDefaults.hpp"

namespace qv {

bool UpdatePrefs::automaticallyChecks() const { return defaults_.getBool(kAutomaticallyChecks).value_or(true); }
void UpdatePrefs::setAutomaticallyChecks(bool value) { defaults_.setBool(kAutomaticallyChecks, value); }
bool UpdatePrefs::automaticallyDownloads() const { return defaults_.getBool(kAutomaticallyDownloads).value_or(false); }
void UpdatePrefs::setAutomaticallyDownloads(bool value) { defaults_.setBool(kAutomaticallyDownloads, value); }

std::optional<Date> UpdatePrefs::lastCheckDate() const {
    const auto seconds = defaults_.getDouble(kLastCheckDate);
    // Absence is told by the empty optional, not by a zero: 0 seconds is the reference date
    // itself.
    if (!seconds) return std::nullopt;
    return Date{*seconds};
}

void UpdatePrefs::setLastCheckDate(Date date) { defaults_.setDouble(kLastCheckDate, date.secondsSinceReferenceDate); }

// The two values are read separately, so one can be there without the other; restorePendingUpdate
// answers `nothing` for such a half.
UpdatePrefs::Pending UpdatePrefs::pending() const {
    return {defaults_.getString(kPendingVersion), defaults_.getString(kPendingBuild)};
}

void UpdatePrefs::rememberPending(const std::string& version, const std::string& build) {
    defaults_.setString(kPendingVersion, version);
    defaults_.setString(kPendingBuild, build);
}

void UpdatePrefs::forgetPending() {
    defaults_.remove(kPendingVersion);
    defaults_.remove(kPendingBuild);
}

std::optional<std::string> UpdatePrefs::skippedBuild() const { return defaults_.getString(kSkippedBuild); }
void UpdatePrefs::setSkippedBuild(const std::string& build) { defaults_.setString(kSkippedBuild, build); }

}  // namespace qv
