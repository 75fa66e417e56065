/*
 * Turns address text into bookmarks and edits the list they share. Saving, updating and importing
 * pass the text through the same two steps, urlFromAddressInput and then addressWithoutPassword,
 * which is what lets addresses be compared as plain text afterwards. Lookups read the list as it
 * stands, and changes go through editField, so one call makes at most one edit. Saving, updating,
 * dragging and importing return before the edit when there is nothing to change, and their results
 * tell the caller whether a save is needed.
 */
#include "store/BookmarkStore.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/Text.hpp"
#include "store/OperationSupport.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>

namespace qv {

namespace {

// The trimmed title, or the address's host for a blank one.
std::string bookmarkTitle(std::string_view title, const std::string& urlString) {
    // A title made only of Unicode spaces counts as blank too, so the bookmark gets the host as
    // its name.
    std::string name(trimmed(title, WhiteSpace::unicode));
    return name.empty() ? displayHost(urlString) : name;
}

}  // namespace

std::vector<BookmarkItem> BookmarkStore::visible(std::optional<Uuid> workspaceId) const {
    if (!workspaceId) return bookmarks.get();
    std::vector<BookmarkItem> shown;
    for (const auto& bookmark : bookmarks.get()) {
        if (!bookmark.workspaceId || bookmark.workspaceId == workspaceId) shown.push_back(bookmark);
    }
    return shown;
}

std::optional<BookmarkItem> BookmarkStore::forURL(std::string_view address, std::optional<Uuid> workspaceId) const {
    // The text is trimmed but not run through the typed-address rules: "example.com" does not find
    // a bookmark stored with its scheme.
    const std::string wanted(trimmed(address, WhiteSpace::unicode));
    if (wanted.empty()) return std::nullopt;
    const auto& list = bookmarks.get();
    auto found = std::find_if(list.begin(), list.end(), [&](const BookmarkItem& bookmark) {
        // With no workspace the second comparison holds only for bookmarks that have none either,
        // so just global ones match. This differs from visible, where no workspace means the whole
        // list.
        return bookmark.urlString == wanted && (!bookmark.workspaceId || bookmark.workspaceId == workspaceId);
    });
    if (found == list.end()) return std::nullopt;
    return *found;
}

std::optional<BookmarkStore::Saved> BookmarkStore::save(std::string_view title, std::string_view address,
                                                        std::optional<Uuid> workspaceId, SearchEngine engine) {
    const std::optional<Url> url = urlFromAddressInput(address, engine);
    if (!url) return std::nullopt;
    // Done before the search below, so addresses that differ only in their password count as the
    // same bookmark.
    const std::string urlString = addressWithoutPassword(url->absoluteString());
    std::string name = bookmarkTitle(title, urlString);

    const auto& list = bookmarks.get();
    auto existing = std::find_if(list.begin(), list.end(), [&](const BookmarkItem& bookmark) {
        // The scope must be equal here, which is stricter than in forURL: a global bookmark for
        // the address does not stop a workspace from getting its own.
        return bookmark.urlString == urlString && bookmark.workspaceId == workspaceId;
    });
    if (existing != list.end()) {
        // The iterator belongs to the list as it was before the edit, so only the id is carried
        // over and the record is looked up again inside.
        const Uuid id = existing->id;
        editField(bookmarks, [&](std::vector<BookmarkItem>& edited) {
            for (auto& bookmark : edited) {
                if (bookmark.id == id) {
                    bookmark.title = name;
                    break;
                }
            }
        });
        return Saved{Saved::Kind::renamed, std::move(name)};
    }
    editField(bookmarks, [&](std::vector<BookmarkItem>& edited) {
        // The title is copied rather than moved because the result below still needs it.
        edited.push_back(BookmarkItem{.title = name, .urlString = urlString, .workspaceId = workspaceId});
    });
    return Saved{Saved::Kind::added, std::move(name)};
}

bool BookmarkStore::update(Uuid bookmarkId, std::string_view title, std::string_view address,
                           std::optional<Uuid> workspaceId, SearchEngine engine) {
    const auto& list = bookmarks.get();
    // Checked before the edit, so an unknown id leaves the list untouched and the caller has
    // nothing to save.
    if (std::none_of(list.begin(), list.end(), [&](const BookmarkItem& b) { return b.id == bookmarkId; })) return false;
    // Text that makes no address is kept as it was typed, so the edit is never lost.
    const std::optional<Url> url = urlFromAddressInput(address, engine);
    const std::string urlString = addressWithoutPassword(url ? url->absoluteString() : std::string(address));
    const std::string name = bookmarkTitle(title, urlString);
    editField(bookmarks, [&](std::vector<BookmarkItem>& edited) {
        for (auto& bookmark : edited) {
            if (bookmark.id != bookmarkId) continue;
            bookmark.title = name;
            bookmark.urlString = urlString;
            // A change of scope is only this assignment; the bookmark keeps its place in the list.
            bookmark.workspaceId = workspaceId;
            break;
        }
    });
    return true;
}

void BookmarkStore::remove(Uuid bookmarkId) {
    editField(bookmarks, [&](std::vector<BookmarkItem>& list) {
        std::erase_if(list, [&](const BookmarkItem& bookmark) { return bookmark.id == bookmarkId; });
    });
}

bool BookmarkStore::moveOnto(Uuid draggedId, Uuid targetId) {
    if (draggedId == targetId) return false;
    const auto& list = bookmarks.get();
    // Both positions are taken from the list before the edit and so count the dragged bookmark as
    // still in its old place.
    auto indexOf = [&](Uuid id) -> std::optional<std::size_t> {
        auto it = std::find_if(list.begin(), list.end(), [&](const BookmarkItem& b) { return b.id == id; });
        if (it == list.end()) return std::nullopt;
        return static_cast<std::size_t>(it - list.begin());
    };
    const auto from = indexOf(draggedId);
    const auto to = indexOf(targetId);
    if (!from || !to) return false;
    // Taking the target's old index puts the bookmark after the target when dragged towards the
    // end and before it when dragged towards the start.
    editField(bookmarks, [&](std::vector<BookmarkItem>& edited) {
        // With A B C D, dragging A onto C (from 0, to 2) leaves B C D and inserts at 2: B C A D.
        // Dragging D onto B (from 3, to 1) gives A D B C. The target index is at most the old size
        // minus one, which is the end of the shortened list, so the insertion point is in range.
        BookmarkItem dragged = std::move(edited[*from]);
        edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(*from));
        edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(*to), std::move(dragged));
    });
    return true;
}

void BookmarkStore::move(const std::set<int>& offsets, int destination) {
    // Offsets and destination count positions in the whole list, not in the filtered one that
    // visible returns.
    editField(bookmarks, [&](std::vector<BookmarkItem>& list) { store::moveOffsets(list, offsets, destination); });
}

std::pair<std::int64_t, std::int64_t> BookmarkStore::import(const std::vector<ImportedBookmark>& items,
                                                            std::optional<Uuid> workspaceId, SearchEngine engine) {
    // The addresses the scope sees, read where they stand: an import hands its links over in
    // slices, and copying every bookmark and its address for each slice cost more than the
    // slice itself on a large list. Nothing changes the list, or moves the added items (room
    // for all is made first), while the views are read.
    std::unordered_set<std::string_view> known;
    known.reserve(bookmarks.get().size() + items.size());
    // For a global import every bookmark counts as known, so an address that only one workspace
    // has is skipped as well. For a workspace, the bookmarks of other workspaces do not count.
    for (const auto& bookmark : bookmarks.get())
        if (!workspaceId || !bookmark.workspaceId || bookmark.workspaceId == workspaceId) known.insert(bookmark.urlString);

    std::vector<BookmarkItem> added;
    added.reserve(items.size());
    for (const auto& item : items) {
        const std::optional<Url> url = urlFromAddressInput(item.url, engine);
        if (!url) continue;
        std::string urlString = addressWithoutPassword(url->absoluteString());
        if (known.contains(urlString)) continue;  // already there, or earlier in this batch
        // Only an empty title falls back to the host; unlike in bookmarkTitle, a title of spaces
        // is kept.
        std::string title = item.title.empty() ? displayHost(urlString) : item.title;
        added.push_back(BookmarkItem{.title = std::move(title), .urlString = std::move(urlString), .workspaceId = workspaceId});
        // The view must point at the stored item: the local string has been moved from and ends
        // with this round. The reserve above keeps the items in place, which matters because a
        // short string holds its characters inside the object itself.
        known.insert(added.back().urlString);
    }
    const auto addedCount = static_cast<std::int64_t>(added.size());
    if (!added.empty()) {
        editField(bookmarks, [&](std::vector<BookmarkItem>& list) {
            list.insert(list.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
        });
    }
    // Items without a usable address and repeated ones both count as skipped: five items with one
    // of each return 3 and 2.
    return {addedCount, static_cast<std::int64_t>(items.size()) - addedCount};
}

}  // namespace qv
