/*
 * Chooses how a click opens a bookmark and carries that choice out on the store. The two click
 * functions only map modifiers to an opening, and openBookmarkInPane acts on it for the
 * environment in the given pane. Each opening that goes ahead focuses the pane before it touches a
 * tab.
 */
#include "window/BookmarkBarModel.hpp"

#include "platform/L10n.hpp"
#include "store/AppStore.hpp"
#include "store/Clipboard.hpp"

namespace qv {

BookmarkOpening bookmarkClickOpening(bool control, bool shift) {
    // Shift counts only together with Ctrl: Shift alone still gives the current tab.
    if (!control) return BookmarkOpening::currentTab;
    return shift ? BookmarkOpening::foregroundTab : BookmarkOpening::backgroundTab;
}

BookmarkOpening bookmarkMiddleClickOpening(bool shift) {
    return shift ? BookmarkOpening::foregroundTab : BookmarkOpening::backgroundTab;
}

void openBookmarkInPane(AppStore& store, PaneSlot slot, const BookmarkItem& bookmark, BookmarkOpening opening) {
    const auto env = store.environmentById(store.environmentIdInPane(slot));
    if (!env) return;
    switch (opening) {
    case BookmarkOpening::currentTab: {
        const TabItem* tab = env->activeTab();
        if (!tab) return;
        // The id is copied before the store changes, so nothing after that reads through the tab
        // pointer.
        const Uuid tabId = tab->id;
        store.focusedPane.set(slot);
        store.navigate({.environmentId = env->id, .tabId = tabId}, bookmark.urlString);
        break;
    }
    case BookmarkOpening::newTab: {
        store.focusedPane.set(slot);
        store.newTab(env->id, bookmark.urlString, true);
        // The environment fetched above predates the new tab, so it is looked up again to find the
        // tab that is active now.
        const auto updated = store.environmentById(env->id);
        if (const TabItem* tab = updated ? updated->activeTab() : nullptr) {
            const Uuid tabId = tab->id;
            store.navigate({.environmentId = env->id, .tabId = tabId}, bookmark.urlString);
        }
        break;
    }
    case BookmarkOpening::backgroundTab:
    case BookmarkOpening::foregroundTab:
        store.focusedPane.set(slot);
        store.openInNewTab(env->id, bookmark.urlString, opening == BookmarkOpening::foregroundTab);
        break;
    }
}

void copyBookmarkAddress(AppStore& store, const BookmarkItem& bookmark) {
    if (auto* clipboard = store.clipboard()) clipboard->setText(bookmark.urlString);
    store.showToast(tr("Copied URL"));
}

bool bookmarkBarShown(const AppStore& store, PaneSlot slot) {
    // The cheap checks come first, so a hidden bar never lists the bookmarks.
    if (store.layoutMode.get() != SplitLayoutMode::single || !store.settings.get().showBookmarksBar) return false;
    const auto env = store.environmentById(store.environmentIdInPane(slot));
    return env && !store.visibleBookmarks(env->workspaceId).empty();
}

}  // namespace qv
