#include "store/KeyringProfile.hpp"

#include "platform/Uuid.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(KeyringProfile, IsMadeOnFirstUseAndKeptInItsOwnFile) {
    test::TempDir dir;
    const std::string made = keyringProfile(dir.path());
    ASSERT_TRUE(Uuid::parse(made));
    EXPECT_EQ(readText(dir.path() / "keyring-profile"), made + "\n");
    EXPECT_EQ(keyringProfile(dir.path()), made);

    // Another data folder is another profile.
    test::TempDir other;
    EXPECT_NE(keyringProfile(other.path()), made);
}

TEST(KeyringProfile, AFileWithoutAnIdentifierIsReplacedAndOneThatCannotBeReadIsLeftAlone) {
    test::TempDir dir;
    std::ofstream(dir.path() / "keyring-profile") << "  " << "0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0" << "\n\n";
    EXPECT_EQ(keyringProfile(dir.path()), "0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0") << "read as its canonical text";

    std::ofstream(dir.path() / "keyring-profile") << "not an identifier";
    const std::string fresh = keyringProfile(dir.path());
    ASSERT_TRUE(Uuid::parse(fresh));
    EXPECT_EQ(keyringProfile(dir.path()), fresh);

    // Something that cannot be read as the file (here a folder) may still be the real file once
    // fixed: it is neither replaced nor used, and each run gets an identifier of its own.
    test::TempDir blocked;
    fs::create_directories(blocked.path() / "keyring-profile" / "inside");
    const std::string runOnly = keyringProfile(blocked.path());
    EXPECT_TRUE(Uuid::parse(runOnly));
    EXPECT_NE(keyringProfile(blocked.path()), runOnly);
    EXPECT_TRUE(fs::is_directory(blocked.path() / "keyring-profile" / "inside"));

    // Without a data folder, too.
    EXPECT_NE(keyringProfile(std::nullopt), keyringProfile(std::nullopt));
}

}  // namespace
}  // namespace qv
