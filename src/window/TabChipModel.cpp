/*
 * Works out what a tab shows and which moves and mute choices apply to it, from plain values and
 * without touching a widget. Position flags rest on the count of leading pinned tabs, which splits
 * the strip into a pinned and an unpinned section. Texts fall back step by step from the live
 * page's values to the stored tab's, then to a fixed title.
 */
#include "window/TabChipModel.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/L10n.hpp"
#include "platform/Text.hpp"

#include <algorithm>

namespace qv {

namespace {


}  // namespace

// Counts only up to the first unpinned tab, so pinned tabs must come first; with none unpinned it
// gives the full size.
std::size_t pinnedCount(const std::vector<TabItem>& tabs) {
    const auto firstUnpinned = std::find_if(tabs.begin(), tabs.end(), [](const TabItem& t) { return !t.isPinned; });
    return static_cast<std::size_t>(firstUnpinned - tabs.begin());
}

TabChipInputs tabChipInputs(const BrowserEnvironment& environment, std::size_t index,
                            const std::optional<Uuid>& draggingTabId) {
    const auto& tabs = environment.tabs;
    // An index past the end throws std::out_of_range here.
    const TabItem& tab = tabs.at(index);
    const std::size_t pinned = pinnedCount(tabs);
    const TabItem* active = environment.activeTab();

    TabChipInputs inputs;
    inputs.isActive = active && active->id == tab.id;
    inputs.isEffectivelyMuted = environment.isMuted || tab.isMuted;
    // Signed arithmetic: an empty pinned section has no last position.
    const long long position = static_cast<long long>(index);
    // With five tabs, two pinned, index 2 is first and index 4 last of the unpinned section.
    inputs.isFirstInSection = position == (tab.isPinned ? 0 : static_cast<long long>(pinned));
    inputs.isLastInSection =
        position == (tab.isPinned ? static_cast<long long>(pinned) - 1 : static_cast<long long>(tabs.size()) - 1);
    // Leaves this tab out, so for a pinned tab one unpinned tab is enough.
    inputs.hasMultipleUnpinnedTabs =
        std::any_of(tabs.begin(), tabs.end(), [&](const TabItem& t) { return !t.isPinned && t.id != tab.id; });
    inputs.isDragging = draggingTabId && *draggingTabId == tab.id;
    return inputs;
}

std::string tabDisplayTitle(std::string_view runtimeTitle, bool runtimeTitleIsPlaceholder, const TabItem& tab) {
    const auto title = trimmed(runtimeTitle, WhiteSpace::ascii);
    if (!title.empty() && !runtimeTitleIsPlaceholder) return std::string(title);
    if (!tab.title.empty() && !tab.hasPlaceholderTitle()) return tab.title;
    return tr("New Tab");
}

std::string tabDisplayURLString(std::string_view runtimeURL, const TabItem& tab) {
    return runtimeURL.empty() ? tab.urlString : std::string(runtimeURL);
}

// Unlike tabDisplayTitle, ignores the stored title and goes from a blank live title to the
// address's host.
std::string tabMenuTitle(std::string_view runtimeTitle, std::string_view runtimeURL, const TabItem& tab) {
    const auto title = trimmed(runtimeTitle, WhiteSpace::ascii);
    if (!title.empty()) return std::string(title);
    const std::string address = tabDisplayURLString(runtimeURL, tab);
    if (!address.empty()) return displayHost(address);
    return tr("New Tab");
}

TabStatusIcon tabStatusIcon(bool isLoading, bool hasLoadError) {
    // Loading wins over an earlier error.
    if (isLoading) return TabStatusIcon::spinner;
    if (hasLoadError) return TabStatusIcon::error;
    return TabStatusIcon::favicon;
}

std::string tabFallbackSymbol(std::string_view displayURL) { return displayURL.empty() ? "sparkles" : "globe"; }

// When both are muted, the tab is the target.
MuteTarget muteTarget(bool environmentMuted, bool tabMuted) {
    return environmentMuted && !tabMuted ? MuteTarget::environment : MuteTarget::tab;
}

std::string tabDragPayload(const Uuid& tabId) { return "tab:" + tabId.toString(); }

std::optional<Uuid> tabToMoveOnto(const std::optional<Uuid>& draggingTabId, const Uuid& targetTabId) {
    if (!draggingTabId || *draggingTabId == targetTabId) return std::nullopt;
    return draggingTabId;
}

}  // namespace qv
