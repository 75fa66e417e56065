#pragma once

// What the extension toolbar shows: one item per extension loaded in an environment, and how
// the row divides the items between its buttons and the puzzle button's menu. Toolkit-free.

#include "platform/Uuid.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace qv {

// How many pinned extensions the toolbar shows as buttons; the rest go to the puzzle menu.
inline constexpr int kPinnedToolbarButtons = 4;
// The user default of the toolbar's puzzle button (on by default).
inline constexpr const char* kShowPuzzleButtonKey = "extensions.showPuzzleButton";

struct ExtensionToolbarItem {
    Uuid id;
    std::string label;  // the action's title, else the installed name
    // The icon file inside `iconRoot` (the extension's folder); empty: the puzzle symbol.
    std::filesystem::path iconRoot;
    std::string iconPath;
    std::string badge;
    std::string badgeColor;  // as the extension set it (CSS text); empty: the toolbar's red
    bool isEnabled = true;
    bool isPinned = true;
    bool hasOptionsPage = false;

    friend bool operator==(const ExtensionToolbarItem&, const ExtensionToolbarItem&) = default;
};

struct ExtensionToolbarRow {
    std::vector<ExtensionToolbarItem> shown;     // the first pinned items, as buttons
    std::vector<ExtensionToolbarItem> overflow;  // everything else, in list order
    bool showsPuzzle = false;
    // A red dot on the puzzle button: an item in its menu has a badge.
    bool overflowHasBadge = false;

    bool drawsNothing() const { return shown.empty() && !showsPuzzle; }
};

// `showPuzzleSetting`: the user default; the puzzle shows anyway while the menu has items.
ExtensionToolbarRow splitToolbarItems(const std::vector<ExtensionToolbarItem>& items, bool showPuzzleSetting);

// The overflow menu's entry: the label, with "  (badge)" after it when there is a badge.
std::string overflowEntryTitle(const ExtensionToolbarItem& item);

}  // namespace qv
