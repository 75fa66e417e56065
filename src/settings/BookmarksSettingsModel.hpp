#pragma once

// What the bookmarks settings pane shows for a scope, apart from its widgets: which bookmarks,
// the scope capsule of each, where the editor and the import start, and whether rows can be
// dragged. The list of the "all" scope is the stored list itself, so its offsets are the store's.

#include "model/Records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppStore;

struct BookmarkScopeFilter {
    enum class Kind { all, global, workspace };
    Kind kind = Kind::all;
    Uuid workspaceId;  // for `workspace` only

    friend bool operator==(const BookmarkScopeFilter& a, const BookmarkScopeFilter& b) {
        return a.kind == b.kind && (a.kind != Kind::workspace || a.workspaceId == b.workspaceId);
    }
};

// Global bookmarks are not part of a workspace's scope.
std::vector<BookmarkItem> bookmarksInScope(const std::vector<BookmarkItem>& bookmarks, const BookmarkScopeFilter& filter);
// The name of the bookmark's workspace; none for a global bookmark or a workspace that is gone.
std::optional<std::string> bookmarkScopeName(const AppStore& store, const BookmarkItem& bookmark);
// The visibility the add sheet starts on: the scope's workspace, the active one for "all".
std::optional<Uuid> addSheetWorkspace(const AppStore& store, const BookmarkScopeFilter& filter);
// The destination the import sheet starts on: the scope's workspace, else the global bookmarks.
std::optional<Uuid> importSheetWorkspace(const BookmarkScopeFilter& filter);
bool canReorder(const BookmarkScopeFilter& filter);
bool showsReorderHint(const BookmarkScopeFilter& filter, std::size_t shownCount);

}  // namespace qv
