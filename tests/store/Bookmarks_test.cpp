/*
 * Pins down how bookmarks are scoped, found, saved, edited, reordered, imported and opened. Each
 * test builds a fresh scene whose list starts as Global, Mine, Theirs, and the expected indexes
 * and orders count from there. A bookmark without a workspace is global, but what a missing scope
 * means differs between operations, so the tests spell it out for each. They also tell apart a
 * save made at once, one that is only scheduled and none at all. Where an earlier step has saved,
 * the log is cleared before the next step is judged.
 */
#include "store/AppStore.hpp"

#include "store/support/StoreScene.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::StoreScene;
using ::testing::ElementsAre;

// W1 (active) and W2; bookmarks "Global" (no workspace), "Mine" (W1) and "Theirs" (W2).
struct BookmarkScene : StoreScene {
    // The second workspace has to exist first, since one of the bookmarks refers to its
    // identifier. Clearing the log at the end keeps the calls of this setup out of the save
    // checks.
    BookmarkScene() {
        w2 = addWorkspace("W2");
        store->bookmarks.set({
            BookmarkItem{.title = "Global", .urlString = "https://global.example/"},
            BookmarkItem{.title = "Mine", .urlString = "https://mine.example/", .workspaceId = w1},
            BookmarkItem{.title = "Theirs", .urlString = "https://theirs.example/", .workspaceId = w2},
        });
        h.log->clear();
    }
    // Takes any list, so it serves the filtered results as well; the overload without arguments
    // reads the store's whole list in its stored order.
    static std::vector<std::string> titles(const std::vector<BookmarkItem>& list) {
        std::vector<std::string> result;
        for (const auto& bookmark : list) result.push_back(bookmark.title);
        return result;
    }
    std::vector<std::string> titles() const { return titles(store->bookmarks.get()); }
    // A title that is not in the list gives a fresh random identifier, which matches no bookmark.
    // The tables use this for their "nobody" rows. With equal titles the first one wins.
    Uuid idOf(const std::string& title) const {
        for (const auto& bookmark : store->bookmarks.get()) {
            if (bookmark.title == title) return bookmark.id;
        }
        return Uuid::random();
    }
    Uuid w2;
};

TEST(BookmarksTest, AWorkspaceSeesItsOwnAndTheGlobalBookmarks) {
    BookmarkScene s;
    EXPECT_THAT(s.titles(s.store->visibleBookmarks(s.w1)), ElementsAre("Global", "Mine"));
    EXPECT_THAT(s.titles(s.store->visibleBookmarks(s.w2)), ElementsAre("Global", "Theirs"));
    // A workspace the store does not know is no error: it sees the global bookmarks only.
    EXPECT_THAT(s.titles(s.store->visibleBookmarks(Uuid::random())), ElementsAre("Global"));
    // Here no scope means the whole list, whereas the lookup by address in the next test takes it
    // to mean global bookmarks only.
    EXPECT_THAT(s.titles(s.store->visibleBookmarks(std::nullopt)), ElementsAre("Global", "Mine", "Theirs"));
}

TEST(BookmarksTest, TheBookmarkOfAnAddressIsGlobalOrOfTheScope) {
    BookmarkScene s;
    // Two bookmarks share an address, with W1's own standing before the global one. In W1 the
    // first match wins; without a scope or from W2 that one is passed over and the global one is
    // found.
    s.store->bookmarks.set({
        BookmarkItem{.title = "Mine first", .urlString = "https://same.example/", .workspaceId = s.w1},
        BookmarkItem{.title = "Global later", .urlString = "https://same.example/"},
        BookmarkItem{.title = "Theirs", .urlString = "https://theirs.example/", .workspaceId = s.w2},
    });
    auto titleFor = [&](std::string_view address, std::optional<Uuid> scope) {
        const auto found = s.store->bookmarkForURL(address, scope);
        return found ? found->title : std::string("none");
    };
    // Spaces and line ends around the address are trimmed before the comparison.
    EXPECT_EQ(titleFor("  https://same.example/\n", s.w1), "Mine first");
    EXPECT_EQ(titleFor("https://same.example/", std::nullopt), "Global later");
    EXPECT_EQ(titleFor("https://same.example/", s.w2), "Global later");
    EXPECT_EQ(titleFor("https://theirs.example/", std::nullopt), "none");  // only global ones without a scope
    EXPECT_EQ(titleFor("https://theirs.example/", s.w1), "none");
    EXPECT_EQ(titleFor("HTTPS://same.example/", s.w1), "none");  // exact text
    EXPECT_EQ(titleFor("   ", s.w1), "none");
    EXPECT_TRUE(s.notSaved());
}

TEST(BookmarksTest, SavingAddsABookmarkPerScopeAndRenamesTheOneItHasThere) {
    BookmarkScene s;
    // Both texts are trimmed, and the address gets https in front because it names no scheme. The
    // scope is the one passed in, even though W1 is the active workspace.
    s.store->saveBookmark("  Shop  ", " shop.example/cart ", s.w2);
    ASSERT_EQ(s.store->bookmarks.get().size(), 4u);
    // A copy, not a reference, because the following saves change the list and the identifier is
    // compared with the earlier one.
    const BookmarkItem added = s.store->bookmarks.get().back();
    EXPECT_EQ(added.title, "Shop");
    EXPECT_EQ(added.urlString, "https://shop.example/cart");
    EXPECT_EQ(added.workspaceId, s.w2);
    EXPECT_EQ(added.sortKey, std::nullopt);
    EXPECT_EQ(s.toast(), "Saved to \"W2\" bookmarks");
    EXPECT_TRUE(s.savedAtOnce());

    s.store->saveBookmark("Cart", "https://shop.example/cart", s.w2);
    // Still four: the address and scope match the bookmark just added, so it is renamed in place
    // and keeps its identifier.
    ASSERT_EQ(s.store->bookmarks.get().size(), 4u);
    EXPECT_EQ(s.store->bookmarks.get().back().title, "Cart");
    EXPECT_EQ(s.store->bookmarks.get().back().id, added.id);
    EXPECT_EQ(s.toast(), "Updated bookmark \"Cart\"");

    // The same address as a global bookmark is another bookmark; a blank title is the host.
    s.store->saveBookmark(" ", "https://shop.example/cart", std::nullopt);
    ASSERT_EQ(s.store->bookmarks.get().size(), 5u);
    EXPECT_EQ(s.store->bookmarks.get().back().title, "shop.example");
    EXPECT_EQ(s.store->bookmarks.get().back().workspaceId, std::nullopt);
    EXPECT_EQ(s.toast(), "Saved to \"Global\" bookmarks");

    // An unknown workspace is no reason to refuse; the message names the global scope instead.
    s.store->saveBookmark("Lost", "https://lost.example/", Uuid::random());
    EXPECT_EQ(s.toast(), "Saved to \"Global\" bookmarks");
}

TEST(BookmarksTest, SavingTextThatGivesNoAddressDoesNothing) {
    BookmarkScene s;
    // Trimming leaves nothing to make an address from, so there is no bookmark, no message and no
    // save.
    s.store->saveBookmark("Nothing", "  \n", s.w1);
    EXPECT_EQ(s.store->bookmarks.get().size(), 3u);
    EXPECT_EQ(s.toast(), "");
    EXPECT_TRUE(s.notSaved());
}

TEST(BookmarksTest, EditingWritesTitleAddressAndScopeKeepingTheRawTextWithoutAnAddress) {
    BookmarkScene s;
    const Uuid mine = s.idOf("Mine");
    s.store->updateBookmark(mine, " Renamed ", "example.org", std::nullopt);
    // The edited bookmark stays at index 1, so an edit does not move it in the list.
    BookmarkItem edited = s.store->bookmarks.get()[1];
    EXPECT_EQ(edited.id, mine);
    EXPECT_EQ(edited.title, "Renamed");
    EXPECT_EQ(edited.urlString, "https://example.org");
    EXPECT_EQ(edited.workspaceId, std::nullopt);
    EXPECT_TRUE(s.savedAtOnce());
    EXPECT_EQ(s.toast(), "");

    // With the title blank the address is used, and as this text has no host, the title becomes
    // the same single space.
    s.store->updateBookmark(mine, "", " ", s.w2);
    edited = s.store->bookmarks.get()[1];
    EXPECT_EQ(edited.urlString, " ");  // no address: the text as it was typed
    EXPECT_EQ(edited.title, " ");
    EXPECT_EQ(edited.workspaceId, s.w2);

    s.store->updateBookmark(mine, "\t", "https://host.example:8443/x", s.w2);
    // A title taken from the address keeps the port when the address gives one.
    EXPECT_EQ(s.store->bookmarks.get()[1].title, "host.example:8443");

    // The edits above have saved, so their calls must go before the check that an unknown
    // identifier saves nothing.
    s.h.log->clear();
    s.store->updateBookmark(Uuid::random(), "X", "https://x.example/", std::nullopt);
    EXPECT_TRUE(s.notSaved());
}

TEST(BookmarksTest, DeletingSavesEvenWhenNothingMatched) {
    BookmarkScene s;
    s.store->deleteBookmark(s.idOf("Mine"));
    EXPECT_THAT(s.titles(), ElementsAre("Global", "Theirs"));
    EXPECT_TRUE(s.savedAtOnce());

    // The first deletion has saved already. Only with an empty log does the next check show that
    // the second one saves as well.
    s.h.log->clear();
    s.store->deleteBookmark(Uuid::random());
    EXPECT_THAT(s.titles(), ElementsAre("Global", "Theirs"));
    EXPECT_TRUE(s.savedAtOnce());
}

TEST(BookmarksTest, ADraggedBookmarkTakesThePlaceOfTheOneItIsDroppedOn) {
    struct Case {
        const char* dragged;
        const char* target;
        std::vector<std::string> after;  // empty: nothing moves, nothing is saved
    };
    // The dragged bookmark ends at the index the target had. Moving down, Global leaves index 0,
    // the rest is Mine, Theirs, and it goes in at index 2, after the target. Moving up, Theirs
    // goes in at index 0, before the target.
    const Case cases[] = {
        {"Global", "Theirs", {"Mine", "Theirs", "Global"}},
        {"Theirs", "Global", {"Theirs", "Global", "Mine"}},
        {"Global", "Mine", {"Mine", "Global", "Theirs"}},
        {"Mine", "Mine", {}},
        {"Mine", "nobody", {}},
        {"nobody", "Mine", {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.dragged) + " onto " + test.target);
        // A new scene for each row, so that one move does not shift the starting order of the
        // next.
        BookmarkScene s;
        s.store->moveBookmarkOnto(s.idOf(test.dragged), s.idOf(test.target));
        if (test.after.empty()) {
            EXPECT_THAT(s.titles(), ElementsAre("Global", "Mine", "Theirs"));
            EXPECT_TRUE(s.notSaved());
        } else {
            EXPECT_EQ(s.titles(), test.after);
            // Reordering only schedules a save, unlike adding, editing or deleting, which save at
            // once.
            EXPECT_TRUE(s.saveScheduledOnly());
        }
    }
}

TEST(BookmarksTest, ListMovesIndexTheWholeListAndIgnoreOffsetsOutOfRange) {
    struct Case {
        const char* name;
        std::set<int> offsets;
        // Counted in the list as it stands before anything is taken out. For offsets 0 and 2 with
        // destination 1, one moved item lies before the destination, so the pair goes in at 1 - 1
        // = 0 of the remaining list: Global, Theirs, Mine.
        int destination;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"first to the end", {0}, 3, {"Mine", "Theirs", "Global"}},
        {"last two to the top", {1, 2}, 0, {"Mine", "Theirs", "Global"}},
        {"first and last before the middle", {0, 2}, 1, {"Global", "Theirs", "Mine"}},
        {"out of range", {5, -2}, 40, {"Global", "Mine", "Theirs"}},
        {"destination past the end is the end", {0}, 99, {"Mine", "Theirs", "Global"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        BookmarkScene s;
        s.store->moveBookmarks(test.offsets, test.destination);
        EXPECT_EQ(s.titles(), test.after);
        // Holds for the row with only invalid offsets too: the list is unchanged, yet a save is
        // scheduled.
        EXPECT_TRUE(s.saveScheduledOnly());
    }
}

TEST(BookmarksTest, ImportingSkipsWhatTheScopeSeesAndRepeatsWithinTheBatch) {
    BookmarkScene s;
    const std::vector<ImportedBookmark> batch = {
        {.title = "Fresh", .url = "https://fresh.example/", .folderPath = {"Toolbar"}},
        {.title = "Again", .url = "https://fresh.example/"},        // a repeat within the batch
        {.title = "Known", .url = "https://global.example/"},       // a global bookmark
        {.title = "Other's", .url = "https://theirs.example/"},     // W2's: not seen from W1
        {.title = "", .url = "untitled.example/page"},              // gets the host as title
        {.title = "  ", .url = "https://spaces.example/"},          // kept as it is
        {.title = "Bad", .url = "   "},                             // gives no address
    };
    const auto [added, skipped] = s.store->importBookmarks(batch, s.w1);
    // Added are Fresh, Other's, the untitled one and the one titled with spaces. Skipped are the
    // repeat, the known global address and the entry without an address, so the two counts sum to
    // the seven of the batch.
    EXPECT_EQ(added, 4);
    EXPECT_EQ(skipped, 3);
    const auto& list = s.store->bookmarks.get();
    ASSERT_EQ(list.size(), 7u);
    // New entries go to the end in batch order. Only a truly empty title is replaced by the host;
    // one made of spaces is kept, unlike in a save by hand.
    EXPECT_THAT(s.titles(), ElementsAre("Global", "Mine", "Theirs", "Fresh", "Other's", "untitled.example", "  "));
    EXPECT_EQ(list[5].urlString, "https://untitled.example/page");
    // The first three entries belong to the scene, so the imported ones start at index 3.
    for (std::size_t i = 3; i < list.size(); ++i) {
        EXPECT_EQ(list[i].workspaceId, s.w1);
        EXPECT_EQ(list[i].sortKey, std::nullopt);
    }
    EXPECT_TRUE(s.savedAtOnce());
}

TEST(BookmarksTest, ImportingAsGlobalSkipsAddressesOfEveryWorkspaceAndSavesOnlyWhenItAdds) {
    BookmarkScene s;
    // Both addresses belong to workspaces and neither is global. Importing without a scope
    // compares with the whole list, so both count as known.
    const std::vector<ImportedBookmark> known = {{.title = "T", .url = "https://theirs.example/"},
                                                 {.title = "M", .url = "https://mine.example/"}};
    const auto [added, skipped] = s.store->importBookmarks(known, std::nullopt);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(skipped, 2);
    EXPECT_EQ(s.store->bookmarks.get().size(), 3u);
    EXPECT_TRUE(s.notSaved());

    // An empty batch gives zero for both counts and leaves the state unsaved.
    EXPECT_EQ(s.store->importBookmarks({}, std::nullopt), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_TRUE(s.notSaved());
}

TEST(BookmarksTest, ABookmarkOpensInTheFocusedEnvironment) {
    BookmarkScene s;
    const BookmarkItem bookmark = s.store->bookmarks.get()[0];
    s.store->openBookmark(bookmark);  // the active tab is blank: it loads there
    // The environment is a copy, so it has to be read again after each opening to see the new
    // tabs.
    BrowserEnvironment focused = s.environment(s.a);
    ASSERT_EQ(focused.tabs.size(), 1u);
    EXPECT_EQ(focused.tabs[0].urlString, "https://global.example/");

    s.store->openBookmark(s.store->bookmarks.get()[1]);  // now it shows a page: a new active tab
    focused = s.environment(s.a);
    ASSERT_EQ(focused.tabs.size(), 2u);
    EXPECT_EQ(focused.activeTabId, focused.tabs[1].id);
    EXPECT_EQ(focused.tabs[1].urlString, "https://mine.example/");
    // One history entry per opened address.
    ASSERT_EQ(s.store->history.get().size(), 2u);
    EXPECT_EQ(s.store->history.get()[0].visitCount, 1);  // one visit, not two
    EXPECT_THAT(s.h.pool->loads, ElementsAre("https://global.example/", "https://mine.example/"));
}

TEST(BookmarksTest, ABookmarkWithoutAFocusedEnvironmentOpensNothing) {
    BookmarkScene s;
    s.store->environments.set({});
    // The environments were emptied directly on the field, so the panes have to be brought into
    // line before there is truly no focused environment.
    s.store->normalizePanes();
    s.store->openBookmark(s.store->bookmarks.get()[0]);
    EXPECT_TRUE(s.store->history.get().empty());
    EXPECT_TRUE(s.h.pool->loads.empty());
    EXPECT_TRUE(s.notSaved());
}

TEST(BookmarksTest, TheQuickSwitcherToggles) {
    BookmarkScene s;
    EXPECT_FALSE(s.store->showQuickSwitcher.get());
    s.store->toggleQuickSwitcher();
    EXPECT_TRUE(s.store->showQuickSwitcher.get());
    s.store->toggleQuickSwitcher();
    EXPECT_FALSE(s.store->showQuickSwitcher.get());
    // Showing or hiding the switcher is not a change that asks for a save.
    EXPECT_TRUE(s.notSaved());
}

}  // namespace
}  // namespace qv
