/*
 * Exercises the data settings pane through its own buttons, sheets, prompts and dialogs, and
 * checks what the store, the files on disk and the status line hold afterwards. A test first sets
 * the answers the file choosers will give, then clicks, then runs the main loop until the window
 * or state it waits for turns up, since the flows finish asynchronously. Most tests share a
 * fixture that puts one pane over a harness store; the last builds its own pane over the real web
 * engine. Texts are matched in English, so a test that switches language does so only after its
 * English comparisons.
 */
#include "settings/DataSettingsPane.hpp"

#include "backup/BackupCrypto.hpp"
#include "backup/BackupFile.hpp"
#include "platform/gtk/Appearance.hpp"
#include "settings/BackupSheets.hpp"
#include "store/AppStore.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/LanguageScope.hpp"
#include "support/MainLoop.hpp"
#include "support/SkipPolicy.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/MenuTestSupport.hpp"
#include "web/WebViewPool.hpp"
#include "window/WidgetPicture.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::runMainLoopFor;
using test::runMainLoopUntil;

// Emits the signal directly, so the handlers run before this returns and a greyed-out button
// reacts too. A test that cares whether a button can be pressed has to check get_sensitive()
// itself.
void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

// The result of the wait is dropped because the pointer carries it: it is still null when no
// dialog appeared in time. Callers assert on it before use.
Gtk::MessageDialog* waitForDialog() {
    Gtk::MessageDialog* dialog = nullptr;
    runMainLoopUntil([&] { return (dialog = test::shownWindow<Gtk::MessageDialog>()) != nullptr; });
    return dialog;
}

// The pane in a window of its own, on a real store whose files are chosen by the test.
class DataPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        store = harness.makeStore();
        pane = std::make_unique<DataSettingsPane>(*store, nullptr);
        // Both choosers answer inside the call, so no real file dialog opens and the flow goes on
        // without waiting for a user. The answers are read when the pane asks, so a test may
        // change saveTo or openFrom up to the click that needs them.
        pane->chooseSaveFile = [this](Gtk::Window&, std::string name, auto done) {
            proposedName = name;
            // The name in saveTo is joined to the harness folder: "plain.json" becomes a path
            // inside it. An empty saveTo passes nullopt, which the pane sees as a cancelled save
            // panel. The name the pane proposed is only recorded, never used for the file.
            done(saveTo ? std::optional(harness.dir.path() / *saveTo) : std::nullopt);
        };
        pane->chooseOpenFile = [this](Gtk::Window&, std::string, auto done) { done(openFrom); };
        window.set_default_size(560, 600);
        window.set_child(*pane);
        window.present();
        // Presenting a window doesn't map its contents at once, so the tests start only when the
        // pane is on screen.
        ASSERT_TRUE(runMainLoopUntil([&] { return pane->get_mapped(); }));
    }
    void TearDown() override {
        // Closing one window can let a flow go on and open the next, so the sweep is repeated with
        // a short run of the main loop between rounds. After a failed assertion this also clears
        // what the test left open, which would otherwise be found by shownWindow in the next test.
        for (int i = 0; i < 3; ++i) {
            if (auto* sheet = test::shownWindow<ExportBackupSheet>()) sheet->dismiss();
            if (auto* prompt = test::shownWindow<BackupPasswordPrompt>()) prompt->dismiss();
            if (auto* dialog = test::shownWindow<Gtk::MessageDialog>()) dialog->response(Gtk::ResponseType::DELETE_EVENT);
            runMainLoopFor(20ms);
        }
        // The pane belongs to the unique_ptr, not to the window, so the window has to let go of it
        // before it is destroyed.
        window.unset_child();
        pane.reset();
        window.destroy();
    }
    // Returns null when the sheet doesn't show in time; the callers assert on that.
    ExportBackupSheet* openExportSheet() {
        click(pane->exportButton());
        ExportBackupSheet* sheet = nullptr;
        runMainLoopUntil([&] { return (sheet = test::shownWindow<ExportBackupSheet>()) != nullptr; });
        return sheet;
    }
    // Exports through the sheet, with the cookies and this password or without them.
    void exportBackup(std::optional<std::string> password) {
        ExportBackupSheet* sheet = openExportSheet();
        ASSERT_NE(sheet, nullptr);
        // The same password goes into both fields because the sheet refuses a pair that differs.
        // Without a password the switch isn't touched, so the sheet exports with the setting it
        // opened with.
        if (password) {
            sheet->cookiesSwitch().set_active(true);
            sheet->passwordEntry().set_text(*password);
            sheet->confirmationEntry().set_text(*password);
        }
        click(sheet->exportButton());
        // The longer limit leaves room for sealing an encrypted backup. A failed ASSERT here
        // leaves only this helper, not the test that called it. A failed export never produces a
        // line starting with "Exported", so the last status is printed to show why the wait ended.
        ASSERT_TRUE(runMainLoopUntil([&] { return pane->statusMessage() && pane->statusMessage()->starts_with("Exported"); },
                                     60s))
            << pane->statusMessage().value_or("");
        EXPECT_FALSE(pane->isWorking());
    }
    // Waits up to 60 seconds and returns null after that, like the other window helpers.
    BackupPasswordPrompt* waitForPrompt() {
        BackupPasswordPrompt* prompt = nullptr;
        runMainLoopUntil([&] { return (prompt = test::shownWindow<BackupPasswordPrompt>()) != nullptr; }, 60s);
        return prompt;
    }

    // Members are destroyed in reverse order, so the harness outlives the store made from it, and
    // the store outlives the pane that holds a reference to it. Keep this order when adding
    // members.
    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    std::unique_ptr<DataSettingsPane> pane;
    Gtk::Window window;
    // A bare file name inside the harness folder; empty stands for Cancel in the save panel.
    std::optional<std::string> saveTo;
    // A full path, unlike saveTo; empty stands for Cancel in the open panel. It keeps its value
    // between imports, so a second import picks the same file.
    std::optional<std::filesystem::path> openFrom;
    std::string proposedName;
};

TEST_F(DataPaneTest, TheExportSheetAsksForAPasswordOnlyWithTheCookies) {
    ExportBackupSheet* sheet = openExportSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->showsPasswordSection());
    EXPECT_TRUE(sheet->exportButton().get_sensitive());
    // The height is waited for because a new window size takes effect only after the main loop has
    // run a while.
    EXPECT_TRUE(runMainLoopUntil([&] { return sheet->get_height() == ExportBackupSheet::kHeightWithoutCookies; }))
        << sheet->get_height();
    struct Case {
        const char* password;
        const char* confirmation;
        const char* message;  // none: Export… can be pressed
    };
    // Length is counted in characters as a reader sees them, and two rows pin that down. Eight
    // accented letters are sixteen code points and pass. "seven7" with an accent on the 7 is six
    // characters, though seven code points and eight bytes in UTF-8, so counting bytes would
    // wrongly let it through. The length message comes before the mismatch one, and a trailing
    // space counts as part of the password.
    const std::vector<Case> cases = {
        {"", "", "At least 8 characters."},
        {"seven77", "seven77", "At least 8 characters."},
        // Eight letters, each an "e" with a combining accent: sixteen code points.
        {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301\u0065\u0301", "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301\u0065\u0301", nullptr},
        {"seven7\u0301", "seven7\u0301", "At least 8 characters."},
        {"eight888", "eight889", "Passwords don't match."},
        {"eight888 ", "eight888", "Passwords don't match."},
        {"eight888", "eight888", nullptr},
    };
    sheet->cookiesSwitch().set_active(true);
    EXPECT_TRUE(sheet->showsPasswordSection());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        sheet->passwordEntry().set_text(c.password);
        sheet->confirmationEntry().set_text(c.confirmation);
        // The label, its text and the button are checked together: a message is visible exactly
        // when Export can't be pressed. The text is compared only when one is expected.
        EXPECT_EQ(sheet->validationLabel().get_visible(), c.message != nullptr);
        if (c.message) {
            EXPECT_EQ(sheet->validationLabel().get_text(), c.message);
        }
        EXPECT_EQ(sheet->exportButton().get_sensitive(), c.message == nullptr);
    }
    // An invalid password is left in the field on purpose before the cookies are switched off, so
    // the check shows that a hidden password section no longer holds back the export.
    sheet->passwordEntry().set_text("short");
    sheet->cookiesSwitch().set_active(false);
    EXPECT_FALSE(sheet->showsPasswordSection());
    EXPECT_TRUE(sheet->exportButton().get_sensitive()) << "without cookies no password is needed";
    EXPECT_TRUE(runMainLoopUntil([&] { return sheet->get_height() == ExportBackupSheet::kHeightWithoutCookies; }))
        << sheet->get_height();
    sheet->cookiesSwitch().set_active(true);
    EXPECT_TRUE(runMainLoopUntil([&] { return sheet->get_height() == ExportBackupSheet::kHeightWithCookies; }))
        << sheet->get_height();
}

TEST_F(DataPaneTest, CancellingTheSavePanelLeavesTheLineAndTheButtonsAlone) {
    saveTo.reset();
    ExportBackupSheet* sheet = openExportSheet();
    ASSERT_NE(sheet, nullptr);
    click(sheet->exportButton());
    // A recorded name proves the flow got as far as the save panel. Without this, the checks below
    // would also pass if the click had done nothing.
    EXPECT_TRUE(runMainLoopUntil([&] { return !proposedName.empty(); })) << "the save panel was not asked";
    // Gives a late status line or a stuck busy state time to appear before their absence is
    // checked.
    runMainLoopFor(100ms);
    EXPECT_FALSE(pane->statusMessage());
    EXPECT_FALSE(pane->isWorking());
    EXPECT_TRUE(pane->exportButton().get_sensitive());
}

// Export with the cookies, then restore over a changed state: a wrong password asks again,
// the right one restores the environments and brings the cookies back.
TEST_F(DataPaneTest, AnEncryptedBackupRestoresAfterAWrongPasswordIsAskedAgain) {
    const Uuid kept = store->environments.get().front().id;
    // The cookie is put in the pool before the export, under the environment's id, so the backup
    // holds exactly one cookie to bring back.
    harness.pool->cookies[kept.toString()] = {SerializedCookie{.name = "session", .value = "abc", .domain = "127.0.0.1"}};
    saveTo = "backup-encrypted.json";
    exportBackup("correct horse");
    EXPECT_TRUE(proposedName.starts_with("Quorvel-Backup-")) << proposedName;
    EXPECT_TRUE(proposedName.ends_with("-encrypted.json")) << proposedName;
    const auto file = harness.dir.path() / *saveTo;
    EXPECT_TRUE(BackupCrypto::isEncrypted(test::StoreHarness::readText(file)));

    // The state changes: an environment is added, the exported one's cookies are gone.
    store->createEnvironment("Later", EnvColor::green, "", DeviceMode::desktop, MobilePreset::iphone15, std::nullopt,
                             std::nullopt);
    ASSERT_EQ(store->environments.get().size(), 2u);
    // With the pool emptied, the cookie found at the end can only have come from the backup.
    harness.pool->cookies.clear();

    openFrom = file;
    click(pane->importButton());
    BackupPasswordPrompt* prompt = waitForPrompt();
    ASSERT_NE(prompt, nullptr);
    // The flow counts as working while the prompt merely waits for an answer, which keeps export
    // and erase off until it ends.
    EXPECT_TRUE(pane->isWorking());
    EXPECT_FALSE(pane->exportButton().get_sensitive());
    EXPECT_FALSE(pane->eraseButton().get_sensitive());
    EXPECT_TRUE(pane->freeButton().get_sensitive()) << "the memory controls stay usable";
    EXPECT_EQ(prompt->messageLabel().get_text(),
              "\"backup-encrypted.json\" is encrypted. Enter the password you set when exporting it.");
    prompt->passwordEntry().set_text("wrong horse");
    click(prompt->unlockButton());
    EXPECT_TRUE(runMainLoopUntil([&] { return pane->statusMessage() == std::optional<std::string>("Decrypting backup…"); }));
    // The prompt is looked up afresh on each pass, since the one that took the wrong password need
    // not be the one that asks again. The message text tells the second question from the first,
    // which would otherwise satisfy the wait at once.
    ASSERT_TRUE(runMainLoopUntil([&] {
        prompt = test::shownWindow<BackupPasswordPrompt>();
        return prompt && prompt->messageLabel().get_text() == "Incorrect password, or the backup file is damaged.";
    }, 60s));
    prompt->passwordEntry().set_text("correct horse");
    click(prompt->unlockButton());

    Gtk::MessageDialog* confirm = waitForDialog();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->property_text().get_value(), "Restore from Backup?");
    EXPECT_NE(confirm->property_secondary_text().get_value().raw().find("Only cookies are restored."), std::string::npos);
    // In this dialog response 0 confirms the restore and 1 cancels it, as the failure cases
    // further down use it.
    confirm->response(0);
    ASSERT_TRUE(runMainLoopUntil([&] { return !pane->isWorking(); }, 10s));
    EXPECT_EQ(pane->statusMessage(), std::optional<std::string>("Restored 1 environment and 1 cookie"));
    // A restore replaces the list and doesn't merge into it: of the two environments before it,
    // only the exported one remains, under its old id.
    ASSERT_EQ(store->environments.get().size(), 1u) << "the later environment is dropped";
    EXPECT_EQ(store->environments.get().front().id, kept);
    ASSERT_EQ(harness.pool->cookies[kept.toString()].size(), 1u);
    EXPECT_EQ(harness.pool->cookies[kept.toString()].front().value, "abc");
    harness.scheduler.advance(1);
    EXPECT_NE(std::count(harness.log->calls.begin(), harness.log->calls.end(),
                         "pool.removeDataStore " + store->environments.get().front().id.toString()),
              1)
        << "the kept environment's data stays";
}

// Cancel on the prompt asked again after a wrong password empties the line it left saying
// "Decrypting backup…", in whatever language the program shows by then.
TEST_F(DataPaneTest, CancellingThePasswordAskedAgainEmptiesTheLineInAnyLanguage) {
    saveTo = "backup-encrypted.json";
    exportBackup("correct horse");
    openFrom = harness.dir.path() / *saveTo;
    click(pane->importButton());
    BackupPasswordPrompt* prompt = waitForPrompt();
    ASSERT_NE(prompt, nullptr);
    prompt->passwordEntry().set_text("wrong horse");
    click(prompt->unlockButton());
    ASSERT_TRUE(runMainLoopUntil([&] {
        prompt = test::shownWindow<BackupPasswordPrompt>();
        return prompt && prompt->messageLabel().get_text() == "Incorrect password, or the backup file is damaged.";
    }, 60s));
    EXPECT_EQ(pane->statusMessage(), std::optional<std::string>("Decrypting backup…"));
    // The language changes while the line still holds the English words. Clearing it therefore
    // can't depend on comparing the line with the current translation of "Decrypting backup…",
    // which would no longer match.
    test::LanguageScope chinese(InterfaceLanguage::zhHans);
    click(prompt->cancelButton());
    EXPECT_TRUE(runMainLoopUntil([&] { return !pane->isWorking(); }));
    EXPECT_FALSE(pane->statusMessage());
}

// The names in the test's folder that hold `part`, temporary files included.
std::vector<std::string> filesNaming(const std::filesystem::path& folder, const std::string& part) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(part) != std::string::npos) names.push_back(entry.path().filename());
    return names;
}

// Sealing a backup takes a moment by design: the progress row shows with Cancel, and an export
// cancelled there leaves neither the file nor a temporary one, and no line.
TEST_F(DataPaneTest, AnExportCancelledOnItsProgressRowWritesNoFile) {
    harness.pool->cookies[store->environments.get().front().id.toString()] = {
        SerializedCookie{.name = "session", .value = "abc", .domain = "127.0.0.1"}};
    saveTo = "whole-encrypted.json";
    // A complete export is timed first to learn how long sealing takes on this machine. The wait
    // after the cancelled one is built from it: 400 ms measured here gives 2 × 400 + 500 = 1300
    // ms, enough for the abandoned sealing to finish and show whether it still writes something.
    const auto started = std::chrono::steady_clock::now();
    exportBackup("correct horse");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_FALSE(pane->showsProgress()) << "the row goes with its flow";

    // The two file names share no "called-off", so the search at the end can't match the file of
    // the export that was allowed to finish.
    saveTo = "called-off-encrypted.json";
    // With no delay the row appears even when sealing is quick; otherwise the export could be over
    // before there was a Cancel to press.
    pane->setProgressDelay(0);
    // The sheet is filled in by hand because exportBackup waits for the "Exported" line, which a
    // cancelled export never shows.
    ExportBackupSheet* sheet = openExportSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->cookiesSwitch().set_active(true);
    sheet->passwordEntry().set_text("correct horse");
    sheet->confirmationEntry().set_text("correct horse");
    click(sheet->exportButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return pane->showsProgress(); }, 30s));
    EXPECT_EQ(pane->progressRow().title().get_text(), "Exporting backup…");
    ASSERT_TRUE(pane->cancelButton().get_sensitive());
    click(pane->cancelButton());
    // Checked straight after the click without running the main loop: Cancel frees the pane at
    // once and doesn't wait for the background work to stop.
    EXPECT_FALSE(pane->isWorking());
    EXPECT_FALSE(pane->statusMessage());
    EXPECT_FALSE(pane->showsProgress());
    EXPECT_TRUE(pane->exportButton().get_sensitive());
    // The sealing runs on to its end by itself; what it makes is dropped.
    runMainLoopFor(took * 2 + 500ms);
    EXPECT_EQ(filesNaming(harness.dir.path(), "called-off"), std::vector<std::string>{});
    EXPECT_FALSE(pane->statusMessage()) << "nothing reports the dropped export";
    EXPECT_FALSE(pane->isWorking());
}

// A restore can be called off while the file is opened; once the backup starts to replace the
// current list, Cancel is off and the row says why.
TEST_F(DataPaneTest, ARestoreCancelledBeforeItAppliesChangesNothing) {
    const Uuid kept = store->environments.get().front().id;
    harness.pool->cookies[kept.toString()] = {SerializedCookie{.name = "session", .value = "abc", .domain = "127.0.0.1"}};
    saveTo = "backup-encrypted.json";
    exportBackup("correct horse");
    store->createEnvironment("Later", EnvColor::green, "", DeviceMode::desktop, MobilePreset::iphone15, std::nullopt,
                             std::nullopt);
    // This is a copy of the list, so later changes to the store don't alter it and the comparison
    // after the cancelled restore means something.
    const auto before = store->environments.get();

    openFrom = harness.dir.path() / *saveTo;
    pane->setProgressDelay(0);
    click(pane->importButton());
    BackupPasswordPrompt* prompt = waitForPrompt();
    ASSERT_NE(prompt, nullptr);
    // The row shows behind the prompt; Cancel there stops the decryption the prompt started.
    ASSERT_TRUE(runMainLoopUntil([&] { return pane->showsProgress(); }, 30s));
    prompt->passwordEntry().set_text("correct horse");
    const auto started = std::chrono::steady_clock::now();
    click(prompt->unlockButton());
    // No main loop runs between the click on Unlock and this check or the Cancel after it, so the
    // title has to change inside the click, and the decryption is called off before its result can
    // be delivered.
    EXPECT_EQ(pane->progressRow().title().get_text(), "Decrypting backup…");
    click(pane->cancelButton());
    EXPECT_FALSE(pane->isWorking());
    EXPECT_FALSE(pane->statusMessage());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    runMainLoopFor(took * 2 + 500ms);
    EXPECT_FALSE(test::shownWindow<Gtk::MessageDialog>()) << "no confirmation after Cancel";
    EXPECT_EQ(store->environments.get(), before);
    EXPECT_FALSE(pane->isWorking());

    // Once it applies there is no way back.
    std::optional<bool> cancellable;
    std::string note;
    // The pane is read from inside the store's change notification, the one point where the
    // restore is surely replacing the list. Looking after the flow has ended would be too late, as
    // Cancel is on again by then.
    harness.onStoreChanges({}, [&] {
        cancellable = pane->cancelButton().get_sensitive();
        note = pane->progressRow().detail().get_text();
    });
    // openFrom still names the same backup, so this second import takes the path that was
    // cancelled above, this time to its end.
    click(pane->importButton());
    prompt = waitForPrompt();
    ASSERT_NE(prompt, nullptr);
    prompt->passwordEntry().set_text("correct horse");
    click(prompt->unlockButton());
    Gtk::MessageDialog* confirm = waitForDialog();
    ASSERT_NE(confirm, nullptr);
    confirm->response(0);
    ASSERT_TRUE(runMainLoopUntil([&] { return !pane->isWorking(); }, 10s));
    // The hook refers to local variables of this test, so it is taken off before they go out of
    // scope; the store lives on into TearDown.
    harness.onStoreChanges({});
    EXPECT_EQ(cancellable, std::optional<bool>(false));
    EXPECT_EQ(note, "A restore can't be cancelled once it has started replacing your current list.");
    EXPECT_EQ(store->environments.get().size(), 1u);
    EXPECT_TRUE(pane->cancelButton().get_sensitive()) << "the next flow can be cancelled again";
}

TEST_F(DataPaneTest, RestoreFailuresAndCancelsEndTheFlowWithTheirLine) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> status;  // what the line says afterwards
        bool cancelConfirmation = false;
    };
    // Built from a real export so that only the version differs: the 12 characters of "version":
    // 2, quotes included, are swapped for the same text with a 3. If the marker isn't found, the
    // text remains a restorable backup and the case fails instead of passing by chance. The export
    // has to run before the case list is built, because the last case reads plain.json from disk.
    const std::string newer = [&] {
        saveTo = "plain.json";
        exportBackup(std::nullopt);
        std::string text = test::StoreHarness::readText(harness.dir.path() / "plain.json");
        const auto at = text.find("\"version\": 2");
        if (at != std::string::npos) text.replace(at, 12, "\"version\": 3");
        return text;
    }();
    const std::vector<Case> cases = {
        {"not JSON", "hello", "Restore failed: This file isn't a Quorvel backup."},
        {"JSON of another kind", R"({"bookmarks": []})", "Restore failed: This file isn't a Quorvel backup."},
        {"a damaged envelope", R"({"format":"quorvel-encrypted-backup"})", "Restore failed: This file isn't a Quorvel backup."},
        {"a newer backup", newer,
         "Restore failed: This backup was made by a newer version of Quorvel. Please update Quorvel first."},
        {"cancel at the confirmation", test::StoreHarness::readText(harness.dir.path() / "plain.json"), std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = harness.dir.path() / "chosen.json";
        // The stream is a temporary, closed at the end of this statement, so the whole content is
        // on disk before the import reads it. Truncating matters because each case reuses the same
        // file.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        openFrom = file;
        const auto before = store->environments.get();
        click(pane->importButton());
        if (c.cancelConfirmation) {
            Gtk::MessageDialog* confirm = waitForDialog();
            ASSERT_NE(confirm, nullptr);
            EXPECT_NE(confirm->property_secondary_text().get_value().raw().find(
                          "This backup has no sign-in sessions, so you'll need to sign in to each site again."),
                      std::string::npos);
            confirm->response(1);
        }
        ASSERT_TRUE(runMainLoopUntil([&] { return !pane->isWorking(); }, 10s));
        // For the cancelled case this checks more than silence: the case before it left a failure
        // line, so expecting none shows that a new flow also removes the old line.
        EXPECT_EQ(pane->statusMessage(), c.status);
        EXPECT_EQ(store->environments.get(), before) << "nothing changed";
        EXPECT_TRUE(pane->importButton().get_sensitive());
    }
}

// A safety backup that sync left in "Backups" before a risky page, chosen in the open panel, is
// restored like a backup without sign-in sessions.
TEST_F(DataPaneTest, ASafetyBackupRestoresLikeABackupWithoutCookies) {
    // Adds a second environment, so the backup holds more than the one the store starts with. It
    // is the last in the list, which is why before.back() names it in the deletions below.
    store->createEnvironment("Before", EnvColor::green, "", DeviceMode::desktop, MobilePreset::iphone15, std::nullopt,
                             std::nullopt);
    store->saveBookmark("Docs", "https://docs.example.com/", std::nullopt);
    const auto before = store->environments.get();
    store->writeSyncBackup();
    std::optional<std::filesystem::path> safetyBackup;
    // The backup's full name isn't known here, so it is found by its prefix. A missing file leaves
    // the optional empty and fails the assertion below it.
    for (const auto& entry : std::filesystem::directory_iterator(harness.dataFolder / "Backups"))
        if (entry.path().filename().string().starts_with("sync-backup-")) safetyBackup = entry.path();
    ASSERT_TRUE(safetyBackup);

    // Then sync deletes what the copy holds.
    store->applySyncDeletions("environment", before.back().id.toLowerString());
    store->applySyncDeletions("bookmark", store->bookmarks.get().front().id.toLowerString());
    store->commitSyncChanges();
    ASSERT_EQ(store->environments.get().size(), before.size() - 1);

    openFrom = safetyBackup;
    click(pane->importButton());
    Gtk::MessageDialog* confirm = waitForDialog();
    ASSERT_NE(confirm, nullptr) << pane->statusMessage().value_or("");
    EXPECT_EQ(confirm->property_text().get_value(), "Restore from Backup?");
    EXPECT_NE(confirm->property_secondary_text().get_value().raw().find(
                  "This backup has no sign-in sessions, so you'll need to sign in to each site again."),
              std::string::npos);
    confirm->response(0);
    ASSERT_TRUE(runMainLoopUntil([&] { return !pane->isWorking(); }, 10s));
    EXPECT_EQ(pane->statusMessage(),
              std::optional<std::string>("Restored " + std::to_string(before.size()) + " environments and 0 cookies"));
    ASSERT_EQ(store->environments.get().size(), before.size());
    // Compared index by index, so the restored environments must come back in their old order as
    // well as with their ids and names.
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(store->environments.get()[i].id, before[i].id);
        EXPECT_EQ(store->environments.get()[i].name, before[i].name);
    }
    ASSERT_EQ(store->bookmarks.get().size(), 1u);
    EXPECT_EQ(store->bookmarks.get().front().urlString, "https://docs.example.com/");
}

TEST_F(DataPaneTest, EraseAsksFirstAndThenRunsToTheRelaunch) {
    Gtk::MessageDialog* confirm = nullptr;
    struct Choice {
        int response;
        bool exportSheet;
    };
    // "Export Backup First…" opens the export sheet and erases nothing; Cancel does nothing.
    for (const Choice choice : {Choice{1, true}, Choice{2, false}}) {
        click(pane->eraseButton());
        confirm = waitForDialog();
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->property_text().get_value(), "Erase all Quorvel data on this computer?");
        EXPECT_TRUE(confirm->property_secondary_text().get_value().raw().ends_with(
            "Files in your Downloads folder and your cloud sync data are not affected."));
        // Response 0 in this dialog erases, 1 goes to the export sheet and 2 cancels. The two
        // harmless ones run first, while the store is still intact for the real erase below.
        confirm->response(choice.response);
        runMainLoopFor(100ms);
        EXPECT_EQ(test::shownWindow<ExportBackupSheet>() != nullptr, choice.exportSheet);
        if (auto* sheet = test::shownWindow<ExportBackupSheet>()) sheet->dismiss();
        runMainLoopFor(50ms);
        EXPECT_FALSE(store->isErasing.get());
    }

    bool relaunched = false;
    // Replaces the step that would restart the program with one that only sets a flag; without it
    // the erase would try to relaunch the test itself. It has to be in place before the erase is
    // confirmed.
    harness.desktop->steps = [&] {
        EraseSteps steps;
        steps.relaunch = [&] { relaunched = true; };
        return steps;
    };
    click(pane->eraseButton());
    confirm = waitForDialog();
    ASSERT_NE(confirm, nullptr);
    confirm->response(0);
    // These checks follow the response directly, so the pane and the store must enter the erasing
    // state inside it. That leaves no moment in which a second flow could be started.
    EXPECT_TRUE(pane->isWorking());
    for (Gtk::Button* button : {&pane->exportButton(), &pane->importButton(), &pane->eraseButton()})
        EXPECT_FALSE(button->get_sensitive());
    EXPECT_TRUE(store->isErasing.get());
    // The erase needs both the harness's simulated clock and the real main loop, so each round
    // moves both. Twenty rounds of 0.5 give it up to 10 simulated seconds while costing about 200
    // ms of real time, and the loop ends early once the relaunch is reached.
    for (int i = 0; i < 20 && !relaunched; ++i) {
        harness.scheduler.advance(0.5);
        runMainLoopFor(10ms);
    }
    EXPECT_TRUE(relaunched);
    EXPECT_TRUE(pane->isWorking()) << "the buttons stay off until the program ends";
}

TEST_F(DataPaneTest, ReturnOrEscapeInTheEraseQuestionErasesNothing) {
    for (const auto& key : test::kReturnAndEscape) {
        SCOPED_TRACE(key.name);
        click(pane->eraseButton());
        // Both keys must land on Cancel. Return often presses a dialog's default button, so this
        // guards against the erase button becoming the default.
        test::answerConfirmationWithKey(key.keysym, "Cancel", "Erase and Reopen");
        // An erase started by mistake would go on through the scheduler, so the clock is moved
        // before checking that nothing happened.
        harness.scheduler.advance(1);
        runMainLoopFor(50ms);
        EXPECT_FALSE(store->isErasing.get());
        EXPECT_FALSE(pane->isWorking());
        EXPECT_EQ(test::shownWindow<ExportBackupSheet>(), nullptr);
    }
}

TEST_F(DataPaneTest, FreeNowSaysWhatItFreedAndTheAutoSleepChoiceIsSavedAtOnce) {
    click(pane->freeButton());
    EXPECT_EQ(pane->memoryMessage(), std::optional<std::string>("No background pages to free"));
    // The picker works with positions, so the enum value is turned into its index; the position of
    // a choice is not its number of minutes.
    pane->autoSleepPicker().set_selected(caseIndex(AutoSleepInterval::min15));
    EXPECT_EQ(store->settings.get().autoSleepInterval, AutoSleepInterval::min15);
    // The file is read without advancing the harness's scheduler, so a save that was still waiting
    // for its delay would not be in it yet.
    EXPECT_NE(harness.stateFileText().find("\"autoSleepInterval\": 15"),
              std::string::npos)
        << "saved without waiting for the debounced save";
}

// The sheets and the pane in light and dark, English and Chinese, into the folder named by
// QV_DATA_PICTURES (a tool for looking at them; skipped without it).
TEST_F(DataPaneTest, Pictures) {
    const char* folder = std::getenv("QV_DATA_PICTURES");
    if (!folder) GTEST_SKIP() << test::kSkipUnlessAsked << "set QV_DATA_PICTURES to a folder to get the pictures";
    for (bool dark : {false, true}) {
        for (InterfaceLanguage language : {InterfaceLanguage::en, InterfaceLanguage::zhHans}) {
            test::LanguageScope scope(language);
            applyAppearance(dark ? AppAppearance::dark : AppAppearance::light);
            const std::string suffix = std::string(dark ? "dark" : "light") + "-" +
                                       (language == InterfaceLanguage::en ? "en" : "zh");
            const std::filesystem::path out(folder);
            runMainLoopFor(200ms);
            EXPECT_TRUE(test::saveWidgetPicture(*pane, out / ("data-pane-" + suffix + ".png")));
            ExportBackupSheet* sheet = openExportSheet();
            ASSERT_NE(sheet, nullptr);
            sheet->cookiesSwitch().set_active(true);
            // Too short on purpose, so the picture includes the validation message.
            sheet->passwordEntry().set_text("short");
            runMainLoopFor(300ms);
            EXPECT_TRUE(test::saveWidgetPicture(*sheet, out / ("export-sheet-" + suffix + ".png")));
            sheet->dismiss();
            // The prompt is opened directly with a made-up file name and a callback that does
            // nothing, as the picture needs no backup behind it.
            auto* prompt = BackupPasswordPrompt::present(window, "Quorvel-Backup-20240501-1234-encrypted.json",
                                                         std::nullopt, [](std::optional<std::string>) {});
            runMainLoopFor(300ms);
            EXPECT_TRUE(test::saveWidgetPicture(*prompt, out / ("password-prompt-" + suffix + ".png")));
            prompt->dismiss();
            runMainLoopFor(50ms);
        }
    }
    // The last round leaves the dark appearance on, and it applies beyond this pane, so it is put
    // back for the tests that follow.
    applyAppearance(AppAppearance::system);
}

// A restore of a backup holding many cookies, through the pane and the real web engine: every
// cookie ends in the environment's own cookie store, and while they are set the progress row
// says so and fills, the window going on between its steps.
TEST(DataPaneRestore, ABackupsManyCookiesAllReachTheCookieStoreWhileTheRowShowsTheirProgress) {
    QV_REQUIRE_DISPLAY();
    test::RealPoolStore harness;
    std::shared_ptr<AppStore> store = harness.make();
    const Uuid environment = store->environments.get().front().id;
    // An export of the real store serves as the template: it is decoded, filled with cookies and
    // encoded again, so the file has the right format and the id of an environment that exists.
    auto plain = test::awaitTask(store->exportBackup(std::nullopt), 60s);
    // There are two layers to check: the outer optional is empty when the task didn't finish in
    // time, the inner one when the export itself gave no result.
    ASSERT_TRUE(plain && plain->has_value());
    auto backup = BackupFile::decode(**plain);
    ASSERT_TRUE(backup);
    // The expected status text and the name "c1499" further down repeat this number, so change
    // them together.
    constexpr int kCookies = 1500;
    auto& cookies = backup->cookiesByEnvironment[environment.toString()];
    // The names run from c0 to c1499, each different, so no cookie overwrites another. The time is
    // in microseconds and is divided by 1e6 to get seconds; adding 86400 puts the expiry a day
    // ahead, since a cookie already expired would not be kept.
    for (int i = 0; i < kCookies; ++i)
        cookies.push_back(SerializedCookie{.name = "c" + std::to_string(i), .value = "v" + std::to_string(i),
                                           .domain = "127.0.0.1", .path = "/",
                                           .expiresDate = Date{static_cast<double>(g_get_real_time()) / 1e6 + 86400}});
    auto text = BackupFile::encode(*backup);
    ASSERT_TRUE(text);
    const auto file = harness.dir.path() / "many-cookies.json";
    std::ofstream(file) << *text;

    // Unlike the fixture's pane, this one is managed: the window owns it once it is set as the
    // child, and the pointer must not be used after unset_child().
    DataSettingsPane* pane = Gtk::make_managed<DataSettingsPane>(*store, nullptr);
    pane->chooseOpenFile = [&](Gtk::Window&, std::string, auto done) { done(file); };
    pane->setProgressDelay(0);
    Gtk::Window window;
    window.set_default_size(560, 600);
    window.set_child(*pane);
    window.present();
    ASSERT_TRUE(runMainLoopUntil([&] { return pane->get_mapped(); }));

    click(pane->importButton());
    Gtk::MessageDialog* confirm = waitForDialog();
    ASSERT_NE(confirm, nullptr);
    test::pressDialogButton(*confirm, "Restore");
    std::vector<double> shown;
    // The condition also takes samples: on each pass while the cookies are being set it notes how
    // full the bar is. The samples can only be taken when the main loop gets a turn, so they also
    // show that the restore doesn't block the window.
    ASSERT_TRUE(runMainLoopUntil([&] {
        if (pane->progressRow().title().get_text() == "Restoring cookies…" && pane->showsProgress())
            shown.push_back(pane->progressBar().get_fraction());
        return !pane->isWorking();
    }, 120s));
    EXPECT_TRUE(pane->statusMessage().value_or("").ends_with(" and 1500 cookies")) << pane->statusMessage().value_or("");
    ASSERT_FALSE(shown.empty()) << "the row never showed the cookies being set";
    // Equal neighbours are allowed, as several passes may fall between two steps, but the bar must
    // never go back.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    // A value strictly between 0 and 1 proves a turn of the main loop in the middle of the work:
    // samples of 0, 0.4 and 1 pass, while 0 and 1 alone fail.
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](double f) { return f > 0 && f < 1; }))
        << "the window went on only before and after the cookies";

    // Reads the cookies back from the engine's own store instead of trusting the count in the
    // status line. Collecting the names in a set counts a repeated cookie once, so the total is
    // reached only if 1500 different ones arrived.
    auto stored = test::awaitTask(store->pool().listCookies(environment), 60s);
    ASSERT_TRUE(stored);
    std::set<std::string> names;
    for (const auto& cookie : *stored) names.insert(soup_cookie_get_name(cookie.get()));
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kCookies));
    EXPECT_TRUE(names.contains("c0") && names.contains("c1499"));
    window.unset_child();
    window.destroy();
}

}  // namespace
}  // namespace qv
