// The bookmarks: one list for every workspace, each bookmark global or scoped to one workspace,
// in the user's order. Addresses are compared as exact text.

#include "store/AppStore.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/L10n.hpp"
#include "platform/Text.hpp"
#include "store/OperationSupport.hpp"

#include <algorithm>

namespace qv {

std::vector<BookmarkItem> AppStore::visibleBookmarks(std::optional<Uuid> workspaceId) const {
    if (!workspaceId) return bookmarks.get();
    std::vector<BookmarkItem> visible;
    for (const auto& bookmark : bookmarks.get()) {
        if (!bookmark.workspaceId || bookmark.workspaceId == workspaceId) visible.push_back(bookmark);
    }
    return visible;
}

std::optional<BookmarkItem> AppStore::bookmarkForURL(std::string_view address, std::optional<Uuid> workspaceId) const {
    const std::string wanted(trimmed(address, WhiteSpace::unicode));
    if (wanted.empty()) return std::nullopt;
    const auto& list = bookmarks.get();
    auto found = std::find_if(list.begin(), list.end(), [&](const BookmarkItem& bookmark) {
        return bookmark.urlString == wanted && (!bookmark.workspaceId || bookmark.workspaceId == workspaceId);
    });
    if (found == list.end()) return std::nullopt;
    return *found;
}

void AppStore::saveBookmark(std::string title, std::string address, std::optional<Uuid> workspaceId) {
    const std::optional<Url> url = urlFromAddressInput(address, settings.get().searchEngine);
    if (!url) return;
    const std::string urlString = addressWithoutPassword(url->absoluteString());
    std::string name(trimmed(title, WhiteSpace::unicode));
    if (name.empty()) name = displayHost(urlString);

    const auto& list = bookmarks.get();
    auto existing = std::find_if(list.begin(), list.end(), [&](const BookmarkItem& bookmark) {
        return bookmark.urlString == urlString && bookmark.workspaceId == workspaceId;
    });
    if (existing != list.end()) {
        const Uuid id = existing->id;
        editField(bookmarks, [&](std::vector<BookmarkItem>& edited) {
            for (auto& bookmark : edited) {
                if (bookmark.id == id) {
                    bookmark.title = name;
                    break;
                }
            }
        });
        save();
        showToast(trf("Updated bookmark \"%@\"", name));
        return;
    }

    editField(bookmarks, [&](std::vector<BookmarkItem>& edited) {
        edited.push_back(BookmarkItem{.title = name, .urlString = urlString, .workspaceId = workspaceId});
    });
    save();
    const std::optional<EnvWorkspace> workspace = workspaceById(workspaceId);
    showToast(trf("Saved to \"%@\" bookmarks", workspace ? workspace->name : tr("Global")));
}

void AppStore::updateBookmark(Uuid bookmarkId, std::string title, std::string address,
                              std::optional<Uuid> workspaceId) {
    const auto& list = bookmarks.get();
    if (std::none_of(list.begin(), list.end(), [&](const BookmarkItem& b) { return b.id == bookmarkId; })) return;
    // Text that makes no address is kept as it was typed, so the edit is never lost.
    const std::optional<Url> url = urlFromAddressInput(address, settings.get().searchEngine);
    const std::string urlString = addressWithoutPassword(url ? url->absoluteString() : address);
    std::string name(trimmed(title, WhiteSpace::unicode));
    if (name.empty()) name = displayHost(urlString);

    editField(bookmarks, [&](std::vector<BookmarkItem>& edited) {
        for (auto& bookmark : edited) {
            if (bookmark.id != bookmarkId) continue;
            bookmark.title = name;
            bookmark.urlString = urlString;
            bookmark.workspaceId = workspaceId;
            break;
        }
    });
    save();
}

void AppStore::deleteBookmark(Uuid bookmarkId) {
    editField(bookmarks, [&](std::vector<BookmarkItem>& list) {
        std::erase_if(list, [&](const BookmarkItem& bookmark) { return bookmark.id == bookmarkId; });
    });
    save();
}

void AppStore::moveBookmarkOnto(Uuid draggedId, Uuid targetId) {
    if (draggedId == targetId) return;
    const auto& list = bookmarks.get();
    auto indexOf = [&](Uuid id) -> std::optional<std::size_t> {
        auto it = std::find_if(list.begin(), list.end(), [&](const BookmarkItem& b) { return b.id == id; });
        if (it == list.end()) return std::nullopt;
        return static_cast<std::size_t>(it - list.begin());
    };
    const auto from = indexOf(draggedId);
    const auto to = indexOf(targetId);
    if (!from || !to) return;
    // Taking the target's old index puts the bookmark after the target when dragged towards the
    // end and before it when dragged towards the start.
    editField(bookmarks, [&](std::vector<BookmarkItem>& edited) {
        BookmarkItem dragged = std::move(edited[*from]);
        edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(*from));
        edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(*to), std::move(dragged));
    });
    scheduleSave();
}

void AppStore::moveBookmarks(const std::set<int>& offsets, int destination) {
    editField(bookmarks, [&](std::vector<BookmarkItem>& list) { store::moveOffsets(list, offsets, destination); });
    scheduleSave();
}

std::pair<std::int64_t, std::int64_t> AppStore::importBookmarks(const std::vector<ImportedBookmark>& items,
                                                                std::optional<Uuid> workspaceId) {
    std::set<std::string> known;
    for (const auto& bookmark : visibleBookmarks(workspaceId)) known.insert(bookmark.urlString);

    std::vector<BookmarkItem> added;
    for (const auto& item : items) {
        const std::optional<Url> url = urlFromAddressInput(item.url, settings.get().searchEngine);
        if (!url) continue;
        const std::string urlString = addressWithoutPassword(url->absoluteString());
        if (!known.insert(urlString).second) continue;  // already there, or earlier in this batch
        added.push_back(BookmarkItem{.title = item.title.empty() ? displayHost(urlString) : item.title,
                                     .urlString = urlString,
                                     .workspaceId = workspaceId});
    }
    const auto addedCount = static_cast<std::int64_t>(added.size());
    if (!added.empty()) {
        editField(bookmarks, [&](std::vector<BookmarkItem>& list) {
            list.insert(list.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
        });
        save();
    }
    return {addedCount, static_cast<std::int64_t>(items.size()) - addedCount};
}

void AppStore::openBookmark(const BookmarkItem& bookmark) {
    const std::optional<BrowserEnvironment> environment = focusedEnvironment();
    if (!environment) return;
    openAddressInEnvironment(environment->id, bookmark.urlString);
}

void AppStore::toggleQuickSwitcher() { showQuickSwitcher.set(!showQuickSwitcher.get()); }

}  // namespace qv
