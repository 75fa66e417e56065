// Starts the real program the way a person would on a fresh home folder.

#include "model/JsonCoding.hpp"
#include "model/PersistedAppState.hpp"
#include "platform/AtomicFile.hpp"
#include "support/ProgramLaunch.hpp"
#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Launched;
using test::launch;
using test::waitForExit;
using test::waitForFile;

class Launch : public testing::Test {
protected:
    void SetUp() override { QV_REQUIRE_PRIVATE_SESSION(); }
};

TEST_F(Launch, AFirstLaunchLeavesTheFirstRunStateAndEndsCleanlyOnSigterm) {
    QV_REQUIRE_DISPLAY();
    test::TempDir home;
    const fs::path stateFile = home.path() / "data" / "Quorvel" / "state.json";

    Launched app = launch(home);
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(waitForFile(stateFile, 30s)) << "no state file was written";
    // Let the window come up before it is asked to go.
    std::this_thread::sleep_for(500ms);
    kill(app.pid, SIGTERM);
    const int status = waitForExit(app.pid, 20s);
    if (status == -1) kill(app.pid, SIGKILL);
    EXPECT_EQ(status, 0);

    const auto text = readFile(stateFile);
    ASSERT_TRUE(text.has_value());
    auto state = decodeStateDocument(*text);
    ASSERT_TRUE(state.has_value());
    ASSERT_EQ(state->environments.size(), 1u);
    EXPECT_EQ(state->environments.front().name, "Personal Account");
    ASSERT_TRUE(state->workspaces.has_value());
    ASSERT_EQ(state->workspaces->size(), 1u);
    EXPECT_EQ(state->workspaces->front().name, "Personal");
    EXPECT_EQ(fs::status(stateFile.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    const auto defaults = readFile(home.path() / "config" / "Quorvel" / "defaults.json");
    ASSERT_TRUE(defaults.has_value());
    const auto json = nlohmann::json::parse(*defaults);
    EXPECT_TRUE(json.contains("sync.seedFingerprint"));
    EXPECT_EQ(json.value("onboarding.welcomePending", false), true);
}

// The web content processes started for the program on `home` (they carry its environment),
// whoever their parent is now.
int webProcessesFor(const test::TempDir& home) {
    const std::string marker = "XDG_DATA_HOME=" + (home.path() / "data").string();
    int count = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    while (dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string base = "/proc/" + std::to_string(pid);
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (!name.starts_with("WebKitWebProces")) continue;
        std::ifstream environment(base + "/environ", std::ios::binary);
        const std::string variables((std::istreambuf_iterator<char>(environment)), std::istreambuf_iterator<char>());
        // Each variable ends with a NUL; match a whole one.
        if (variables.find(marker + '\0') != std::string::npos) ++count;
    }
    closedir(proc);
    return count;
}

// Waits with the main loop turning, so the test's own web server can answer meanwhile.
bool waitTurning(const std::function<bool()>& done, std::chrono::seconds timeout) {
    return test::runMainLoopUntil(done, std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
}

// Waits with the main loop turning for the child to end; its exit status, or -1 when it did
// not end in time (it is then killed).
int waitTurningForExit(pid_t pid, std::chrono::seconds timeout) {
    int status = -1;
    waitTurning([&] {
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) != pid) return false;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
        return true;
    }, timeout);
    if (status == -1) kill(pid, SIGKILL);
    return status;
}

// Ends the program as the session would, the main loop turning meanwhile.
int stopTurning(pid_t pid) {
    kill(pid, SIGTERM);
    return waitTurningForExit(pid, 20s);
}

// A fresh home folder for the program and a loopback server for its pages.
class LaunchOnHome : public Launch {
protected:
    test::TempDir home;
    const fs::path stateFile = home.path() / "data" / "Quorvel" / "state.json";
    test::HttpTestServer server;
};

TEST_F(LaunchOnHome, ShowsTheSavedPageAndLeavesNoWebProcessBehindOnSigterm) {
    QV_REQUIRE_DISPLAY();
    server.route("/page", test::HttpTestServer::Response{.body = "<!doctype html><title>Saved page</title>Saved"});

    // A first run makes the state; its one tab is then pointed at the test server.
    Launched first = launch(home);
    ASSERT_TRUE(waitForFile(stateFile, 30s));
    std::this_thread::sleep_for(500ms);
    kill(first.pid, SIGTERM);
    ASSERT_EQ(waitForExit(first.pid, 20s), 0);
    auto json = nlohmann::json::parse(*readFile(stateFile));
    json["environments"][0]["tabs"][0]["urlString"] = server.url("/page");
    std::ofstream(stateFile, std::ios::trunc) << json.dump();

    Launched app = launch(home);
    ASSERT_GT(app.pid, 0);
    EXPECT_TRUE(waitTurning([&] { return server.countRequestsTo("/page") > 0; }, 30s)) << "the page was never asked for";
    EXPECT_GT(webProcessesFor(home), 0);
    EXPECT_EQ(stopTurning(app.pid), 0);
    EXPECT_TRUE(waitTurning([&] { return webProcessesFor(home) == 0; }, 10s))
        << webProcessesFor(home) << " web processes outlived the browser";
    EXPECT_EQ(server.countRequestsTo("/page"), 1u);
}

// What a click on a link in another program does when this is the default browser.
TEST_F(LaunchOnHome, AnAddressGivenToASecondLaunchOpensInANewTabOfTheRunningBrowser) {
    QV_REQUIRE_DISPLAY();
    server.route("/linked", test::HttpTestServer::Response{.body = "<!doctype html><title>Linked</title>Linked"});
    const std::string address = server.url("/linked");

    Launched running = launch(home);
    ASSERT_TRUE(waitForFile(stateFile, 30s));
    std::this_thread::sleep_for(500ms);
    Launched second = launch(home, {address});
    EXPECT_EQ(waitTurningForExit(second.pid, 20s), 0) << "the second launch did not hand over and end";
    EXPECT_TRUE(waitTurning([&] { return server.countRequestsTo("/linked") > 0; }, 30s))
        << "the running browser never asked for the page";
    EXPECT_EQ(stopTurning(running.pid), 0);

    const auto text = readFile(stateFile);
    ASSERT_TRUE(text.has_value());
    const auto state = decodeStateDocument(*text);
    ASSERT_TRUE(state.has_value());
    ASSERT_EQ(state->environments.size(), 1u);
    const BrowserEnvironment& environment = state->environments.front();
    ASSERT_EQ(environment.tabs.size(), 2u) << "a new tab beside the one there was";
    EXPECT_EQ(environment.tabs.back().urlString, address);
    EXPECT_EQ(environment.activeTabId, environment.tabs.back().id);
}

}  // namespace
}  // namespace qv
