/*
 * Exercises atomic file writing, file reading, the removal of leftover temporary files and the
 * setting aside of unreadable ones, against a real folder. Each test works under the fixture's own
 * temporary folder and compares that folder's full listing as well as file contents, so a stray
 * temporary file counts as a failure. Failures are provoked through the system itself: a file-size
 * limit, a folder as rename target, a read-only folder, a pipe. The size limit and signal handling
 * belong to the whole process, so the code puts them back before it checks results, or changes
 * them in a forked child.
 */
#include "platform/AtomicFile.hpp"

#include "support/ReadOnlyFolder.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    // The iterator also reports dot files, which is what makes a forgotten `.state.json.tmp-…`
    // show up in the comparisons.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare equal to a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string slurp(const fs::path& p) {
    auto r = readFile(p);
    // A failed read is recorded here and the test goes on with an empty string, since
    // dereferencing an `expected` that holds an error is undefined.
    EXPECT_TRUE(r) << p;
    return r ? *r : std::string();
}

unsigned modeOf(const fs::path& p) {
    // The `struct` keyword is needed because a function of the same name hides the type. Zeroing
    // it makes a failed call yield mode 0 rather than garbage.
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions plus set-user, set-group and
    // sticky bits, so a stray special bit would also break the comparison with 0600.
    return st.st_mode & 07777;
}

class AtomicFileTest : public testing::Test {
protected:
    test::TempDir tmp;
    fs::path file() const { return tmp.path() / "state.json"; }
};

TEST_F(AtomicFileTest, WritesNewAndReplacesOldWithPrivateMode) {
    ASSERT_TRUE(writeFileAtomically(file(), "first"));
    EXPECT_EQ(slurp(file()), "first");
    EXPECT_EQ(modeOf(file()), 0600u);

    // This makes the old file 0604, so that a mode copied from it would differ from the expected
    // 0600.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    std::string big(300000, '\0');
    // Since 7 shares no factor with 256, the pattern runs through all 256 byte values before
    // repeating, NUL and newline included: indexes 0, 1 and 37 give bytes 0, 7 and 3.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(writeFileAtomically(file(), big));
    EXPECT_EQ(slurp(file()), big);
    EXPECT_EQ(modeOf(file()), 0600u);  // the replacement carries the requested mode, not the old one

    ASSERT_TRUE(writeFileAtomically(file(), ""));
    EXPECT_EQ(slurp(file()), "");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicFileTest, FailedWriteKeepsOldFileAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(writeFileAtomically(file(), "old"));

    // A file-size limit makes the write itself fail halfway (works as root too).
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The copy keeps the hard limit and lowers just the soft one, which an unprivileged process
    // may raise again afterwards.
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // With SIGXFSZ ignored, a write beyond the limit returns an error instead of ending the
    // process: 1024 of the 8192 bytes fit, then the next write fails.
    auto result = writeFileAtomically(file(), std::string(8192, 'n'));
    // Both settings are restored before the assertions, because a failing ASSERT leaves the
    // function at once and the limit would then apply to later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("state.json"), std::string::npos);
    EXPECT_EQ(slurp(file()), "old");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicFileTest, RenameOntoFolderFailsAndCleansUp) {
    fs::path target = tmp.path() / "target";
    // A regular file cannot be renamed over a folder, so the failure comes at the last step, when
    // the new content has already been written elsewhere.
    fs::create_directories(target / "inside");
    auto result = writeFileAtomically(target, "x");
    ASSERT_FALSE(result);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"target"});
}

TEST_F(AtomicFileTest, MissingOrUnwritableFolderFails) {
    EXPECT_FALSE(writeFileAtomically(tmp.path() / "missing" / "file", "x"));
    EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
    // Appending an empty name gives a path that ends in a separator and has no file name to write
    // to.
    EXPECT_FALSE(writeFileAtomically(tmp.path() / "", "x"));

    ASSERT_TRUE(writeFileAtomically(file(), "old"));
    // Declared outside the block so that the result outlives `locked`, and the checks below run
    // after that guard has gone.
    std::expected<void, std::string> result;
    {
        test::ReadOnlyFolder locked(tmp.path());
        ASSERT_TRUE(locked.active()) << locked.error();
        result = writeFileAtomically(file(), "new");
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(slurp(file()), "old");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicFileTest, ReadDistinguishesMissingFromUnreadable) {
    auto missing = readFile(tmp.path() / "nothing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().failure, ReadFailure::notFound);

    auto folder = readFile(tmp.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().failure, ReadFailure::unreadable);

    fs::path fifo = tmp.path() / "pipe";
    // Opening a pipe for reading normally waits until a writer appears, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto pipe = readFile(fifo);  // must neither block nor succeed
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().failure, ReadFailure::unreadable);

    // The unnamed stream is closed at the end of this statement, so the file exists when the next
    // line uses it as if it were a folder.
    std::ofstream(tmp.path() / "file") << "x";
    auto underFile = readFile(tmp.path() / "file" / "child");
    ASSERT_FALSE(underFile);
    EXPECT_EQ(underFile.error().failure, ReadFailure::unreadable);
}

TEST_F(AtomicFileTest, LeftoversOfInterruptedWritesAreRemovedAndNothingElse) {
    ASSERT_TRUE(writeFileAtomically(file(), "old"));
    // A writer killed halfway (here by the file-size limit's own signal) leaves its temporary file.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of this signal ends the process in the middle of the write, which
        // gives the writer no chance to clean up.
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit small{.rlim_cur = 1024, .rlim_max = RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &small);
        (void)writeFileAtomically(file(), std::string(8192, 'n'));
        // Reached only if the write returned. `_exit` skips the exit handlers and buffers
        // inherited from the parent, and the normal exit then fails the WIFSIGNALED check.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The two entries are the untouched `state.json` and the dead child's temporary file.
    ASSERT_EQ(entries(tmp.path()).size(), 2u);

    // Names that only look alike, and anything that is not a plain file, stay.
    const std::vector<std::string> kept = {".state.json.tmp-0123456789ABCDEF", ".state.json.tmp-0123",
                                           "state.json.tmp-0123456789abcdef", ".tmp-0123456789abcdef",
                                           ".notes.txt.tmp-0123456789abcdeg"};
    // In order, these names have upper-case digits, too few digits, no leading dot, nothing before
    // `.tmp-`, and a last character `g` that is not a hexadecimal digit.
    for (const auto& name : kept) std::ofstream(tmp.path() / name) << "mine";
    fs::create_directory(tmp.path() / ".folder.tmp-0123456789abcdef");
    std::ofstream(tmp.path() / "outside") << "not ours";
    // The link's name fits the pattern and its target is a plain file, so a type check that
    // followed links would wrongly take it for a leftover.
    fs::create_symlink(tmp.path() / "outside", tmp.path() / ".link.tmp-fedcba9876543210");
    fs::create_directory(tmp.path() / "below");
    // This name matches in full; it stays because the removal does not descend into subfolders.
    std::ofstream(tmp.path() / "below" / ".state.json.tmp-0123456789abcdef") << "deeper";

    EXPECT_EQ(removeLeftoverTemporaryFiles(tmp.path()), 1);
    std::vector<std::string> expected = kept;
    for (const char* name : {".folder.tmp-0123456789abcdef", ".link.tmp-fedcba9876543210", "below", "outside",
                             "state.json"})
        expected.emplace_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(tmp.path()), expected);
    EXPECT_EQ(slurp(file()), "old");
    EXPECT_EQ(slurp(tmp.path() / "outside"), "not ours");
    EXPECT_EQ(removeLeftoverTemporaryFiles(tmp.path() / "missing"), 0);
}

TEST_F(AtomicFileTest, SetAsideNeverReplacesAnEarlierCopy) {
    for (const char* content : {"one", "two", "three"}) {
        // The previous round moved the file away, so this creates it afresh under the same name
        // with new content.
        std::ofstream(file()) << content;
        ASSERT_TRUE(setAsideUnreadableFile(file(), "20250301-081500"));
    }
    // Identical stamps are told apart by a suffix that starts at `-2`. The listing also shows that
    // `state.json` itself is gone.
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"state.json.unreadable-20250301-081500",
                                                              "state.json.unreadable-20250301-081500-2",
                                                              "state.json.unreadable-20250301-081500-3"}));
    EXPECT_EQ(slurp(tmp.path() / "state.json.unreadable-20250301-081500"), "one");
    EXPECT_EQ(slurp(tmp.path() / "state.json.unreadable-20250301-081500-3"), "three");
    EXPECT_FALSE(setAsideUnreadableFile(file(), "20250301-081500"));  // nothing there any more
}

}  // namespace
}  // namespace qv
