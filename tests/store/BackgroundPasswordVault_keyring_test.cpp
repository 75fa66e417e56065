// The store on the application's vault and the test session's real GNOME Keyring, with the login
// keyring locked and an unlock prompt that waits for its user: the main loop keeps running, the
// state file is still saved (without any password in it), and no password is lost; quitting then
// ends after a short wait instead of waiting for the prompt.

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "platform/L10n.hpp"
#include "platform/LibsecretStore.hpp"
#include "platform/Scheduler.hpp"
#include "store/EnvironmentPasswordVault.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoop.hpp"
#include "support/TestKeyring.hpp"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::StandInPrompter;
using test::StoreHarness;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

class LockedKeyring : public testing::Test {
protected:
    void SetUp() override {
        if (!test::testKeyringPassword()) GTEST_SKIP() << "needs the test session's keyring (scripts/lib/test-session)";
        setInterfaceLanguage(InterfaceLanguage::en);
        g_autoptr(GError) error = nullptr;
        service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        ASSERT_NE(service_, nullptr) << (error ? error->message : "");
        h.vaultOnThread = true;
        h.mainLoop = &GLibScheduler::shared();
    }
    void TearDown() override {
        if (!service_) return;
        if (locked_) test::unlockDefaultKeyring(service_);
        EnvironmentPasswordVault(direct_, h.profile()).pruneSecrets({}, {});
        g_object_unref(service_);
        setInterfaceLanguage(InterfaceLanguage::system);
    }

    // What the keyring holds, read by the test's own connection.
    std::optional<std::string> stored(const Uuid& id) {
        auto value = direct_->read(EnvironmentPasswordVault::service(), id.toString() + "/proxy", h.profile());
        return value ? *value : std::nullopt;
    }
    std::optional<std::string> proxyPassword(AppStore& store, const Uuid& id) {
        auto environment = store.environmentById(id);
        if (!environment || !environment->proxyConfig) return std::nullopt;
        return environment->proxyConfig->password;
    }

    // Stores a proxy password through the store, on an unlocked keyring, and leaves the vault
    // asking the user to unlock, as the application's does.
    Uuid storeProxyPassword() {
        h.keyring = std::make_shared<LibsecretStore>(LibsecretStoreOptions{.unlock = UnlockPolicy::prompt});
        auto store = h.makeStore();
        const Uuid id = store->environments.get().front().id;
        editField(store->environments, [](std::vector<BrowserEnvironment>& list) {
            list.front().proxyConfig = EnvProxyConfig{.type = ProxyType::http, .host = "127.0.0.1", .port = 3128,
                                                      .username = "me", .password = "s3cret"};
        });
        store->save();
        return id;
    }

    StoreHarness h;
    SecretService* service_ = nullptr;
    bool locked_ = false;
    std::shared_ptr<LibsecretStore> direct_ =
        std::make_shared<LibsecretStore>(LibsecretStoreOptions{.unlock = UnlockPolicy::never});
};

TEST_F(LockedKeyring, AnUnlockPromptWaitingForItsUserStopsNeitherTheMainLoopNorTheSavesAndLosesNoPassword) {
    // The vault asks the user to unlock, as the application's does.
    const Uuid id = storeProxyPassword();
    ASSERT_EQ(stored(id), "s3cret");

    StandInPrompter prompter(StandInPrompter::Mode::waiting);
    ASSERT_TRUE(test::lockDefaultKeyring(service_));
    locked_ = true;

    h.keyring = std::make_shared<LibsecretStore>(LibsecretStoreOptions{.unlock = UnlockPolicy::prompt});
    auto store = h.makeStore();
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return prompter.prompts() == 1; }, 30s)) << "the vault asks to unlock";

    // While the prompt waits, timers on the main loop fire and the page behind the proxy waits.
    int ticks = 0;
    TimerHandle ticking = GLibScheduler::shared().scheduleRepeating(0.01, [&] { ++ticks; });
    EXPECT_TRUE(test::spinMainLoopUntil([&] { return ticks >= 20; }, 30s));
    EXPECT_EQ(proxyPassword(*store, id), "");
    EXPECT_THAT(h.pool->heldLoads, testing::Contains(id));

    // A change and a new password made meanwhile: the file is written without waiting for the
    // keyring any longer than a moment, and names no password.
    editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
        list.front().name = "Renamed while locked";
        list.front().proxyConfig->password = "typed-while-locked";
    });
    store->save();
    ASSERT_TRUE(test::spinMainLoopUntil(
        [&] { return StoreHarness::readText(h.stateFile()).find("Renamed while locked") != std::string::npos; }, 30s));
    EXPECT_EQ(prompter.prompts(), 1) << "the prompt is still open";
    const std::string text = StoreHarness::readText(h.stateFile());
    EXPECT_THAT(text, Not(HasSubstr("s3cret")));
    EXPECT_THAT(text, Not(HasSubstr("typed-while-locked")));

    // The user dismisses the prompt: the pages go on, the password that could not be stored is
    // told about, and the keyring item is still there.
    prompter.release();
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return h.pool->heldLoads.empty(); }, 60s));
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return store->didWarnKeychainFailure; }, 30s));
    EXPECT_EQ(store->toastMessage.get(), "Couldn't save a password to the keyring. Please re-enter it later.");
    ticking.cancel();
    store.reset();

    ASSERT_TRUE(test::unlockDefaultKeyring(service_));
    locked_ = false;
    EXPECT_EQ(stored(id), "s3cret");
    auto next = h.makeStore();
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return proxyPassword(*next, id) == "s3cret"; }, 30s));
    EXPECT_THAT(h.pool->heldLoads, IsEmpty());
}

TEST_F(LockedKeyring, QuittingWhileAnUnlockPromptWaitsEndsSoonWithTheFileCompleteAndNoStoredPasswordLost) {
    test::LogCapture log;
    const Uuid id = storeProxyPassword();
    ASSERT_EQ(stored(id), "s3cret");

    StandInPrompter prompter(StandInPrompter::Mode::waiting);
    ASSERT_TRUE(test::lockDefaultKeyring(service_));
    locked_ = true;
    h.keyring = std::make_shared<LibsecretStore>(LibsecretStoreOptions{.unlock = UnlockPolicy::prompt});
    std::weak_ptr<SecretStore> keyring = h.keyring;
    auto store = h.makeStore();
    h.keyring = nullptr;
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return prompter.prompts() == 1; }, 30s)) << "the vault asks to unlock";
    editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
        list.front().name = "Renamed before quitting";
        list.front().proxyConfig->password = "typed-while-locked";
    });

    // Quit as the application does: the quit-time save, then the store goes.
    const auto started = std::chrono::steady_clock::now();
    store->saveBeforeExit();
    store.reset();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 20s) << "the quit waits for the keyring only a few seconds";
    EXPECT_EQ(prompter.prompts(), 1) << "and it ended with the prompt still open";
    EXPECT_FALSE(keyring.expired()) << "the read waiting for the prompt still has its keyring";

    const std::string text = StoreHarness::readText(h.stateFile());
    EXPECT_THAT(text, HasSubstr("Renamed before quitting"));
    EXPECT_THAT(text, Not(HasSubstr("s3cret")));
    EXPECT_THAT(text, Not(HasSubstr("typed-while-locked")));
    EXPECT_TRUE(log.contains("The keyring did not answer before the program ended"));
    EXPECT_FALSE(log.contains("typed-while-locked"));
    EXPECT_FALSE(log.contains("s3cret"));

    // The user dismisses the prompt after all: the read that waited for it finishes and lets its
    // keyring go; the jobs queued behind it never run.
    prompter.release();
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return keyring.expired(); }, 60s));

    // The password typed while locked is lost; the one stored before is still there, and the
    // next start reads the complete file.
    ASSERT_TRUE(test::unlockDefaultKeyring(service_));
    locked_ = false;
    EXPECT_EQ(stored(id), "s3cret");
    h.keyring = std::make_shared<LibsecretStore>(LibsecretStoreOptions{.unlock = UnlockPolicy::prompt});
    auto next = h.makeStore();
    EXPECT_EQ(next->environments.get().front().name, "Renamed before quitting");
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return proxyPassword(*next, id) == "s3cret"; }, 30s));
}

}  // namespace
}  // namespace qv
