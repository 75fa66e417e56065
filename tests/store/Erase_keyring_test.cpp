// Erasing all data on a real store whose passwords are in the test session's GNOME Keyring: the
// steps in their order, nothing of ours left behind, nothing outside the data folder touched.

#include "store/EnvironmentPasswordVault.hpp"
#include "platform/LibsecretStore.hpp"
#include "store/support/StoreHarness.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace qv {
namespace {

using test::StoreHarness;

Task<void> finished() { co_return; }

class EraseKeyring : public testing::Test {
protected:
    void SetUp() override {
        const char* password = g_getenv("QV_TEST_KEYRING_PASSWORD");
        if (!password || !*password) GTEST_SKIP() << "needs the test session's keyring (scripts/lib/test-session)";
        harness.keyring = std::make_shared<LibsecretStore>(LibsecretStoreOptions{.unlock = UnlockPolicy::never});
    }
    void TearDown() override {
        if (harness.keyring) EnvironmentPasswordVault(harness.keyring, harness.profile()).pruneSecrets({}, {});
    }
    // Runs the erase to its end, letting the scheduled pauses pass.
    void erase(AppStore& store, AppStore::EraseSteps steps) {
        auto task = store.eraseAllDataAndRelaunch(std::move(steps));
        for (int i = 0; i < 50 && !task.done(); ++i) harness.scheduler.advance(0.5);
        ASSERT_TRUE(task.done());
    }
    std::size_t position(const std::string& call) {
        const auto& calls = harness.log->calls;
        return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
    }

    StoreHarness harness;
};

TEST_F(EraseKeyring, EverythingOfOursGoesInOrderAndTheProgramStartsAgain) {
    auto store = harness.makeStore();
    const Uuid first = store->environments.get().front().id;
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) {
        list.front().proxyConfig = EnvProxyConfig{.type = ProxyType::http, .host = "10.0.0.2", .port = 8080,
                                                  .username = "me", .password = "proxy-secret"};
        list.front().credential = EnvCredential{.username = "me", .password = "login-secret"};
    });
    store->save();
    ASSERT_EQ(harness.keyringPassword(first, "proxy"), "proxy-secret");
    ASSERT_EQ(harness.keyringPassword(first, "login"), "login-secret");
    const std::string profile = harness.profile();
    // A website data store left by an environment no longer listed, files of every kind in the
    // data folder, and a file outside it that a link in the folder points to.
    const Uuid orphan = Uuid::random();
    harness.pool->storedDataStores = {first, orphan};
    harness.pool->failRemoveDataStore = true;
    std::filesystem::create_directories(harness.dataFolder / "Extensions" / "abc");
    std::ofstream(harness.dataFolder / "Extensions" / "abc" / "manifest.json") << "{}";
    std::ofstream(harness.dataFolder / ".hidden") << "x";
    const auto outside = harness.dir.path() / "outside.txt";
    std::ofstream(outside) << "keep me";
    std::filesystem::create_symlink(outside, harness.dataFolder / "link");
    harness.defaults.setString("settings.selectedPane", "data");
    harness.defaults.setBool("account.remember", true);

    std::vector<std::string> hooks;
    AppStore::EraseSteps steps;
    steps.stopSync = [&] { hooks.push_back("sync"); };
    steps.endAccountSession = [&] {
        hooks.push_back(store->isErasing.get() ? "account after" : "account");
        return finished();
    };
    steps.clearFaviconCache = [&] { hooks.push_back("favicons"); };
    steps.relaunch = [&] {
        hooks.push_back(std::filesystem::exists(harness.stateFile()) ? "relaunch too early" : "relaunch");
    };
    erase(*store, std::move(steps));

    EXPECT_EQ(hooks, (std::vector<std::string>{"sync", "account", "favicons", "relaunch"}));
    // Extension data before the web views go, the stores after; each failing store is tried
    // twice, then emptied.
    EXPECT_LT(position("extensions.removeExtensionData"), position("pool.unloadWebViewsExcept"));
    for (const Uuid& id : {first, orphan}) {
        const auto& calls = harness.log->calls;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "pool.removeDataStore " + id.toString()), 2) << id.toString();
        EXPECT_LT(position("pool.unloadWebViewsExcept"), position("pool.removeDataStore " + id.toString()));
        EXPECT_NE(position("pool.clearWebsiteData " + id.toString()), calls.size());
    }
    ASSERT_TRUE(std::filesystem::is_directory(harness.dataFolder)) << "the folder itself stays";
    EXPECT_TRUE(std::filesystem::is_empty(harness.dataFolder));
    const auto left = harness.keyring->accounts(EnvironmentPasswordVault::service(), ProfileMatch::of(profile));
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(left->empty()) << "keyring items of the environments are left";
    EXPECT_EQ(StoreHarness::readText(outside), "keep me") << "a link is removed, not followed";
    EXPECT_TRUE(harness.defaults.keys().empty());
    EXPECT_FALSE(std::filesystem::exists(harness.defaults.filePath()));

    // What would save now (a change, the quit-time save) writes nothing.
    store->createWorkspace("Late", WorkspaceIcon::work, EnvColor::blue);
    store->save();
    harness.scheduler.advance(5);
    EXPECT_FALSE(std::filesystem::exists(harness.stateFile()));
}

}  // namespace
}  // namespace qv
