// Safety copies before risky syncs: named by the second, never replacing the copy of the same
// second, the five newest kept.

#include "sync/SafetyBackups.hpp"

#include "platform/AtomicFile.hpp"
#include "support/TempHome.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace qv {
namespace {

// The tests point writeSafetyBackup at a Backups folder inside a temporary directory of their own
// and judge the call by its result and by what is then on disk. Where files are expected, the
// whole listing is compared, so a leftover temporary file or a wrongly deleted neighbour fails a
// test just as a missing copy does. Times are offsets from one fixed base, which keeps the
// expected names independent of the clock.
std::string contents(const std::filesystem::path& path) { return readFile(path).value_or(std::string()); }

std::set<std::string> names(const std::filesystem::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
}

const Date kNoon = Date::fromUnixSeconds(1'750'000'000);

TEST(SafetyBackups, ACopyOfTheSameSecondIsNeverReplaced) {
    test::TempDir data;
    const auto folder = data.path() / "Backups";
    EXPECT_EQ(writeSafetyBackup(folder, "before the first page", kNoon), SafetyBackupResult::written);
    // The base is a whole second, so 0.4 s later still gives the same stamp and the second text
    // has no free name.
    EXPECT_EQ(writeSafetyBackup(folder, "after it", kNoon.plusSeconds(0.4)), SafetyBackupResult::keptEarlier);
    const auto file = folder / ("sync-backup-" + fileStamp(kNoon) + ".json");
    EXPECT_EQ(names(folder), std::set<std::string>{file.filename().string()});
    EXPECT_EQ(contents(file), "before the first page");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::group_all, std::filesystem::perms::none);
}

TEST(SafetyBackups, TheFiveNewestStayAndOtherFilesAreLeftAlone) {
    test::TempDir data;
    const auto folder = data.path() / "Backups";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "notes.txt") << "mine";
    // It shares the prefix of a copy but not the rest of the form, so a cleanup that went by the
    // prefix alone would delete it.
    std::ofstream(folder / "sync-backup-notes.txt") << "mine too";
    for (int i = 0; i < 7; ++i) ASSERT_EQ(writeSafetyBackup(folder, std::to_string(i), kNoon.plusSeconds(i)), SafetyBackupResult::written);
    std::set<std::string> expected = {"notes.txt", "sync-backup-notes.txt"};
    // Seven copies were written; 0 and 1 are the oldest, so 2 to 6 remain.
    for (int i = 2; i < 7; ++i) expected.insert("sync-backup-" + fileStamp(kNoon.plusSeconds(i)) + ".json");
    EXPECT_EQ(names(folder), expected);
}

// A copy is a whole state, megabytes of it; one cut short by a kill must not stay for good.
TEST(SafetyBackups, ACopyCutShortIsRemovedWithTheNextOne) {
    test::TempDir data;
    const auto folder = data.path() / "Backups";
    std::filesystem::create_directories(folder);
    // Its stamp differs from that of the copy written next, so it must be found by the form of its
    // name.
    std::ofstream(folder / ".sync-backup-20250101-000000.json.tmp-0123456789abcdef") << R"({"environments": [)";
    ASSERT_EQ(writeSafetyBackup(folder, "state", kNoon), SafetyBackupResult::written);
    EXPECT_EQ(names(folder), std::set<std::string>{"sync-backup-" + fileStamp(kNoon) + ".json"});
}

TEST(SafetyBackups, AFolderThatCannotBeMadeFailsQuietly) {
    test::TempDir data;
    std::ofstream(data.path() / "Backups") << "a file in the way";
    EXPECT_EQ(writeSafetyBackup(data.path() / "Backups", "state", kNoon), SafetyBackupResult::failed);
}

}  // namespace
}  // namespace qv
