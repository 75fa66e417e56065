/*
 * Writes one dated copy of the sync state and keeps the folder from growing. The name built from
 * the time is the only record of a copy's age: it decides whether a copy of that second already
 * exists, and it orders the copies when the oldest are removed. Removal comes last and only after
 * a successful write, so a failed write costs no older copy.
 */
#include "sync/SafetyBackups.hpp"

#include "platform/AtomicFile.hpp"
#include "platform/Log.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace qv {

namespace {

constexpr const char* kLogCategory = "sync";
constexpr std::string_view kPrefix = "sync-backup-";
constexpr std::string_view kSuffix = ".json";

void removeOldest(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.starts_with(kPrefix) && name.ends_with(kSuffix)) names.push_back(std::move(name));
    }
    // The stamp sorts like the time: the oldest come first.
    std::sort(names.begin(), names.end());
    // Without this return the unsigned subtraction below would wrap for fewer than five names.
    // With seven names, 7 - 5 = 2, so indexes 0 and 1 go.
    if (names.size() <= kSafetyBackupsKept) return;
    for (std::size_t i = 0; i < names.size() - kSafetyBackupsKept; ++i) {
        std::error_code ignored;
        std::filesystem::remove(folder / names[i], ignored);
    }
}

}  // namespace

SafetyBackupResult writeSafetyBackup(const std::filesystem::path& backupsFolder, std::string_view stateText,
                                     Date now) {
    std::error_code error;
    // The error is not examined here; the outcome reported is that of the write below.
    std::filesystem::create_directories(backupsFolder, error);
    // A copy cut short by a kill or a crash leaves its temporary file, a whole state, behind.
    removeLeftoverTemporaryFiles(backupsFolder);
    const std::filesystem::path file = backupsFolder / (std::string(kPrefix) + fileStamp(now) + std::string(kSuffix));
    if (std::filesystem::exists(file, error)) return SafetyBackupResult::keptEarlier;
    auto written = writeFileAtomically(file, stateText, 0600);
    if (!written) {
        logWarning(kLogCategory, "The safety backup could not be written: " + written.error());
        return SafetyBackupResult::failed;
    }
    removeOldest(backupsFolder);
    return SafetyBackupResult::written;
}

}  // namespace qv
