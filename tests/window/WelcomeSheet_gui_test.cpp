// The welcome sheet over the main window: shown at a first launch, every way out ends the
// welcome for good (and quitting with it open does not), Help > Welcome to Quorvel shows it
// again; and the start page's checklist card with its buttons.

#include "window/WelcomeSheet.hpp"

#include "platform/L10n.hpp"
#include "widgets/Accelerators.hpp"
#include "store/AppStore.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/FakeInput.hpp"
#include "window/MainWindow.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/OnboardingChecklistCard.hpp"
#include "window/WindowTestSupport.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace {

using test::runMainLoopUntil;

// Prepares a store whose welcome is still pending and a private X server to show it on. SetUp
// leaves the main window unopened, so a test can set the store's state before it calls open.
class WelcomeSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!server.display()) GTEST_SKIP() << "needs Xvfb";
        store = harness.make(/*welcome=*/true);
    }
    // A test may have deleted the window itself or never opened it; window is then null and
    // deleting it does nothing. The short main loop run lets GTK finish the teardown.
    void TearDown() override {
        if (window) window->destroy();
        delete window;
        window = nullptr;
        test::runMainLoopFor(std::chrono::milliseconds(20));
    }
    void open() {
        window = new MainWindow(*store);
        gtk_window_set_display(GTK_WINDOW(window->gobj()), server.display());
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped(); }));
        // The window may still take its final size on the screen.
        test::runMainLoopFor(std::chrono::milliseconds(300));
    }
    // Looks through GTK's list of toplevels, as the fixture holds no pointer to the sheet. A sheet
    // that is hidden or not yet mapped does not count. The result is not owned and must not be
    // used once the sheet has closed.
    WelcomeSheet* shownSheet() const {
        for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
            auto* sheet = dynamic_cast<WelcomeSheet*>(toplevel);
            if (sheet && sheet->get_visible() && sheet->get_mapped()) return sheet;
        }
        return nullptr;
    }
    // Returns null when no sheet appeared in time. Otherwise 300 ms more pass, so that the sheet
    // can settle before input is sent to it.
    WelcomeSheet* waitForSheet() const {
        WelcomeSheet* sheet = nullptr;
        if (runMainLoopUntil([&] { return (sheet = shownSheet()) != nullptr; }))
            test::runMainLoopFor(std::chrono::milliseconds(300));
        return sheet;
    }
    bool waitForNoSheet() const {
        return runMainLoopUntil([&] { return shownSheet() == nullptr; });
    }

    test::PrivateXServer& server = test::sharedPrivateXServer();
    test::RealPoolStore harness;
    std::shared_ptr<AppStore> store;
    MainWindow* window = nullptr;
};

TEST_F(WelcomeSheetTest, EveryWayOutEndsTheWelcome) {
    struct Case {
        const char* name;
        std::function<void(WelcomeSheet&)> leave;
    };
    const Case cases[] = {
        {"Get Started", [](WelcomeSheet& sheet) {
             // No window manager runs here to keep the sheet above its window.
             sheet.Gtk::Window::present();
             test::runMainLoopFor(std::chrono::milliseconds(300));
             test::clickWidget(sheet.getStartedButton());
         }},
        {"Return", [](WelcomeSheet& sheet) {
             test::FakeInput input(sheet);
             input.keys({GDK_KEY_Return});
         }},
        {"Escape", [](WelcomeSheet& sheet) {
             test::FakeInput input(sheet);
             input.keys({GDK_KEY_Escape});
         }},
        {"the window's close button", [](WelcomeSheet& sheet) { sheet.close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the round afresh. The saved flag is written first because load reads it back into
        // the store's state; after that the sheet is asked for. The window opens in the first
        // round and stays for the others, so later sheets appear over a running window.
        harness.defaults.setBool("onboarding.welcomePending", true);
        store->onboarding.set(OnboardingState::load(harness.defaults));
        store->isShowingWelcome.set(true);
        if (!window) open();
        WelcomeSheet* sheet = waitForSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->get_transient_for(), window);
        test::FakeInput probe(*sheet);
        if (!probe.usable()) GTEST_SKIP() << "needs an X server with the test extension";
        c.leave(*sheet);
        ASSERT_TRUE(waitForNoSheet());
        EXPECT_FALSE(store->isShowingWelcome.get());
        EXPECT_FALSE(store->onboarding.get().welcomePending);
        // Checked in the saved defaults as well as in the store, since the onboarding state is
        // loaded from there.
        EXPECT_EQ(harness.defaults.getBool("onboarding.welcomePending"), false);
        // The checklist is untouched by the welcome.
        EXPECT_TRUE(store->onboarding.get().checklistActive);
    }
}

TEST_F(WelcomeSheetTest, AFirstLaunchShowsItAndQuittingWithItOpenKeepsItForTheNextLaunch) {
    ASSERT_TRUE(store->isShowingWelcome.get());
    open();
    ASSERT_NE(waitForSheet(), nullptr);
    // Stands for quitting: the window goes while the sheet is open. The pointer is cleared below
    // so that TearDown does not delete it a second time.
    window->destroy();
    delete window;
    window = nullptr;
    ASSERT_TRUE(waitForNoSheet());
    EXPECT_TRUE(store->onboarding.get().welcomePending);
    EXPECT_EQ(harness.defaults.getBool("onboarding.welcomePending"), true);
}

TEST_F(WelcomeSheetTest, HelpMenuShowsItAgainWithoutChangingTheFlags) {
    store->isShowingWelcome.set(false);
    // Ends the welcome beforehand, so the flags are already in their finished state when the sheet
    // is shown again.
    store->dismissWelcome();
    open();
    EXPECT_EQ(shownSheet(), nullptr);
    // What Help > Welcome to Quorvel does.
    store->isShowingWelcome.set(true);
    WelcomeSheet* sheet = waitForSheet();
    ASSERT_NE(sheet, nullptr);
    const OnboardingState before = store->onboarding.get();
    // Activates the button without pointer input, so this test does not need the X test extension.
    sheet->getStartedButton().activate();
    ASSERT_TRUE(waitForNoSheet());
    EXPECT_EQ(store->onboarding.get(), before);
}

// The workspaces feature's key is one of its own; the sheet shows its text, never the key.
TEST_F(WelcomeSheetTest, TheFeatureTitlesReadAsTextInBothLanguages) {
    open();
    WelcomeSheet* sheet = waitForSheet();
    ASSERT_NE(sheet, nullptr);
    // Reads the label texts afresh at each call. No main loop run lies between the change of
    // language and the reading, so the open sheet has to update its labels within
    // setInterfaceLanguage.
    const auto labels = [&] {
        std::vector<std::string> texts;
        std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
            if (GTK_IS_LABEL(widget)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
            for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
                walk(child);
        };
        walk(GTK_WIDGET(sheet->gobj()));
        return texts;
    };
    const struct {
        InterfaceLanguage language;
        const char* title;
    } cases[] = {{InterfaceLanguage::en, "Workspaces"}, {InterfaceLanguage::zhHans, "工作区"}};
    for (const auto& c : cases) {
        setInterfaceLanguage(c.language);
        const auto texts = labels();
        // The title has to be a whole label, while the key is searched for as a part of any text.
        EXPECT_NE(std::ranges::find(texts, c.title), texts.end()) << c.title;
        for (const std::string& text : texts) EXPECT_EQ(text.find("Welcome Feature"), std::string::npos) << text;
    }
    // The language is not a setting of this sheet alone, so English is put back for the tests that
    // follow.
    setInterfaceLanguage(InterfaceLanguage::en);
}

TEST_F(WelcomeSheetTest, TheChecklistCardOnTheStartPageFollowsTheStepsAndItsButtonsAct) {
    store->isShowingWelcome.set(false);
    harness.showEnvironments({""}, SplitLayoutMode::single);
    open();
    OnboardingChecklistCard* card = nullptr;
    // Search and wait condition in one. card is cleared first, so after a failed search it is null
    // and not a pointer to a card that has gone; a card that is not drawable is passed over.
    auto findCard = [&] {
        card = nullptr;
        test::forEachDescendant(*window, [&](Gtk::Widget& widget) {
            if (auto* found = dynamic_cast<OnboardingChecklistCard*>(&widget); found && found->is_drawable()) card = found;
        });
        return card != nullptr;
    };
    ASSERT_TRUE(runMainLoopUntil(findCard));
    test::FakeInput probe(*window);
    if (!probe.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    // One environment: Split View waits for a second one.
    EXPECT_TRUE(card->newEnvironmentButton().get_visible());
    EXPECT_FALSE(card->splitViewButton().get_sensitive());

    test::clickWidget(card->newEnvironmentButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return store->showNewEnvironmentSheet.get(); }));
    // The click raised this flag. The test lowers it and creates the environment in the store
    // directly, without filling in the sheet.
    store->showNewEnvironmentSheet.set(false);
    store->createEnvironment("Second", EnvColor::orange, "", DeviceMode::desktop, MobilePreset{}, std::nullopt,
                             std::nullopt);
    EXPECT_TRUE(card->stepShownDone(1));
    EXPECT_FALSE(card->newEnvironmentButton().get_visible());
    ASSERT_TRUE(runMainLoopUntil([&] { return card->splitViewButton().get_sensitive() && card->is_drawable(); }));
    // Lets the layout settle, because the click goes to where the button is at that moment.
    test::runMainLoopFor(std::chrono::milliseconds(300));

    test::clickWidget(card->splitViewButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return store->layoutMode.get() == SplitLayoutMode::splitHorizontal; }));
    EXPECT_TRUE(store->onboarding.get().usedSplit);
    // The split layouts show no card.
    EXPECT_TRUE(runMainLoopUntil([&] { return !findCard(); }));

    // The last search left card null, so it has to be found again before its hide button can be
    // clicked.
    store->setLayoutMode(SplitLayoutMode::single);
    ASSERT_TRUE(runMainLoopUntil(findCard));
    test::runMainLoopFor(std::chrono::milliseconds(300));
    test::clickWidget(card->hideButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return !store->onboarding.get().checklistActive; }));
    // The layout is still single here, so it is the cleared checklistActive that takes the card
    // away.
    EXPECT_TRUE(runMainLoopUntil([&] { return !findCard(); }));
}

}  // namespace
}  // namespace qv
