/*
 * Checks the rules behind the bookmark bar without any widget: which opening a click stands for,
 * what each opening does to the tabs of a pane, and when the bar is shown at all. The fixture
 * gives a store one environment with one page in the primary pane. The tests then act on the store
 * through the free functions and read the result back from it.
 */
#include "window/BookmarkBarModel.hpp"

#include "store/support/StoreHarness.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The second flag alone changes nothing; it only turns a background tab into a foreground one once
// the first flag is set. A middle click gives the same results as a click with the first flag set.
TEST(BookmarkBarClickRules, ModifiersChooseTheTab) {
    EXPECT_EQ(bookmarkClickOpening(false, false), BookmarkOpening::currentTab);
    EXPECT_EQ(bookmarkClickOpening(false, true), BookmarkOpening::currentTab);
    EXPECT_EQ(bookmarkClickOpening(true, false), BookmarkOpening::backgroundTab);
    EXPECT_EQ(bookmarkClickOpening(true, true), BookmarkOpening::foregroundTab);
    EXPECT_EQ(bookmarkMiddleClickOpening(false), BookmarkOpening::backgroundTab);
    EXPECT_EQ(bookmarkMiddleClickOpening(true), BookmarkOpening::foregroundTab);
}

class BookmarkOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = harness.makeStore();
        // This is a copy. The new tab list reaches the store only when the copy is put back with
        // environments.set(), so it has to be complete by then, with the active id naming the tab
        // in the list.
        auto env = *store->focusedEnvironment();
        TabItem page;
        page.urlString = "https://example.com/";
        page.title = "Example";
        env.tabs = {page};
        env.activeTabId = page.id;
        store->environments.set({env});
        store->setEnvironmentIdInPane(env.id, PaneSlot::primary);
        envId = env.id;
        bookmark.title = "Docs";
        bookmark.urlString = "https://docs.example.org/";
    }
    // Reads the environment from the store again at each call, so a check after an opening sees
    // the new tabs and not an earlier copy.
    BrowserEnvironment env() const { return *store->environmentById(envId); }

    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    Uuid envId;
    BookmarkItem bookmark;
};

TEST_F(BookmarkOpenTest, EachOpeningLandsWhereItShould) {
    // Opening in the current tab changes its address but keeps its id, which is why this id can
    // still name the active tab after the background opening.
    const Uuid first = env().tabs[0].id;
    openBookmarkInPane(*store, PaneSlot::primary, bookmark, BookmarkOpening::currentTab);
    ASSERT_EQ(env().tabs.size(), 1u);
    EXPECT_EQ(env().tabs[0].urlString, bookmark.urlString);  // even over a page

    openBookmarkInPane(*store, PaneSlot::primary, bookmark, BookmarkOpening::backgroundTab);
    ASSERT_EQ(env().tabs.size(), 2u);
    EXPECT_EQ(env().activeTabId, first);

    openBookmarkInPane(*store, PaneSlot::primary, bookmark, BookmarkOpening::foregroundTab);
    ASSERT_EQ(env().tabs.size(), 3u);
    EXPECT_EQ(env().activeTabId, env().tabs[2].id);

    openBookmarkInPane(*store, PaneSlot::primary, bookmark, BookmarkOpening::newTab);
    ASSERT_EQ(env().tabs.size(), 4u);
    EXPECT_EQ(env().activeTabId, env().tabs[3].id);
    EXPECT_EQ(env().tabs[3].urlString, bookmark.urlString);
}

TEST_F(BookmarkOpenTest, NoTabsMeansNothingAndCopyPutsTheAddressOnTheClipboard) {
    auto bare = env();
    bare.tabs.clear();
    bare.activeTabId.reset();
    store->environments.set({bare});
    // The focus is put on the other pane first, so that a wrong move to the primary pane would
    // show.
    store->focusedPane.set(PaneSlot::secondary);
    openBookmarkInPane(*store, PaneSlot::primary, bookmark, BookmarkOpening::currentTab);
    EXPECT_TRUE(env().tabs.empty());
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::secondary);  // not even the focus moves

    copyBookmarkAddress(*store, bookmark);
    EXPECT_EQ(harness.clipboard->text, bookmark.urlString);
    EXPECT_EQ(store->toastMessage.get(), "Copied URL");
}

TEST_F(BookmarkOpenTest, BarShowsOnlyInTheSingleLayoutWithTheSettingAndABookmark) {
    EXPECT_FALSE(bookmarkBarShown(*store, PaneSlot::primary));  // no bookmark yet
    store->saveBookmark("Docs", bookmark.urlString, std::nullopt);
    EXPECT_TRUE(bookmarkBarShown(*store, PaneSlot::primary));
    auto settings = store->settings.get();
    settings.showBookmarksBar = false;
    store->settings.set(settings);
    EXPECT_FALSE(bookmarkBarShown(*store, PaneSlot::primary));
    settings.showBookmarksBar = true;
    store->settings.set(settings);
    // The setting is on again and the bookmark is still there, so only the split layout can hide
    // the bar now.
    store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    EXPECT_FALSE(bookmarkBarShown(*store, PaneSlot::primary));
}

}  // namespace
}  // namespace qv
