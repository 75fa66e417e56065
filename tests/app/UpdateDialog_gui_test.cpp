// Help > Check for Updates… against a feed served from 127.0.0.1 with files signed by a key
// made here: the item's title follows a quiet finding, and the dialog's buttons give the
// updater the person's answer.

#include "app/UpdateDialog.hpp"

#include "widgets/Accelerators.hpp"
#include "app/QuorvelCommands.hpp"
#include "platform/ManualScheduler.hpp"
#include "platform/UserDefaults.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "update/UpdateTestSupport.hpp"
#include "window/MenuTestSupport.hpp"

#include <giomm/simpleactiongroup.h>
#include <gtest/gtest.h>

#include <tuple>
#include <nlohmann/json.hpp>

#include <fstream>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::HttpTestServer;
using test::runMainLoopUntil;

// Two scripts that differ only in what they print, so running the program file shows which one is
// in place: "old" before an install, "new" after it. The feed's size and hash, and the bytes
// served at /release, all come from kNewProgram, so they stay in step if it changes.
const std::string kOldProgram = "#!/bin/sh\necho old\n";
const std::string kNewProgram = "#!/bin/sh\necho new\n";

// The label of the menu bar's item for `action`.
std::string labelOf(const Glib::RefPtr<Gio::Menu>& menuBar, std::string_view action) {
    // Returned when no item matches, so a failed comparison shows that the item was absent rather
    // than its label being empty.
    std::string found = "(no item)";
    // A std::function because the lambda has to call itself for each level below.
    std::function<void(GMenuModel*)> walk = [&](GMenuModel* model) {
        for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
            // Both stay null when the item lacks the attribute. Otherwise GLib hands over a copy
            // to be freed here, and g_free accepts null.
            gchar* label = nullptr;
            gchar* name = nullptr;
            g_menu_model_get_item_attribute(model, i, "label", "s", &label);
            g_menu_model_get_item_attribute(model, i, "action", "s", &name);
            for (const char* link : {"submenu", "section"}) {
                // The link comes back with a reference of its own, dropped once the level below
                // has been walked.
                if (GMenuModel* below = g_menu_model_get_item_link(model, i, link)) {
                    walk(below);
                    g_object_unref(below);
                }
            }
            // The null test on name must come first, as comparing a string_view with a null
            // pointer is undefined. The walk goes on after a match, so with several matching items
            // the last one visited gives the label.
            if (name && action == name && label) found = label;
            g_free(label);
            g_free(name);
        }
    };
    walk(G_MENU_MODEL(menuBar->gobj()));
    return found;
}

// SetUp lays out the installed program, the signed feed and the store, but builds no updater;
// start() does that. A test can therefore alter a route or the dpkg folder in between, and the
// updater sees the altered state from its first look.
class UpdateDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!server.display()) GTEST_SKIP() << "needs Xvfb";
        fs::create_directories(program.parent_path());
        std::ofstream(program) << kOldProgram;
        // The file was written without execute permission, and the tests run it.
        fs::permissions(program, fs::perms::owner_all);
        fs::create_directories(dpkg);
        const nlohmann::json feed = {{"version", "1.3.0"},
                                     {"build", "42"},
                                     {"url", feedServer.url("/release")},
                                     {"size", kNewProgram.size()},
                                     {"sha256", test::hexOf(test::sha256Of(kNewProgram))},
                                     {"notes", "Faster tabs.\n<b>Not markup</b>"}};
        // The signature covers the exact text of the body. Both routes call dump() on the same
        // object, whose keys are kept sorted, so the signed and the served bytes are equal.
        feedServer.route("/feed.json", HttpTestServer::Response{200, "application/json", feed.dump(), {}, false});
        feedServer.route("/feed.json.sig", HttpTestServer::Response{200, "text/plain", key.sign(feed.dump()), {}, false});
        feedServer.route("/release", HttpTestServer::Response{200, "application/octet-stream", kNewProgram, {}, false});
        store = harness.makeStore();
    }
    // This also runs when SetUp has skipped, with the pointers still null. The presenter and the
    // commands were given the updater, so they go before it; the short loop run then lets work
    // already queued finish while the other members still exist.
    void TearDown() override {
        parent.hide();
        presenter.reset();
        commands.reset();
        updater.reset();
        test::runMainLoopFor(std::chrono::milliseconds(20));
    }

    void start() {
        AppUpdaterOptions options;
        options.publicKeyText = key.publicKeyBase64();
        options.feedUrl = feedServer.url("/feed.json");
        options.policy = UpdateAddressPolicy::allowLoopbackHttp;
        // One below the feed's build 42, so the served release counts as newer.
        options.runningBuild = "41";
        options.executable = program;
        options.dpkgInfoFolder = dpkg;
        options.downloadFolder = folder.path() / "updates";
        options.defaults = &defaults;
        options.scheduler = &scheduler;
        options.clock = &clock;
        updater = std::make_unique<AppUpdater>(std::move(options));
        // The install mode starts as unknown and is settled while the main loop runs. The tests
        // depend on it, since it decides whether the dialog offers to install.
        ASSERT_TRUE(runMainLoopUntil([&] { return updater->installMode() != UpdateInstallMode::unknown; }));
        DesktopServices desktop;
        desktop.updater = updater.get();
        commands = std::make_unique<QuorvelCommands>(*store, *actions, desktop);
        parent.set_default_size(300, 200);
        // The display has to be set before present(), so that the window opens on the private X
        // server where the clicks are sent.
        gtk_window_set_display(parent.gobj(), server.display());
        parent.set_decorated(false);
        parent.present();
        ASSERT_TRUE(runMainLoopUntil([&] { return parent.get_mapped(); }));
        test::runMainLoopFor(std::chrono::milliseconds(300));
        presenter = std::make_unique<UpdateDialogPresenter>(*updater, [this] { return &parent; });
    }
    // Help > Check for Updates… (or Update to …), as the menu bar activates it.
    void chooseMenuItem() {
        // Activating a disabled action does nothing, which would otherwise surface only as a long
        // wait for a dialog.
        ASSERT_TRUE(actions->get_action_enabled("check-for-updates"));
        actions->activate_action("check-for-updates");
    }
    // Waits with EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // timeout the result may be null, so callers check it before use.
    UpdateDialog* waitForDialog(UpdatePhase phase) {
        // A download, its checks and the install can take long on a busy machine.
        EXPECT_TRUE(runMainLoopUntil([&] {
            // The dialog and the session can each be absent, so each is tested before it is read.
            return presenter->dialog() && presenter->dialog()->get_mapped() && updater->session() &&
                   updater->session()->phase == phase;
        }, std::chrono::seconds(90))) << "no dialog in phase " << static_cast<int>(phase) << "; the phase is "
                                       << (updater->session() ? static_cast<int>(updater->session()->phase) : -1);
        // The window may still take its final size on the screen.
        test::runMainLoopFor(std::chrono::milliseconds(500));
        return presenter->dialog();
    }
    void click(Gtk::Button& button) {
        ASSERT_TRUE(runMainLoopUntil([&] { return button.is_drawable() && button.get_width() > 0; }));
        // A dialog just shown may still move its buttons while it takes its size: click where the
        // button has stayed for a few looks in a row.
        auto place = [&] {
            // The position is measured within the button's window, and the window's width is part
            // of the result, so a window still changing size counts as movement too.
            double x = 0, y = 0;
            gtk_widget_translate_coordinates(GTK_WIDGET(button.gobj()), GTK_WIDGET(button.get_root()->gobj()), 0, 0, &x, &y);
            return std::tuple{x, y, button.get_width(), button.get_height(), gtk_widget_get_width(GTK_WIDGET(button.get_root()->gobj()))};
        };
        auto last = place();
        int same = 0;
        ASSERT_TRUE(runMainLoopUntil([&] {
            test::runMainLoopFor(std::chrono::milliseconds(100));
            const auto now = place();
            // Any change starts the count again. With looks A, B, B, B, B the count goes 0, 1, 2,
            // 3, and the click follows the fourth look after the first.
            same = now == last ? same + 1 : 0;
            last = now;
            return same >= 3;
        }));
        test::clickWidget(button);
    }

    test::PrivateXServer& server = test::sharedPrivateXServer();
    Gtk::Window parent;
    // Must stay above defaults, program and dpkg: members are initialised in the order declared,
    // and those three read its path. For the same reason clock comes before scheduler.
    test::TempDir folder;
    test::SigningKey key;
    HttpTestServer feedServer;
    UserDefaults defaults{folder.path() / "defaults.json"};
    ManualClock clock;
    ManualScheduler scheduler{clock};
    fs::path program = folder.path() / "bin" / "quorvel";
    fs::path dpkg = folder.path() / "dpkg";
    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    Glib::RefPtr<Gio::SimpleActionGroup> actions = Gio::SimpleActionGroup::create();
    std::unique_ptr<AppUpdater> updater;
    std::unique_ptr<QuorvelCommands> commands;
    std::unique_ptr<UpdateDialogPresenter> presenter;
};

TEST_F(UpdateDialogTest, InstallUpdateReplacesTheProgram) {
    start();
    EXPECT_EQ(labelOf(commands->menuBar(), command::checkForUpdates), "Check for Updates…");
    chooseMenuItem();
    UpdateDialog* dialog = waitForDialog(UpdatePhase::found);
    ASSERT_NE(dialog, nullptr);
    // The clicks are synthetic input, which needs support from the X server; without it the test
    // is skipped, not failed.
    test::FakeInput probe(*dialog);
    if (!probe.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    EXPECT_EQ(dialog->heading().get_text(), "A new version of Quorvel is available!");
    // The tags are still in the text, so the notes are shown as plain text and a feed cannot style
    // the dialog.
    EXPECT_EQ(dialog->notes().get_text(), "Faster tabs.\n<b>Not markup</b>");
    EXPECT_TRUE(dialog->skipButton().get_visible());
    EXPECT_TRUE(dialog->laterButton().get_visible());
    click(dialog->installButton());
    // Fetched again, as the presenter may show another dialog for the new phase.
    dialog = waitForDialog(UpdatePhase::installed);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::runProgram(program), "new\n");
    click(dialog->okButton());
    EXPECT_TRUE(runMainLoopUntil([&] { return presenter->dialog() == nullptr && !updater->session(); }));
}

TEST_F(UpdateDialogTest, SkipAndRemindMeLaterAnswerAQuietFinding) {
    start();
    // A background check opens no dialog here; the finding shows only in the menu item's label.
    updater->checkInBackground();
    ASSERT_TRUE(runMainLoopUntil([&] { return updater->availableUpdateVersion().has_value(); }));
    EXPECT_EQ(labelOf(commands->menuBar(), command::checkForUpdates), "Update to 1.3.0…");

    chooseMenuItem();
    // Read before the main loop runs again, so choosing the item must restore the label at once.
    EXPECT_EQ(labelOf(commands->menuBar(), command::checkForUpdates), "Check for Updates…");
    UpdateDialog* dialog = waitForDialog(UpdatePhase::found);
    ASSERT_NE(dialog, nullptr);
    test::FakeInput probe(*dialog);
    if (!probe.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    click(dialog->laterButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return !updater->session(); }));
    // Reminded at the next launch.
    EXPECT_EQ(defaults.getString(UpdatePrefs::kPendingBuild), "42");

    chooseMenuItem();
    dialog = waitForDialog(UpdatePhase::found);
    ASSERT_NE(dialog, nullptr);
    click(dialog->skipButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return !updater->session(); }));
    // Skipping replaces the reminder left by the earlier answer: the pending build is removed and
    // 42 is stored as skipped.
    EXPECT_FALSE(defaults.contains(UpdatePrefs::kPendingBuild));
    EXPECT_EQ(defaults.getString(UpdatePrefs::kSkippedBuild), "42");
    // Covers both answers: neither "later" nor "skip" fetched the release.
    EXPECT_EQ(feedServer.countRequestsTo("/release"), 0u);
    EXPECT_EQ(test::runProgram(program), "old\n");
}

TEST_F(UpdateDialogTest, WhereThePackageManagerOwnsTheProgramTheDialogOnlyTells) {
    // Lists the program's path as a file owned by a package. It must be written before start(),
    // which waits for the install mode to be settled.
    std::ofstream(dpkg / "quorvel.list") << program.string() << "\n";
    start();
    chooseMenuItem();
    UpdateDialog* dialog = waitForDialog(UpdatePhase::found);
    ASSERT_NE(dialog, nullptr);
    test::FakeInput probe(*dialog);
    if (!probe.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    EXPECT_NE(dialog->body().get_text().raw().find("package manager"), std::string::npos);
    EXPECT_FALSE(dialog->installButton().get_visible());
    EXPECT_TRUE(dialog->okButton().get_visible());
    click(dialog->okButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return !updater->session(); }));
    EXPECT_EQ(feedServer.countRequestsTo("/release"), 0u);
    EXPECT_EQ(test::runProgram(program), "old\n");
}

TEST_F(UpdateDialogTest, ABadFeedIsReportedAndNothingInstalled) {
    // Takes the place of the route from SetUp. Another key signs another text, so the signature
    // fits neither the updater's key nor the feed, while the feed itself still offers the newer
    // build 42.
    feedServer.route("/feed.json.sig", HttpTestServer::Response{200, "text/plain", test::SigningKey().sign("other"), {}, false});
    start();
    chooseMenuItem();
    UpdateDialog* dialog = waitForDialog(UpdatePhase::checkFailed);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->body().get_text(), "The update information is not signed by Quorvel's developers.");
    EXPECT_FALSE(dialog->installButton().get_visible());
    // Closing the window, with no button pressed, must end the session as well. No synthetic input
    // is used, so this test needs no probe.
    dialog->close();
    ASSERT_TRUE(runMainLoopUntil([&] { return !updater->session(); }));
}

}  // namespace
}  // namespace qv
