// Erasing all data in the real program, reached the way a person reaches it (the settings
// window's Data pane, "Erase All Data…", "Erase and Reopen"), pressed through the program's
// accessibility tree; the program must leave nothing of its own and come back on a first run.

#include "store/EnvironmentPasswordVault.hpp"
#include "model/JsonCoding.hpp"
#include "model/PersistedAppState.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/LibsecretStore.hpp"
#include "store/KeyringProfile.hpp"
#include "support/AccessibilityBus.hpp"
#include "support/ProgramLaunch.hpp"
#include "support/gui/GtkTest.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::press;
using test::waitFor;

std::optional<PersistedAppState> readState(const fs::path& file) {
    auto text = readFile(file);
    if (!text) return std::nullopt;
    auto state = decodeStateDocument(*text);
    if (!state) return std::nullopt;
    return std::move(*state);
}

class EraseAndRelaunch : public testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        QV_REQUIRE_PRIVATE_SESSION();
        const char* password = g_getenv("QV_TEST_KEYRING_PASSWORD");
        if (!password || !*password) GTEST_SKIP() << "needs the test session's keyring (scripts/lib/test-session)";
        atspi_init();
    }
    void TearDown() override { test::stopProgram(app); }

    test::TempDir home;
    const fs::path data = home.path() / "data" / "Quorvel";
    const fs::path cache = home.path() / "cache" / "Quorvel";
    const fs::path defaultsFile = home.path() / "config" / "Quorvel" / "defaults.json";
    test::Launched app;
};

TEST_F(EraseAndRelaunch, NothingOfOursIsLeftAndTheProgramComesBackOnAFirstRun) {
    fs::create_directories(defaultsFile.parent_path());
    std::ofstream(defaultsFile) << R"({"settings.selectedPane": "data", "test.leftOver": true})";
    app = test::launch(home);
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(test::waitForFile(data / "state.json", 30s)) << "no state file was written";
    const auto first = readState(data / "state.json");
    ASSERT_TRUE(first && !first->environments.empty());
    const Uuid environment = first->environments.front().id;

    // What the environment would have gathered: website data, a password in the keyring, a
    // site icon, a file of the extension list.
    for (const fs::path& folder : {data / "WebsiteData" / environment.toString(), cache / "WebsiteData" / environment.toString()}) {
        fs::create_directories(folder);
        std::ofstream(folder / "cookies.sqlite") << "x";
    }
    fs::create_directories(cache / "QuorvelFavicons");
    std::ofstream(cache / "QuorvelFavicons" / "http_127.0.0.1_9.png") << "x";
    fs::create_directories(data / "Extensions");
    std::ofstream(data / "Extensions" / "list.json") << "[]";
    auto keyring = std::make_shared<LibsecretStore>(LibsecretStoreOptions{.unlock = UnlockPolicy::never});
    const std::string profile = keyringProfile(data);
    const std::string account = environment.toString() + "/proxy";
    // The keyring daemon of a busy session may answer late; a store that gave up on it once
    // waits a while before asking again, so each attempt takes a new one.
    int lastError = -1;
    ASSERT_TRUE(waitFor([&] {
        keyring = std::make_shared<LibsecretStore>(LibsecretStoreOptions{.unlock = UnlockPolicy::never});
        auto written = keyring->write(EnvironmentPasswordVault::service(), account, "proxy-secret", "seeded", profile);
        if (!written) lastError = static_cast<int>(written.error());
        return written.has_value();
    }, 20s)) << "keyring error " << lastError;

    ASSERT_TRUE(test::activateAction("preferences"));
    ASSERT_TRUE(press(app.pid, ATSPI_ROLE_PUSH_BUTTON, "Erase All Data…")) << "no Erase All Data… button";
    ASSERT_TRUE(press(app.pid, ATSPI_ROLE_PUSH_BUTTON, "Erase and Reopen")) << "no confirmation";

    // The same process starts again (execv) and writes a first-run state of its own.
    std::optional<PersistedAppState> again;
    ASSERT_TRUE(waitFor([&] {
        again = readState(data / "state.json");
        return again && !again->environments.empty() && again->environments.front().id != environment;
    }, 60s)) << "the program did not come back with a new state";
    EXPECT_EQ(kill(app.pid, 0), 0) << "the relaunched program is the same process";
    ASSERT_EQ(again->environments.size(), 1u);
    EXPECT_EQ(again->environments.front().name, "Personal Account");

    EXPECT_FALSE(fs::exists(data / "WebsiteData" / environment.toString()));
    EXPECT_FALSE(fs::exists(cache / "WebsiteData" / environment.toString()));
    EXPECT_FALSE(fs::exists(cache / "QuorvelFavicons" / "http_127.0.0.1_9.png"));
    EXPECT_FALSE(fs::exists(data / "Extensions" / "list.json"));
    const auto left = keyring->accounts(EnvironmentPasswordVault::service(), ProfileMatch::of(profile));
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(std::find(left->begin(), left->end(), account) == left->end()) << "the keyring item is left";
    const auto defaults = readFile(defaultsFile);
    if (defaults) {
        EXPECT_FALSE(nlohmann::json::parse(*defaults).contains("test.leftOver")) << *defaults;
    }
}

}  // namespace
}  // namespace qv
