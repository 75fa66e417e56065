/*
 * Checks the plain functions behind the bookmarks settings: which bookmarks a scope lists, which
 * workspace the add and import sheets start on, when the reorder hint shows and what a bookmark's
 * scope is called. The fixture stores A and C as global and B in a workspace, so the letters
 * joined together tell both what a filter lets through and in which order.
 */
#include "settings/BookmarksSettingsModel.hpp"

#include "store/AppStore.hpp"
#include "store/support/StoreHarness.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

class BookmarksSettingsModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = harness.makeStore();
        store->createWorkspace("W", WorkspaceIcon::work, EnvColor::blue);
        w = store->workspaces.get().back().id;
        store->saveBookmark("A", "https://a.example/", std::nullopt);
        store->saveBookmark("B", "https://b.example/", w);
        store->saveBookmark("C", "https://c.example/", std::nullopt);
    }
    std::string titles(const BookmarkScopeFilter& filter) {
        std::string out;
        for (const auto& b : bookmarksInScope(store->bookmarks.get(), filter)) out += b.title;
        return out;
    }
    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    Uuid w;
};

TEST_F(BookmarksSettingsModelTest, ScopesListTheirBookmarksInStoredOrderAndStartTheSheets) {
    using Kind = BookmarkScopeFilter::Kind;
    const BookmarkScopeFilter all{}, global{.kind = Kind::global}, workspace{.kind = Kind::workspace, .workspaceId = w};
    EXPECT_EQ(titles(all), "ABC");
    EXPECT_EQ(titles(global), "AC");
    EXPECT_EQ(titles(workspace), "B") << "global bookmarks are not part of a workspace's scope";
    EXPECT_EQ(titles({.kind = Kind::workspace, .workspaceId = Uuid::random()}), "");

    store->switchWorkspace(w);
    // Adding from the all scope follows the active workspace. The import function further down is
    // given the scope alone and starts on global there.
    EXPECT_EQ(addSheetWorkspace(*store, all), w);
    EXPECT_EQ(addSheetWorkspace(*store, global), std::nullopt);
    EXPECT_EQ(addSheetWorkspace(*store, workspace), w);
    store->switchWorkspace(std::nullopt);
    EXPECT_EQ(addSheetWorkspace(*store, all), std::nullopt) << "the All Environments view has no workspace";

    EXPECT_EQ(importSheetWorkspace(all), std::nullopt);
    EXPECT_EQ(importSheetWorkspace(global), std::nullopt);
    EXPECT_EQ(importSheetWorkspace(workspace), w);

    // The hint takes the all scope and at least two bookmarks, since one has nowhere to move.
    EXPECT_TRUE(showsReorderHint(all, 2));
    EXPECT_FALSE(showsReorderHint(all, 1));
    EXPECT_FALSE(showsReorderHint(global, 2));
    EXPECT_FALSE(showsReorderHint(workspace, 2));
}

TEST_F(BookmarksSettingsModelTest, AScopeNameIsTheWorkspacesWhileItExists) {
    const auto bookmarks = store->bookmarks.get();
    EXPECT_EQ(bookmarkScopeName(*store, bookmarks[0]), std::nullopt);
    EXPECT_EQ(bookmarkScopeName(*store, bookmarks[1]), "W");
    // A copy pointed at an id that no workspace has; it gets no name, the same answer as a global
    // bookmark.
    BookmarkItem orphan = bookmarks[1];
    orphan.workspaceId = Uuid::random();
    EXPECT_EQ(bookmarkScopeName(*store, orphan), std::nullopt);
}

}  // namespace
}  // namespace qv
