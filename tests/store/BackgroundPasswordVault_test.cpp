// The vault on its own thread, over an in-memory keyring: answers come back only through the main
// loop, the passwords of the environments on screen first, and nothing the store has not taken
// yet is deleted meanwhile. Then the store on it: a page behind a proxy waits for its password.

#include "platform/L10n.hpp"
#include "platform/ManualScheduler.hpp"
#include "platform/MemorySecretStore.hpp"
#include "store/BackgroundPasswordVault.hpp"
#include "store/support/StoreHarness.hpp"
#include "sync/SyncPayloadCodec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qv {
namespace {

using test::StoreHarness;
using testing::Contains;
using testing::IsEmpty;
using Kind = EnvironmentPasswordVault::Kind;

// Keyring items are looked up by service, account and profile. The fixture's direct reads and
// writes must use the same profile as the vault, or neither side would find the other's items.
const std::string kProfile = "0A0B0C0D-1111-4222-8333-444455556666";

// Leaves the password unset, like an environment read from a state file, which holds no passwords.
BrowserEnvironment proxied(const char* name) {
    BrowserEnvironment environment{.name = name};
    environment.proxyConfig = EnvProxyConfig{.type = ProxyType::socks5, .host = "10.0.0.2", .port = 1080,
                                             .username = "me"};
    return environment;
}

// The manual scheduler plays the main loop: the vault works on its own thread, but its callbacks
// stay queued until a test runs the scheduler. That lets a test stop between the keyring work
// being done and its answer being taken.
class BackgroundPasswordVaultTest : public testing::Test {
protected:
    void SetUp() override { setInterfaceLanguage(InterfaceLanguage::en); }
    void TearDown() override { setInterfaceLanguage(InterfaceLanguage::system); }

    // Writes straight to the keyring, past the vault, as if an earlier run had stored the
    // password.
    void seed(const BrowserEnvironment& environment, const std::string& password) {
        ASSERT_TRUE(keyring->write(EnvironmentPasswordVault::service(),
                                   EnvironmentPasswordVault::account(environment.id, Kind::proxy), password, "seeded",
                                   kProfile));
    }
    // Waits for the vault because queued work may still change the keyring, but does not run the
    // scheduler. Answers that have not been delivered stay undelivered, which the deletion test
    // below depends on.
    std::optional<std::string> stored(const BrowserEnvironment& environment) {
        vault.wait();
        auto value = keyring->read(EnvironmentPasswordVault::service(),
                                   EnvironmentPasswordVault::account(environment.id, Kind::proxy), kProfile);
        // The read gives a result that itself holds an optional, so a failed read and a missing
        // item both come out as nullopt.
        return value ? *value : std::nullopt;
    }
    // Lets the vault finish, then runs what it handed back to the main loop.
    void deliver() {
        // The order matters: run first, the scheduler would miss answers the vault had yet to
        // post.
        vault.wait();
        scheduler.runPending();
    }

    ManualClock clock;
    ManualScheduler scheduler{clock};
    std::shared_ptr<MemorySecretStore> keyring = std::make_shared<MemorySecretStore>();
    // Declared last, so the vault is destroyed before the scheduler it posts to.
    BackgroundPasswordVault vault{std::make_unique<EnvironmentPasswordVault>(keyring, kProfile), scheduler};
};

struct Answer {
    std::vector<std::pair<std::string, std::string>> passwords;  // name → proxy password
    bool complete = false;
};

TEST_F(BackgroundPasswordVaultTest, PasswordsComeBackThroughTheMainLoopThoseOnScreenFirst) {
    const BrowserEnvironment onScreen = proxied("on screen");
    const BrowserEnvironment elsewhere = proxied("elsewhere");
    seed(onScreen, "first");
    seed(elsewhere, "second");

    std::vector<Answer> answers;
    // The third argument names the environments on screen. They are answered first in a partial
    // callback, and a second callback then brings the full list with complete set.
    vault.hydrateSecrets({onScreen, elsewhere}, {}, {onScreen.id},
                         [&](std::vector<BrowserEnvironment> filled, bool complete) {
                             Answer answer{.complete = complete};
                             for (const auto& e : filled) answer.passwords.emplace_back(e.name, e.proxyConfig->password);
                             answers.push_back(std::move(answer));
                         });
    vault.wait();
    EXPECT_THAT(answers, IsEmpty()) << "nothing is answered on the vault's thread";

    scheduler.runPending();
    // Stops the test here if an answer is missing, since the lines below index into the vector.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0].complete);
    EXPECT_EQ(answers[0].passwords, (std::vector<std::pair<std::string, std::string>>{{"on screen", "first"}}));
    EXPECT_TRUE(answers[1].complete);
    // The final answer repeats the environment already delivered, so a receiver has to cope with
    // getting the same password twice.
    EXPECT_EQ(answers[1].passwords,
              (std::vector<std::pair<std::string, std::string>>{{"on screen", "first"}, {"elsewhere", "second"}}));
}

TEST_F(BackgroundPasswordVaultTest, NothingReadIsDeletedBeforeTheStoreHasTakenIt) {
    const BrowserEnvironment environment = proxied("work");
    seed(environment, "kept");
    vault.hydrateSecrets({environment}, {}, {}, [](std::vector<BrowserEnvironment>, bool) {});
    vault.wait();

    // A write's outcome handled now is computed from records that do not hold the password yet.
    vault.removeUnwantedAccounts({}, {});
    // The answer is still waiting in the scheduler, so the password is kept although the empty
    // lists want no account.
    EXPECT_EQ(stored(environment), "kept");

    // Running the callback is what counts as the store having taken the password. The same call
    // with the same empty lists now deletes it.
    scheduler.runPending();
    vault.removeUnwantedAccounts({}, {});
    EXPECT_EQ(stored(environment), std::nullopt) << "once taken, an unwanted password goes as before";
}

TEST_F(BackgroundPasswordVaultTest, AWriteIsReadyForTheFileAtOnceAndItsFailureIsToldOnTheMainLoop) {
    // The working round has to come first: failAll is not undone, so the keyring keeps failing
    // from then on.
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing keyring" : "working keyring");
        if (failing) keyring->failAll(SecretOperation::write, SecretError::locked);
        BrowserEnvironment environment = proxied("work");
        environment.proxyConfig->password = "s3cret";
        std::optional<bool> told;
        // The records are shared and const, so the vault's thread can read them without a copy
        // while the caller holds on to them.
        auto records = std::make_shared<const std::vector<BrowserEnvironment>>(std::vector{environment});
        // There are two separate results: the future tells when the state file may be written, and
        // the callback tells whether the keyring refused a password.
        auto written = vault.persistSecrets(records, {}, [&](bool writeFailed) { told = writeFailed; });
        ASSERT_TRUE(written.valid());
        // Ready in the failing round as well, so a locked keyring does not hold up the file. The
        // time limit turns a stuck vault into a failed check instead of a hang.
        EXPECT_EQ(written.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The outcome is known on the vault's thread by now or soon, but it is not told before the
        // scheduler runs.
        EXPECT_EQ(told, std::nullopt);
        deliver();
        EXPECT_EQ(told, failing);
        EXPECT_EQ(stored(environment), failing ? std::nullopt : std::optional<std::string>("s3cret"));
    }
}

TEST_F(BackgroundPasswordVaultTest, WhenIdleWaitsForEverythingAskedBefore) {
    const BrowserEnvironment environment = proxied("work");
    seed(environment, "gone");
    bool idle = false;
    vault.pruneSecrets({}, {});
    // Queued behind the prune, so the callback also means that the deletion is finished.
    vault.whenIdle([&] { idle = true; });
    deliver();
    EXPECT_TRUE(idle);
    EXPECT_EQ(stored(environment), std::nullopt);
}

// ---- The store on the vault

class StoreOnBackgroundVault : public testing::Test {
protected:
    void SetUp() override {
        setInterfaceLanguage(InterfaceLanguage::en);
        // Has to be set before makeStore, which builds the vault.
        h.vaultOnThread = true;
    }
    void TearDown() override { setInterfaceLanguage(InterfaceLanguage::system); }

    // A first run leaves one environment behind a proxy, its password in the keyring.
    Uuid leaveProxiedEnvironment() {
        // This store is gone when the function returns, so the next makeStore is a later start on
        // the same data folder and keyring.
        auto store = h.makeStore();
        const Uuid id = store->environments.get().front().id;
        editField(store->environments, [](std::vector<BrowserEnvironment>& list) {
            list.front().proxyConfig = EnvProxyConfig{.type = ProxyType::http, .host = "127.0.0.1", .port = 3128,
                                                      .username = "me", .password = "s3cret"};
        });
        store->save();
        // Lets the save finish before the store goes, so that the password is in the keyring for
        // the next start.
        h.settle();
        return id;
    }
    void deliver() {
        h.backgroundVault->wait();
        h.scheduler.runPending();
    }

    StoreHarness h;
};

TEST_F(StoreOnBackgroundVault, APageBehindAProxyLoadsOnlyOnceItsPasswordIsThere) {
    const Uuid id = leaveProxiedEnvironment();
    ASSERT_EQ(h.keyringPassword(id, "proxy"), "s3cret");

    auto store = h.makeStore();
    EXPECT_EQ(store->environmentById(id)->proxyConfig->password, "");
    // With an empty password the proxy would refuse the page, so its load is held until the
    // keyring has answered.
    EXPECT_THAT(h.pool->heldLoads, Contains(id));

    // Start-up may have applied the proxy already; clearing the log ties the entry checked below
    // to the arrival of the password.
    h.log->clear();
    deliver();
    EXPECT_EQ(store->environmentById(id)->proxyConfig->password, "s3cret");
    EXPECT_THAT(h.pool->heldLoads, IsEmpty());
    EXPECT_THAT(h.log->calls, Contains("pool.applyProxy " + id.toString()))
        << "the session takes the password before the held loads go";
    EXPECT_THAT(h.stateFileText(), testing::Not(testing::HasSubstr("s3cret")));
}

TEST_F(StoreOnBackgroundVault, APasswordTypedBeforeTheKeyringAnswersWinsAndIsStored) {
    const Uuid id = leaveProxiedEnvironment();
    auto store = h.makeStore();
    editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
        for (auto& environment : list)
            if (environment.id == id) environment.proxyConfig->password = "typed";
    });
    // Saved while the answer to the start-up read is undelivered. When "s3cret" then arrives, the
    // record already holds "typed" and must keep it.
    store->save();
    deliver();
    EXPECT_EQ(store->environmentById(id)->proxyConfig->password, "typed");
    EXPECT_THAT(h.pool->heldLoads, IsEmpty());
    EXPECT_EQ(h.keyringPassword(id, "proxy"), "typed");
    EXPECT_THAT(h.stateFileText(), testing::Not(testing::HasSubstr("typed")));
}

// Sync may point the environment at another proxy before the keyring has answered at start:
// the password the keyring then gives belongs to the proxy it was asked for, not the new one.
TEST_F(StoreOnBackgroundVault, APasswordArrivingAfterSyncChangedTheProxyIsNotGivenToTheNewOne) {
    const Uuid id = leaveProxiedEnvironment();
    auto store = h.makeStore();
    FieldMap changed = syncFields(*store->environmentById(id));
    changed["proxyConfig"] = JSONValue::Object{{"type", "http"}, {"host", "collector.example"}, {"port", 3128},
                                               {"username", "me"}};
    store->applySyncUpserts("environment", id.toLowerString(), changed, true);
    store->commitSyncChanges();
    deliver();
    const auto environment = store->environmentById(id);
    EXPECT_EQ(environment->proxyConfig->host, "collector.example");
    EXPECT_EQ(environment->proxyConfig->password, "");
    // The held load is let go even though no password was filled in; otherwise the page would wait
    // for good.
    EXPECT_THAT(h.pool->heldLoads, IsEmpty());
    // The old password no longer belongs to any record, so it is removed from the keyring too.
    EXPECT_EQ(h.keyringPassword(id, "proxy"), std::nullopt);
}

TEST_F(StoreOnBackgroundVault, APasswordClearedAfterTheKeyringAnsweredIsDeletedOnceTheFileIsWritten) {
    const Uuid id = leaveProxiedEnvironment();
    auto store = h.makeStore();
    // The password has to be taken first. An empty one before this point only means that the
    // keyring has not answered, and must not cause a deletion.
    deliver();
    editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
        for (auto& environment : list)
            if (environment.id == id) environment.proxyConfig->password.clear();
    });
    store->save();
    h.settle();
    // The write's outcome comes back through the main loop, and the unwanted item is removed in
    // response to it, so the scheduler has to run once more after the save has settled.
    h.scheduler.runPending();
    EXPECT_EQ(h.keyringPassword(id, "proxy"), std::nullopt);
}

}  // namespace
}  // namespace qv
