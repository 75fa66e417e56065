// The account manager with the test session's real GNOME Keyring: a sign-in through the loopback
// service leaves the session in the keyring, the next start finds it, signing out removes it.

#include "account/AccountManager.hpp"
#include "account/SessionToken.hpp"
#include "platform/LibsecretStore.hpp"
#include "platform/ManualScheduler.hpp"
#include "platform/UserDefaults.hpp"
#include "support/FakeAccountService.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(AccountManagerKeyring, TheSessionLivesInTheKeyringFromSignInToSignOut) {
    const char* password = g_getenv("QV_TEST_KEYRING_PASSWORD");
    if (password == nullptr || *password == '\0') GTEST_SKIP() << "needs the test session's keyring (scripts/lib/test-session)";
    test::LogCapture log;
    test::TempDir dir;
    UserDefaults defaults(dir.path() / "defaults.json");
    LibsecretStore keyring(LibsecretStoreOptions{.unlock = UnlockPolicy::never});
    deleteSessionToken(keyring);
    ManualClock clock;
    ManualScheduler scheduler(clock);
    test::FakeAccountService fake;
    auto start = [&] { return AccountManager::create({AccountAPI(fake.baseURL()), keyring, defaults, scheduler, clock}); };

    auto manager = start();
    ASSERT_EQ(manager->phase.get(), AccountPhase::signedOut());
    manager->startSignIn();
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return manager->phase.get().kind == AccountPhase::Kind::waitingForBrowser; }));
    fake.approve(manager->phase.get().userCode, {"user-ada", "ada@example.com", "Ada"});
    scheduler.advance(*scheduler.secondsUntilNextTimer());
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return manager->user.get().has_value(); }));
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

}  // namespace
}  // namespace qv
