/*
 * Puts browser panes on a real display and checks them against the store they show. A shared
 * fixture makes the store, and its tests fill it with environments and tabs, build a pane for one
 * of them and show that pane in a window. They then act through menu actions, store calls or fake
 * pointer events, and read the outcome from the store, a tab's runtime state and the pane's
 * widgets. Page loads, pointer events and reveals need the main loop to run, so the tests wait for
 * a condition before they check it. The last test uses no store and drives the error view alone.
 */
#include "window/BrowserPane.hpp"

#include "store/AppStore.hpp"
#include "store/TabRuntimeState.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/FaviconTestSupport.hpp"
#include "widgets/PaneCard.hpp"
#include "window/FakeInput.hpp"
#include "window/FindBar.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/PaneSlotModel.hpp"
#include "window/StartPage.hpp"
#include "window/TabChip.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/adjustment.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace qv {
namespace {

using test::runMainLoopUntil;

// Gives the titles in the store's tab order, so comparing the result with a list checks the order
// as well as the names. An id that matches no environment gives an empty list.
std::vector<std::string> tabTitles(const AppStore& store, Uuid environmentId) {
    std::vector<std::string> titles;
    for (const auto& e : store.environments.get()) {
        if (e.id != environmentId) continue;
        for (const auto& t : e.tabs) titles.push_back(t.title);
    }
    return titles;
}

// Holds the store, the pane and the window of one test. The window does not own what it shows: the
// child is the pane or a widget on the test's stack, so it has to be taken out before either side
// is destroyed.
class BrowserPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveDisplay()) GTEST_SKIP() << "no display";
        store = harness.make();
    }
    // Runs after a skipped SetUp too, when window and pane are both null. The child is taken out
    // first so that destroying the window leaves it alone, and the pane goes last here, while the
    // store it was built on still exists.
    void TearDown() override {
        if (window) {
            window->unset_child();
            window->destroy();
        }
        delete window;
        pane.reset();
    }

    // Returns once the child is mapped and has a width, because pointer positions and size checks
    // mean nothing before the first layout.
    void show(Gtk::Widget& child, int width = 900, int height = 640) {
        window = new Gtk::Window();
        window->set_default_size(width, height);
        window->set_child(child);
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped() && child.get_width() > 0; }));
    }

    // One environment with the given tabs, shown in the primary slot. The tabs have no stored
    // address, so the pane shows its start page; their titles are those their pages reported.
    BrowserEnvironment makeEnvironment(const std::vector<std::string>& titles) {
        // The environment is a copy. Nothing changed on it counts until it is written back with
        // set(), which also replaces the whole list.
        auto made = harness.showEnvironments({""}, SplitLayoutMode::single);
        auto environment = made.front();
        environment.tabs.clear();
        for (const auto& title : titles) {
            TabItem tab;
            tab.title = title;
            environment.tabs.push_back(tab);
        }
        // The tabs were just replaced, so the active id has to name one of the new ones. The
        // titles must not be empty, since front() on an empty vector is undefined.
        environment.activeTabId = environment.tabs.front().id;
        store->environments.set({environment});
        // The runtime state gets the same title as the stored tab, so both sources agree whichever
        // one a widget reads.
        for (const TabItem& tab : environment.tabs) {
            auto state = store->pool().runtimeState(tab.id, &tab);
            state->titleIsPlaceholder.set(false);
            state->title.set(tab.title);
        }
        return environment;
    }

    // One environment with these tabs in a pane on screen, for real pointer events; false
    // without an X server that takes them.
    bool showForClicks(const std::vector<std::string>& titles, BrowserEnvironment& environment) {
        environment = makeEnvironment(titles);
        pane = std::make_unique<BrowserPane>(*store, PaneSlot::primary, environment.id, false);
        show(*pane, 900, 400);
        // This input object is a probe and goes away at once; callers that move the pointer make
        // their own. The environment is already filled in when false is returned.
        if (!test::FakeInput(*pane).usable()) return false;
        test::runMainLoopFor(std::chrono::milliseconds(200));
        return true;
    }

    // Declared before the store and the pane, so it is destroyed after them.
    test::RealPoolStore harness;
    std::shared_ptr<AppStore> store;
    std::unique_ptr<BrowserPane> pane;
    Gtk::Window* window = nullptr;
};

// Follows three tabs through the chip actions. "One", "Two", "Three" becomes "Two", "One", "Three"
// after the move, and pinning "Three" then brings it to the front.
TEST_F(BrowserPaneTest, ChipsFollowTheStoreAndTheirMenuRules) {
    auto environment = makeEnvironment({"One", "Two", "Three"});
    pane = std::make_unique<BrowserPane>(*store, PaneSlot::primary, environment.id, false);
    show(*pane);
    EXPECT_EQ(pane->content(), BrowserPane::Content::startPage);
    auto chips = pane->tabStrip().chips();
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0]->shownTitle(), "One");
    EXPECT_TRUE(chips[0]->closeButtonTakesClicks());   // active
    EXPECT_FALSE(chips[1]->closeButtonTakesClicks());  // neither active nor hovered
    // The ends of the strip limit the moves: the first chip cannot go left and the last cannot go
    // right.
    EXPECT_FALSE(chips[0]->actionGroup()->lookup_action("move-left")->get_enabled());
    EXPECT_TRUE(chips[0]->actionGroup()->lookup_action("move-right")->get_enabled());
    EXPECT_FALSE(chips[2]->actionGroup()->lookup_action("move-right")->get_enabled());

    // The context menu's "Move Right" goes through the store; the chip follows its tab.
    chips[0]->actionGroup()->activate_action("move-right");
    EXPECT_EQ(tabTitles(*store, environment.id), (std::vector<std::string>{"Two", "One", "Three"}));
    // The list from before the move is in the old order, so the chips are asked for again after a
    // change to the tabs.
    chips = pane->tabStrip().chips();
    EXPECT_EQ(chips[1]->shownTitle(), "One");

    // Selecting from the chip focuses the pane and selects the tab.
    store->focusedPane.set(PaneSlot::secondary);
    chips[2]->actionGroup()->activate_action("pin");
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::secondary);  // pinning does not focus
    // A pinned tab moves ahead of the unpinned ones, so "Three" goes from the last place to the
    // first, and its close action is disabled.
    chips = pane->tabStrip().chips();
    EXPECT_EQ(chips[0]->shownTitle(), "Three");
    EXPECT_FALSE(chips[0]->actionGroup()->lookup_action("close")->get_enabled());

    // The compact form lists the same tabs.
    pane->setSplitMode(true);
    EXPECT_EQ(pane->tabsMenu().shownCount(), "3");
    // The secondary slot still has the focus and this pane is in the primary one, so its header is
    // dimmed until the focus changes on the next line.
    EXPECT_NEAR(pane->headerOpacity(), 0.55, 0.01);
    store->focusedPane.set(PaneSlot::primary);
    EXPECT_NEAR(pane->headerOpacity(), 1.0, 0.01);
    ASSERT_TRUE(pane->card());
    EXPECT_TRUE(pane->card()->focusTint().has_value());
}

// Places two panes side by side, each with its own find bar, and checks that a store-wide request
// opens one bar and that a press moves the focus across.
TEST_F(BrowserPaneTest, FindRequestsReachOnlyTheFocusedPaneAndClickingFocuses) {
    auto made = harness.showEnvironments({"", ""}, SplitLayoutMode::splitHorizontal);
    // The bars are locals declared before the left pane, so they outlive it. They do not outlive
    // the fixture's pane, which is why that one is detached from its bar at the end.
    FindBar leftBar(*store, PaneSlot::primary), rightBar(*store, PaneSlot::secondary);
    BrowserPane left(*store, PaneSlot::primary, made[0].id, true);
    pane = std::make_unique<BrowserPane>(*store, PaneSlot::secondary, made[1].id, true);
    left.setFindBar(&leftBar);
    pane->setFindBar(&rightBar);
    Gtk::Box row;
    // A fixed minimum width gives the left pane room for the press at (100, 200) below.
    left.set_size_request(400, -1);
    row.append(left);
    row.append(*pane);
    show(row);

    store->focusedPane.set(PaneSlot::secondary);
    store->requestFindBar();
    EXPECT_TRUE(rightBar.model().showFindBar.get());
    EXPECT_FALSE(leftBar.model().showFindBar.get());
    // The model changes as soon as the request is made, but the widget is mapped and revealed only
    // while the main loop runs.
    EXPECT_TRUE(runMainLoopUntil([&] { return rightBar.field().get_mapped() && rightBar.get_child_revealed(); }));
    EXPECT_FALSE(leftBar.field().get_mapped());

    // A press anywhere in the other pane focuses it.
    test::FakeInput pointer(left);
    if (pointer.usable()) {
        pointer.moveTo(left, 100, 200);
        pointer.click();
        EXPECT_EQ(store->focusedPane.get(), PaneSlot::primary);
    } else {
        // Without usable pointer input the focus is set directly, so the opacity checks below
        // still have something to check.
        focusPane(*store, PaneSlot::primary);
    }
    EXPECT_NEAR(left.headerOpacity(), 1.0, 0.01);
    EXPECT_NEAR(pane->headerOpacity(), 0.55, 0.01);
    // The right pane lives until TearDown, after the local bars are gone, so it must let go of its
    // bar here. The row is also a local, so it has to leave the window before it is destroyed.
    left.setFindBar(nullptr);
    pane->setFindBar(nullptr);
    row.remove(left);
    window->unset_child();
}

// A right click held for a moment, as a hand does, then a click on the item: each item acts,
// "Close Tab" too, which takes the chip and its menu away.
TEST_F(BrowserPaneTest, ChipMenuItemsChosenAfterAHeldRightClickAct) {
    BrowserEnvironment environment;
    if (!showForClicks({"Alpha", "Beta", "Gamma"}, environment)) GTEST_SKIP() << "needs an X server with the test extension";
    // Looks the chip up by its title on every call, since moving, pinning and closing change which
    // chip stands where.
    auto chipTitled = [&](const std::string& title) -> TabChip* {
        for (TabChip* chip : pane->tabStrip().chips())
            if (chip->shownTitle() == title) return chip;
        return nullptr;
    };
    auto pinned = [&](const std::string& title) {
        const auto current = store->environmentById(environment.id);
        for (const auto& tab : current->tabs)
            if (tab.title == title) return tab.isPinned;
        return false;
    };
    // One menu choice: the title of the chip to open, the text of the item to choose, and a test
    // of the store that turns true once the item has acted.
    struct Case {
        const char* chip;
        const char* item;
        std::function<bool()> acted;
    };
    using Titles = std::vector<std::string>;
    // The cases run in this order and build on each other. Pinning gives Beta, Alpha, Gamma;
    // moving Alpha right gives Beta, Gamma, Alpha; closing Gamma leaves Beta, Alpha; and "Unpin
    // Tab" needs the pin from the first case.
    const std::vector<Case> cases = {
        {"Beta", "Pin Tab", [&] { return pinned("Beta"); }},
        {"Alpha", "Move Right", [&] { return tabTitles(*store, environment.id) == Titles{"Beta", "Gamma", "Alpha"}; }},
        {"Gamma", "Close Tab", [&] { return tabTitles(*store, environment.id) == Titles{"Beta", "Alpha"}; }},
        {"Beta", "Unpin Tab", [&] { return !pinned("Beta"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        TabChip* chip = nullptr;
        // The predicate also stores the chip it found, so the pointer used below is the one that
        // was seen mapped.
        ASSERT_TRUE(runMainLoopUntil([&] { return (chip = chipTitled(c.chip)) != nullptr && chip->get_mapped(); }));
        test::runMainLoopFor(std::chrono::milliseconds(100));
        Gtk::Popover* menu = test::openContextMenuByHand(*chip, *chip);
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(test::chooseMenuItem(*menu, c.item));
        EXPECT_TRUE(runMainLoopUntil(c.acted, std::chrono::seconds(3)));
        // The menu has to be gone before the next case opens its own, also when its chip was
        // closed with it.
        EXPECT_TRUE(runMainLoopUntil([&] { return test::openPopovers(*pane).empty(); }, std::chrono::seconds(3)));
    }
}

// Drags the first chip over the last one and checks the order in the store and in the saved file.
TEST_F(BrowserPaneTest, DraggingAChipReordersTheTabsAndTheDropEndsTheDrag) {
    BrowserEnvironment environment;
    if (!showForClicks({"Alpha", "Beta", "Gamma"}, environment)) GTEST_SKIP() << "needs an X server with the test extension";
    test::FakeInput pointer(*pane);

    auto chips = pane->tabStrip().chips();
    ASSERT_EQ(chips.size(), 3u);
    Gtk::Widget& first = *chips[0];
    Gtk::Widget& last = *chips[2];
    // The press lands 12 pixels in from the chip's left edge at half its height. The six moves
    // that follow reach 12 + 6 * 4 = 36, which is 24 pixels from the press.
    pointer.moveTo(first, 12, first.get_height() / 2.0);
    pointer.press();
    // Past the drag threshold, then over the last chip in small steps.
    for (int step = 1; step <= 6; ++step) pointer.moveTo(first, 12 + step * 4, first.get_height() / 2.0);
    EXPECT_TRUE(runMainLoopUntil([&] { return pane->draggingTabId().get().has_value(); }));
    // Eleven positions sweep the last chip from its left edge to its right edge, so the pointer
    // passes over its whole width before the release.
    for (int step = 0; step <= 10; ++step) {
        pointer.moveTo(last, last.get_width() * step / 10.0, last.get_height() / 2.0);
    }
    pointer.release();
    // The release is handled in the main loop. The drag id becoming empty marks the end of the
    // drop, and the order is read after that.
    ASSERT_TRUE(runMainLoopUntil([&] { return !pane->draggingTabId().get().has_value(); }));
    const auto titles = tabTitles(*store, environment.id);
    EXPECT_EQ(titles.back(), "Alpha");
    // The count shows that the move neither lost a tab nor added one.
    EXPECT_EQ(titles.size(), 3u);
    // The order reached the state file at the drop.
    store->flushSaves();
    // The saved state is searched as plain text. With Alpha dropped at the end, the first "Gamma"
    // must come before the first "Alpha".
    std::ifstream file(harness.stateFile());
    const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_LT(saved.find("Gamma"), saved.find("Alpha"));
}

// Loads a page that answers 404, then lets the same address succeed and presses the reload button
// of the error view.
TEST_F(BrowserPaneTest, AFailingPageShowsTheErrorViewAndReloadRecovers) {
    test::HttpTestServer server;
    // The route captures this flag by reference, so changing it alters the next answer without a
    // new route.
    bool failing = true;
    server.route("/page", [&](const test::HttpTestServer::Request&) {
        test::HttpTestServer::Response response;
        if (failing) {
            response.status = 404;
        } else {
            response.body = "<!doctype html><title>Back</title><body>ok</body>";
        }
        return response;
    });
    auto made = harness.showEnvironments({server.url("/page")}, SplitLayoutMode::single);
    pane = std::make_unique<BrowserPane>(*store, PaneSlot::primary, made.front().id, false);
    show(*pane);
    EXPECT_EQ(pane->content(), BrowserPane::Content::webContent);
    const auto state = store->pool().runtimeState(made.front().tabs.front().id, nullptr);
    // The result is kept in a variable so that a failure can print the load state, the address and
    // the request count. The long limit leaves time for the web process to start.
    const bool shown = runMainLoopUntil([&] { return pane->errorViewShown(); }, std::chrono::seconds(20));
    ASSERT_TRUE(shown) << "error " << state->loadError.get().has_value() << " loading " << state->isLoading.get()
                       << " url " << state->urlString.get() << " hosted " << (pane->webContent().host().hostedWebView() != nullptr)
                       << " requests " << server.countRequestsTo("/page");
    EXPECT_EQ(pane->errorView().shownSymbol(), "exclamationmark.triangle");
    EXPECT_EQ(pane->errorView().shownButtons().front(), ErrorButton::reload);
    ASSERT_TRUE(state->loadError.get());
    EXPECT_EQ(state->loadError.get()->kind, PageLoadError::Kind::httpStatus(404));

    failing = false;
    ASSERT_TRUE(pane->errorView().press(ErrorButton::reload));
    EXPECT_FALSE(state->loadError.get().has_value());  // the pool retries at once
    // Used in the failure message only: it tells a reload that sent no request from one whose
    // answer never reached the pane.
    const std::size_t before = server.countRequestsTo("/page");
    ASSERT_TRUE(runMainLoopUntil([&] { return !pane->errorViewShown() && state->title.get() == "Back"; },
                                 std::chrono::seconds(20)))
        << "error " << state->loadError.get().has_value() << " title " << state->title.get() << " requests "
        << before << " -> " << server.countRequestsTo("/page");
    EXPECT_FALSE(state->loadError.get());
}

// Checks that opening the start page gives no site a direct request unless an environment without
// a proxy has visited it.
TEST_F(BrowserPaneTest, StartPageIconsAreFetchedOnlyForSitesAnEnvironmentWithoutProxyVisited) {
    // Three loopback sites with an icon each: one visited only behind a proxy, one visited
    // directly, one only bookmarked.
    test::HttpTestServer proxiedSite, directSite, bookmarkedSite;
    for (auto* site : {&proxiedSite, &directSite, &bookmarkedSite})
        site->route("/favicon.ico", test::HttpTestServer::Response{200, "image/png", test::iconPng()});
    auto made = harness.showEnvironments({"", ""}, SplitLayoutMode::single);
    const Uuid shown = made[0].id, proxied = made[1].id;
    // The proxy is set on the second environment before its visit is recorded. That environment is
    // never shown; it just owns the visit to the first site.
    editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
        list[1].proxyConfig = EnvProxyConfig{.type = ProxyType::socks5, .host = "127.0.0.1", .port = 9};
    });
    // The recent list shows one row per host name.
    store->recordVisit(proxiedSite.urlOnHost("localhost", "/hidden"), std::string("Hidden"), proxied);
    store->recordVisit(directSite.url("/open"), std::string("Open"), shown);
    store->saveBookmark("Kept", bookmarkedSite.url("/kept"), std::nullopt);

    pane = std::make_unique<BrowserPane>(*store, PaneSlot::primary, shown, false);
    show(*pane);
    ASSERT_EQ(pane->content(), BrowserPane::Content::startPage);
    // The visit made behind the proxy is still listed, so two recent rows are expected even though
    // one of them gets no icon from its site.
    EXPECT_EQ(pane->startPage().recentAddresses().size(), 2u);
    EXPECT_EQ(pane->startPage().tileAddresses(), std::vector<std::string>{bookmarkedSite.url("/kept")});
    // The one expected fetch proves that icon loading has run. The extra wait then gives an
    // unwanted request time to arrive, so the zero counts below mean something.
    ASSERT_TRUE(runMainLoopUntil([&] { return directSite.countRequestsTo("/favicon.ico") == 1; }));
    test::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(proxiedSite.requests().size(), 0u) << "a site seen only behind a proxy was fetched directly";
    EXPECT_EQ(bookmarkedSite.requests().size(), 0u) << "a bookmark no environment visited was fetched";
}

// Separates the addresses the page offers, all 400 from the start, from the tiles it has built,
// which grow in number as the page is scrolled.
TEST_F(BrowserPaneTest, AStartPageWithManyBookmarksMakesItsTilesAsItIsScrolled) {
    auto made = harness.showEnvironments({""}, SplitLayoutMode::single);
    for (int i = 0; i < 400; ++i)
        store->saveBookmark("Site " + std::to_string(i), "https://site" + std::to_string(i) + ".example/", std::nullopt);
    pane = std::make_unique<BrowserPane>(*store, PaneSlot::primary, made[0].id, false);
    show(*pane, 900, 640);
    ASSERT_EQ(pane->content(), BrowserPane::Content::startPage);
    StartPage& page = pane->startPage();
    EXPECT_EQ(page.tileAddresses().size(), 400u) << "every bookmark is offered";
    test::runMainLoopFor(std::chrono::milliseconds(200));
    const std::size_t first = page.builtTileCount();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, 400u) << "tiles were made far below what is seen";

    // A person scrolls down with the wheel: tiles keep coming until the last bookmark's.
    test::FakeInput input(*window);
    // The checks above need no pointer, so they have already run when the scrolling part is
    // skipped.
    if (!input.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    // Wheel events go to the widget under the pointer, so it has to be over the page first.
    input.moveTo(page, 300, 300);
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            // Button 5 is a wheel step down in X11. Scrolling inside the predicate sends ten more
            // steps on each poll, so the page keeps moving while new tiles are made.
            for (int i = 0; i < 10; ++i) {
                input.press(5);
                input.release(5);
            }
            return page.builtTileCount() == 400u;
        },
        std::chrono::seconds(60)))
        << page.builtTileCount() << " of 400 tiles made";
    // Shows that the page really moved, and that the tiles did not all appear merely because time
    // passed.
    EXPECT_GT(page.get_vadjustment()->get_value(), 0.0);
}

// Checks that the page is laid out at the phone's own width even while its frame is drawn smaller
// to fit the window.
TEST_F(BrowserPaneTest, AMobileEnvironmentShowsItsPageAtThePhonesWidth) {
    test::HttpTestServer server;
    server.route("/m", test::HttpTestServer::Response{
                           .body = "<!doctype html><meta name=viewport content='width=device-width'><title>M</title>"});
    auto made = harness.showEnvironments({server.url("/m")}, SplitLayoutMode::single);
    auto environment = made.front();
    environment.deviceMode = DeviceMode::mobile;
    environment.mobilePreset = MobilePreset::iphoneSE;
    // The device settings were changed on a copy, so they are written back before the pane is
    // built from the store.
    store->environments.set({environment});
    pane = std::make_unique<BrowserPane>(*store, PaneSlot::primary, environment.id, false);
    // The window is 600 pixels high and the phone 667, so the frame has to be scaled down. This is
    // what the check for a scale below 0.99 relies on.
    show(*pane, 700, 600);
    ASSERT_EQ(pane->content(), BrowserPane::Content::phoneFrame);
    WebKitWebView* view = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] {
        // The predicate keeps the view for the script call below. WebKit gives a null title until
        // the page has one, so the wait covers the load and the title.
        view = pane->webContent().host().hostedWebView();
        return view && !webkit_web_view_is_loading(view) && webkit_web_view_get_title(view);
    }, std::chrono::seconds(20)));
    EXPECT_LT(pane->deviceFrame().scale(), 0.99);
    EXPECT_EQ(pane->deviceFrame().shownLabel(), "iPhone SE (375×667)");
    test::runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(pane->deviceFrame().shownScale().empty());

    std::optional<double> width;
    // The script runs asynchronously and its callback writes through the pointer to the local
    // width. The length of -1 means the script text ends at its null character.
    webkit_web_view_evaluate_javascript(
        view, "window.innerWidth", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // On an error the result is null, width stays empty and the wait below fails by
            // running out of time. Otherwise the caller owns the value and has to release it.
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value) {
                *static_cast<std::optional<double>*>(data) = jsc_value_to_double(value);
                g_object_unref(value);
            }
        },
        &width);
    ASSERT_TRUE(runMainLoopUntil([&] { return width.has_value(); }, std::chrono::seconds(10)));
    // innerWidth is in CSS pixels, so it stays at 375 while the frame is drawn smaller.
    EXPECT_EQ(*width, 375.0);
}

// "Open Settings…" leads to the settings window, and is offered only while there is one to open.
TEST(PageErrorViewGui, OpenSettingsIsOfferedOnlyWithASettingsWindow) {
    QV_REQUIRE_DISPLAY();
    PageLoadError error;
    error.kind = PageLoadError::Kind::Case::sslCertificate;
    error.isLocalHost = true;
    // The same error is shown twice and just the answer of canOpenAppSettings differs, so the
    // button count has to go from 0 to 1. Counting also catches a button offered twice.
    for (const bool available : {false, true}) {
        PageErrorView::Actions actions;
        actions.canOpenAppSettings = [available] { return available; };
        PageErrorView view(std::move(actions));
        view.update(error, Gdk::RGBA("#3478f6"), false, false);
        const auto& buttons = view.shownButtons();
        EXPECT_EQ(std::count(buttons.begin(), buttons.end(), ErrorButton::appSettings), available ? 1 : 0);
    }
}

}  // namespace
}  // namespace qv
