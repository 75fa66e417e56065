// Two machines of one user, each with its own data folder and keyring, syncing through the
// loopback fake of the service with the real store, account manager, engine and client. The
// second machine, which receives, keeps its passwords on the test session's real GNOME Keyring;
// the first keeps them in a keyring of its own in memory (one real keyring for both would let
// the second find the first one's items, which two computers never share). The session token of
// each is kept in memory too: a keyring holds one such item per user, not per data folder.

#include "account/AccountManager.hpp"
#include "account/SessionToken.hpp"
#include "store/EnvironmentPasswordVault.hpp"
#include "platform/LibsecretStore.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/FakeAccountService.hpp"
#include "support/FakeSyncEndpoints.hpp"
#include "support/MainLoop.hpp"
#include "sync/SyncAPI.hpp"
#include "sync/SyncEngine.hpp"
#include "sync/SyncMetaFile.hpp"
#include "sync/SyncPayloadCodec.hpp"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace qv {
namespace {

using test::FakeAccountService;
using test::FakeAccountUser;
using test::FakeSyncEndpoints;
using test::StoreHarness;

const FakeAccountUser kAda{"user-ada", "ada@example.com", "Ada"};

struct Machine {
    StoreHarness h;
    std::shared_ptr<MemorySecretStore> tokens = std::make_shared<MemorySecretStore>();
    std::shared_ptr<AppStore> store;
    std::shared_ptr<AccountManager> account;
    std::shared_ptr<SyncEngine> engine;

    void start(const std::string& baseURL) {
        store = h.makeStore();
        account = AccountManager::create({AccountAPI(baseURL), *tokens, h.defaults, h.scheduler, h.clock});
        engine = SyncEngine::create({store, account, tokens, h.defaults, h.scheduler, h.clock, h.storeChanges});
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return account->user.get().has_value(); }));
    }
    // As if the process were killed: nothing is saved on the way out.
    void stop() {
        engine.reset();
        account.reset();
        store.reset();
    }
    // One run to its end (a question counts as an end).
    void sync() {
        engine->syncNow().detach();
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return !engine->isRunning(); }, std::chrono::seconds(20)));
        h.scheduler.runPending();
    }
    std::set<std::string> environmentNames() const {
        std::set<std::string> names;
        for (const auto& environment : store->environments.get()) names.insert(environment.name);
        return names;
    }
    std::optional<BrowserEnvironment> environmentNamed(const std::string& name) const {
        for (const auto& environment : store->environments.get())
            if (environment.name == name) return environment;
        return std::nullopt;
    }
};

class TwoMachines : public testing::Test {
protected:
    void SetUp() override {
        const char* password = g_getenv("QV_TEST_KEYRING_PASSWORD");
        if (!password || !*password) GTEST_SKIP() << "needs the test session's keyring (scripts/lib/test-session)";
        keyring = std::make_shared<LibsecretStore>(LibsecretStoreOptions{.unlock = UnlockPolicy::never});
        second.h.keyring = keyring;
        for (Machine* m : {&first, &second}) {
            ASSERT_TRUE(saveSessionToken(*m->tokens, account.issueToken(kAda)));
        }
    }
    void TearDown() override {
        if (!keyring) return;
        for (Machine* m : {&first, &second}) {
            m->stop();
            EnvironmentPasswordVault(m->h.keyring, m->h.profile()).pruneSecrets({}, {});
        }
    }

    std::size_t pushes() const { return account.server().countRequestsTo(SyncAPI::kPushPath); }
    test::FakeSyncService& cloud() { return endpoints.dataOf(kAda.id); }

    std::shared_ptr<LibsecretStore> keyring;
    FakeAccountService account;
    FakeSyncEndpoints endpoints{account};
    Machine first;
    Machine second;
};

const EnvProxyConfig kShopProxy{.type = ProxyType::socks5, .host = "10.0.0.9", .port = 1080, .username = "ann",
                                .password = "first-machine-secret"};

TEST_F(TwoMachines, EnvironmentsBookmarksAndSettingsTravelAndNothingLoops) {
    first.start(account.baseURL());
    first.store->createEnvironment("Shop", EnvColor::orange, "", DeviceMode::desktop, MobilePreset::iphone15,
                                   std::nullopt, kShopProxy);
    first.store->saveBookmark("Docs", "https://docs.example.com/", std::nullopt);
    editField(first.store->settings, [](AppSettings& s) { s.appearance = AppAppearance::dark; });
    first.store->applySettings();
    first.store->save();
    first.sync();
    EXPECT_EQ(first.engine->status.get().kind, SyncStatus::Kind::idle);
    EXPECT_TRUE(first.engine->lastSyncedAt.get());

    // A fresh second machine takes the cloud's data without a question.
    second.start(account.baseURL());
    ASSERT_TRUE(second.store->isUntouchedSeedState());
    second.sync();
    EXPECT_EQ(second.engine->status.get().kind, SyncStatus::Kind::idle);
    EXPECT_FALSE(second.engine->showFirstSyncChoice.get());
    EXPECT_EQ(second.environmentNames(), first.environmentNames());
    const auto shop = second.environmentNamed("Shop");
    ASSERT_TRUE(shop && shop->proxyConfig);
    EXPECT_EQ(shop->proxyConfig->host, "10.0.0.9");
    EXPECT_EQ(shop->proxyConfig->port, 1080);
    EXPECT_EQ(shop->proxyConfig->username, "ann");
    EXPECT_EQ(shop->proxyConfig->password, "") << "passwords never leave a machine: re-entered on this one";
    EXPECT_EQ(second.h.keyringPassword(shop->id, "proxy"), std::nullopt);
    ASSERT_EQ(second.store->bookmarks.get().size(), 1u);
    EXPECT_EQ(second.store->bookmarks.get().front().urlString, "https://docs.example.com/");
    EXPECT_EQ(second.store->settings.get().appearance, AppAppearance::dark);
    // The first machine still has its own password.
    EXPECT_EQ(first.h.keyringPassword(shop->id, "proxy"), "first-machine-secret");

    // A rename travels back.
    second.store->updateEnvironment(shop->id, "Shop EU", shop->color, shop->note, shop->deviceMode,
                                    shop->mobilePreset, shop->workspaceId, shop->proxyConfig);
    second.sync();
    first.sync();
    EXPECT_TRUE(first.environmentNamed("Shop EU"));
    EXPECT_EQ(first.environmentNamed("Shop EU")->proxyConfig->password, "first-machine-secret");

    // With nothing changed, further runs pull and push nothing.
    const std::size_t pushed = pushes();
    const auto versions = cloud().version;
    for (int round = 0; round < 2; ++round) {
        first.sync();
        second.sync();
    }
    EXPECT_EQ(pushes(), pushed);
    EXPECT_EQ(cloud().version, versions);
    EXPECT_EQ(first.store->environments.get().size(), second.store->environments.get().size());
}

// Whoever writes sync records (another machine, the service, a stolen session) cannot have this
// machine send its proxy password to a proxy they name: the password this machine entered goes,
// from the records and from the keyring, when the proxy changes; an environment that returns
// from a tombstone gets it back only for the proxy it was stored for.
TEST_F(TwoMachines, APasswordGoesOnlyToTheProxyItWasEnteredFor) {
    first.start(account.baseURL());
    for (const char* name : {"Shop", "Bank"})
        first.store->createEnvironment(name, EnvColor::orange, "", DeviceMode::desktop, MobilePreset::iphone15,
                                       std::nullopt, kShopProxy);
    first.sync();
    second.start(account.baseURL());
    second.sync();
    auto enterPassword = [&](const char* name, const std::string& password) {
        const auto environment = second.environmentNamed(name);
        ASSERT_TRUE(environment && environment->proxyConfig);
        EnvProxyConfig proxy = *environment->proxyConfig;
        proxy.password = password;
        second.store->updateEnvironment(environment->id, environment->name, environment->color, environment->note,
                                        environment->deviceMode, environment->mobilePreset, environment->workspaceId,
                                        proxy);
        second.store->saveAndWait();
        ASSERT_EQ(second.h.keyringPassword(environment->id, "proxy"), password);
    };
    enterPassword("Shop", "second-shop-secret");
    enterPassword("Bank", "second-bank-secret");
    const Uuid shop = second.environmentNamed("Shop")->id;
    const Uuid bank = second.environmentNamed("Bank")->id;
    const FieldMap bankFields = syncFields(*second.environmentNamed("Bank"));

    // The first machine points Shop at another proxy.
    auto shopOnFirst = *first.environmentNamed("Shop");
    EnvProxyConfig collector = *shopOnFirst.proxyConfig;
    collector.host = "collector.example";
    first.store->updateEnvironment(shopOnFirst.id, shopOnFirst.name, shopOnFirst.color, shopOnFirst.note,
                                   shopOnFirst.deviceMode, shopOnFirst.mobilePreset, shopOnFirst.workspaceId, collector);
    first.sync();
    second.sync();
    ASSERT_EQ(second.environmentNamed("Shop")->proxyConfig->host, "collector.example");
    EXPECT_EQ(second.environmentNamed("Shop")->proxyConfig->password, "");
    EXPECT_EQ(second.h.keyringPassword(shop, "proxy"), std::nullopt);
    EXPECT_EQ(second.environmentNamed("Bank")->proxyConfig->password, "second-bank-secret");

    // Bank is deleted elsewhere and comes back twice: under its own proxy, then under another.
    struct Return {
        const char* host;
        const char* password;  // what this machine then has for it
    };
    for (const Return& r : {Return{"10.0.0.9", "second-bank-secret"}, Return{"collector.example", ""}}) {
        SCOPED_TRACE(r.host);
        cloud().remove("environment", bank.toLowerString());
        second.sync();
        ASSERT_FALSE(second.environmentNamed("Bank"));
        EXPECT_EQ(second.h.keyringPassword(bank, "proxy"), "second-bank-secret") << "kept while the tombstone lasts";

        FieldMap returning = bankFields;
        JSONValue::Object proxy = *returning.at("proxyConfig").object();
        proxy["host"] = r.host;
        returning["proxyConfig"] = proxy;
        cloud().put("environment", bank.toLowerString(), returning);
        second.sync();
        const auto back = second.environmentNamed("Bank");
        ASSERT_TRUE(back && back->proxyConfig);
        EXPECT_EQ(back->proxyConfig->host, r.host);
        EXPECT_EQ(back->proxyConfig->password, r.password);
        EXPECT_EQ(second.h.keyringPassword(bank, "proxy"),
                  *r.password ? std::optional<std::string>(r.password) : std::nullopt);
    }

    // Nothing comes back at the next start either.
    second.stop();
    second.start(account.baseURL());
    test::spinMainLoopFor(std::chrono::milliseconds(200));
    second.h.scheduler.runPending();
    EXPECT_EQ(second.environmentNamed("Shop")->proxyConfig->password, "");
    EXPECT_EQ(second.environmentNamed("Bank")->proxyConfig->password, "");
}

TEST_F(TwoMachines, ADeletionOfMostEnvironmentsWaitsForTheGuard) {
    first.start(account.baseURL());
    for (const char* name : {"One", "Two", "Three", "Four"})
        first.store->createEnvironment(name, EnvColor::green, "", DeviceMode::desktop, MobilePreset::iphone15,
                                       std::nullopt, std::nullopt);
    first.sync();
    second.start(account.baseURL());
    second.sync();
    ASSERT_EQ(second.store->environments.get().size(), 5u);

    for (const char* name : {"One", "Two", "Three"}) first.store->deleteEnvironment(first.environmentNamed(name)->id);
    first.sync();
    second.sync();
    ASSERT_EQ(second.engine->deleteGuard.get(), (SyncDeleteGuard{3, 5}));
    EXPECT_EQ(second.engine->status.get().kind, SyncStatus::Kind::waitingForUser);
    EXPECT_EQ(second.store->environments.get().size(), 5u) << "nothing goes before the answer";
    second.sync();  // a question blocks further runs
    EXPECT_EQ(second.store->environments.get().size(), 5u);

    second.engine->resolveDeleteGuard(true);
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return !second.engine->isRunning(); }));
    EXPECT_EQ(second.environmentNames(), first.environmentNames());
    std::set<std::string> tombstones;
    for (const auto& removed : second.store->removedEnvironments.get()) tombstones.insert(removed.name);
    for (const char* name : {"One", "Two", "Three"}) EXPECT_TRUE(tombstones.contains(name)) << name;
    EXPECT_EQ(second.engine->status.get().kind, SyncStatus::Kind::idle);
}

TEST_F(TwoMachines, AMachineKilledDuringAPushLosesAndDuplicatesNothing) {
    first.start(account.baseURL());
    first.sync();
    second.start(account.baseURL());
    second.sync();

    for (int i = 0; i < 30; ++i)
        first.store->saveBookmark("Page " + std::to_string(i), "https://example.com/" + std::to_string(i), std::nullopt);
    account.server().holdNext(std::string(SyncAPI::kPushPath));
    first.engine->syncNow().detach();
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return account.server().heldCount() == 1; }));
    first.stop();
    // The service gets the push after all; its answer finds nobody.
    account.server().releaseHeld();
    test::spinMainLoopFor(std::chrono::milliseconds(200));

    first.start(account.baseURL());
    ASSERT_EQ(first.store->bookmarks.get().size(), 30u);
    first.sync();
    EXPECT_EQ(first.engine->status.get().kind, SyncStatus::Kind::idle);
    second.sync();

    for (Machine* m : {&first, &second}) {
        std::multiset<std::string> addresses;
        for (const auto& bookmark : m->store->bookmarks.get()) addresses.insert(bookmark.urlString);
        EXPECT_EQ(addresses.size(), 30u);
        EXPECT_EQ(std::set<std::string>(addresses.begin(), addresses.end()).size(), 30u);
    }
    std::size_t liveBookmarks = 0;
    for (const auto& [key, fields] : cloud().liveRecords()) liveBookmarks += key.type == "bookmark";
    EXPECT_EQ(liveBookmarks, 30u);
}

}  // namespace
}  // namespace qv
