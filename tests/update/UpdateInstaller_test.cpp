// Putting a release in the program's place, and telling who owns the program's file.

#include "update/UpdateTestSupport.hpp"

#include "support/ReadOnlyFolder.hpp"
#include "support/TempHome.hpp"
#include "update/InstallLocation.hpp"
#include "update/UpdateInstaller.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& text, fs::perms perms = fs::perms::owner_all) {
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, perms);
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const std::string kOldProgram = "#!/bin/sh\necho old\n";
const std::string kNewProgram = "#!/bin/sh\necho new\n";

class UpdateInstaller : public ::testing::Test {
protected:
    test::TempDir folder;
    fs::path program = folder.path() / "bin" / "quorvel";
    fs::path download = folder.path() / "download";

    void SetUp() override {
        fs::create_directories(program.parent_path());
        writeFile(program, kOldProgram);
        writeFile(download, kNewProgram, fs::perms::owner_read | fs::perms::owner_write);
    }
};

TEST_F(UpdateInstaller, ReplacesTheProgramWithAStartableCopy) {
    ASSERT_EQ(installBeside(download, test::sha256Of(kNewProgram), program), InstallError::none);
    EXPECT_EQ(test::runProgram(program), "new\n");
    EXPECT_EQ(entriesOf(program.parent_path()), std::vector<std::string>{"quorvel"});
}

TEST_F(UpdateInstaller, AFailedInstallLeavesTheOldProgram) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        Sha256Digest hash;
        InstallError error;
    };
    const Case cases[] = {
        {"wrong hash", [] {}, test::sha256Of("something else"), InstallError::hashMismatch},
        {"download changed after it was checked", [this] { writeFile(download, kNewProgram + "rm -rf ~\n"); },
         test::sha256Of(kNewProgram), InstallError::hashMismatch},
        {"download gone", [this] { fs::remove(download); }, test::sha256Of(kNewProgram), InstallError::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setUp();
        EXPECT_EQ(installBeside(download, c.hash, program), c.error);
        EXPECT_EQ(test::runProgram(program), "old\n");
        EXPECT_EQ(entriesOf(program.parent_path()), std::vector<std::string>{"quorvel"});
    }
}

TEST_F(UpdateInstaller, AnInstallCutShortLeavesTheOldProgramAbleToStart) {
    // The process dies with the new file complete beside the program, just before the rename.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstallHooks hooks;
        hooks.beforeRename = [](const fs::path&) { ::_exit(0); };
        installBeside(download, test::sha256Of(kNewProgram), program, hooks);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the install did not stop before the rename";
    EXPECT_EQ(test::runProgram(program), "old\n");
    EXPECT_EQ(entriesOf(program.parent_path()).size(), 2u);

    // The next start clears what was left, and a later install still works.
    removeLeftoverInstallFiles(program);
    EXPECT_EQ(entriesOf(program.parent_path()), std::vector<std::string>{"quorvel"});
    ASSERT_EQ(installBeside(download, test::sha256Of(kNewProgram), program), InstallError::none);
    EXPECT_EQ(test::runProgram(program), "new\n");
}

TEST(InstallLocation, TellsWhoMayReplaceTheProgram) {
    test::TempDir folder;
    const fs::path dpkg = folder.path() / "dpkg-info";
    fs::create_directories(dpkg);
    std::ofstream(dpkg / "quorvel.list") << "/.\n/usr\n/usr/bin\n/usr/bin/quorvel\n";
    std::ofstream(dpkg / "other.md5sums") << "/opt/elsewhere/quorvel\n";

    const fs::path own = folder.path() / "quorvel";
    writeFile(own, kOldProgram);
    EXPECT_EQ(classifyInstallLocation(own, dpkg), InstallLocation::userWritable);

    EXPECT_TRUE(isOwnedByPackageManager("/usr/bin/quorvel", dpkg));
    // Merged /usr: the package lists one form, the program runs from the other.
    EXPECT_TRUE(isOwnedByPackageManager("/bin/quorvel", dpkg));
    // Only the file lists count.
    EXPECT_FALSE(isOwnedByPackageManager("/opt/elsewhere/quorvel", dpkg));
    EXPECT_FALSE(isOwnedByPackageManager("/usr/bin/quorvel-other", dpkg));
    EXPECT_FALSE(isOwnedByPackageManager("/usr/bin/quorvel", folder.path() / "missing"));
    EXPECT_EQ(classifyInstallLocation("/usr/bin/quorvel", dpkg), InstallLocation::packageManaged);

    // A system folder no package owns, which this user cannot write.
    if (::geteuid() != 0) {
        EXPECT_EQ(classifyInstallLocation("/usr/bin/env", dpkg), InstallLocation::notWritable);
    }
}

TEST(InstallLocation, AReadOnlyFolderIsNotTheUpdatersToWrite) {
    test::TempDir folder;
    const fs::path program = folder.path() / "image" / "quorvel";
    fs::create_directories(program.parent_path());
    writeFile(program, kOldProgram);
    test::ReadOnlyFolder readOnly(program.parent_path());
    ASSERT_TRUE(readOnly.active()) << readOnly.error();
    // Root gets a read-only mount, which stands in for a mounted image; anyone else a folder
    // without write permission.
    EXPECT_EQ(classifyInstallLocation(program, folder.path() / "no-dpkg"),
              ::geteuid() == 0 ? InstallLocation::readOnly : InstallLocation::notWritable);
}

}  // namespace
}  // namespace qv
