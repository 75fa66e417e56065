/*
 * Drives the store's menu and shortcut commands, then checks what each one leaves behind: recorded
 * pool calls, toasts, clipboard text, tab lists or request fields. A command takes no target. It
 * starts from the focused pane, finds the environment shown there and acts on that environment's
 * active tab, so tests choose the target by setting the focused pane first. The fixture's harness
 * and store are shared by the steps of a test, and the call log and request tokens accumulate. A
 * test therefore clears the log before an exact comparison and carries token counts forward.
 */
#include "store/AppStore.hpp"

#include "store/WebViewPoolInterface.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/LanguageScope.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::StoreHarness;

// Environments A (the first-run one, on a blank tab) and B (its active tab on a page, after a
// second tab), in the first-run workspace, shown side by side with the focus on A.
class MenuCommandsTest : public ::testing::Test {
protected:
    // The order matters: B must be in the list before the split is chosen, because the layout
    // change is what puts it in the secondary pane. The scheduler then runs on before the log and
    // toast are cleared, so delayed work from the setup cannot show up in a test that expects no
    // calls, no toast or no pending save.
    void SetUp() override {
        store = h.makeStore();
        a = store->environments.get().front().id;
        aTab = store->environments.get().front().tabs.front().id;
        BrowserEnvironment environment{.name = "B"};
        environment.workspaceId = store->workspaces.get().front().id;
        environment.tabs = {TabItem{.title = "Docs", .urlString = "https://docs.example/"},
                            TabItem{.title = "Mail", .urlString = "https://mail.example/inbox"}};
        // The second tab is the active one, so a command that wrongly took an environment's first
        // tab would report a different id.
        environment.activeTabId = environment.tabs[1].id;
        b = environment.id;
        bTab = environment.tabs[1].id;
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) { list.push_back(environment); });
        store->setLayoutMode(SplitLayoutMode::splitHorizontal);
        store->focusedPane.set(PaneSlot::primary);
        ASSERT_EQ(store->secondaryEnvironmentId.get(), b);
        h.scheduler.advance(1);
        h.log->clear();
        store->toastMessage.set(std::nullopt);
    }
    // Gives an empty string when no toast is set. Tests that must prove there was no toast compare
    // toastMessage with nullopt instead.
    std::string toast() const { return store->toastMessage.get().value_or(""); }
    // Keeps the pool entries in call order and drops those of other collaborators, so a whole-list
    // comparison also proves that no further pool call was made.
    std::vector<std::string> poolCalls() const {
        std::vector<std::string> calls;
        for (const auto& call : h.log->calls) {
            if (call.starts_with("pool.")) calls.push_back(call);
        }
        return calls;
    }

    StoreHarness h;
    std::shared_ptr<AppStore> store;
    Uuid a, aTab, b, bTab;
};

// Two requests for the same pane differ only in their token, which is how a repeated command can
// still be told from the one before it.
TEST_F(MenuCommandsTest, EveryRequestCarriesTheFocusedPaneAndANewToken) {
    int notifications = 0;
    // One counter is connected to all four signals, so it holds the sum of their changes.
    for (auto* signal : {&store->urlBarFocusRequest.signalChanged(), &store->findBarRequest.signalChanged(),
                         &store->bookmarkPopoverRequest.signalChanged(), &store->findStepRequest.signalChanged()})
        signal->connect([&] { ++notifications; });

    store->requestFindBar();
    store->requestFindBar();
    EXPECT_EQ(store->findBarRequest.get(), (PaneRequest{PaneSlot::primary, 2}));

    // The pane at the time of the request; each field counts on its own.
    store->focusedPane.set(PaneSlot::secondary);
    store->requestFindBar();
    store->requestURLBarFocus();
    store->requestBookmarkPopover();
    store->requestFindStep(true);
    store->requestFindStep(false);
    EXPECT_EQ(store->findBarRequest.get(), (PaneRequest{PaneSlot::secondary, 3}));
    EXPECT_EQ(store->urlBarFocusRequest.get(), (PaneRequest{PaneSlot::secondary, 1}));
    EXPECT_EQ(store->bookmarkPopoverRequest.get(), (PaneRequest{PaneSlot::secondary, 1}));
    // The step request keeps just the latest direction: forward, then backward leaves false, with
    // token 2 showing that both were made.
    EXPECT_EQ(store->findStepRequest.get(), (FindStepRequest{PaneSlot::secondary, false, 2}));
    // Two find requests before the pane change, then one find, one address, one bookmark and two
    // step requests: 2 + 5 = 7.
    EXPECT_EQ(notifications, 7);

    // Also for a pane without an environment, and never with a save.
    store->primaryEnvironmentId.set(std::nullopt);
    store->secondaryEnvironmentId.set(std::nullopt);
    store->requestURLBarFocus();
    EXPECT_EQ(store->urlBarFocusRequest.get(), (PaneRequest{PaneSlot::secondary, 2}));
    EXPECT_FALSE(store->hasPendingSave());
    EXPECT_EQ(h.log->count("vault.persistSecrets"), 0);
}

TEST_F(MenuCommandsTest, PageCommandsGoToTheFocusedPanesActiveTab) {
    using Command = void (AppStore::*)();
    struct Case {
        Command command;
        const char* call;
    };
    // Each prefix ends with a space because the tab id is appended to it to form the expected log
    // entry.
    const Case cases[] = {{&AppStore::reloadCurrentPage, "pool.stopOrReload "},
                          {&AppStore::goBackInFocusedPane, "pool.goBack "},
                          {&AppStore::goForwardInFocusedPane, "pool.goForward "},
                          {&AppStore::printCurrentPage, "pool.printPage "}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.call);
        h.log->clear();
        store->focusedPane.set(PaneSlot::primary);
        (*store.*test.command)();
        store->focusedPane.set(PaneSlot::secondary);
        (*store.*test.command)();
        EXPECT_EQ(poolCalls(), (std::vector<std::string>{test.call + aTab.toString(), test.call + bTab.toString()}));
    }
}

TEST_F(MenuCommandsTest, WithoutAFocusedTabTheCommandsDoNothing) {
    // An environment without tabs is focused, the primary pane holds none.
    BrowserEnvironment empty{.name = "Empty", .workspaceId = store->workspaces.get().front().id};
    editField(store->environments, [&](std::vector<BrowserEnvironment>& list) { list.push_back(empty); });
    // The first round shows an environment that has no tabs, the second shows no environment at
    // all. Focus stays on the primary pane from the setup.
    for (std::optional<Uuid> shown : {std::optional<Uuid>(empty.id), std::optional<Uuid>()}) {
        store->primaryEnvironmentId.set(shown);
        store->secondaryEnvironmentId.set(std::nullopt);
        // A copy taken beforehand, so the last check compares the whole list, tabs included, with
        // its state before the commands.
        const auto environments = store->environments.get();
        for (auto command : {&AppStore::reloadCurrentPage, &AppStore::goBackInFocusedPane,
                             &AppStore::goForwardInFocusedPane, &AppStore::printCurrentPage, &AppStore::copyCurrentURL,
                             &AppStore::zoomIn, &AppStore::zoomOut, &AppStore::resetZoom, &AppStore::closeCurrentTab})
            (*store.*command)();
        EXPECT_TRUE(poolCalls().empty());
        // Even copying stays silent here, unlike on a blank tab, where it answers with a toast.
        EXPECT_EQ(store->toastMessage.get(), std::nullopt);
        EXPECT_EQ(h.clipboard->writes, 0);
        EXPECT_EQ(store->environments.get(), environments);
    }
}

TEST_F(MenuCommandsTest, ZoomStepsAreRoundedClampedAndShown) {
    struct Case {
        double start;
        bool in;
        double zoom;
        const char* toast;
    };
    // A step is 0.1 and the range is 0.5 to 2.0. From 1.95 a step in would reach 2.05 and is held
    // at 2.0. At a limit the value stays put, but the toast is still shown.
    const Case cases[] = {
        {1.0, true, 1.1, "Page zoom: 110%"},   {1.1, true, 1.2, "Page zoom: 120%"},
        {2.0, true, 2.0, "Page zoom: 200%"},   {1.95, true, 2.0, "Page zoom: 200%"},
        {0.5, false, 0.5, "Page zoom: 50%"},   {0.7, false, 0.6, "Page zoom: 60%"},
        {1.0, false, 0.9, "Page zoom: 90%"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.toast);
        // The pool returns the same state for the tab in each round, so the start value has to be
        // set again every time.
        auto state = h.pool->runtimeState(bTab, nullptr);
        state->pageZoom.set(test.start);
        store->focusedPane.set(PaneSlot::secondary);
        test.in ? store->zoomIn() : store->zoomOut();
        EXPECT_DOUBLE_EQ(state->pageZoom.get(), test.zoom);
        EXPECT_EQ(toast(), test.toast);
    }
    EXPECT_FALSE(store->hasPendingSave());
}

TEST_F(MenuCommandsTest, ZoomWorksFromTheDefaultWithoutAPageAndResetShowsTheDefault) {
    // Must be set before the first zoom, which starts from it: 1.25 + 0.1 gives 135%. The result
    // is not snapped to a multiple of ten percent.
    h.pool->defaultPageZoom = 1.25;
    store->zoomIn();  // A's tab has no runtime state yet
    EXPECT_EQ(toast(), "Page zoom: 135%");

    auto state = h.pool->runtimeState(aTab, nullptr);
    state->pageZoom.set(1.7);
    store->resetZoom();
    EXPECT_DOUBLE_EQ(state->pageZoom.get(), 1.25);
    EXPECT_EQ(toast(), "Zoom reset: 125%");
    EXPECT_TRUE(h.log->contains("pool.resetZoom " + aTab.toString()));
}

TEST_F(MenuCommandsTest, TheZoomToastKeepsItsPercentSignInChinese) {
    // The store was built under the previous language, so this also shows that the toast text is
    // chosen when the command runs.
    test::LanguageScope chinese(InterfaceLanguage::zhHans);
    store->zoomIn();
    EXPECT_EQ(toast(), "页面缩放：110%");
    store->resetZoom();
    EXPECT_EQ(toast(), "缩放已重置：100%");
}

TEST_F(MenuCommandsTest, CopyingTheAddressPrefersThePagesOwnAddress) {
    // A page that navigated on its own is ahead of the stored address.
    store->focusedPane.set(PaneSlot::secondary);
    // Changes only the runtime address; the tab record still holds the inbox address, which the
    // later steps fall back to.
    h.pool->runtimeState(bTab, nullptr)->urlString.set("https://mail.example/inbox/42");
    store->copyCurrentURL();
    EXPECT_EQ(h.clipboard->text, "https://mail.example/inbox/42");
    EXPECT_EQ(toast(), "Copied URL to clipboard");

    // Without a runtime state one is made from the tab record.
    h.pool->runtimeStates.clear();
    store->copyCurrentURL();
    EXPECT_EQ(h.clipboard->text, "https://mail.example/inbox");
    // The next step dereferences this map entry, so it relies on the copy command having put a
    // state there.
    EXPECT_TRUE(h.pool->runtimeStates.contains(bTab));

    // An empty runtime address falls back to the stored one.
    h.pool->runtimeStates[bTab]->urlString.set("");
    // The expected address equals the one already copied. Without emptying the clipboard first, a
    // command that wrote nothing would pass.
    h.clipboard->text.reset();
    store->copyCurrentURL();
    EXPECT_EQ(h.clipboard->text, "https://mail.example/inbox");
}

TEST_F(MenuCommandsTest, CopyingABlankTabLeavesTheClipboardAlone) {
    h.clipboard->setText("kept");
    store->copyCurrentURL();
    EXPECT_EQ(toast(), "No URL to copy");
    EXPECT_EQ(h.clipboard->text, "kept");
    // The single write is the test's own setText above; the command adds none.
    EXPECT_EQ(h.clipboard->writes, 1);
}

TEST_F(MenuCommandsTest, ReloadingVisiblePanesCountsThePagesReloaded) {
    // Grid: A's blank tab, B's page, two empty panes (no third environment in the workspace).
    store->setLayoutMode(SplitLayoutMode::splitGrid2x2);
    // Confirms that the grid left the third pane empty, which the count of one reloaded page
    // depends on.
    ASSERT_EQ(store->tertiaryEnvironmentId.get(), std::nullopt);
    // Drops whatever the layout change itself logged, so only the reload's calls are compared.
    h.log->clear();
    store->reloadVisiblePanes();
    EXPECT_EQ(poolCalls(), std::vector<std::string>{"pool.reload " + bTab.toString()});
    // Four panes are visible, but only B's page is reloaded, so the toast says 1 and uses the
    // singular.
    EXPECT_EQ(toast(), "Reloaded 1 visible pane");

    // A page in a hidden pane is not reloaded; a blank tab alone gives no toast.
    store->setLayoutMode(SplitLayoutMode::single);
    store->toastMessage.set(std::nullopt);
    h.log->clear();
    store->reloadVisiblePanes();
    EXPECT_TRUE(poolCalls().empty());
    EXPECT_EQ(store->toastMessage.get(), std::nullopt);
}

TEST_F(MenuCommandsTest, ANewTabAsksForTheAddressFieldOnlyOnTheStartPage) {
    struct Case {
        NewTabBehavior behavior;
        const char* custom;
        const char* address;
        // The expected token after the case, not the increase. All cases share one store: the
        // first raises it from 0 to 1 and the other two leave it there. A custom address of only
        // spaces opens a blank tab but still does not ask for the address field.
        std::int64_t focusToken;
    };
    const Case cases[] = {
        {NewTabBehavior::startPage, "", "", 1},
        {NewTabBehavior::customURL, "https://home.example/", "https://home.example/", 1},
        {NewTabBehavior::customURL, "  ", "", 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.custom);
        editField(store->settings, [&](AppSettings& settings) {
            settings.newTabBehavior = test.behavior;
            settings.customHomepageURL = test.custom;
        });
        // Read anew in each round because the tabs opened by earlier cases stay in B.
        const auto before = store->environmentById(b)->tabs.size();
        store->focusedPane.set(PaneSlot::secondary);
        store->newTabInFocusedEnvironment();
        const BrowserEnvironment environment = *store->environmentById(b);
        ASSERT_EQ(environment.tabs.size(), before + 1);
        EXPECT_EQ(environment.activeTabId, environment.tabs.back().id);
        EXPECT_EQ(environment.tabs.back().urlString, test.address);
        EXPECT_EQ(store->urlBarFocusRequest.get(), (PaneRequest{PaneSlot::secondary, test.focusToken}));
    }
}

TEST_F(MenuCommandsTest, ClosingTheCurrentTabClosesTheFocusedTabButNotAPinnedOne) {
    store->focusedPane.set(PaneSlot::secondary);
    store->closeCurrentTab();
    // B's active tab, the second, is gone and the first remains, while A keeps its tab because its
    // pane is not focused.
    EXPECT_EQ(store->environmentById(b)->tabs.size(), 1u);
    EXPECT_EQ(store->environmentById(a)->tabs.size(), 1u);

    // Pins the one tab left in B, which is now the target of the next close.
    editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
        for (auto& environment : list) {
            if (environment.id == b) environment.tabs.front().isPinned = true;
        }
    });
    store->closeCurrentTab();
    EXPECT_EQ(store->environmentById(b)->tabs.size(), 1u);
    EXPECT_EQ(toast(), "Pinned tab — unpin it before closing");
}

}  // namespace
}  // namespace qv
