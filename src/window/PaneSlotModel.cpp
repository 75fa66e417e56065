/*
 * Derives what the panes and the window title show from the store's current state, keeping nothing
 * between calls. A caller therefore has to ask again after the store changes. Only focusPane()
 * writes to the store; the other functions just read it.
 */
#include "window/PaneSlotModel.hpp"

#include "platform/Text.hpp"
#include "store/AppStore.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <glib.h>

#include <algorithm>

namespace qv {

namespace {

}  // namespace

PaneSlotChoice choosePaneSlotContent(const AppStore& store, PaneSlot slot) {
    if (auto environment = store.environmentById(store.environmentIdInPane(slot))) {
        return {PaneSlotContent::browserPane, std::move(environment)};
    }
    // Each slot is judged alone: an unfilled primary slot gives noEnvironments even when another
    // slot is filled.
    return {slot == PaneSlot::primary ? PaneSlotContent::noEnvironments : PaneSlotContent::emptyPane, std::nullopt};
}

std::vector<PaneSlot> slotsForLayout(SplitLayoutMode layout) {
    switch (layout) {
        case SplitLayoutMode::single: return {PaneSlot::primary};
        case SplitLayoutMode::splitHorizontal: return {PaneSlot::primary, PaneSlot::secondary};
        // The grid leaves the switch for the return that lists all four slots.
        case SplitLayoutMode::splitGrid2x2: break;
    }
    return {PaneSlot::primary, PaneSlot::secondary, PaneSlot::tertiary, PaneSlot::quaternary};
}

std::vector<BrowserEnvironment> availableEnvironments(const AppStore& store) {
    std::vector<BrowserEnvironment> result = store.environmentsInActiveWorkspace();
    std::erase_if(result, [&](const BrowserEnvironment& environment) {
        // With one environment in the primary slot and another in the secondary, the single layout
        // still offers the second.
        return store.visiblePane(environment.id).has_value();
    });
    return result;
}

std::string emptyPaneSymbol(SplitLayoutMode layout) {
    switch (layout) {
        case SplitLayoutMode::single: return "rectangle";
        case SplitLayoutMode::splitHorizontal: return "rectangle.split.2x1";
        case SplitLayoutMode::splitGrid2x2: break;
    }
    return "rectangle.split.2x2";
}

void focusPane(AppStore& store, PaneSlot slot) { store.focusedPane.set(slot); }

std::string windowTitle(const AppStore& store) {
    const auto environment = store.focusedEnvironment();
    if (!environment) return "Quorvel";
    const TabItem* tab = environment->activeTab();
    if (tab == nullptr) return environment->name;
    const auto state = store.pool().runtimeState(tab->id, tab);
    // A tab without runtime state gets an empty title, which ends in the name alone.
    std::string title = state ? state->title.get() : std::string();
    title = std::string(trimmed(title, WhiteSpace::unicode));
    // Tested after trimming, so for "Work" a title of blanks gives "Work", and "  Inbox " gives
    // "Work — Inbox".
    if (title.empty()) return environment->name;
    return environment->name + " \u2014 " + title;
}

}  // namespace qv
