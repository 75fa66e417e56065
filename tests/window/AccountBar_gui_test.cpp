// The account bar at the foot of the sidebar, its popover and the toolbar's sync warning, used
// with real clicks on a private X server over an account manager on the loopback service.

#include "window/AccountBar.hpp"

#include "platform/gtk/Appearance.hpp"
#include "store/UpdaterInterface.hpp"
#include "support/AccountHarness.hpp"
#include "support/LanguageScope.hpp"
#include "support/MainLoop.hpp"
#include "support/SkipPolicy.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/WidgetPicture.hpp"

#include <gtkmm/window.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::runMainLoopFor;
using test::runMainLoopUntil;

// An updater that knows of a version when the test says so and counts the checks asked of it.
class KnownVersionUpdater : public NullUpdater {
public:
    std::optional<std::string> version;
    int checks = 0;
    std::optional<std::string> availableUpdateVersion() const override { return version; }
    void checkForUpdates() override { ++checks; }
    // The version is stored before the signal goes out, so a handler that asks
    // availableUpdateVersion() during the signal gets the new value.
    void announce(std::optional<std::string> known) {
        version = std::move(known);
        signalChanged().emit();
    }
};

// Holds the account harness, the fake updater and the click counters that the widgets under test
// refer to through context(). The widgets are owned here by unique_ptr and not by the window, so
// TearDown() has to take them apart in a fixed order while those other members still exist.
class AccountBarTest : public testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!server_.display()) GTEST_SKIP() << "needs Xvfb";
        // A fixed time zone keeps texts made from dates the same on each machine; tzset() makes
        // the C library read the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    void TearDown() override {
        // The child leaves the window first, because the bar or warning button belongs to the
        // fixture and must not be deleted while the window still holds it. The window is destroyed
        // after that, and the short run of the main loop handles what is still queued before the
        // harness goes.
        if (window_) window_->unset_child();
        bar_.reset();
        warning_.reset();
        if (window_) window_->destroy();
        window_.reset();
        runMainLoopFor(20ms);
    }

    // The context refers to fixture members and its callbacks capture the fixture, so a widget
    // built from it must not outlive the test. The two callbacks only count, which lets a test
    // tell the general settings from the account settings.
    AccountViewContext context() {
        return AccountViewContext{*harness_.manager,
                                  harness_.sync,
                                  harness_.scheduler,
                                  harness_.clock,
                                  [this] { ++settingsOpened_; },
                                  [this] { ++accountSettingsOpened_; },
                                  "Ctrl+,",
                                  &updater_};
    }

    // Puts the bar below an empty box that takes all spare height, so it sits at the foot of a 260
    // by 420 window as it would in a sidebar. The window is on the private server unless the
    // default display is asked for, as Pictures does.
    void showBar(bool onDefaultDisplay = false) {
        window_ = onDefaultDisplay ? std::make_unique<Gtk::Window>() : test::makePrivateWindow(260, 420);
        window_->set_default_size(260, 420);
        auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
        auto* space = Gtk::make_managed<Gtk::Box>();
        space->set_vexpand(true);
        column->append(*space);
        bar_ = std::make_unique<SidebarAccountBar>(context());
        column->append(*bar_);
        window_->set_child(*column);
        if (!test::presentForClicks(*window_, *bar_)) GTEST_SKIP() << "needs an X server with the test extension";
    }

    // Opens the popover with a click on the status button. The returned popover is the one that
    // holds bar_->popover(), whose labels and button the tests read.
    Gtk::Popover& openPopover() {
        Gtk::Popover* popover = test::openMenu(bar_->statusButton());
        EXPECT_NE(popover, nullptr);
        return *popover;
    }

    test::PrivateXServer& server_ = test::sharedPrivateXServer();
    // The tests compare visible English texts, so the language is set before any widget is made.
    test::LanguageScope english_{InterfaceLanguage::en};
    test::AccountHarness harness_;
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<SidebarAccountBar> bar_;
    std::unique_ptr<SyncWarningToolbarButton> warning_;
    KnownVersionUpdater updater_;
    int settingsOpened_ = 0;
    int accountSettingsOpened_ = 0;
};

// While the updater knows of a new version the bar shows "New Version" between the status and
// the gear; a click asks the updater to show it, and the button goes once the version is
// cleared.
TEST_F(AccountBarTest, ANewVersionIsPointedAtBetweenTheStatusAndTheGear) {
    ASSERT_NO_FATAL_FAILURE(showBar());
    EXPECT_FALSE(bar_->updateButton().get_mapped());

    updater_.announce("2.4.0");
    ASSERT_TRUE(runMainLoopUntil([&] { return bar_->updateButton().get_mapped() && bar_->updateButton().get_width() > 0; }));
    runMainLoopFor(300ms);  // faded in
    // Collecting the text of each label and comparing the whole list also fails when the button
    // holds a second label.
    std::vector<std::string> labels;
    test::forEachDescendant(bar_->updateButton(), [&](Gtk::Widget& widget) {
        if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) labels.push_back(label->get_text());
    });
    EXPECT_EQ(labels, std::vector<std::string>{"New Version"});
    EXPECT_EQ(bar_->updateButton().get_tooltip_text().raw(),
              "Quorvel 2.4.0 is available. Click to see what's new and install.");
    // In the row's order: status, update, gear.
    graphene_rect_t status, update, gear;
    // All three rectangles are taken relative to the bar, so their x values can be compared
    // directly: each one's left edge plus its width must not pass the left edge of the next.
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(bar_->statusButton().gobj()), GTK_WIDGET(bar_->gobj()), &status));
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(bar_->updateButton().gobj()), GTK_WIDGET(bar_->gobj()), &update));
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(bar_->settingsButton().gobj()), GTK_WIDGET(bar_->gobj()), &gear));
    EXPECT_LE(status.origin.x + status.size.width, update.origin.x);
    EXPECT_LE(update.origin.x + update.size.width, gear.origin.x);

    test::clickWidget(bar_->updateButton());
    EXPECT_TRUE(runMainLoopUntil([&] { return updater_.checks == 1; }));
    // The click went to the update button alone and did not reach the gear beside it.
    EXPECT_EQ(settingsOpened_, 0);

    updater_.announce(std::nullopt);
    EXPECT_TRUE(runMainLoopUntil([&] { return !bar_->updateButton().get_mapped(); }));
}

// Follows a sign-in from the bar: the first choice requests a code and opens the account pane, and
// a later choice opens the pane again for the code already there. accountSettingsOpened_ therefore
// goes from 0 to 1 to 2, while settingsOpened_ moves only with the click on the gear.
TEST_F(AccountBarTest, SignedOutTheBarOffersTheSignInThatOpensTheAccountPane) {
    ASSERT_NO_FATAL_FAILURE(showBar());
    EXPECT_EQ(bar_->statusText().get_text().raw(), "Sign In");
    EXPECT_EQ(bar_->statusIcon().get_icon_name().raw(), "avatar-default-symbolic");
    EXPECT_EQ(bar_->statusButton().get_tooltip_text().raw(), "Account & Sync");
    EXPECT_EQ(bar_->settingsButton().get_tooltip_text().raw(), "Settings (Ctrl+,)");

    Gtk::Popover& popover = openPopover();
    EXPECT_EQ(bar_->popover().headline().get_text().raw(), "Not Signed In");
    EXPECT_EQ(bar_->popover().actionButton().get_label().raw(), "Sign In with Browser…");
    // The answer with the device code is held back for half a second, so the request is still
    // running when the checks below look at it. Without the delay the phase could already have
    // moved on to waiting for the browser.
    harness_.fake.server().delayNext(0.5, std::string(test::FakeAccountService::kDeviceCodePath));
    ASSERT_TRUE(test::chooseMenuItem(popover, "Sign In with Browser…"));
    EXPECT_TRUE(runMainLoopUntil([&] { return !popover.get_visible(); }));
    EXPECT_EQ(accountSettingsOpened_, 1);
    EXPECT_TRUE(harness_.manager->isRequestingCode.get());
    EXPECT_EQ(bar_->statusText().get_text().raw(), "Signing In…");

    // While the user confirms in the browser the popover leads back to the code.
    ASSERT_TRUE(runMainLoopUntil([&] { return harness_.manager->phase.get().kind == AccountPhase::Kind::waitingForBrowser; }));
    EXPECT_EQ(bar_->statusText().get_text().raw(), "Signing In…");
    Gtk::Popover& again = openPopover();
    EXPECT_EQ(bar_->popover().actionButton().get_label().raw(), "Show Sign-In Code…");
    ASSERT_TRUE(test::chooseMenuItem(again, "Show Sign-In Code…"));
    EXPECT_EQ(accountSettingsOpened_, 2);

    test::clickWidget(bar_->settingsButton());
    EXPECT_TRUE(runMainLoopUntil([&] { return settingsOpened_ == 1; }));
}

TEST_F(AccountBarTest, SignedInThePopoverShowsTheUserAndSyncAndSyncsOnRequest) {
    // The user arrives through the main loop, so the test waits for it before it builds the bar
    // and reads the name.
    harness_.startSignedIn();
    ASSERT_TRUE(runMainLoopUntil([&] { return harness_.manager->user.get().has_value(); }));
    ASSERT_NO_FATAL_FAILURE(showBar());
    EXPECT_EQ(bar_->statusText().get_text().raw(), "Sync Off");
    EXPECT_EQ(bar_->statusIcon().get_icon_name().raw(), "network-offline-symbolic");

    Gtk::Popover& popover = openPopover();
    AccountStatusPopover& content = bar_->popover();
    EXPECT_EQ(content.headline().get_text().raw(), "Ada Lovelace");
    EXPECT_EQ(content.detail().get_text().raw(), "ada@example.com");
    EXPECT_EQ(content.actionButton().get_label().raw(), "Sync Now");
    EXPECT_FALSE(content.actionButton().get_sensitive()) << "sync is off";
    // A widget is drawable only when it is both visible and mapped, so this also holds if a parent
    // is what hides the text.
    EXPECT_FALSE(content.lastSyncedText().is_drawable()) << "never synced";

    auto& sync = harness_.sync;
    sync.isEnabled.set(true);
    sync.status.set(SyncStatus::of(SyncStatus::Kind::idle));
    // No main loop runs between setting the status and this check: the bar and its popover follow
    // the observables at once. The same goes for the status changes further down.
    EXPECT_EQ(content.syncText().get_text().raw(), "Not synced yet");
    ASSERT_TRUE(runMainLoopUntil([&] { return content.actionButton().get_sensitive(); }));
    // The flag is raised first so that the request has something to clear. The recorded false
    // shows that it was already down when the sync was asked for, which makes a sync by hand
    // override the postponement.
    sync.firstSyncPostponed = true;
    ASSERT_TRUE(test::chooseMenuItem(popover, "Sync Now"));
    EXPECT_EQ(sync.syncNowCalls, 1);
    EXPECT_EQ(sync.postponedWhenAsked, std::vector<bool>{false});
    EXPECT_TRUE(popover.get_visible()) << "the popover stays open and follows the run";

    sync.status.set(SyncStatus::of(SyncStatus::Kind::syncing));
    EXPECT_FALSE(content.actionButton().get_sensitive());
    EXPECT_EQ(bar_->statusText().get_text().raw(), "Syncing…");

    sync.status.set(SyncStatus::failed("Sync failed: quota exceeded"));
    EXPECT_EQ(bar_->statusText().get_text().raw(), "Sync Error");
    EXPECT_TRUE(bar_->statusText().has_css_class("qv-tint-red"));
    EXPECT_TRUE(content.messageText().get_visible());
    EXPECT_EQ(content.messageText().get_text().raw(), "Sync failed: quota exceeded");
    EXPECT_TRUE(content.messageText().has_css_class("qv-tint-red"));
    // Going straight from failed to paused checks that the old tint is taken off and not just
    // covered: the text must carry orange and no longer red.
    sync.status.set(SyncStatus::paused("Paused by the service"));
    EXPECT_EQ(bar_->statusText().get_text().raw(), "Sync Paused");
    EXPECT_TRUE(bar_->statusText().has_css_class("qv-tint-orange"));
    EXPECT_FALSE(bar_->statusText().has_css_class("qv-tint-red"));
    test::closeMenu(bar_->statusButton());
}

TEST_F(AccountBarTest, AUserWithoutANameIsHeadedByTheAddress) {
    harness_.startSignedIn(true, "");
    ASSERT_TRUE(runMainLoopUntil([&] { return harness_.manager->user.get().has_value(); }));
    ASSERT_NO_FATAL_FAILURE(showBar());
    openPopover();
    EXPECT_EQ(bar_->popover().headline().get_text().raw(), "ada@example.com");
    // The headline already shows the address, so the detail line is hidden instead of repeating
    // it.
    EXPECT_FALSE(bar_->popover().detail().get_visible());
    test::closeMenu(bar_->statusButton());
}

// Follows the status text as time passes without a change of sync state: the bar has to renew it
// from a timer of the harness's scheduler.
TEST_F(AccountBarTest, JustNowTurnsIntoTheRelativeFormAsTheMinutePasses) {
    harness_.startSignedIn();
    ASSERT_NO_FATAL_FAILURE(showBar());
    harness_.sync.isEnabled.set(true);
    harness_.sync.status.set(SyncStatus::of(SyncStatus::Kind::idle));
    // The age starts at 59 seconds, one short of a minute. Advancing 60 makes it 119 seconds,
    // shown as 1 minute, and 3600 more makes it 3719 seconds, shown as 1 hour, so partial units
    // are dropped.
    harness_.sync.lastSyncedAt.set(harness_.clock.now().plusSeconds(-59));
    EXPECT_EQ(bar_->statusText().get_text().raw(), "Synced · Just now");
    harness_.scheduler.advance(60);
    EXPECT_EQ(bar_->statusText().get_text().raw(), "Synced · 1 min. ago");
    harness_.scheduler.advance(3600);
    EXPECT_EQ(bar_->statusText().get_text().raw(), "Synced · 1 hr. ago");

    // Unavailable reads as synced.
    harness_.sync.status.set(SyncStatus::of(SyncStatus::Kind::unavailable));
    EXPECT_EQ(bar_->statusText().get_text().raw(), "Synced · 1 hr. ago");
    // Nothing ticks while no date is shown.
    harness_.sync.status.set(SyncStatus::of(SyncStatus::Kind::off));
    // A count of zero means the refresh timer was stopped, not merely left to run without effect.
    EXPECT_EQ(harness_.scheduler.activeTimerCount(), 0u);
}

// Walks the warning button through its conditions one at a time: trouble with the sidebar shown,
// trouble with it hidden, recovery, pause and sign-out. It uses its own window because showBar()
// builds the bar and not this button.
TEST_F(AccountBarTest, TheToolbarWarningShowsOnlyWithTheSidebarHiddenAndSyncInTrouble) {
    harness_.startSignedIn();
    Observable<bool> sidebarVisible{true};
    window_ = test::makePrivateWindow(260, 300);
    warning_ = std::make_unique<SyncWarningToolbarButton>(context(), sidebarVisible);
    window_->set_child(*warning_);
    window_->present();
    // Here the button is still hidden, so there is no widget to wait for and a fixed time has to
    // do.
    runMainLoopFor(100ms);

    harness_.sync.status.set(SyncStatus::failed("Sync failed: quota exceeded"));
    // A failed sync alone is not enough; the button appears only after the sidebar is hidden as
    // well.
    EXPECT_FALSE(warning_->get_visible());
    sidebarVisible.set(false);
    EXPECT_TRUE(warning_->get_visible());
    EXPECT_EQ(warning_->text().get_text().raw(), "Sync Error");
    EXPECT_EQ(warning_->get_tooltip_text().raw(), "Sync failed: quota exceeded");
    ASSERT_TRUE(runMainLoopUntil([&] { return warning_->get_mapped() && warning_->get_width() > 0; }));
    Gtk::Popover* popover = test::openMenu(*warning_);
    ASSERT_NE(popover, nullptr);

    harness_.sync.status.set(SyncStatus::of(SyncStatus::Kind::idle));
    // The status recovers while the button's popover is open, so hiding has to work in that state
    // too.
    EXPECT_FALSE(warning_->get_visible());
    harness_.sync.status.set(SyncStatus::paused("Paused"));
    EXPECT_TRUE(warning_->get_visible());
    EXPECT_EQ(warning_->text().get_text().raw(), "Sync Paused");
    // The status is still paused at this point. Only the sign-out changes, so being signed in is a
    // condition of its own.
    harness_.manager->signOutLocally();
    EXPECT_FALSE(warning_->get_visible());
}

// Renders the bar with its popover open in light and dark, English and Chinese, into the folder
// named by QV_ACCOUNT_PICTURES (a tool for looking at them; skipped without it).
TEST_F(AccountBarTest, Pictures) {
    const char* folder = std::getenv("QV_ACCOUNT_PICTURES");
    if (!folder) GTEST_SKIP() << test::kSkipUnlessAsked << "set QV_ACCOUNT_PICTURES to a folder to get the pictures";
    harness_.startSignedIn();
    ASSERT_TRUE(runMainLoopUntil([&] { return harness_.manager->user.get().has_value(); }));
    // Uses the default display instead of the private server, with the same window layout as the
    // click tests.
    ASSERT_NO_FATAL_FAILURE(showBar(true));
    harness_.sync.isEnabled.set(true);
    harness_.sync.status.set(SyncStatus::of(SyncStatus::Kind::idle));
    // Five minutes back gives the pictures a relative time instead of "Just now".
    harness_.sync.lastSyncedAt.set(harness_.clock.now().plusSeconds(-300));
    updater_.announce("2.4.0");  // with the "New Version" capsule, once it has faded in
    runMainLoopFor(500ms);
    for (bool dark : {false, true}) {
        for (InterfaceLanguage language : {InterfaceLanguage::en, InterfaceLanguage::zhHans}) {
            // The scope lasts for one pass, and the popover is opened inside it, after the
            // language and the appearance have been set.
            test::LanguageScope scope(language);
            applyAppearance(dark ? AppAppearance::dark : AppAppearance::light);
            // Dark with Chinese gives "-dark-zh", so that pass writes account-bar-dark-zh.png and
            // account-popover-dark-zh.png. The four passes write eight files with different names.
            const std::string suffix = std::string(dark ? "-dark" : "-light") + (language == InterfaceLanguage::en ? "-en" : "-zh");
            bar_->statusButton().popup();
            ASSERT_TRUE(runMainLoopUntil([&] { return bar_->popover().get_mapped(); }));
            runMainLoopFor(300ms);
            EXPECT_TRUE(test::saveWidgetPicture(*bar_, std::filesystem::path(folder) / ("account-bar" + suffix + ".png")));
            EXPECT_TRUE(test::saveWidgetPicture(bar_->popover(),
                                                std::filesystem::path(folder) / ("account-popover" + suffix + ".png")));
            bar_->statusButton().popdown();
            // Gives the popover time to close before the next pass changes the language and
            // appearance and opens it again.
            runMainLoopFor(100ms);
        }
    }
    // The appearance is not tied to this window, so it is put back for the tests that run after
    // this one in the same process.
    applyAppearance(AppAppearance::system);
}

}  // namespace
}  // namespace qv
