// The account manager with the test session's real GNOME Keyring: a sign-in through the loopback
// service leaves the session in the keyring, the next start finds it, signing out removes it; on
// the keyring thread the application uses, a locked keyring whose unlock prompt waits for its
// user stops no main loop and costs no session, nor keeps the manager from going.

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "account/AccountManager.hpp"
#include "account/SessionToken.hpp"
#include "platform/LibsecretStore.hpp"
#include "platform/ManualScheduler.hpp"
#include "platform/UserDefaults.hpp"
#include "support/FakeAccountService.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"
#include "support/TestKeyring.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace qv {
namespace {

using namespace std::chrono_literals;

// The application's keyring, telling the test how many of its reads have answered.
class AnsweredReads final : public SecretStore {
public:
    std::expected<std::optional<std::string>, SecretError> read(std::string_view service, std::string_view account,
                                                                 std::string_view preferredProfile) override {
        auto value = keyring_.read(service, account, preferredProfile);
        ++answered;
        return value;
    }
    std::expected<void, SecretError> write(std::string_view service, std::string_view account, std::string_view secret,
                                           std::string_view label, std::string_view profile) override {
        return keyring_.write(service, account, secret, label, profile);
    }
    std::expected<void, SecretError> remove(std::string_view service, std::string_view account,
                                            const ProfileMatch& match) override {
        return keyring_.remove(service, account, match);
    }
    std::expected<std::vector<std::string>, SecretError> accounts(std::string_view service,
                                                                  const ProfileMatch& match) override {
        return keyring_.accounts(service, match);
    }

    std::atomic<int> answered{0};

private:
    LibsecretStore keyring_{LibsecretStoreOptions{.unlock = UnlockPolicy::prompt}};
};

class AccountManagerKeyring : public testing::Test {
protected:
    void SetUp() override {
        if (!test::testKeyringPassword()) GTEST_SKIP() << "needs the test session's keyring (scripts/lib/test-session)";
        deleteSessionToken(keyring);
    }

    // Signs in through the browser page of the loopback service, up to the user's record.
    void signIn(AccountManager& manager) {
        manager.startSignIn();
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return manager.phase.get().kind == AccountPhase::Kind::waitingForBrowser; }));
        fake.approve(manager.phase.get().userCode, {"user-ada", "ada@example.com", "Ada"});
        scheduler.advance(*scheduler.secondsUntilNextTimer());
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return manager.user.get().has_value(); }));
    }

    test::LogCapture log;
    test::TempDir dir;
    UserDefaults defaults{dir.path() / "defaults.json"};
    // The test's own connection, which never asks to unlock.
    LibsecretStore keyring{LibsecretStoreOptions{.unlock = UnlockPolicy::never}};
    ManualClock clock;
    ManualScheduler scheduler{clock};
    test::FakeAccountService fake;
};

TEST_F(AccountManagerKeyring, TheSessionLivesInTheKeyringFromSignInToSignOut) {
    auto start = [&] { return AccountManager::create({AccountAPI(fake.baseURL()), keyring, defaults, scheduler, clock}); };

    auto manager = start();
    ASSERT_EQ(manager->phase.get(), AccountPhase::signedOut());
    signIn(*manager);
    if (HasFatalFailure()) return;
    const auto token = loadSessionToken(keyring);
    ASSERT_TRUE(token);
    EXPECT_TRUE(fake.userForToken(*token));

    // The next start of the program is signed in with the stored record.
    manager.reset();
    manager = start();
    EXPECT_EQ(manager->phase.get(), AccountPhase::signedIn());
    EXPECT_EQ(manager->user.get()->email, "ada@example.com");

    ASSERT_TRUE(test::awaitTask(manager->signOut()));
    EXPECT_EQ(loadSessionToken(keyring), std::nullopt);
    EXPECT_FALSE(fake.userForToken(*token));
    manager.reset();
    manager = start();
    EXPECT_EQ(manager->phase.get(), AccountPhase::signedOut());

    manager.reset();
    scheduler.advance(0);
    test::spinMainLoopFor(50ms);
    for (const std::string& secret : fake.issuedSecrets()) EXPECT_FALSE(log.contains(secret));
    EXPECT_TRUE(log.messagesOf("account").empty());
}

TEST_F(AccountManagerKeyring, OnItsOwnThreadALockedKeyringWaitingForItsUserStopsNoMainLoopAndLosesNoSession) {
    g_autoptr(GError) error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    // As the application has it: the user may be asked to unlock, on the manager's own thread.
    std::unique_ptr<AnsweredReads> appKeyring;
    auto start = [&] {
        appKeyring = std::make_unique<AnsweredReads>();
        return AccountManager::create(
            {AccountAPI(fake.baseURL()), *appKeyring, defaults, scheduler, clock, /*keyringOnOwnThread=*/true});
    };

    auto manager = start();
    signIn(*manager);
    if (HasFatalFailure()) return;
    EXPECT_EQ(manager->phase.get(), AccountPhase::signedIn());
    const auto token = loadSessionToken(keyring);
    ASSERT_TRUE(token) << "the granted session is in the keyring once the phase says signed in";
    manager.reset();

    {
        test::StandInPrompter prompter(test::StandInPrompter::Mode::waiting);
        ASSERT_TRUE(test::lockDefaultKeyring(service));
        manager = start();
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return prompter.prompts() == 1; }, 30s)) << "the read asks to unlock";
        // While the prompt waits, timers on the main loop fire and the account is not yet signed in.
        int ticks = 0;
        TimerHandle ticking = GLibScheduler::shared().scheduleRepeating(0.01, [&] { ++ticks; });
        EXPECT_TRUE(test::spinMainLoopUntil([&] { return ticks >= 20; }, 30s));
        EXPECT_EQ(appKeyring->answered.load(), 0) << "the read still waits for the prompt";
        EXPECT_NE(manager->phase.get(), AccountPhase::signedIn());
        ticking.cancel();
        // The user dismisses the prompt: the session is not known now, and nothing is removed.
        prompter.release();
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return appKeyring->answered.load() == 1; }, 30s));
        test::spinMainLoopFor(50ms);
        EXPECT_EQ(manager->phase.get(), AccountPhase::signedOut());
        manager.reset();
    }
    ASSERT_TRUE(test::unlockDefaultKeyring(service));
    EXPECT_EQ(loadSessionToken(keyring), token);

    // Unlocked, the next start finds the session again with the stored record.
    manager = start();
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return manager->phase.get() == AccountPhase::signedIn(); }, 30s));
    EXPECT_EQ(manager->user.get()->email, "ada@example.com");
    ASSERT_TRUE(test::awaitTask(manager->signOut()));
    EXPECT_EQ(manager->phase.get(), AccountPhase::signedOut());
    manager.reset();  // carries out the removal already asked for
    EXPECT_EQ(loadSessionToken(keyring), std::nullopt);
    EXPECT_FALSE(fake.userForToken(*token));

    scheduler.advance(0);
    test::spinMainLoopFor(50ms);
    g_object_unref(service);
    for (const std::string& secret : fake.issuedSecrets()) EXPECT_FALSE(log.contains(secret));
}

TEST_F(AccountManagerKeyring, OnItsOwnThreadTheManagerGoesSoonWhileAnUnlockPromptWaitsAndKeepsTheSession) {
    ASSERT_TRUE(saveSessionToken(keyring, "session-stored-before"));
    g_autoptr(GError) error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    {
        test::StandInPrompter prompter(test::StandInPrompter::Mode::waiting);
        ASSERT_TRUE(test::lockDefaultKeyring(service));
        // As the application has it, the manager sharing the keyring connection's ownership.
        auto appKeyring = std::make_shared<AnsweredReads>();
        std::weak_ptr<AnsweredReads> watched = appKeyring;
        auto manager = AccountManager::create({AccountAPI(fake.baseURL()), *appKeyring, defaults, scheduler, clock,
                                               /*keyringOnOwnThread=*/true, appKeyring});
        appKeyring.reset();
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return prompter.prompts() == 1; }, 30s)) << "the read asks to unlock";

        const auto started = std::chrono::steady_clock::now();
        manager.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the keyring is waited for only a few seconds";
        EXPECT_EQ(prompter.prompts(), 1) << "the prompt is still open";
        ASSERT_FALSE(watched.expired()) << "the read waiting for the prompt still has its keyring";
        EXPECT_EQ(watched.lock()->answered.load(), 0);
        EXPECT_TRUE(log.contains("The keyring did not answer before the program ended"));

        // Answered at last, the read finishes with the keyring it holds, then lets it go.
        prompter.release();
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return watched.expired(); }, 60s));
    }
    ASSERT_TRUE(test::unlockDefaultKeyring(service));
    g_object_unref(service);
    EXPECT_EQ(loadSessionToken(keyring), "session-stored-before");
    EXPECT_FALSE(log.contains("session-stored-before"));
}

}  // namespace
}  // namespace qv
