/*
 * Drives the bookmark bar with real pointer events on a private X server and checks both the
 * widgets and the store behind them. The fixture fills a store with three bookmarks, and BarWindow
 * shows the bar for it in a window with a fake pointer. A test then drags, clicks or uses the
 * context menu, runs the main loop until the effect arrives, and compares titles, tabs or item
 * widgets. Several tests compare widget addresses, because the bar is expected to keep the items
 * that a change does not concern.
 */
#include "window/BookmarkBar.hpp"

#include "settings/BookmarkEditorSheet.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/FaviconService.hpp"
#include "web/FaviconTestSupport.hpp"
#include "widgets/FaviconImageView.hpp"
#include "window/FakeInput.hpp"
#include "window/MenuTestSupport.hpp"

#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

using test::runMainLoopFor;
using test::runMainLoopUntil;

// Every icon lookup of these tests stays on this machine.
std::string localAddress(const std::string& name) { return "http://127.0.0.1:9/" + name + "/"; }

class BookmarkBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        store = harness.makeStore();
        auto env = *store->focusedEnvironment();
        envId = env.id;
        store->setEnvironmentIdInPane(env.id, PaneSlot::primary);
        // The order of saving is the order in the bar, so items 0, 1 and 2 are One, Two and Three
        // in the tests below.
        for (const char* name : {"One", "Two", "Three"}) store->saveBookmark(name, localAddress(name), std::nullopt);
    }
    // Takes the titles from the bar and not from the store, so it shows which bookmarks the bar
    // presents and in what order.
    std::vector<std::string> titles(const BookmarkBar& bar) {
        std::vector<std::string> out;
        for (const auto& b : bar.shownBookmarks()) out.push_back(b.title);
        return out;
    }

    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    Uuid envId;
};

// The bar alone in a window of a private X server, for real pointer events.
struct BarWindow {
    Gtk::Window window;
    BookmarkBar bar;
    std::unique_ptr<test::FakeInput> pointer;

    BarWindow(AppStore& store, GdkDisplay* display) : bar(store, PaneSlot::primary) {
        // The display has to be set before present() realizes the window on it.
        gtk_window_set_display(window.gobj(), display);
        window.set_decorated(false);
        window.set_child(bar);
        window.set_default_size(500, 40);
        window.present();
        // Pointer positions are given relative to items, so the first item needs a real size
        // before any test can aim at it.
        runMainLoopUntil([&] {
            auto* first = bar.items().get_first_child();
            return first && first->get_mapped() && first->get_width() > 0;
        });
        runMainLoopFor(std::chrono::milliseconds(300));
        // Made last, when the bar is already on screen in its window.
        pointer = std::make_unique<test::FakeInput>(bar);
    }
    ~BarWindow() {
        // The bar is a member and not owned by the window, so it is taken out before the window is
        // destroyed. The members then go in reverse order: pointer, bar, window.
        window.unset_child();
        window.destroy();
    }
    // Walks the siblings to the item at this position. The index must be below the number of items
    // made so far, which can be smaller than the number of bookmarks.
    Gtk::Widget& item(int index) {
        Gtk::Widget* child = bar.items().get_first_child();
        for (int i = 0; i < index && child; ++i) child = child->get_next_sibling();
        return *child;
    }
};

// A macro and not a function, because GTEST_SKIP() returns from the function it stands in, which
// must be the test itself, and because the window has to live until the end of the test. It reads
// the fixture's store, so bookmarks saved before it are in the bar from the start.
#define QV_REQUIRE_POINTER(server, w)                                                   \
    if (!(server).display()) GTEST_SKIP() << "needs Xvfb";                              \
    BarWindow w(*store, (server).display());                                           \
    if (!(w).pointer->usable()) GTEST_SKIP() << "needs an X server with the test extension"

TEST_F(BookmarkBarTest, DraggingWithThePointerReordersLiveAndTheDropEndsTheDrag) {
    QV_REQUIRE_POINTER(test::sharedPrivateXServer(), w);
    test::FakeInput& pointer = *w.pointer;
    ASSERT_EQ(titles(w.bar), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_TRUE(w.bar.get_visible());
    Gtk::Widget& one = w.item(0);
    Gtk::Widget& three = w.item(2);
    const double middle = one.get_height() / 2.0;

    pointer.moveTo(one, 10, middle);
    // The button stays down from here until release(), through the checks in between.
    pointer.press();
    // Past the drag threshold, then over the last item in small steps.
    for (int step = 1; step <= 6; ++step) pointer.moveTo(one, 10 + step * 4, middle);
    ASSERT_TRUE(runMainLoopUntil([&] { return w.bar.draggingBookmarkId().has_value(); }));
    EXPECT_DOUBLE_EQ(one.get_opacity(), 0.4);
    // Crosses the last item from its left edge to its right edge in tenths of its width, so the
    // pointer passes the middle whatever the width of the title.
    for (int step = 0; step <= 10; ++step) pointer.moveTo(three, three.get_width() * step / 10.0, middle);
    pointer.release();
    ASSERT_TRUE(runMainLoopUntil([&] { return !w.bar.draggingBookmarkId().has_value(); }));

    EXPECT_EQ(titles(w.bar), (std::vector<std::string>{"Two", "Three", "One"}));
    EXPECT_EQ(w.bar.items().get_last_child(), &one) << "the dragged item is moved, not made again";
    EXPECT_DOUBLE_EQ(one.get_opacity(), 1.0);
    // The drop saved at once, without waiting for the debounced save.
    const std::string saved = harness.stateFileText();
    ASSERT_NE(saved.find(localAddress("One")), std::string::npos);
    // The order in the saved file is read from the text positions: Three must now stand before
    // One.
    EXPECT_LT(saved.find(localAddress("Three")), saved.find(localAddress("One")));

    // Removing every bookmark hides the bar. Each removal replaces the store's list: the loop
    // walks a copy.
    for (const auto& b : std::vector(store->bookmarks.get())) store->deleteBookmark(b.id);
    ASSERT_TRUE(runMainLoopUntil([&] { return !w.bar.get_visible(); }));
}

TEST_F(BookmarkBarTest, RealClicksOpenInTheCurrentTabOrABackgroundTab) {
    QV_REQUIRE_POINTER(test::sharedPrivateXServer(), w);
    test::FakeInput& pointer = *w.pointer;

    // A click in the current tab must leave this count as it is, and the middle click further down
    // must raise it by exactly one.
    const auto before = store->environmentById(envId)->tabs.size();
    pointer.moveTo(w.item(0), 10, 10);
    pointer.click();
    ASSERT_TRUE(runMainLoopUntil([&] { return store->environmentById(envId)->activeTab()->urlString == localAddress("One"); }));
    EXPECT_EQ(store->environmentById(envId)->tabs.size(), before);

    runMainLoopFor(std::chrono::milliseconds(500));  // not a double click
    const Uuid active = *store->environmentById(envId)->activeTabId;
    pointer.moveTo(w.item(0), 12, 10);
    // Button 2 is the middle button; the default used by click() above opens in the current tab.
    pointer.press(2);
    pointer.release(2);
    ASSERT_TRUE(runMainLoopUntil([&] { return store->environmentById(envId)->tabs.size() == before + 1; }));
    // The new tab exists but the active one has not changed, which is what makes it a background
    // tab.
    EXPECT_EQ(store->environmentById(envId)->activeTabId, active);
}

TEST_F(BookmarkBarTest, AContextMenuStaysOpenThroughChangesThatLeaveItsItemAlone) {
    QV_REQUIRE_POINTER(test::sharedPrivateXServer(), w);
    test::FakeInput& pointer = *w.pointer;
    // Kept as a reference to the widget itself, so that later checks can tell the same item from a
    // new one with the same title.
    Gtk::Widget& two = w.item(1);
    pointer.moveTo(two, 10, 10);
    pointer.press(3);
    pointer.release(3);
    ASSERT_TRUE(runMainLoopUntil([&] { return w.bar.openMenu() && w.bar.openMenu()->get_mapped(); }));
    Gtk::PopoverMenu* menu = w.bar.openMenu();
    ASSERT_EQ(menu->get_parent(), &two);

    // GTK reports mistakes such as a popover left on a destroyed parent only as log messages.
    // Making warnings and criticals fatal turns them into a failure of this test. The call returns
    // the former mask, which is put back once the menu has gone.
    const auto fatal = g_log_set_always_fatal(
        static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
    // A page title, a bookmark the workspace does not see, another item's title, a new item.
    const auto env = *store->environmentById(envId);
    store->updateTabMetadata({.environmentId = envId, .tabId = env.tabs.front().id}, "A page that loads", "");
    // A random workspace id stands for a workspace other than the environment's own, so this
    // bookmark must not turn up in the titles checked below.
    if (env.workspaceId) store->saveBookmark("Elsewhere", localAddress("Elsewhere"), Uuid::random());
    // A copy taken before the changes; the ids in it stay valid for the rename here and the
    // deletion further down.
    const auto shown = w.bar.shownBookmarks();
    store->updateBookmark(shown[0].id, "One renamed", shown[0].urlString, std::nullopt);
    store->saveBookmark("Four", localAddress("Four"), std::nullopt);
    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(titles(w.bar), (std::vector<std::string>{"One renamed", "Two", "Three", "Four"}));
    // The address must be the same: a menu closed and opened again in between would not count as
    // having stayed open.
    EXPECT_EQ(w.bar.openMenu(), menu);
    EXPECT_TRUE(menu->get_mapped());
    EXPECT_EQ(&w.item(1), &two);

    // The bookmark of the open menu goes: the menu goes with its item, and nothing is left
    // pointing at either.
    store->deleteBookmark(shown[1].id);
    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(w.bar.openMenu(), nullptr);
    EXPECT_EQ(titles(w.bar), (std::vector<std::string>{"One renamed", "Three", "Four"}));
    g_log_set_always_fatal(fatal);
    // The menu that went let go of the pointer: the next right-click opens a menu again.
    pointer.moveTo(w.item(0), 10, 10);
    pointer.press(3);
    pointer.release(3);
    EXPECT_TRUE(runMainLoopUntil([&] { return w.bar.openMenu() && w.bar.openMenu()->get_mapped(); }));
}

// A right click held for a moment, as a hand does, then a click on the item: each item acts.
TEST_F(BookmarkBarTest, MenuItemsChosenAfterAHeldRightClickAct) {
    QV_REQUIRE_POINTER(test::sharedPrivateXServer(), w);
    // Reads the store and not the bar, so the removal is checked where it is kept.
    auto bookmarks = [&] {
        std::vector<std::string> left;
        for (const auto& bookmark : store->bookmarks.get()) left.push_back(bookmark.title);
        return left;
    };
    Gtk::Popover* menu = test::openContextMenuByHand(w.item(1), w.bar);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Copy URL"));
    EXPECT_TRUE(runMainLoopUntil([&] { return harness.clipboard->text == std::optional<std::string>(localAddress("Two")); },
                                 std::chrono::seconds(3)));
    // The first menu has to be gone before the next right click, or that click could go to the
    // open menu instead of the item.
    ASSERT_TRUE(runMainLoopUntil([&] { return w.bar.openMenu() == nullptr; }));
    runMainLoopFor(std::chrono::milliseconds(100));

    menu = test::openContextMenuByHand(w.item(2), w.bar);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Remove Bookmark"));
    EXPECT_TRUE(runMainLoopUntil([&] { return bookmarks() == std::vector<std::string>{"One", "Two"}; },
                                 std::chrono::seconds(3)));
}

TEST_F(BookmarkBarTest, EditBookmarkFromARealRightClickOpensTheEditorOnThatBookmark) {
    QV_REQUIRE_POINTER(test::sharedPrivateXServer(), w);
    // The bar itself only reports which bookmark is to be edited. The test supplies the handler
    // that opens the editor, with the bar as the widget it belongs to.
    w.bar.onEditBookmark = [&](const BookmarkItem& bookmark) { presentBookmarkEditor(w.bar, *store, bookmark); };
    test::FakeInput& pointer = *w.pointer;
    Gtk::Widget& two = w.item(1);
    pointer.moveTo(two, 10, 10);
    pointer.press(3);
    pointer.release(3);
    ASSERT_TRUE(runMainLoopUntil([&] { return w.bar.openMenu() && w.bar.openMenu()->get_mapped(); }));
    ASSERT_TRUE(test::chooseMenuItem(*w.bar.openMenu(), "Edit Bookmark…"));

    BookmarkEditorSheet* sheet = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] {
        // The editor is a window of its own and no child of the bar, so it is looked for among all
        // toplevel windows.
        for (auto* top : Gtk::Window::list_toplevels())
            if (auto* found = dynamic_cast<BookmarkEditorSheet*>(top); found && found->get_visible()) sheet = found;
        return sheet != nullptr;
    }));
    EXPECT_EQ(sheet->get_transient_for(), &w.window);
    EXPECT_EQ(sheet->nameEntry().get_text(), "Two");
    EXPECT_EQ(sheet->urlEntry().get_text().raw(), localAddress("Two"));
    EXPECT_TRUE(runMainLoopUntil([&] { return w.bar.openMenu() == nullptr; })) << "the chosen item closes the menu";
    sheet->dismiss();
    // Waits until no editor window is left, since the sheet is transient for w.window, which goes
    // at the end of the test.
    runMainLoopUntil([&] {
        for (auto* top : Gtk::Window::list_toplevels())
            if (dynamic_cast<BookmarkEditorSheet*>(top)) return false;
        return true;
    });
}

// With many bookmarks only those that can come into view have items; removing one through its
// menu takes only its item away, and scrolling on makes the items of the bookmarks it reaches.
TEST_F(BookmarkBarTest, ManyBookmarksGetItemsOnlyAsFarAsTheBarCanShowAndOneRemovalTouchesOnlyItsItem) {
    // Saved before the bar is built, so it starts with 603 bookmarks: the fixture's three and
    // these 600.
    for (int i = 0; i < 600; ++i) store->saveBookmark("Site " + std::to_string(i), localAddress("site" + std::to_string(i)), std::nullopt);
    QV_REQUIRE_POINTER(test::sharedPrivateXServer(), w);
    ASSERT_EQ(w.bar.shownBookmarks().size(), 603u);
    const std::size_t made = w.bar.madeItemCount();
    // The bounds are loose because the exact number depends on the width of the items. What
    // matters is that the 500 pixel wide bar makes more than a handful and far fewer than 603.
    EXPECT_GT(made, 10u);
    EXPECT_LT(made, 200u);
    auto children = [&] {
        std::vector<Gtk::Widget*> out;
        for (auto* child = w.bar.items().get_first_child(); child; child = child->get_next_sibling()) out.push_back(child);
        return out;
    };
    std::vector<Gtk::Widget*> before = children();
    ASSERT_EQ(before.size(), made);

    // "Remove Bookmark" on the second item: every other item stays the same widget.
    test::FakeInput& pointer = *w.pointer;
    pointer.moveTo(*before[1], 10, 10);
    pointer.press(3);
    pointer.release(3);
    ASSERT_TRUE(runMainLoopUntil([&] { return w.bar.openMenu() && w.bar.openMenu()->get_mapped(); }));
    ASSERT_TRUE(test::chooseMenuItem(*w.bar.openMenu(), "Remove Bookmark"));
    ASSERT_TRUE(runMainLoopUntil([&] { return w.bar.shownBookmarks().size() == 602u; }));
    runMainLoopFor(std::chrono::milliseconds(100));
    std::vector<Gtk::Widget*> after = children();
    // One item went, so at least made - 1 remain; the bar may have made further ones to fill the
    // space that became free.
    ASSERT_GE(after.size(), made - 1);
    EXPECT_EQ(after[0], before[0]);
    // Items after the removed one move up by one place: before[2] must now be after[1], before[3]
    // must be after[2], and so on.
    for (std::size_t i = 2; i < made; ++i) EXPECT_EQ(after[i - 1], before[i]) << i;

    // Renaming one bookmark makes a new item for it alone.
    const BookmarkItem third = w.bar.shownBookmarks()[2];
    store->updateBookmark(third.id, "Renamed", third.urlString, std::nullopt);
    ASSERT_TRUE(runMainLoopUntil([&] { return w.bar.shownBookmarks()[2].title == "Renamed"; }));
    runMainLoopFor(std::chrono::milliseconds(100));
    std::vector<Gtk::Widget*> renamed = children();
    EXPECT_NE(renamed[2], after[2]);
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (i == 2) continue;
        EXPECT_EQ(renamed[i], after[i]) << i;
    }

    // Scrolling to the end, again and again, reaches the last bookmark.
    auto adjustment = w.bar.get_hadjustment();
    // Each jump to the end can make more items, which raises the upper bound, so the position is
    // set anew on each pass until as many items as bookmarks exist.
    ASSERT_TRUE(runMainLoopUntil([&] {
        adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
        return w.bar.madeItemCount() == w.bar.shownBookmarks().size();
    }, std::chrono::seconds(20)));
    EXPECT_GT(w.bar.madeItemCount(), made);
}

TEST_F(BookmarkBarTest, SiteIconsComeByTheEnvironmentsRoute) {
    test::HttpTestServer site;
    site.route("/favicon.ico", test::HttpTestServer::Response{200, "image/png", test::iconPng()});
    // With the fixture's bookmarks gone, the one saved next is item 0, which the lookup below
    // relies on.
    for (const auto& b : std::vector(store->bookmarks.get())) store->deleteBookmark(b.id);
    store->saveBookmark("Site", site.url("/page"), std::nullopt);
    // The environment's own proxy (a closed local port): the icon must not be fetched around it.
    const auto env = *store->environmentById(envId);
    const EnvProxyConfig proxy{.type = ProxyType::socks5, .host = "127.0.0.1", .port = 9};
    store->updateEnvironment(envId, env.name, env.color, env.note, env.deviceMode, env.mobilePreset, env.workspaceId,
                             proxy);
    // The bar is built only after the proxy is set, so its first icon lookup already falls under
    // it.
    QV_REQUIRE_POINTER(test::sharedPrivateXServer(), w);
    // Looks the icon up again at each call, because an update of the environment may replace the
    // item and its children.
    auto icon = [&]() -> FaviconImageView& {
        auto* found = dynamic_cast<FaviconImageView*>(w.item(0).get_first_child()->get_first_child());
        EXPECT_NE(found, nullptr);
        return *found;
    };
    // Gives a request that goes around the proxy time to arrive; checked at once, the count would
    // be zero in any case.
    runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_EQ(site.countRequestsTo("/favicon.ico"), 0u);
    EXPECT_FALSE(icon().showsImage());

    // Without the proxy the shared service fetches the site's icon, and the item shows it.
    store->updateEnvironment(envId, env.name, env.color, env.note, env.deviceMode, env.mobilePreset, env.workspaceId,
                             std::nullopt);
    EXPECT_TRUE(runMainLoopUntil([&] { return icon().showsImage(); }, std::chrono::seconds(10)));
    // Exactly one request: the change of route leads to a single fetch.
    EXPECT_EQ(site.countRequestsTo("/favicon.ico"), 1u);
    // The service is shared by the whole process, so the icon fetched here is dropped before other
    // tests use it.
    FaviconService::shared().clearCache();
}

}  // namespace
}  // namespace qv
