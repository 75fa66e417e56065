/*
 * Feeds archives built in memory to `extractZip` and checks two things: the result it returns and
 * what then lies on disk. Each test goes through the fixture's `extract`, which empties the
 * target, writes the archive beside it as a real file and unpacks that. `tree` turns the target
 * into a set of names, so a whole outcome is compared at once and an extra item fails as surely as
 * a missing one. Limits are counted in an `ExtractionBudget`, made new for each archive or shared
 * by a test between several.
 */
#include "extensions/core/ZipExtractor.hpp"

#include "extensions/core/StagePrinting.hpp"
#include "extensions/core/ZipFixtures.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <sys/stat.h>

namespace qv::ExtensionPackage {
namespace {

namespace fs = std::filesystem;
using test::buildZip;
using test::bytesOf;
using test::ZipEntrySpec;

// Unix modes for the last value of an entry: the file type bits joined with the permissions. A
// bare 0644 has no type bits, a case with a test of its own below.
constexpr std::uint32_t kLink = S_IFLNK | 0777;
constexpr std::uint32_t kFifo = S_IFIFO | 0644;
constexpr std::uint32_t kRegular = S_IFREG | 0644;

// Every item below `root` as "path" for files, "path/" for folders and "path@" for links.
std::set<std::string> tree(const fs::path& root) {
    // `root` has to exist, because the iterator throws on a missing folder; `extract` creates the
    // target even when the package is then refused.
    std::set<std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Asks about the item itself; `status()` would follow a link and report what it points at.
        const auto status = it->symlink_status();
        std::string name = fs::relative(it->path(), root).string();
        if (fs::is_symlink(status)) name += "@";
        else if (fs::is_directory(status)) name += "/";
        items.insert(name);
    }
    return items;
}

class ZipExtractorTest : public ::testing::Test {
protected:
    // Gives the archive a budget of its own, so nothing counted in an earlier call weighs on this
    // one.
    StageResult extract(const Bytes& zip, ExtractionLimits limits = {}) {
        ExtractionBudget budget(limits);
        return extract(zip, budget);
    }
    // The budget is the caller's and keeps its count between calls, while the target starts empty
    // each time: only the latest archive's files can be found there.
    StageResult extract(const Bytes& zip, ExtractionBudget& budget) {
        fs::remove_all(target());
        fs::create_directories(target());
        const fs::path file = test::writeFile(dir_.path() / "package.zip", zip);
        return extractZip(file, target(), budget);
    }
    // Two levels below the temporary folder, so that a name climbing one or two levels still lands
    // inside it, where a test can look.
    fs::path target() const { return dir_.path() / "box" / "target"; }

    test::TempDir dir_;
};

const StageError kDamaged = StageError::refused(Failure::Kind::damaged);
const StageError kUnsafe = StageError::refused(Failure::Kind::unsafeEntries);
const StageError kTooLarge = StageError::refused(Failure::Kind::tooLarge);

TEST_F(ZipExtractorTest, NamesThatLeaveTheTargetRefuseThePackageAndWriteNothing) {
    const char* names[] = {"../x", "a/../../x", "/abs/x", "..\\x", "a\\..\\..\\x", "C:\\x", "c:x",
                           "\\\\server\\share\\x", "a/b/../../../x"};
    // The good manifest comes first in the archive, so an empty target shows that the bad name was
    // found before the first write, not on reaching it.
    for (const char* name : names) {
        auto result = extract(buildZip({{"manifest.json", bytesOf("{}")}, {name, bytesOf("escaped")}}).bytes);
        EXPECT_EQ(result, std::unexpected(kUnsafe)) << name;
        EXPECT_TRUE(tree(target()).empty()) << name;
        // Where "../x" would land: `box/target/../x` is `box/x`. The next check covers one level
        // higher.
        EXPECT_FALSE(fs::exists(dir_.path() / "box" / "x")) << name;
        EXPECT_FALSE(fs::exists(dir_.path() / "x")) << name;
    }
}

TEST_F(ZipExtractorTest, WritesFilesAndFoldersAndTakesBackslashesAsSeparators) {
    const Bytes text = bytesOf(std::string(20000, 'x') + "end");
    auto result = extract(buildZip({{"manifest.json", bytesOf("{}")},
                                    {"js/", {}},
                                    {"js\\lib\\a.js", bytesOf("a")},
                                    {"./b.js", text, 8},
                                    {"Case.js", bytesOf("upper")},
                                    {"case.js", bytesOf("lower")},
                                    {"empty.txt", {}, 8}})
                              .bytes);
    ASSERT_TRUE(result.has_value());
    // "js/lib/" has no entry of its own; it is made for the file inside it. The two spellings of
    // "case.js" stay separate files, which needs a file system that tells case apart.
    EXPECT_EQ(tree(target()), (std::set<std::string>{"manifest.json", "js/", "js/lib/", "js/lib/a.js", "b.js",
                                                      "Case.js", "case.js", "empty.txt"}));
    EXPECT_EQ(test::readFile(target() / "b.js"), text);
    EXPECT_EQ(test::readFile(target() / "Case.js"), bytesOf("upper"));
}

TEST_F(ZipExtractorTest, LinksAndSpecialFilesAreSkippedAndNothingIsWrittenThroughThem) {
    const fs::path outside = dir_.path() / "outside";
    fs::create_directories(outside);
    // A link's content is its destination. Were "d" made as a link, writing "d/x" would put a file
    // into `outside`; since it is skipped, "d" becomes an ordinary folder for "d/x".
    const Bytes zip = buildZip({
                                   {"d", bytesOf(outside.string()), 0, false, {}, kLink},
                                   {"d/x", bytesOf("through the link"), 0, false, {}, kRegular},
                                   {"pipe", {}, 0, false, {}, kFifo},
                                   {"real.js", bytesOf("ok"), 0, false, {}, kRegular},
                               })
                          .bytes;
    ASSERT_TRUE(extract(zip).has_value());
    EXPECT_EQ(tree(target()), (std::set<std::string>{"d/", "d/x", "real.js"}));
    EXPECT_TRUE(fs::is_empty(outside));
}

// Python's zipfile and some archivers write Unix permissions without the file type: such
// entries are plain files and folders (by their names), and a link is still told by its type.
TEST_F(ZipExtractorTest, PermissionsWithoutAFileTypeMakeAPlainFile) {
    const Bytes zip = buildZip({
                                   {"manifest.json", bytesOf("{}"), 8, false, {}, 0600},
                                   {"js/", {}, 0, false, {}, 0755},
                                   {"js/a.js", bytesOf("a"), 0, false, {}, 0644},
                                   {"link", bytesOf("/etc/passwd"), 0, false, {}, kLink},
                               })
                          .bytes;
    ASSERT_TRUE(extract(zip).has_value());
    EXPECT_EQ(tree(target()), (std::set<std::string>{"manifest.json", "js/", "js/a.js"}));
}

TEST_F(ZipExtractorTest, ArchivesThatCannotBeUnpackedSoundlyAreRefused) {
    auto overlap = buildZip({{"a.js", bytesOf("shared data")}, {"b.js", bytesOf("other")}});
    test::put32(overlap.bytes, overlap.centralHeaders[1] + test::kCentralLocalOffset, 0);  // both point at one record
    auto unknownMethod = buildZip({{"a.js", bytesOf("x"), 12}});
    auto badDeflate = buildZip({{"a.js", bytesOf(std::string(100, 'z')), 8}});
    // The stream still unpacks to 100 bytes, while the central directory now promises 1000.
    test::put32(badDeflate.bytes, badDeflate.centralHeaders[0] + test::kCentralUncompressedSize, 1000);
    const std::string longName(300, 'n');
    struct Case {
        const char* what;
        Bytes zip;
        StageError error;
    };
    // Names that clash are unsafe; what cannot be read soundly is damaged.
    const Case cases[] = {
        {"the same name twice", buildZip({{"a.js", bytesOf("1")}, {"a.js", bytesOf("2")}}).bytes, kUnsafe},
        {"the same name once with a backslash", buildZip({{"a/b.js", bytesOf("1")}, {"a\\b.js", bytesOf("2")}}).bytes,
         kUnsafe},
        {"a file and a folder of one name", buildZip({{"a", bytesOf("file")}, {"a/b.js", bytesOf("2")}}).bytes, kUnsafe},
        {"entries sharing one local record", overlap.bytes, kDamaged},
        {"an unknown compression method", unknownMethod.bytes, kDamaged},
        {"a stream shorter than its declared size", badDeflate.bytes, kDamaged},
        {"a name longer than the file system allows", buildZip({{longName, bytesOf("x")}}).bytes, kUnsafe},
        {"an encrypted entry", buildZip({{"a.js", bytesOf("x"), 0, true}}).bytes,
         StageError::refused(Failure::Kind::encrypted)},
        {"no archive at all", bytesOf("Rar!\x1a\x07\x00 not a zip"), kDamaged},
    };
    for (const auto& c : cases) EXPECT_EQ(extract(c.zip), std::unexpected(c.error)) << c.what;
}

TEST_F(ZipExtractorTest, LimitsRefuseBombsBeforeAnythingIsWritten) {
    // Sizes and counts are tried on both sides of the limit: 2 MiB of output is refused and
    // exactly 1 MiB passes, 11 entries are refused and 10 pass.
    const ExtractionLimits small{.packageBytes = 64 * 1024, .outputBytes = 1024 * 1024, .entries = 10};
    std::vector<ZipEntrySpec> eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back({"f" + std::to_string(i), bytesOf("x")});
    std::vector<ZipEntrySpec> ten(eleven.begin(), eleven.begin() + 10);
    const auto bomb = buildZip({{"zeros", Bytes(2 * 1024 * 1024, 0), 8}}).bytes;  // a few kilobytes packed
    const auto fits = buildZip({{"zeros", Bytes(1024 * 1024, 0), 8}}).bytes;

    EXPECT_EQ(extract(bomb, small), std::unexpected(kTooLarge));
    // Has to follow the bomb directly, as the next `extract` clears the target.
    EXPECT_TRUE(tree(target()).empty());
    EXPECT_TRUE(extract(fits, small).has_value());
    EXPECT_EQ(extract(buildZip(eleven).bytes, small), std::unexpected(kTooLarge));
    EXPECT_TRUE(extract(buildZip(ten).bytes, small).has_value());
    // One entry of 70 KiB is far below the output and entry limits, so only the 64 KiB package
    // limit can refuse it.
    EXPECT_EQ(extract(buildZip({{"big", Bytes(70 * 1024, 'r')}}).bytes, small), std::unexpected(kTooLarge));
}

TEST_F(ZipExtractorTest, OneBudgetCoversEveryArchiveOfAPackage) {
    ExtractionBudget budget({.packageBytes = 1 << 20, .outputBytes = 1 << 20, .entries = 10});
    const auto sixEntries = buildZip({{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}, {"e", {}}, {"f", {}}}).bytes;
    EXPECT_TRUE(extract(sixEntries, budget).has_value());
    // The second archive would pass alone, but 6 + 6 = 12 entries exceed the 10 allowed. The files
    // are empty and the target was cleared, so neither size nor clashing names play a part.
    EXPECT_EQ(extract(sixEntries, budget), std::unexpected(kTooLarge));
}

}  // namespace
}  // namespace qv::ExtensionPackage
