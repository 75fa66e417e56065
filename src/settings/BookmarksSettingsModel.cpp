/*
 * Answers what a scope filter means for the bookmarks list, the sheets opened from it and
 * reordering. The functions keep no state and change nothing, so callers ask again after a change
 * of store or filter. An empty workspace id means "global" throughout, in bookmarks and in
 * results.
 */
#include "settings/BookmarksSettingsModel.hpp"

#include "store/AppStore.hpp"

namespace qv {

std::vector<BookmarkItem> bookmarksInScope(const std::vector<BookmarkItem>& bookmarks, const BookmarkScopeFilter& filter) {
    if (filter.kind == BookmarkScopeFilter::Kind::all) return bookmarks;
    std::vector<BookmarkItem> shown;
    for (const auto& bookmark : bookmarks) {
        // A global bookmark's empty optional equals no id, so it stays out of a workspace's scope.
        const bool inScope = filter.kind == BookmarkScopeFilter::Kind::global
                                 ? !bookmark.workspaceId
                                 : bookmark.workspaceId == filter.workspaceId;
        if (inScope) shown.push_back(bookmark);
    }
    return shown;
}

std::optional<std::string> bookmarkScopeName(const AppStore& store, const BookmarkItem& bookmark) {
    if (!bookmark.workspaceId) return std::nullopt;
    // The id can outlive its workspace, so the lookup may find nothing.
    const auto workspace = store.workspaceById(*bookmark.workspaceId);
    if (!workspace) return std::nullopt;
    return workspace->name;
}

std::optional<Uuid> addSheetWorkspace(const AppStore& store, const BookmarkScopeFilter& filter) {
    switch (filter.kind) {
        case BookmarkScopeFilter::Kind::all: return store.activeWorkspaceId.get();
        case BookmarkScopeFilter::Kind::global: return std::nullopt;
        case BookmarkScopeFilter::Kind::workspace: return filter.workspaceId;
    }
    return std::nullopt;
}

std::optional<Uuid> importSheetWorkspace(const BookmarkScopeFilter& filter) {
    if (filter.kind == BookmarkScopeFilter::Kind::workspace) return filter.workspaceId;
    return std::nullopt;
}

// In a narrower scope, row 1 might be stored entry 7, and a drop would move the wrong bookmark.
bool canReorder(const BookmarkScopeFilter& filter) { return filter.kind == BookmarkScopeFilter::Kind::all; }

bool showsReorderHint(const BookmarkScopeFilter& filter, std::size_t shownCount) {
    return canReorder(filter) && shownCount >= 2;
}

}  // namespace qv
