// The sync engine's three questions over the main window, raised by real runs against the
// loopback fake of the service and answered with their buttons and the real Escape key.

#include "window/SyncAlerts.hpp"

#include "account/AccountManager.hpp"
#include "account/SessionToken.hpp"
#include "backup/BackupFile.hpp"
#include "platform/gtk/Appearance.hpp"
#include "support/FakeAccountService.hpp"
#include "support/FakeSyncEndpoints.hpp"
#include "support/LanguageScope.hpp"
#include "support/MainLoop.hpp"
#include "support/SkipPolicy.hpp"
#include "support/gui/GtkTest.hpp"
#include "sync/SyncEngine.hpp"
#include "sync/SyncPayloadCodec.hpp"
#include "window/FakeInput.hpp"
#include "window/MainWindow.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/WidgetPicture.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/button.h>
#include <gtkmm/messagedialog.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace qv {
namespace {

using test::runMainLoopFor;
using test::runMainLoopUntil;

// The account each test is signed in to. SetUp issues the session token for it and cloud() looks
// up the service's data by its id, so the records a test plants are the ones the engine syncs
// with.
const test::FakeAccountUser kAda{"user-ada", "ada@example.com", "Ada"};

// Sends a real key press instead of calling response(), so the dialog's own key handling is under
// test. The pointer is moved onto the dialog first. A failed ASSERT here returns only from this
// helper: the calling test is marked failed but runs on.
void pressEscape(Gtk::Widget& dialog) {
    test::FakeInput input(dialog);
    ASSERT_TRUE(input.usable());
    input.moveTo(dialog, 20, 20);
    input.keys({GDK_KEY_Escape});
}

// Builds a cloud record through syncFields, from a default environment with only its name set. The
// record's id is not chosen here: the caller passes it to put().
FieldMap environmentFields(const std::string& name) {
    BrowserEnvironment environment;
    environment.name = name;
    return syncFields(environment);
}

class SyncAlertsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        // The token has to be stored before the manager is created: nothing here signs in, so the
        // stored token is what the manager gets its user from.
        ASSERT_TRUE(saveSessionToken(*tokens, account.issueToken(kAda)));
        store = harness.make();
        manager = AccountManager::create(
            {AccountAPI(account.baseURL()), *tokens, harness.defaults, GLibScheduler::shared(), SystemClock::shared()});
        // The engine is created only once the user is known, so a test's first sync already runs
        // for a signed-in account.
        ASSERT_TRUE(runMainLoopUntil([&] { return manager->user.get().has_value(); }));
        engine = SyncEngine::create(
            {store, manager, tokens, harness.defaults, GLibScheduler::shared(), SystemClock::shared(),
             harness.storeChanges});
        window = new MainWindow(*store);
        window->attachSyncEngine(engine);
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped(); }));
    }
    // Runs also when SetUp skipped or an ASSERT ended the test early, so a question may still be
    // open and `window` may still be null. The dialog is closed before the window beneath it goes,
    // and the last turn of the main loop lets pending work finish while the store and the engine
    // still exist.
    void TearDown() override {
        if (auto* dialog = test::shownMessageDialog()) dialog->response(Gtk::ResponseType::DELETE_EVENT);
        if (window) window->destroy();
        delete window;
        runMainLoopFor(std::chrono::milliseconds(50));
    }

    // Stands for a "Sync Now" button: clearing the postponed flag lets a run start even after "Not
    // Now". It returns once the engine stops running, which is also the case when the run ended by
    // asking a question, so callers go on to waitForDialog().
    void sync() {
        engine->firstSyncPostponed = false;
        engine->syncNow().detach();
        ASSERT_TRUE(runMainLoopUntil([&] { return !engine->isRunning(); }, std::chrono::seconds(20)));
    }
    // Waits until the dialog is mapped, not merely created, since keys and pictures need it on
    // screen. If no dialog comes, the failure is recorded and null returned, so callers check the
    // pointer before using it.
    Gtk::MessageDialog* waitForDialog() {
        Gtk::MessageDialog* dialog = nullptr;
        EXPECT_TRUE(runMainLoopUntil([&] { return (dialog = test::shownMessageDialog()) != nullptr && dialog->get_mapped(); }));
        return dialog;
    }
    // This machine's data is its own, not the first-run state.
    void touchLocalData() {
        // Renames the first environment and passes its other values back as they were. It relies
        // on the store starting with at least one environment.
        const auto environment = store->environments.get().front();
        store->updateEnvironment(environment.id, "Mine", environment.color, environment.note, environment.deviceMode,
                                 environment.mobilePreset, environment.workspaceId, environment.proxyConfig);
    }
    // Changes made through this reference go straight to the service's data, as if another
    // computer had synced them.
    test::FakeSyncService& cloud() { return endpoints.dataOf(kAda.id); }

    test::FakeAccountService account;
    // Built from `account`, so it must stay declared after it: members are constructed in the
    // order of their declaration.
    test::FakeSyncEndpoints endpoints{account};
    std::shared_ptr<MemorySecretStore> tokens = std::make_shared<MemorySecretStore>();
    test::RealPoolStore harness;
    std::shared_ptr<AppStore> store;
    std::shared_ptr<AccountManager> manager;
    std::shared_ptr<SyncEngine> engine;
    // Owned by the fixture but deleted by hand in TearDown, so that it goes before the store and
    // the engine it refers to.
    MainWindow* window = nullptr;
};

TEST_F(SyncAlertsTest, TheFirstSyncChoiceMergesOrIsPutOffWithEscape) {
    // Data on both sides is what raises the question: one environment in the account under a fresh
    // id, and one changed here.
    cloud().put("environment", Uuid::random().toLowerString(), environmentFields("From the cloud"));
    touchLocalData();

    sync();
    Gtk::MessageDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogButtonTitles(*dialog), (std::vector<std::string>{"Not Now", "Use Cloud Data", "Merge (Recommended)"}));
    EXPECT_EQ(window->syncAlerts()->shown(), SyncAlerts::Alert::firstSyncChoice);
    pressEscape(*dialog);
    ASSERT_TRUE(runMainLoopUntil([&] { return test::shownMessageDialog() == nullptr; }));
    EXPECT_TRUE(engine->firstSyncPostponed);
    // Putting the choice off brings nothing down: still the one local environment.
    EXPECT_EQ(store->environments.get().size(), 1u);
    engine->syncNow().detach();  // put off: nothing runs until a "Sync Now" button
    EXPECT_FALSE(engine->isRunning());

    sync();  // the button asks again
    dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    test::pressDialogButton(*dialog, "Merge (Recommended)");
    // The merge keeps both sides: "Mine" and "From the cloud" make 2.
    ASSERT_TRUE(runMainLoopUntil([&] { return !engine->isRunning() && store->environments.get().size() == 2; },
                                 std::chrono::seconds(20)));
    EXPECT_EQ(engine->status.get().kind, SyncStatus::Kind::idle);
}

TEST_F(SyncAlertsTest, TheDeleteGuardKeepsTheEnvironmentsOnEscapeAndDeletesOnlyWhenAsked) {
    // These four and the one the store starts with make the 5 that the question's text and the
    // expected counts rely on.
    for (const char* name : {"One", "Two", "Three", "Four"})
        store->createEnvironment(name, EnvColor::green, "", DeviceMode::desktop, MobilePreset::iphone15, std::nullopt,
                                 std::nullopt);
    // Puts all five into the account first; otherwise there would be no records for the other
    // computer to delete.
    sync();
    ASSERT_EQ(engine->status.get().kind, SyncStatus::Kind::idle);

    // Deletes the account's records of the first three local environments and leaves the local
    // ones alone, so only the next sync learns of it.
    auto deleteThreeInTheCloud = [&] {
        int removed = 0;
        for (const auto& environment : store->environments.get()) {
            if (removed == 3) break;
            cloud().remove("environment", environment.id.toLowerString());
            ++removed;
        }
    };
    struct Case {
        const char* answer;  // a button, or none for a key
        unsigned key;
        std::size_t environmentsLeft;
    };
    // The rounds share one store and one account, so the order matters: the two that keep
    // everything leave 5 for the next round, and the deleting one comes last, leaving 5 - 3 = 2.
    // Return keeps them just as Escape does; only the button deletes.
    for (const Case& c : {Case{nullptr, GDK_KEY_Escape, 5}, Case{nullptr, GDK_KEY_Return, 5}, Case{"Delete Them", 0, 2}}) {
        SCOPED_TRACE(c.answer ? c.answer : c.key == GDK_KEY_Return ? "Return" : "Escape");
        deleteThreeInTheCloud();
        sync();
        Gtk::MessageDialog* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->property_text().get_value(), "Delete 3 environments?");
        EXPECT_EQ(dialog->property_secondary_text().get_value(),
                  "Another computer deleted 3 of the 5 environments on this computer. If that wasn't intended, "
                  "keep them.");
        if (c.answer)
            test::pressDialogButton(*dialog, c.answer);
        else
            test::answerConfirmationWithKey(c.key, "Keep Them", "Delete Them");
        ASSERT_TRUE(runMainLoopUntil([&] { return test::shownMessageDialog() == nullptr; }));
        // The answer may set the engine to work again, so the counts are read only after it has
        // stopped.
        ASSERT_TRUE(runMainLoopUntil([&] { return !engine->isRunning(); }, std::chrono::seconds(20)));
        EXPECT_FALSE(engine->deleteGuard.get());
        EXPECT_EQ(store->environments.get().size(), c.environmentsLeft);
    }
    EXPECT_EQ(endpoints.reports.size(), 3u) << "each held-back page is reported";
}

// Two environments and a bookmark deleted and synced, then a backup from before restored: the
// first sync that follows asks whether to merge, then, since the account holds those records as
// deleted, whether to delete them; "Keep Them" keeps them and puts them back into the account.
TEST_F(SyncAlertsTest, ARestoredBackupIsNotUndoneByTheNextSync) {
    for (const char* name : {"Shop", "Bank"})
        store->createEnvironment(name, EnvColor::green, "", DeviceMode::desktop, MobilePreset::iphone15, std::nullopt,
                                 std::nullopt);
    store->saveBookmark("Docs", "https://docs.example.com/", std::nullopt);
    sync();
    ASSERT_EQ(engine->status.get().kind, SyncStatus::Kind::idle);
    // Taken after the sync and before the deletions, so the backup holds the records under the ids
    // the account already knows.
    const auto exported = test::awaitTask(store->exportBackup(std::nullopt));
    ASSERT_TRUE(exported && *exported);
    auto backup = BackupFile::decode(**exported);
    ASSERT_TRUE(backup);
    // A copy, used twice: the loop below can delete from the store while walking it, and the end
    // of the test compares the restored environments with it.
    const auto environments = store->environments.get();

    for (const auto& environment : environments)
        if (environment.name == "Shop" || environment.name == "Bank") store->deleteEnvironment(environment.id);
    store->deleteBookmark(store->bookmarks.get().front().id);
    ASSERT_EQ(store->environments.get().size(), 1u);
    // Carries the three deletions to the account, which is what later makes it contradict the
    // backup.
    sync();
    ASSERT_EQ(engine->status.get().kind, SyncStatus::Kind::idle);

    // No sync() follows: the question awaited below has to come from the run that the restore
    // itself brings about.
    ASSERT_TRUE(test::awaitTask(store->restoreBackup(std::move(*backup))));
    ASSERT_EQ(store->environments.get().size(), 3u);
    Gtk::MessageDialog* dialog = waitForDialog();  // the first sync after the restore
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(window->syncAlerts()->shown(), SyncAlerts::Alert::firstSyncChoice);
    test::pressDialogButton(*dialog, "Merge (Recommended)");

    // Waits for the second question by its kind, because the first dialog may still be closing and
    // waitForDialog() alone could return that one.
    ASSERT_TRUE(runMainLoopUntil([&] { return window->syncAlerts()->shown() == SyncAlerts::Alert::deleteGuard; },
                                 std::chrono::seconds(20)));
    dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    // Two environments and one bookmark make 3; with kinds mixed the text speaks of items, not of
    // environments.
    EXPECT_EQ(dialog->property_text().get_value(), "Delete 3 items from this computer?");
    EXPECT_EQ(dialog->property_secondary_text().get_value(),
              "Your account says 3 of the workspaces, environments and bookmarks on this computer were deleted. If "
              "you restored them from a backup, keep them: they go back into your account.");
    EXPECT_EQ(test::dialogButtonTitles(*dialog), (std::vector<std::string>{"Keep Them", "Delete Them"}));
    EXPECT_EQ(store->environments.get().size(), 3u) << "nothing goes before the answer";
    pressEscape(*dialog);  // keeps them
    ASSERT_TRUE(runMainLoopUntil([&] { return test::shownMessageDialog() == nullptr; }));
    ASSERT_TRUE(runMainLoopUntil([&] { return !engine->isRunning(); }, std::chrono::seconds(20)));
    EXPECT_EQ(engine->status.get().kind, SyncStatus::Kind::idle);
    // Compares ids and names as a set, so neither the order of the list nor other fields changed
    // by the restore or the merge matter.
    auto idsAndNames = [](const std::vector<BrowserEnvironment>& list) {
        std::set<std::pair<Uuid, std::string>> result;
        for (const auto& environment : list) result.emplace(environment.id, environment.name);
        return result;
    };
    EXPECT_EQ(idsAndNames(store->environments.get()), idsAndNames(environments)) << "the restored environments stay";
    EXPECT_EQ(store->bookmarks.get().size(), 1u);
    std::size_t live = 0;
    // Adds 1 for each live environment or bookmark and skips other types, such as workspaces: 3
    // environments and 1 bookmark make 4.
    for (const auto& [key, fields] : cloud().liveRecords()) live += key.type == "environment" || key.type == "bookmark";
    EXPECT_EQ(live, 4u) << "they are back in the account";
}

TEST_F(SyncAlertsTest, TheResetNoticeTurnsSyncOffAndOnlyCloses) {
    sync();
    ASSERT_EQ(engine->status.get().kind, SyncStatus::Kind::idle);
    // The reset must fall between two syncs: the engine has to have synced with the old data to
    // notice that it was replaced.
    cloud().resetData("epoch-2");
    const auto before = store->environments.get();

    sync();
    Gtk::MessageDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property_text().get_value(), "Cloud sync data was deleted");
    EXPECT_FALSE(engine->isEnabled.get());
    EXPECT_EQ(engine->status.get().kind, SyncStatus::Kind::off);
    // Sync is switched off in the stored settings too, not just in the running engine.
    EXPECT_EQ(harness.defaults.getBool("sync.enabled"), false);
    test::pressDialogButton(*dialog, "OK");
    ASSERT_TRUE(runMainLoopUntil([&] { return test::shownMessageDialog() == nullptr; }));
    EXPECT_FALSE(engine->showResetNotice.get());
    // The notice is about the cloud's data only; the local environments stay equal in full, not
    // just in number.
    EXPECT_EQ(store->environments.get(), before);
}

// Renders each alert in light and dark, English and Chinese, into the folder named by
// QV_SYNC_PICTURES (a tool for looking at them; skipped without it). The questions are asked by
// setting the engine's properties, as a run would.
TEST_F(SyncAlertsTest, Pictures) {
    const char* folder = std::getenv("QV_SYNC_PICTURES");
    if (!folder) GTEST_SKIP() << test::kSkipUnlessAsked << "set QV_SYNC_PICTURES to a folder to get the pictures";
    // `name` goes into the picture's file name; `ask` raises the question with true and withdraws
    // it with false.
    struct Case {
        const char* name;
        std::function<void(bool)> ask;
    };
    const std::vector<Case> cases = {
        {"first-sync", [&](bool on) { engine->showFirstSyncChoice.set(on); }},
        {"delete-guard",
         [&](bool on) { engine->deleteGuard.set(on ? std::optional(SyncDeleteGuard{3, 7}) : std::nullopt); }},
        {"reset-notice", [&](bool on) { engine->showResetNotice.set(on); }},
    };
    // Two appearances, two languages and three alerts give 12 pictures, named like
    // "sync-first-sync-dark-zh.png".
    for (bool dark : {false, true}) {
        for (InterfaceLanguage language : {InterfaceLanguage::en, InterfaceLanguage::zhHans}) {
            // Set before the question is asked and kept until the end of the loop's body, so that
            // each dialog is built and drawn in this language.
            test::LanguageScope scope(language);
            applyAppearance(dark ? AppAppearance::dark : AppAppearance::light);
            const std::string suffix =
                std::string(dark ? "-dark" : "-light") + (language == InterfaceLanguage::en ? "-en" : "-zh");
            for (const auto& c : cases) {
                c.ask(true);
                Gtk::MessageDialog* dialog = waitForDialog();
                ASSERT_NE(dialog, nullptr);
                // Mapped does not yet mean fully drawn; the pause lets the dialog settle before
                // its picture is taken.
                runMainLoopFor(std::chrono::milliseconds(300));
                EXPECT_TRUE(test::saveWidgetPicture(*dialog, std::filesystem::path(folder) /
                                                                 (std::string("sync-") + c.name + suffix + ".png")));
                // Clearing the property closes the dialog without an answer. It must be gone
                // before the next case, or waitForDialog() would return the old one.
                c.ask(false);
                ASSERT_TRUE(runMainLoopUntil([&] { return test::shownMessageDialog() == nullptr; }));
            }
        }
    }
    // The appearance is not part of the fixture, so it is put back for the tests that run after
    // this one in the same process.
    applyAppearance(AppAppearance::system);
}

}  // namespace
}  // namespace qv
