#include "window/PaneSlotModel.hpp"

#include "store/AppStore.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <glib.h>

#include <algorithm>

namespace qv {

namespace {

// Without white space and line breaks (any Unicode ones) at either end.
std::string trimmedTitle(const std::string& text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* previous = g_utf8_find_prev_char(begin, end);
        if (previous == nullptr || !g_unichar_isspace(g_utf8_get_char(previous))) break;
        end = previous;
    }
    return std::string(begin, end);
}

}  // namespace

PaneSlotChoice choosePaneSlotContent(const AppStore& store, PaneSlot slot) {
    if (auto environment = store.environmentById(store.environmentIdInPane(slot))) {
        return {PaneSlotContent::browserPane, std::move(environment)};
    }
    return {slot == PaneSlot::primary ? PaneSlotContent::noEnvironments : PaneSlotContent::emptyPane, std::nullopt};
}

std::vector<PaneSlot> slotsForLayout(SplitLayoutMode layout) {
    switch (layout) {
        case SplitLayoutMode::single: return {PaneSlot::primary};
        case SplitLayoutMode::splitHorizontal: return {PaneSlot::primary, PaneSlot::secondary};
        case SplitLayoutMode::splitGrid2x2: break;
    }
    return {PaneSlot::primary, PaneSlot::secondary, PaneSlot::tertiary, PaneSlot::quaternary};
}

std::vector<BrowserEnvironment> availableEnvironments(const AppStore& store) {
    std::vector<BrowserEnvironment> result = store.environmentsInActiveWorkspace();
    std::erase_if(result, [&](const BrowserEnvironment& environment) {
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
    std::string title = state ? state->title.get() : std::string();
    title = trimmedTitle(title);
    if (title.empty()) return environment->name;
    return environment->name + " \u2014 " + title;
}

}  // namespace qv
