/*
 * Checks how a suggested download name is turned into a safe one and how a file is then reserved
 * for it. The first tests feed tables of names to safeDownloadName and need no disk. The fixture
 * tests call reserveUniqueDownloadPath on a temporary folder made anew for each test, and look at
 * the returned path and at what is in the folder afterwards. Reserving creates the file, so the
 * result of a call depends on what earlier calls with the same name left there.
 */
#include "web/DownloadNaming.hpp"

#include "support/ReadOnlyFolder.hpp"
#include "support/TempHome.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

// The length is passed so that the whole text is checked; with it, a NUL byte inside counts as
// invalid as well.
bool isValidUtf8(const std::string& text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// ---- safeDownloadName ------------------------------------------------------------------------

TEST(SafeDownloadName, HostileAndOrdinaryNames) {
    // These are std::string and not C strings so that a case can carry a NUL byte; the length is
    // then given by hand, as the 13 for evil\0name.txt.
    struct Case {
        std::string suggested;
        std::string expected;
    };
    // Only a slash separates parts; a backslash becomes an underscore. So a/b\c keeps b\c and ends
    // as b_c, while ..\..\win.ini is a single part that has both backslashes replaced and its
    // leading dots dropped. A literal is split in two where the next letter is a hex digit, which
    // the escape before it would otherwise swallow.
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"x.tar.gz", "x.tar.gz"},
        {"notes", "notes"},
        {"日本語の資料.pdf", "日本語の資料.pdf"},
        {"Annual Report (final).docx", "Annual Report (final).docx"},
        // Paths: only the last part is kept, and it may not climb out or hide.
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"a/b\\c", "b_c"},
        {"..\\..\\win.ini", "_.._win.ini"},
        {"dir/", "download"},
        // Hidden names and names that are only dots or spaces.
        {".hidden", "hidden"},
        {". .profile", "profile"},
        {" leading space.txt", "leading space.txt"},
        {"..", "download"},
        {".", "download"},
        {"   ", "download"},
        {"", "download"},
        // Control characters: C0 (NUL included), DEL and C1.
        {std::string("evil\0name.txt", 13), "evil_name.txt"},
        {"line\nbreak\t.txt", "line_break_.txt"},
        {"bell\x07\x7f.bin", "bell__.bin"},
        {"a\xC2\x85" "b.txt", "a_b.txt"},
        {"\n.bashrc", "_.bashrc"},
        // Bytes that are not UTF-8 are mended, valid neighbours left alone.
        {"caf\xE9.txt", "caf\xEF\xBF\xBD.txt"},
        {"\xC2" "A.txt", "\xEF\xBF\xBD" "A.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(safeDownloadName(c.suggested), c.expected) << c.suggested;
}

TEST(SafeDownloadName, LongNamesAreCutBetweenCharactersKeepingTheExtension) {
    struct Case {
        std::string suggested;
        std::string expectedStart;
        std::string expectedEnd;
    };
    // The limit is 255 bytes, not characters, and a short extension takes its share first. With
    // .pdf 251 bytes remain: 125 é take 250 and one more would not fit, so that name has 254
    // bytes. In the .gz case the a and 62 four-byte characters take 249 of 252 bytes. The expected
    // start and end may overlap, as they do in the last é.
    const Case cases[] = {
        {std::string(300, 'a') + ".pdf", std::string(251, 'a'), ".pdf"},
        // Two-, three- and four-byte characters straddling the cut.
        {repeated("é", 150) + ".pdf", repeated("é", 125), "é.pdf"},
        {repeated("語", 100) + ".txt", repeated("語", 83), "語.txt"},
        // Only the last extension counts: ".tar" goes with the rest of the name.
        {"a" + repeated("😀", 80) + ".tar.gz", "a" + repeated("😀", 61), "😀.gz"},
        {std::string(300, 'n'), std::string(255, 'n'), "n"},
        // An "extension" longer than any file type is not kept whole at the price of the name.
        {"a." + std::string(300, 'b'), "a.bbb", std::string(50, 'b')},
    };
    for (const Case& c : cases) {
        const std::string name = safeDownloadName(c.suggested);
        EXPECT_LE(name.size(), kMaxDownloadNameBytes) << c.suggested;
        // A character has at most four bytes in UTF-8, so a cut that keeps characters whole gives
        // away at most three.
        EXPECT_GT(name.size(), kMaxDownloadNameBytes - 4) << c.suggested;
        EXPECT_TRUE(isValidUtf8(name)) << c.suggested;
        EXPECT_TRUE(name.starts_with(c.expectedStart)) << name;
        EXPECT_TRUE(name.ends_with(c.expectedEnd)) << name;
    }
}

// Cleaning a name a second time must change nothing: an empty name becomes download, and download
// stays download.
TEST(SafeDownloadName, ASafeNameStaysAsItIs) {
    const std::string inputs[] = {"../../.bashrc", std::string(300, 'a') + ".pdf", repeated("é", 150) + ".pdf",
                                  "a." + std::string(300, 'b'), "caf\xE9.txt", std::string("x\0y", 3), ""};
    for (const std::string& input : inputs) {
        const std::string once = safeDownloadName(input);
        EXPECT_EQ(safeDownloadName(once), once) << input;
    }
}

// ---- reserveUniqueDownloadPath ---------------------------------------------------------------

class ReserveDownloadPath : public ::testing::Test {
protected:
    // Reserves a name in the test's folder. ASSERT can't be used in a function that returns a
    // value, so a failure is recorded, an empty path returned, and the test goes on.
    fs::path reserve(std::string_view name) {
        auto reserved = reserveUniqueDownloadPath(folder(), name);
        if (!reserved) {
            ADD_FAILURE() << "no path for " << name << ": error " << static_cast<int>(reserved.error());
            return {};
        }
        EXPECT_EQ(reserved->parent_path(), folder());
        EXPECT_TRUE(fs::is_regular_file(*reserved));
        return *reserved;
    }
    const fs::path& folder() const { return downloads_.path(); }

    test::TempDir downloads_;
};

TEST_F(ReserveDownloadPath, NumbersGoBeforeTheLastExtension) {
    // The cases share one folder, so no two of them may lead to the same names. A dot at the very
    // end starts no extension, so the number follows it.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"x.pdf", {"x.pdf", "x (1).pdf", "x (2).pdf"}},
        {"backup.tar.gz", {"backup.tar.gz", "backup.tar (1).gz"}},
        {"notes", {"notes", "notes (1)"}},
        {"", {"download", "download (1)"}},
        {"ends with dot.", {"ends with dot.", "ends with dot. (1)"}},
    };
    for (const auto& [name, expected] : cases) {
        std::vector<std::string> got;
        for (std::size_t i = 0; i < expected.size(); ++i) got.push_back(reserve(name).filename().string());
        EXPECT_EQ(got, expected) << name;
    }
}

TEST_F(ReserveDownloadPath, WhatIsThereAlreadyIsPassedOverAndLeftAlone) {
    writeFile(folder() / "report.pdf", "first");
    writeFile(folder() / "report (1).pdf", "second");
    fs::create_directory(folder() / "report (2).pdf");
    EXPECT_EQ(reserve("report.pdf").filename(), "report (3).pdf");
    EXPECT_EQ(readFile(folder() / "report.pdf"), "first");
    EXPECT_EQ(readFile(folder() / "report (1).pdf"), "second");
    EXPECT_TRUE(fs::is_directory(folder() / "report (2).pdf"));
    EXPECT_EQ(fs::file_size(folder() / "report (3).pdf"), 0U);
}

TEST_F(ReserveDownloadPath, ALinkUnderTheNameIsNeverFollowed) {
    test::TempDir elsewhere;
    const fs::path target = elsewhere.path() / "target";
    // The target doesn't exist, so a check that follows links would take the name for free, and
    // creating the file through the link would put it in the other folder.
    fs::create_symlink(target, folder() / "x.pdf");
    EXPECT_EQ(reserve("x.pdf").filename(), "x (1).pdf");
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ReserveDownloadPath, AHostileNameStaysInTheFolder) {
    EXPECT_EQ(reserve("../../escape.txt"), folder() / "escape.txt");
    EXPECT_EQ(reserve("/etc/passwd"), folder() / "passwd");
    EXPECT_EQ(reserve("..").filename(), "download");
    EXPECT_FALSE(fs::exists(folder().parent_path() / "escape.txt"));
}

TEST_F(ReserveDownloadPath, NumberedLongNamesStillFitAndKeepTheExtension) {
    // The number has to come out of the name's share: 255 bytes less four for " (1)" and four for
    // .pdf leave 247, room for 82 characters of three bytes where the first path had 83.
    const std::string name = repeated("語", 100) + ".pdf";
    const fs::path first = reserve(name);
    const fs::path second = reserve(name);
    const std::string secondName = second.filename().string();
    EXPECT_NE(first, second);
    EXPECT_LE(secondName.size(), kMaxDownloadNameBytes);
    EXPECT_TRUE(isValidUtf8(secondName));
    EXPECT_TRUE(secondName.ends_with(" (1).pdf")) << secondName;
}

TEST_F(ReserveDownloadPath, DownloadsOfOneNameAtTheSameTimeGetFilesOfTheirOwn) {
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::vector<fs::path>> reserved(kThreads);
    {
        // The threads are joined when this scope ends, so the lists are complete before they are
        // read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread fills a list of its own and needs no lock; the outer vector has its full
            // size already, so the references stay valid.
            threads.emplace_back([this, &mine = reserved[t]] {
                for (int i = 0; i < kEach; ++i)
                    if (auto path = reserveUniqueDownloadPath(folder(), "same.bin")) mine.push_back(*path);
            });
        }
    }
    std::set<fs::path> distinct;
    for (const auto& paths : reserved) distinct.insert(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
    // There are 200 files for 200 paths, so an attempt that lost a name to another thread left
    // nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), kThreads * kEach);
}

TEST_F(ReserveDownloadPath, AFolderThatIsNoFolderIsAnError) {
    EXPECT_EQ(reserveUniqueDownloadPath(folder() / "missing", "x.pdf").error(), DownloadPathError::folderUnavailable);
    writeFile(folder() / "plain-file", "");
    EXPECT_EQ(reserveUniqueDownloadPath(folder() / "plain-file", "x.pdf").error(),
              DownloadPathError::folderUnavailable);
}

TEST_F(ReserveDownloadPath, AFolderThatMayNotBeWrittenIsAnError) {
    const fs::path locked = folder() / "locked";
    fs::create_directory(locked);
    test::ReadOnlyFolder readOnly(locked);
    // If the folder could still be written, the reservation would succeed and there would be no
    // error to compare.
    ASSERT_TRUE(readOnly.active()) << readOnly.error();
    EXPECT_EQ(reserveUniqueDownloadPath(locked, "x.pdf").error(), DownloadPathError::notPermitted);
}

}  // namespace
}  // namespace qv
