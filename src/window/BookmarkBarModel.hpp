#pragma once

// How the bookmark bar opens a bookmark, apart from its widgets.

#include "model/Enums.hpp"
#include "model/Records.hpp"

#include <optional>

namespace qv {

class AppStore;

enum class BookmarkOpening {
    currentTab,     // navigate the environment's active tab
    newTab,         // the context menu: a new active tab, then navigate it
    backgroundTab,  // Ctrl-click or middle click: a new tab that loads behind the current one
    foregroundTab,  // the same with Shift held: a new tab that is switched to
};

// A primary click: with Ctrl a new tab (switched to only with Shift as well), else the current
// tab.
BookmarkOpening bookmarkClickOpening(bool control, bool shift);
// A middle click: always a new tab, switched to when Shift is held.
BookmarkOpening bookmarkMiddleClickOpening(bool shift);

// Opens the bookmark in the environment shown by `slot`, focusing that pane first. The current
// tab is used only when the environment has one; without it nothing happens at all.
void openBookmarkInPane(AppStore& store, PaneSlot slot, const BookmarkItem& bookmark, BookmarkOpening opening);

// "Copy URL": the address on the clipboard and the toast "Copied URL".
void copyBookmarkAddress(AppStore& store, const BookmarkItem& bookmark);

// The bar shows only in the single layout, with the setting on and a visible bookmark.
bool bookmarkBarShown(const AppStore& store, PaneSlot slot);

}  // namespace qv
