// The app store's bookmark operations: the bookmark store edits the list, these save the edit
// and tell the user what happened.

#include "store/AppStore.hpp"

#include "platform/L10n.hpp"

namespace qv {

std::vector<BookmarkItem> AppStore::visibleBookmarks(std::optional<Uuid> workspaceId) const {
    return bookmarks_.visible(workspaceId);
}

std::optional<BookmarkItem> AppStore::bookmarkForURL(std::string_view address, std::optional<Uuid> workspaceId) const {
    return bookmarks_.forURL(address, workspaceId);
}

void AppStore::saveBookmark(std::string title, std::string address, std::optional<Uuid> workspaceId) {
    const auto saved = bookmarks_.save(title, address, workspaceId, settings.get().searchEngine);
    // Text that makes no address ends here, with no save and no message.
    if (!saved) return;
    save();
    if (saved->kind == BookmarkStore::Saved::Kind::renamed) {
        showToast(trf("Updated bookmark \"%@\"", saved->title));
        return;
    }
    // A bookmark without a workspace, or with one that is not found, is announced as saved to the
    // global ones.
    const std::optional<EnvWorkspace> workspace = workspaceById(workspaceId);
    showToast(trf("Saved to \"%@\" bookmarks", workspace ? workspace->name : tr("Global")));
}

void AppStore::updateBookmark(Uuid bookmarkId, std::string title, std::string address,
                              std::optional<Uuid> workspaceId) {
    if (bookmarks_.update(bookmarkId, title, address, workspaceId, settings.get().searchEngine)) save();
}

void AppStore::deleteBookmark(Uuid bookmarkId) {
    bookmarks_.remove(bookmarkId);
    // Removal does not report whether the bookmark existed, so the save follows in either case.
    save();
}

void AppStore::moveBookmarkOnto(Uuid draggedId, Uuid targetId) {
    // A drop onto itself or with an unknown id changes nothing and schedules nothing.
    if (bookmarks_.moveOnto(draggedId, targetId)) scheduleSave();
}

void AppStore::moveBookmarks(const std::set<int>& offsets, int destination) {
    bookmarks_.move(offsets, destination);
    scheduleSave();
}

std::pair<std::int64_t, std::int64_t> AppStore::importBookmarks(const std::vector<ImportedBookmark>& items,
                                                                std::optional<Uuid> workspaceId, ImportSave saving) {
    const auto counts = bookmarks_.import(items, workspaceId, settings.get().searchEngine);
    // An import may come in several slices. Those that leave the saving to the last one only
    // schedule it, and only if they added something.
    if (saving == ImportSave::withTheLastSlice) {
        if (counts.first > 0) scheduleSave();
    } else if (counts.first > 0 || hasPendingSave()) {
        // The pending save matters when the last slice adds nothing: if the first added 200 links
        // and the last only repeats, the count here is 0, yet the 200 still have to be written.
        save();
    }
    return counts;
}

void AppStore::openBookmark(const BookmarkItem& bookmark) {
    // The bookmark opens in the focused environment, whatever workspace the bookmark belongs to;
    // without a focused one nothing happens.
    const std::optional<BrowserEnvironment> environment = focusedEnvironment();
    if (!environment) return;
    openAddressInEnvironment(environment->id, bookmark.urlString);
}

void AppStore::toggleQuickSwitcher() { showQuickSwitcher.set(!showQuickSwitcher.get()); }

}  // namespace qv
