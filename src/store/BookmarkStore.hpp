#pragma once

// The bookmarks: one list for every workspace, each bookmark global or scoped to one workspace,
// in the user's order. Addresses are compared as exact text. This holds the list and edits it;
// the app store saves after each edit and tells the user what happened.

#include "model/Enums.hpp"
#include "model/Records.hpp"
#include "platform/Observable.hpp"
#include "platform/Uuid.hpp"
#include "store/ImportedBookmark.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class BookmarkStore {
public:
    Observable<std::vector<BookmarkItem>> bookmarks;

    // The workspace's bookmarks and the global ones in stored order; every bookmark for none.
    std::vector<BookmarkItem> visible(std::optional<Uuid> workspaceId) const;
    // The first bookmark of exactly this address (trimmed) that is global or the workspace's;
    // for no workspace only global ones.
    std::optional<BookmarkItem> forURL(std::string_view address, std::optional<Uuid> workspaceId) const;

    // What save did: added a bookmark, or renamed the one the scope had for the address.
    struct Saved {
        enum class Kind { added, renamed };
        Kind kind = Kind::added;
        std::string title;
    };
    // Saves the typed address (by the typed-address rules) as a bookmark of the scope (none:
    // global), or renames the one it has there already; none when the text makes no address.
    std::optional<Saved> save(std::string_view title, std::string_view address, std::optional<Uuid> workspaceId,
                              SearchEngine engine);
    // False when there is no such bookmark. Text that makes no address is kept as typed.
    bool update(Uuid bookmarkId, std::string_view title, std::string_view address, std::optional<Uuid> workspaceId,
                SearchEngine engine);
    void remove(Uuid bookmarkId);
    // A drag in the bookmark bar: `dragged` takes the place `target` had. False when nothing moved.
    bool moveOnto(Uuid draggedId, Uuid targetId);
    // The bookmarks at `offsets` go before the one at `destination` (the count: to the end).
    // Offsets out of range are ignored.
    void move(const std::set<int>& offsets, int destination);
    // Appends the items whose addresses the scope does not see yet; returns (added, skipped).
    std::pair<std::int64_t, std::int64_t> import(const std::vector<ImportedBookmark>& items,
                                                 std::optional<Uuid> workspaceId, SearchEngine engine);
};

}  // namespace qv
