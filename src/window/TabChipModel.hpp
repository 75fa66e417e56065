#pragma once

// What a tab chip and the "Tabs" menu show, worked out from the stored tabs and the page state
// alone, so that the rules can be checked without a display.

#include "model/BrowserEnvironment.hpp"
#include "platform/Uuid.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The per-chip flags the strip hands each chip.
struct TabChipInputs {
    bool isActive = false;
    bool isEffectivelyMuted = false;
    bool isFirstInSection = false;
    bool isLastInSection = false;
    bool hasMultipleUnpinnedTabs = false;
    bool isDragging = false;

    friend bool operator==(const TabChipInputs&, const TabChipInputs&) = default;
};

// The leading tabs that are pinned (the store keeps them at the front).
std::size_t pinnedCount(const std::vector<TabItem>& tabs);

// The flags of the chip for the tab at `index` of the environment's tabs.
TabChipInputs tabChipInputs(const BrowserEnvironment& environment, std::size_t index,
                            const std::optional<Uuid>& draggingTabId);

// The chip's title and tooltip: the page title, else the stored title; a placeholder in
// either (in whatever language it was written) gives the placeholder in the language of now.
std::string tabDisplayTitle(std::string_view runtimeTitle, bool runtimeTitleIsPlaceholder, const TabItem& tab);
// The address whose site icon the chip shows.
std::string tabDisplayURLString(std::string_view runtimeURL, const TabItem& tab);
// The title of the tab in the "Tabs" menu: the page title, else the address's host, else "New Tab".
std::string tabMenuTitle(std::string_view runtimeTitle, std::string_view runtimeURL, const TabItem& tab);

enum class TabStatusIcon { spinner, error, favicon };
// A load in progress wins over a recorded error, which wins over the site icon.
TabStatusIcon tabStatusIcon(bool isLoading, bool hasLoadError);
// The symbol shown while the site icon is missing.
std::string tabFallbackSymbol(std::string_view displayURL);

// Muting from a chip of a muted environment whose tab is not muted unmutes the environment.
enum class MuteTarget { environment, tab };
MuteTarget muteTarget(bool environmentMuted, bool tabMuted);

// The text a dragged chip offers: "tab:" and the tab's canonical identifier.
std::string tabDragPayload(const Uuid& tabId);

// What a chip does when another chip's drag enters it: the tab to move onto it, or none.
std::optional<Uuid> tabToMoveOnto(const std::optional<Uuid>& draggingTabId, const Uuid& targetTabId);

}  // namespace qv
