// The sync engine against the loopback fake of the service: what the switch and the stored date
// start with, when runs start, what the service's refusals show, and how it stops for an erase.

#include "sync/SyncEngine.hpp"

#include "account/AccountManager.hpp"
#include "account/SessionToken.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/FakeAccountService.hpp"
#include "support/FakeSyncEndpoints.hpp"
#include "support/MainLoop.hpp"
#include "sync/SyncAPI.hpp"
#include "sync/SyncMetaFile.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qv {
namespace {

using Kind = SyncStatus::Kind;

const test::FakeAccountUser kAda{"user-ada", "ada@example.com", "Ada"};

class SyncEngineTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(saveSessionToken(*tokens, account.issueToken(kAda))); }
    void TearDown() override {
        engine.reset();
        manager.reset();
        store.reset();
    }

    void start() {
        store = h.makeStore();
        manager = AccountManager::create({AccountAPI(account.baseURL()), *tokens, h.defaults, h.scheduler, h.clock});
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return manager->user.get().has_value(); }));
        engine = SyncEngine::create({store, manager, tokens, h.defaults, h.scheduler, h.clock, h.storeChanges});
    }
    bool waitForRunsToEnd() {
        return test::spinMainLoopUntil([&] { return !engine->isRunning(); }, std::chrono::seconds(20));
    }
    void sync() {
        engine->syncNow().detach();
        ASSERT_TRUE(waitForRunsToEnd());
    }
    std::size_t pulls() const { return account.server().countRequestsTo(SyncAPI::kPullPath); }
    std::filesystem::path metaFile() const { return h.dataFolder / kSyncMetaFileName; }

    test::FakeAccountService account;
    test::FakeSyncEndpoints endpoints{account};
    std::shared_ptr<MemorySecretStore> tokens = std::make_shared<MemorySecretStore>();
    test::StoreHarness h;
    std::shared_ptr<AppStore> store;
    std::shared_ptr<AccountManager> manager;
    std::shared_ptr<SyncEngine> engine;
};

TEST_F(SyncEngineTest, TheSwitchAndTheLastSyncedDateStartFromTheUserDefaults) {
    struct Case {
        const char* what;
        std::function<void(UserDefaults&)> stored;
        Kind status;
        bool hasDate;
    };
    const std::vector<Case> cases = {
        {"nothing stored", [](UserDefaults&) {}, Kind::idle, false},
        {"switched off", [](UserDefaults& d) { d.setBool("sync.enabled", false); }, Kind::off, false},
        {"not a Boolean", [](UserDefaults& d) { d.setString("sync.enabled", "no"); }, Kind::idle, false},
        {"a date", [](UserDefaults& d) { d.setDouble("sync.lastSyncedAt", 1000); }, Kind::idle, true},
        {"not a date", [](UserDefaults& d) { d.setString("sync.lastSyncedAt", "yesterday"); }, Kind::idle, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* key : {"sync.enabled", "sync.lastSyncedAt"}) h.defaults.remove(key);
        c.stored(h.defaults);
        start();
        EXPECT_EQ(engine->status.get().kind, c.status);
        EXPECT_EQ(engine->lastSyncedAt.get().has_value(), c.hasDate);
        TearDown();
    }
}

TEST_F(SyncEngineTest, RequestsDuringARunLeadToExactlyOneMoreRun) {
    start();
    sync();
    const std::size_t before = pulls();
    account.server().delayNext(0.3, std::string(SyncAPI::kPullPath));
    engine->syncNow().detach();
    ASSERT_TRUE(engine->isRunning());
    for (int i = 0; i < 5; ++i) engine->syncNow().detach();
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return pulls() >= before + 2 && !engine->isRunning(); }));
    test::spinMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(pulls(), before + 2);
    EXPECT_EQ(engine->status.get().kind, Kind::idle);
}

TEST_F(SyncEngineTest, LocalChangesAreDebouncedAndOnlyChangesThatTravelStartARun) {
    start();
    sync();
    const std::size_t before = pulls();
    // A change of what sync does not carry: the check after the pause finds nothing to push.
    for (int i = 0; i < 10; ++i) {
        store->setLayoutMode(i % 2 ? SplitLayoutMode::splitHorizontal : SplitLayoutMode::single);
        store->save();
        h.scheduler.advance(0.1);
    }
    h.scheduler.advance(SyncEngine::kDebounceSeconds);
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(pulls(), before);

    // Ten saves of a renamed environment: one run, 2 seconds after the last.
    const auto environment = store->environments.get().front();
    for (int i = 0; i < 10; ++i) {
        store->updateEnvironment(environment.id, "Renamed " + std::to_string(i), environment.color, environment.note,
                                 environment.deviceMode, environment.mobilePreset, environment.workspaceId,
                                 environment.proxyConfig);
        h.scheduler.advance(0.1);
    }
    h.scheduler.advance(SyncEngine::kDebounceSeconds - 0.2);
    EXPECT_FALSE(engine->isRunning());
    h.scheduler.advance(0.2);
    EXPECT_TRUE(engine->isRunning());
    ASSERT_TRUE(waitForRunsToEnd());
    EXPECT_EQ(pulls(), before + 2) << "the run, and the pull after its push";
    EXPECT_EQ(endpoints.dataOf(kAda.id).liveRecords().at(SyncKey::make("environment", environment.id.toLowerString()))
                  .at("name"),
              JSONValue("Renamed 9"));
}

TEST_F(SyncEngineTest, TheServicesRefusalsShowInTheStatus) {
    start();
    struct Case {
        int code;
        const char* message;
        SyncStatus expected;
    };
    const std::vector<Case> cases = {
        {1481, "", SyncStatus::paused("Sync is temporarily paused by Quorvel. Your data on this computer is safe.")},
        {1484, "", SyncStatus::paused("Update Quorvel to keep syncing.")},
        {1499, "Too many devices", SyncStatus::failed("Sync failed: Too many devices")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        account.server().failNext(400, test::syncEnvelope(c.code, c.message), std::string(SyncAPI::kPullPath));
        sync();
        EXPECT_EQ(engine->status.get(), c.expected);
        // The next trigger runs again.
        h.scheduler.advance(SyncEngine::kTimerSeconds);
        ASSERT_TRUE(waitForRunsToEnd());
        EXPECT_EQ(engine->status.get().kind, Kind::idle);
    }
    account.server().failNext(503, "overloaded", std::string(SyncAPI::kPullPath));
    sync();
    EXPECT_EQ(engine->status.get(), SyncStatus::failed("Couldn't reach Quorvel. Will retry automatically."));
}

TEST_F(SyncEngineTest, TurningSyncOffAndOnStartsAFirstSyncAgain) {
    start();
    sync();
    ASSERT_TRUE(std::filesystem::exists(metaFile()));
    const std::size_t before = pulls();
    engine->setEnabled(true);  // already on: nothing at all
    h.scheduler.advance(0);
    EXPECT_FALSE(engine->isRunning());

    engine->setEnabled(false);
    EXPECT_EQ(engine->status.get().kind, Kind::off);
    EXPECT_FALSE(std::filesystem::exists(metaFile()));
    EXPECT_EQ(h.defaults.getBool("sync.enabled"), false);
    h.scheduler.advance(SyncEngine::kTimerSeconds);
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(engine->status.get().kind, Kind::off);

    engine->setEnabled(true);
    h.scheduler.advance(0);
    ASSERT_TRUE(waitForRunsToEnd());
    EXPECT_EQ(engine->status.get().kind, Kind::idle);
    EXPECT_GT(pulls(), before);
    EXPECT_TRUE(std::filesystem::exists(metaFile()));
}

TEST_F(SyncEngineTest, AnEraseStopsARunUnderWayAndEverythingAfterIt) {
    start();
    sync();
    account.server().holdNext(std::string(SyncAPI::kPullPath));
    engine->syncNow().detach();
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return account.server().heldCount() == 1; }));
    store->beginErase();
    engine->stopForErase();
    ASSERT_TRUE(waitForRunsToEnd());
    account.server().releaseHeld();
    test::spinMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(engine->status.get().kind, Kind::off);
    EXPECT_FALSE(std::filesystem::exists(metaFile()));
    EXPECT_FALSE(std::filesystem::exists(h.dataFolder / "Backups"));

    const std::size_t after = pulls();
    engine->syncNow().detach();
    engine->setEnabled(false);
    engine->setEnabled(true);
    h.scheduler.advance(SyncEngine::kTimerSeconds);
    test::spinMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(pulls(), after);
    EXPECT_FALSE(std::filesystem::exists(metaFile()));
}

}  // namespace
}  // namespace qv
