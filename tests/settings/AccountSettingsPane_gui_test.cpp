// The Account pane driven as a person drives it, with real clicks on a private X server: the
// sign-in through the browser against the loopback stand-in of the service, the failure text,
// cancelling, the sync section, and signing out with its confirmation.

#include "settings/AccountSettingsPane.hpp"

#include "account/AccountPresentation.hpp"
#include "platform/gtk/Appearance.hpp"
#include "settings/SignInBrowserMenu.hpp"
#include "support/AccountHarness.hpp"
#include "support/LanguageScope.hpp"
#include "support/MainLoop.hpp"
#include "support/SkipPolicy.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/WidgetPicture.hpp"

#include <gdkmm/clipboard.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::runMainLoopFor;
using test::runMainLoopUntil;
using Kind = AccountPhase::Kind;

// Delays and failures queued on the fake server are tied to a path, so they strike this request
// and leave the others alone.
const std::string kCodePath(test::FakeAccountService::kDeviceCodePath);
const std::string kSignOutPath(test::FakeAccountService::kSignOutPath);

// Reads the clipboard as if it were synchronous: the callback fills the local struct through its
// data pointer, and the main loop runs here until done is set.
std::string clipboardText(Gtk::Widget& widget) {
    struct Read {
        bool done = false;
        std::string text;
    } read;
    gdk_clipboard_read_text_async(
        widget.get_clipboard()->gobj(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<Read*>(data);
            char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
            // The finish call gives null when there is no text or the read failed; that becomes an
            // empty string, and g_free accepts the null.
            r->text = text != nullptr ? text : "";
            g_free(text);
            r->done = true;
        },
        &read);
    runMainLoopUntil([&] { return read.done; });
    return read.text;
}

class AccountPaneTest : public testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!server_.display()) GTEST_SKIP() << "needs Xvfb";
        window_ = test::makePrivateWindow(560, 600);
    }

    void TearDown() override {
        // A test that stopped early can leave its question open. It is answered as if closed, and
        // the main loop gets a moment to deal with that before the pane goes.
        if (auto* dialog = test::shownMessageDialog()) dialog->response(Gtk::ResponseType::DELETE_EVENT);
        runMainLoopFor(20ms);
        // The pane is owned by the fixture, not by the window, so it is taken out of the window
        // before it is destroyed. The window may be null here, since TearDown also runs after
        // SetUp has skipped.
        if (window_) window_->unset_child();
        pane_.reset();
        if (window_) window_->destroy();
        window_.reset();
        runMainLoopFor(20ms);
        // Runs after the pane is gone, so messages logged while closing are searched as well.
        for (const std::string& secret : harness_.fake.issuedSecrets())
            EXPECT_FALSE(harness_.log.contains(secret)) << "a token or code reached the log";
    }

    // Kept apart from SetUp so that a test can first bring the harness into the state the pane
    // should open in, such as signed in.
    void showPane() {
        pane_ = std::make_unique<AccountSettingsPane>(
            AccountPaneServices{*harness_.manager, harness_.sync, harness_.scheduler});
        window_->set_child(*pane_);
        if (!test::presentForClicks(*window_, *pane_)) GTEST_SKIP() << "needs an X server with the test extension";
    }

    // A click with the real pointer, given time between its steps as a hand would.
    void click(Gtk::Widget& widget) {
        // The click aims at the middle of the widget, so its size must be known first: a button of
        // 100 by 30 is hit at 50, 15.
        ASSERT_TRUE(runMainLoopUntil([&] { return widget.get_mapped() && widget.get_width() > 0; })) << "not on screen";
        test::FakeInput input(widget);
        input.moveTo(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
        runMainLoopFor(30ms);
        input.press();
        runMainLoopFor(30ms);
        input.release();
        runMainLoopFor(50ms);
    }

    // Turns the switch as a keyboard user does: Space on the focused switch.
    void toggle(Gtk::Switch& control) {
        ASSERT_TRUE(runMainLoopUntil([&] { return control.get_mapped(); }));
        // Key presses go to the focused widget, so without this the Space could land on another
        // control.
        control.grab_focus();
        runMainLoopFor(30ms);
        test::FakeInput(control).keys({GDK_KEY_space});
        runMainLoopFor(80ms);
    }

    // Moves the manual clock to the next poll and lets its answer arrive.
    void pollOnce() {
        // Counted before the clock moves, so that the wait below sees this poll's request and not
        // an earlier one.
        const std::size_t before = harness_.fake.server().countRequestsTo(test::FakeAccountService::kTokenPath);
        // The clock jumps exactly to the next timer: if it is 5 seconds away, 5 seconds pass at
        // once without real waiting. With no timer pending it advances by 0.
        harness_.scheduler.advance(harness_.scheduler.secondsUntilNextTimer().value_or(0));
        ASSERT_TRUE(runMainLoopUntil([&] {
            return harness_.fake.server().countRequestsTo(test::FakeAccountService::kTokenPath) > before;
        }));
        // The request has reached the server at this point; the reply still has to travel back and
        // be handled by the main loop.
        runMainLoopFor(100ms);
    }

    test::PrivateXServer& server_ = test::sharedPrivateXServer();
    test::LanguageScope english_{InterfaceLanguage::en};
    // Declared before the window and the pane, so it is destroyed after them. The pane works with
    // the harness's manager, sync engine and scheduler, which must outlive it.
    test::AccountHarness harness_;
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<AccountSettingsPane> pane_;
};

TEST_F(AccountPaneTest, SigningInThroughTheBrowserEndsOnTheSignedInLayout) {
    ASSERT_NO_FATAL_FAILURE(showPane());
    EXPECT_EQ(pane_->shownPhase(), Kind::signedOut);
    EXPECT_EQ(pane_->signInButton().get_label().raw(), "Sign In with Browser…");
    EXPECT_FALSE(pane_->requestSpinner().get_visible());
    EXPECT_FALSE(pane_->messageSection().get_visible());

    // Holds the answer back for 0.6 seconds. The click itself runs the main loop for 110 ms, so
    // without a delay the "Connecting…" state could be over before it is checked.
    harness_.fake.server().delayNext(0.6, kCodePath);
    click(pane_->signInButton());
    EXPECT_EQ(pane_->signInButton().get_label().raw(), "Connecting…");
    EXPECT_FALSE(pane_->signInButton().get_sensitive());
    EXPECT_TRUE(pane_->requestSpinner().get_visible());

    ASSERT_TRUE(runMainLoopUntil([&] { return pane_->shownPhase() == Kind::waitingForBrowser; }));
    const std::string code = *harness_.fake.latestUserCode();
    // The service issues the code without a hyphen and the pane groups it for reading: ABCDWXYZ is
    // shown as ABCD-WXYZ.
    EXPECT_EQ(pane_->codeLabel().get_text().raw(), code.substr(0, 4) + "-" + code.substr(4));
    EXPECT_EQ(pane_->manualCaption().get_text().raw(),
              "Or open 127.0.0.1:" + std::to_string(harness_.fake.server().port()) +
                  "/device in any browser and enter the code above.");
    ASSERT_NE(pane_->browserMenu(), nullptr);
    ASSERT_NE(pane_->copyLinkButton(), nullptr);

    // Approving changes just the fake service. The pane learns of it when the next poll asks.
    harness_.fake.approve(code, {"user-ada", "ada@example.com", "Ada"});
    // An ASSERT that fails inside a helper leaves the helper alone, so the wrapper is needed to
    // stop the test here as well.
    ASSERT_NO_FATAL_FAILURE(pollOnce());
    ASSERT_TRUE(runMainLoopUntil([&] { return pane_->shownPhase() == Kind::signedIn; }));
    // Waited for separately from the phase, because the signed-in layout can be up before the
    // address is known.
    ASSERT_TRUE(runMainLoopUntil([&] { return pane_->emailValue().get_text().raw() == "ada@example.com"; }));
    // The browser menu belongs to the waiting layout; outside it the accessor gives null.
    EXPECT_EQ(pane_->browserMenu(), nullptr);
    EXPECT_FALSE(pane_->messageSection().get_visible());
}

TEST_F(AccountPaneTest, CopyLinkCopiesTheAddressAndSaysCopiedForTwoSeconds) {
    ASSERT_NO_FATAL_FAILURE(showPane());
    click(pane_->signInButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return pane_->shownPhase() == Kind::waitingForBrowser; }));
    CopyLinkButton& copy = *pane_->copyLinkButton();
    EXPECT_EQ(copy.text().get_text().raw(), "Copy Link");
    click(copy);
    EXPECT_EQ(copy.text().get_text().raw(), "Copied");
    // The copied text is the manager's full address, including the user code in its query, and not
    // the shortened one in the caption.
    EXPECT_EQ(clipboardText(copy), harness_.manager->phase.get().url);
    EXPECT_NE(harness_.manager->phase.get().url.find("?user_code="), std::string::npos);

    // A second click copies again without extending the two seconds.
    harness_.scheduler.advance(1.5);
    click(copy);
    // 1.5 and 0.5 make the two seconds since the first click. Had the second click restarted the
    // time, 1.5 seconds would remain and the button would still say "Copied".
    harness_.scheduler.advance(0.5);
    EXPECT_EQ(copy.text().get_text().raw(), "Copy Link");
}

// Another language writes the links' texts into the controls there are: the copy button keeps
// its place (and the keyboard focus a person left on it).
TEST_F(AccountPaneTest, TheLinksKeepTheirControlsInAnotherLanguage) {
    ASSERT_NO_FATAL_FAILURE(showPane());
    click(pane_->signInButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return pane_->shownPhase() == Kind::waitingForBrowser; }));
    // The addresses are kept to compare identity later: controls that were built anew would have
    // other addresses even with the right texts.
    SignInBrowserMenu* menu = pane_->browserMenu();
    CopyLinkButton* copy = pane_->copyLinkButton();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(copy, nullptr);
    copy->grab_focus();
    // Asserted because the later focus checks would mean nothing if the button had not received
    // the focus to begin with.
    ASSERT_EQ(window_->get_focus(), copy);
    {
        // The language holds for this block. Leaving it brings English back, so the change is
        // tested in both directions.
        test::LanguageScope chinese(InterfaceLanguage::zhHans);
        runMainLoopFor(50ms);
        // (Asserted: the old ones' texts cannot be read once they were made again.)
        ASSERT_EQ(pane_->browserMenu(), menu);
        ASSERT_EQ(pane_->copyLinkButton(), copy);
        EXPECT_EQ(window_->get_focus(), copy) << "the focus left the copy button";
        EXPECT_EQ(copy->text().get_text().raw(), "复制链接");
        EXPECT_EQ(menu->primaryButton().get_label().raw(), "在浏览器中打开");
    }
    runMainLoopFor(50ms);
    EXPECT_EQ(window_->get_focus(), copy);
    EXPECT_EQ(copy->text().get_text().raw(), "Copy Link");
}

TEST_F(AccountPaneTest, AFailedSignInShowsItsTextBelowTheSignedOutLayout) {
    ASSERT_NO_FATAL_FAILURE(showPane());
    // Just one request fails, so the second click further down reaches a working service and gets
    // its code.
    harness_.fake.server().failNext(500, "{}", kCodePath);
    click(pane_->signInButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return pane_->messageSection().get_visible(); }));
    EXPECT_EQ(pane_->shownPhase(), Kind::signedOut);
    EXPECT_EQ(pane_->messageText().get_text().raw(),
              "Couldn't connect to Quorvel. Check your internet connection and try again.");
    EXPECT_TRUE(pane_->signInButton().get_sensitive());

    // The next attempt clears it.
    click(pane_->signInButton());
    // Checked right after the click, before waiting for the next phase: starting an attempt
    // removes the old message, not its success.
    EXPECT_FALSE(pane_->messageSection().get_visible());
    ASSERT_TRUE(runMainLoopUntil([&] { return pane_->shownPhase() == Kind::waitingForBrowser; }));
    click(pane_->cancelButton());
    EXPECT_EQ(pane_->shownPhase(), Kind::signedOut);
    // The manager is checked along with the pane, so that cancelling is known to have ended the
    // sign-in itself and not merely changed the layout.
    EXPECT_EQ(harness_.manager->phase.get(), AccountPhase::signedOut());
}

TEST_F(AccountPaneTest, SyncSectionFollowsTheEngineAndSendsTheUsersChoices) {
    harness_.startSignedIn(false);
    ASSERT_NO_FATAL_FAILURE(showPane());
    EXPECT_EQ(pane_->shownPhase(), Kind::signedIn);
    // The address is not known in this state, and the row shows a dash in its place.
    EXPECT_EQ(pane_->emailValue().get_text().raw(), "—");

    auto& sync = harness_.sync;
    EXPECT_FALSE(pane_->syncSwitch().get_active());
    EXPECT_FALSE(pane_->syncNowButton().get_sensitive());
    EXPECT_EQ(pane_->statusText().get_text().raw(), "Sync is off on this computer.");
    toggle(pane_->syncSwitch());
    // The switch passes the choice on as a call to the engine. The test then plays the engine's
    // part and sets isEnabled and the status by hand.
    EXPECT_EQ(sync.enabledCalls, std::vector<bool>{true});

    sync.isEnabled.set(true);
    sync.status.set(SyncStatus::of(SyncStatus::Kind::syncing));
    EXPECT_TRUE(pane_->syncSwitch().get_active());
    // Updating the switch from the engine also changes its active state. If that were taken for a
    // click, the pane would send the engine's own value back to it, and a second entry would
    // appear here.
    EXPECT_EQ(sync.enabledCalls, std::vector<bool>{true}) << "showing the engine's value is no choice";
    EXPECT_FALSE(pane_->syncNowButton().get_sensitive());
    EXPECT_TRUE(pane_->syncSpinner().get_visible());
    EXPECT_EQ(pane_->statusText().get_text().raw(), "Syncing…");

    sync.status.set(SyncStatus::failed("Sync failed: the service is busy"));
    EXPECT_FALSE(pane_->syncSpinner().get_visible());
    EXPECT_EQ(pane_->statusText().get_text().raw(), "Sync failed: the service is busy");
    EXPECT_TRUE(pane_->statusText().has_css_class("qv-account-pane-warning"));
    // A failed sync makes the button usable again, so the user can retry; it was disabled while
    // sync was off and while it was running.
    ASSERT_TRUE(pane_->syncNowButton().get_sensitive());
    sync.firstSyncPostponed = true;
    click(pane_->syncNowButton());
    EXPECT_EQ(sync.syncNowCalls, 1);
    // The flag was set to true just before the click, yet the engine saw false when asked. The
    // pane therefore has to clear it before calling for the sync, not after.
    EXPECT_EQ(sync.postponedWhenAsked, std::vector<bool>{false});

    sync.status.set(SyncStatus::of(SyncStatus::Kind::idle));
    // The warning style must be taken off again when the status recovers, or a normal text would
    // keep the look of a failure.
    EXPECT_FALSE(pane_->statusText().has_css_class("qv-account-pane-warning"));
    EXPECT_EQ(pane_->statusText().get_text().raw(), "Not synced yet");

    toggle(pane_->syncSwitch());
    // The switch was on at this point, so the same key now sends false.
    EXPECT_EQ(sync.enabledCalls, (std::vector<bool>{true, false}));
}

TEST_F(AccountPaneTest, SignOutAsksFirstAndDisablesTheRowWhileItRuns) {
    harness_.startSignedIn();
    ASSERT_NO_FATAL_FAILURE(showPane());
    ASSERT_TRUE(runMainLoopUntil([&] { return pane_->emailValue().get_text().raw() == "ada@example.com"; }));

    click(pane_->signOutButton());
    Gtk::MessageDialog* confirm = nullptr;
    // The condition also stores the dialog it finds, so confirm is set once the wait succeeds.
    ASSERT_TRUE(runMainLoopUntil([&] { return (confirm = test::shownMessageDialog()) != nullptr; }));
    EXPECT_EQ(confirm->property_text().get_value().raw(), "Sign out of Quorvel on this computer?");
    confirm->response(1);  // Cancel
    runMainLoopFor(50ms);
    EXPECT_EQ(harness_.manager->phase.get(), AccountPhase::signedIn());
    // The phase alone could look right while a sign-out was under way, so the server is asked as
    // well.
    EXPECT_EQ(harness_.fake.server().countRequestsTo(kSignOutPath), 0u);

    // Keeps the sign-out request open for 0.6 seconds, long enough to see the manager working and
    // the row disabled.
    harness_.fake.server().delayNext(0.6, kSignOutPath);
    click(pane_->signOutButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return (confirm = test::shownMessageDialog()) != nullptr; }));
    confirm->response(0);  // Sign Out
    ASSERT_TRUE(runMainLoopUntil([&] { return harness_.manager->isWorking.get(); }));
    EXPECT_FALSE(pane_->signOutRow().get_sensitive());
    ASSERT_TRUE(runMainLoopUntil([&] { return pane_->shownPhase() == Kind::signedOut; }));
    EXPECT_TRUE(pane_->signOutRow().get_sensitive());
    // The stored token has to go too, or the session would still be there to load after signing
    // out.
    EXPECT_EQ(loadSessionToken(harness_.secrets), std::nullopt);
}

TEST_F(AccountPaneTest, ReturnOrEscapeInTheSignOutQuestionKeepsTheSession) {
    harness_.startSignedIn();
    ASSERT_NO_FATAL_FAILURE(showPane());
    ASSERT_TRUE(runMainLoopUntil([&] { return pane_->emailValue().get_text().raw() == "ada@example.com"; }));
    for (const auto& key : test::kReturnAndEscape) {
        SCOPED_TRACE(key.name);
        click(pane_->signOutButton());
        test::answerConfirmationWithKey(key.keysym, "Cancel", "Sign Out");
        // Leaves time for a mistaken sign-out request to reach the server, so that the count of 0
        // below means something.
        runMainLoopFor(200ms);
        EXPECT_EQ(harness_.manager->phase.get(), AccountPhase::signedIn());
        // The session is still intact after the first key, which is why the second can be tried on
        // the same pane.
        EXPECT_EQ(harness_.fake.server().countRequestsTo(kSignOutPath), 0u);
    }
}

// Renders the three layouts in light and dark, English and Chinese, into the folder named by
// QV_ACCOUNT_PICTURES (a tool for looking at them; skipped without it).
TEST_F(AccountPaneTest, Pictures) {
    const char* folder = std::getenv("QV_ACCOUNT_PICTURES");
    if (!folder) GTEST_SKIP() << test::kSkipUnlessAsked << "set QV_ACCOUNT_PICTURES to a folder to get the pictures";
    // The appearance is applied to the default display.
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(560, 600);
    ASSERT_NO_FATAL_FAILURE(showPane());
    auto save = [&](const std::string& name) {
        // Lets pending layout, style and text changes settle before the widget is drawn to the
        // file.
        runMainLoopFor(300ms);
        EXPECT_TRUE(test::saveWidgetPicture(*pane_, std::filesystem::path(folder) / (name + ".png")));
    };
    // Two appearances and two languages with three layouts give 12 files, for example
    // account-waiting-dark-zh.png.
    for (bool dark : {false, true}) {
        for (InterfaceLanguage language : {InterfaceLanguage::en, InterfaceLanguage::zhHans}) {
            test::LanguageScope scope(language);
            applyAppearance(dark ? AppAppearance::dark : AppAppearance::light);
            const std::string suffix = std::string(dark ? "-dark" : "-light") + (language == InterfaceLanguage::en ? "-en" : "-zh");
            // The first attempt is made to fail so that the signed-out picture includes the
            // failure text. The second attempt below is answered normally and leads to the waiting
            // layout.
            harness_.fake.server().failNext(500, "{}", kCodePath);
            harness_.manager->startSignIn();
            ASSERT_TRUE(runMainLoopUntil([&] { return harness_.manager->message.get().has_value(); }));
            save("account-signed-out" + suffix);
            harness_.manager->startSignIn();
            ASSERT_TRUE(runMainLoopUntil([&] { return pane_->shownPhase() == Kind::waitingForBrowser; }));
            save("account-waiting" + suffix);
            harness_.fake.approve(*harness_.fake.latestUserCode(), {"user-ada", "ada@example.com", "Ada"});
            ASSERT_NO_FATAL_FAILURE(pollOnce());
            ASSERT_TRUE(runMainLoopUntil([&] { return pane_->emailValue().get_text().raw() == "ada@example.com"; }));
            harness_.sync.isEnabled.set(true);
            // The pane shows the engine's failure text as it is given, so the test supplies it in
            // the language of the picture.
            harness_.sync.status.set(SyncStatus::failed(language == InterfaceLanguage::en ? "Sync failed: quota exceeded"
                                                                                           : "同步失败：超出配额"));
            save("account-signed-in" + suffix);
            // Puts sync and the session back to where a round starts. The sign-out is awaited
            // because the next round begins with a new sign-in.
            harness_.sync.status.set(SyncStatus::of(SyncStatus::Kind::off));
            harness_.sync.isEnabled.set(false);
            ASSERT_TRUE(test::awaitTask(harness_.manager->signOut()));
        }
    }
    // The choice is held by the program-wide controller and not by this fixture, so it is handed
    // back to the system before other tests run.
    applyAppearance(AppAppearance::system);
}

}  // namespace
}  // namespace qv
