#pragma once

// Safety copies of the whole local state that sync writes before it applies a risky page: files
// "sync-backup-<yyyyMMdd-HHmmss>.json" in the folder "Backups" of the data folder, the five newest
// kept. The program reads them back only when the user restores one from the Data settings.

#include "platform/Date.hpp"

#include <filesystem>
#include <string_view>

namespace qv {

inline constexpr std::size_t kSafetyBackupsKept = 5;

enum class SafetyBackupResult {
    written,
    keptEarlier,  // a copy of the same second exists: it holds the older state and stays
    failed,
};

// Writes `stateText` (the state file's text) atomically into `backupsFolder` (made when missing)
// under the name for `now` in local time, then removes the oldest copies beyond five; other files
// in the folder are neither counted nor touched. A copy of the same second is never replaced: it
// was taken before the changes that the later one would show, so it is the one worth keeping.
SafetyBackupResult writeSafetyBackup(const std::filesystem::path& backupsFolder, std::string_view stateText, Date now);

}  // namespace qv
