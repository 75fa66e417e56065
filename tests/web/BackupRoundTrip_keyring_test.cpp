// A backup exported from a real store (real web engine, passwords in the test session's GNOME
// Keyring) and restored over a different state: the environments come back, passwords only
// where the rules keep them, and each environment's cookies reach its own pages only.

#include "backup/BackupCrypto.hpp"
#include "backup/BackupFile.hpp"
#include "platform/LibsecretStore.hpp"
#include "platform/Scheduler.hpp"
#include "platform/UserDefaults.hpp"
#include "store/AppStore.hpp"
#include "store/EnvironmentPasswordVault.hpp"
#include "store/NullExtensionManager.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "web/WebViewPool.hpp"
#include "web/WebsiteDataStores.hpp"

#include <glib.h>
#include <algorithm>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::awaitTask;
using test::HttpTestServer;
using test::runMainLoopUntil;

// A real AppStore runs here over a temporary data directory, a local server and the session
// keyring. The store is declared last so that it is destroyed first, while the settings it was
// given by raw pointer, the server and the temporary folder still exist.
class BackupRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        const char* password = g_getenv("QV_TEST_KEYRING_PASSWORD");
        // An unset or empty variable skips the test and leaves keyring null; TearDown still runs
        // after a skip, so it has to check for that.
        if (!password || !*password) GTEST_SKIP() << "needs the test session's keyring (scripts/lib/test-session)";
        keyring = std::make_shared<LibsecretStore>(LibsecretStoreOptions{.unlock = UnlockPolicy::never});
        // Max-Age makes this a persistent cookie; one without an expiry would last only for the
        // browser session.
        server.route("/set", HttpTestServer::Response{200, "text/html", "<title>Set</title>",
                                                      {{"Set-Cookie", "session=signed-in; Max-Age=86400; Path=/"}}});
        server.route("/page", HttpTestServer::Response{200, "text/html", "<title>Page</title>"});
        AppStoreDependencies deps;
        deps.makePool = [](std::shared_ptr<PopupTabOpener> popups) { return std::make_shared<WebViewPool>(std::move(popups)); };
        deps.makeExtensionManager = [](const std::filesystem::path&, std::shared_ptr<ExtensionStoreAccess>) {
            return std::make_shared<NullExtensionManager>();
        };
        // The profile is noted when the store asks for its vault, so that TearDown can open a
        // vault over the same one.
        deps.makePasswordVault = [this](const std::string& profile) {
            vaultProfile = profile;
            return std::make_unique<EnvironmentPasswordVault>(keyring, profile);
        };
        deps.userDefaults = &defaults;
        deps.scheduler = &GLibScheduler::shared();
        deps.clock = &SystemClock::shared();
        deps.dataDirectory = home.path() / "data";
        store = AppStore::create(std::move(deps));
    }
    void TearDown() override {
        // The secrets are in the keyring and not below home, so removing the temporary folder
        // would leave them behind. An empty profile means that the store asked for no vault.
        if (keyring && !vaultProfile.empty()) EnvironmentPasswordVault(keyring, vaultProfile).pruneSecrets({}, {});
    }

    // Loads `address` in a new tab of the environment and waits for the load to end.
    void load(Uuid environmentId, const std::string& address) {
        const auto tabId = store->newTab(environmentId, address, true);
        ASSERT_TRUE(tabId);
        // This copy is taken after newTab, so it already holds the new tab; tab refers into it and
        // is valid only as long as the copy.
        const auto environment = *store->environmentById(environmentId);
        const TabItem& tab = *std::find_if(environment.tabs.begin(), environment.tabs.end(),
                                           [&](const TabItem& t) { return t.id == *tabId; });
        WebKitWebView* view = WebViewPool::widget(store->pool().webView(tab, environment));
        ASSERT_NE(view, nullptr);
        test::LoadCounter loads(view);
        ASSERT_TRUE(loads.waitFor(1)) << address;
    }
    std::string cookieSentBy(Uuid environmentId) {
        // The count from before tells a new request from an older one to the same page. A load
        // that didn't reach the server thus gives "<no request>", which can't be mistaken for the
        // empty text of a request without a cookie.
        const std::size_t before = server.requestsTo("/page").size();
        load(environmentId, server.url("/page"));
        const auto requests = server.requestsTo("/page");
        return requests.size() > before ? requests.back().header("Cookie") : "<no request>";
    }

    test::TempDir home;
    UserDefaults defaults{home.path() / "defaults.json"};
    std::shared_ptr<LibsecretStore> keyring;
    std::string vaultProfile;
    HttpTestServer server;
    std::shared_ptr<AppStore> store;
};

TEST_F(BackupRoundTrip, EnvironmentsPasswordsAndCookiesComeBackWhereTheyBelong) {
    const Uuid first = store->environments.get().front().id;
    store->createEnvironment("Second", EnvColor::green, "", DeviceMode::desktop, MobilePreset::iphone15, std::nullopt,
                             std::nullopt);
    const Uuid second = store->environments.get().back().id;
    // Both passwords are set in one edit: first gets ada's, and second, the only other
    // environment, gets bob's.
    editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
        for (auto& environment : list)
            environment.credential = EnvCredential{.username = environment.id == first ? "ada" : "bob",
                                                   .password = environment.id == first ? "ada-secret" : "bob-secret"};
    });
    store->save();
    // Only first visits /set, so a cookie sent by second later on would have leaked from it.
    load(first, server.url("/set"));

    auto bytes = awaitTask(store->exportBackup(std::string("correct horse")), std::chrono::seconds(60));
    // There are two layers to check: whether the task gave a result at all, and whether that
    // result holds the exported bytes.
    ASSERT_TRUE(bytes && bytes->has_value());
    ASSERT_TRUE(BackupCrypto::isEncrypted(**bytes));

    // Another state: the first environment is gone (with its cookies and password), a third
    // one came.
    store->deleteEnvironment(first);
    store->createEnvironment("Third", EnvColor::red, "", DeviceMode::desktop, MobilePreset::iphone15, std::nullopt,
                             std::nullopt);
    const Uuid third = store->environments.get().back().id;
    load(third, server.url("/page"));
    // The folder must be seen to exist first, or its absence after the restore would prove
    // nothing.
    ASSERT_TRUE(runMainLoopUntil([&] { return std::filesystem::exists(WebsiteDataStores::dataFolder(third)); }));

    auto plain = BackupCrypto::decrypt(**bytes, "correct horse");
    ASSERT_TRUE(plain);
    auto backup = BackupFile::decode(*plain);
    ASSERT_TRUE(backup);
    auto counts = awaitTask(store->restoreBackup(std::move(*backup)), std::chrono::seconds(30));
    ASSERT_TRUE(counts);
    // Both environments of the backup are counted. One of them keeps its password and one loses
    // it, so a bare 1 doesn't show which is which; the credentials are therefore checked one by
    // one below.
    EXPECT_EQ(counts->first, 2);
    EXPECT_EQ(counts->second, 1);

    std::vector<Uuid> ids;
    for (const auto& environment : store->environments.get()) ids.push_back(environment.id);
    // The order counts too: first is back in front of second, and third, which the backup doesn't
    // hold, is gone.
    EXPECT_EQ(ids, (std::vector<Uuid>{first, second}));
    // A password comes back only to the environment that still had it for the same user; the
    // environment that had gone asks for it again.
    EXPECT_EQ(store->environmentById(second)->credential->password, "bob-secret");
    EXPECT_EQ(store->environmentById(first)->credential->username, "ada");
    EXPECT_EQ(store->environmentById(first)->credential->password, "");
    // The dropped environment's website data goes.
    EXPECT_TRUE(runMainLoopUntil([&] { return !std::filesystem::exists(WebsiteDataStores::dataFolder(third)); },
                                 std::chrono::seconds(20)));

    // First was deleted after it got this cookie, so the value sent now is the restored one.
    EXPECT_EQ(cookieSentBy(first), "session=signed-in");
    EXPECT_EQ(cookieSentBy(second), "");
}

}  // namespace
}  // namespace qv
