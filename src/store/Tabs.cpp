// The tabs of each environment: creating, selecting, closing and reopening them, the pinned
// section at the front of the strip, reordering, and what the web runtime and the extension
// manager report about tabs.
//
// The pinned section is the run of pinned tabs at the front; its length is the index of the
// first unpinned tab. New tabs are appended, pinning and unpinning put a tab at the boundary,
// and no move crosses it, so the pinned tabs always stay together at the front.

#include "store/AppStore.hpp"

#include "platform/L10nPlural.hpp"

#include "model/AddressHelpers.hpp"
#include "store/ExtensionManagerInterface.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <algorithm>

namespace qv {

namespace {

// Each environment remembers this many recently closed tabs.
constexpr std::size_t kClosedTabLimit = 20;

std::optional<std::size_t> indexOfTab(const std::vector<TabItem>& tabs, Uuid tabId) {
    auto it = std::find_if(tabs.begin(), tabs.end(), [&](const TabItem& tab) { return tab.id == tabId; });
    if (it == tabs.end()) return std::nullopt;
    return static_cast<std::size_t>(it - tabs.begin());
}

// The index of the first unpinned tab: the length of the pinned section.
std::size_t pinnedCount(const std::vector<TabItem>& tabs) {
    auto it = std::find_if(tabs.begin(), tabs.end(), [](const TabItem& tab) { return !tab.isPinned; });
    return static_cast<std::size_t>(it - tabs.begin());
}

void moveElement(std::vector<TabItem>& tabs, std::size_t from, std::size_t to) {
    TabItem tab = std::move(tabs[from]);
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(from));
    tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(to), std::move(tab));
}

// A fresh tab on `address`, titled with its display host (untitled when blank).
TabItem makeTab(const std::string& typed) {
    const std::string address = addressWithoutPassword(typed);
    return TabItem{.title = address.empty() ? std::string() : displayHost(address), .urlString = address};
}

}  // namespace

bool AppStore::editEnvironment(Uuid environmentId, const std::function<void(BrowserEnvironment&)>& edit) {
    bool found = false;
    editField(environments, [&](std::vector<BrowserEnvironment>& list) {
        auto it = std::find_if(list.begin(), list.end(), [&](const BrowserEnvironment& environment) {
            return environment.id == environmentId;
        });
        if (it == list.end()) return;
        found = true;
        edit(*it);
    });
    return found;
}

std::optional<std::pair<BrowserEnvironment, std::size_t>> AppStore::findTab(EnvironmentTab target) const {
    auto environment = environmentById(target.environmentId);
    if (!environment) return std::nullopt;
    auto index = indexOfTab(environment->tabs, target.tabId);
    if (!index) return std::nullopt;
    return std::pair{std::move(*environment), *index};
}

void AppStore::rememberClosedTabs(Uuid environmentId, const std::vector<TabItem>& tabs) {
    const bool anyAddress =
        std::any_of(tabs.begin(), tabs.end(), [](const TabItem& tab) { return !tab.urlString.empty(); });
    if (!anyAddress) return;
    editField(closedTabsByEnvironment, [&](std::map<Uuid, std::vector<TabItem>>& closed) {
        auto& list = closed[environmentId];
        for (const auto& tab : tabs) {
            if (!tab.urlString.empty()) list.push_back(tab);
        }
        if (list.size() > kClosedTabLimit)
            list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kClosedTabLimit));
    });
}

std::optional<Uuid> AppStore::newTab(Uuid environmentId, std::optional<std::string> address, bool activate) {
    if (!environmentById(environmentId)) return std::nullopt;
    const std::string url = address ? std::move(*address) : newTabURLString();
    const TabItem tab = makeTab(url);
    editEnvironment(environmentId, [&](BrowserEnvironment& environment) {
        environment.tabs.push_back(tab);
        if (activate) environment.activeTabId = tab.id;
    });
    if (!url.empty()) recordVisit(url, std::nullopt, environmentId);
    save();
    return tab.id;
}

std::string AppStore::newTabURLString() const {
    const AppSettings& current = settings.get();
    if (current.newTabBehavior != NewTabBehavior::customURL) return {};
    // The typed-address rules trim the text and turn a search term into a search address.
    if (auto url = urlFromAddressInput(current.customHomepageURL, current.searchEngine))
        return url->absoluteString();
    return {};
}

std::optional<Uuid> AppStore::openInNewTab(Uuid environmentId, std::string address, bool activate) {
    auto tabId = newTab(environmentId, std::move(address), activate);
    if (!tabId) return std::nullopt;
    auto found = findTab({.environmentId = environmentId, .tabId = *tabId});
    if (!found) return std::nullopt;
    // Background tabs load at once too, not only when a pane first shows them.
    pool_->webView(found->first.tabs[found->second], found->first);
    return tabId;
}

void AppStore::selectTab(EnvironmentTab target) {
    const auto [environmentId, tabId] = target;
    if (!findTab(target)) return;
    editEnvironment(environmentId, [&](BrowserEnvironment& environment) { environment.activeTabId = tabId; });
    scheduleSave();
    extensions_->didActivateTab(target);
}

void AppStore::selectAdjacentTab(std::int64_t offset) {
    auto environment = focusedEnvironment();
    if (!environment || environment->tabs.size() < 2) return;
    const auto count = static_cast<std::int64_t>(environment->tabs.size());
    std::int64_t index = 0;
    if (environment->activeTabId) {
        if (auto active = indexOfTab(environment->tabs, *environment->activeTabId))
            index = static_cast<std::int64_t>(*active);
    }
    // Reduced first so that no offset can overflow the sum.
    const std::int64_t next = ((index + offset % count) % count + count) % count;
    selectTab({.environmentId = environment->id, .tabId = environment->tabs[static_cast<std::size_t>(next)].id});
}

void AppStore::closeTab(EnvironmentTab target) {
    const auto [environmentId, tabId] = target;
    auto found = findTab(target);
    if (!found) return;
    const std::size_t index = found->second;
    const TabItem closing = found->first.tabs[index];
    if (closing.isPinned) {
        showToast(tr("Pinned tab — unpin it before closing"));
        return;
    }
    rememberClosedTabs(environmentId, {closing});
    pool_->destroyWebView(tabId);
    popupOpeners.erase(tabId);
    editEnvironment(environmentId, [&](BrowserEnvironment& environment) {
        auto& tabs = environment.tabs;
        tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
        if (tabs.empty()) {
            // An environment always keeps a tab.
            tabs.push_back(makeTab({}));
            environment.activeTabId = tabs.back().id;
        } else if (environment.activeTabId == tabId) {
            // The tab to the right takes over, or the new last tab.
            environment.activeTabId = tabs[std::min(index, tabs.size() - 1)].id;
        }
    });
    save();
}

void AppStore::closeOtherTabs(EnvironmentTab kept) {
    const auto [environmentId, keepTabId] = kept;
    auto found = findTab(kept);
    if (!found) return;
    std::vector<TabItem> closing;
    for (const auto& tab : found->first.tabs) {
        if (tab.id != keepTabId && !tab.isPinned) closing.push_back(tab);
    }
    rememberClosedTabs(environmentId, closing);
    for (const auto& tab : closing) {
        pool_->destroyWebView(tab.id);
        popupOpeners.erase(tab.id);
    }
    editEnvironment(environmentId, [&](BrowserEnvironment& environment) {
        std::erase_if(environment.tabs,
                      [&](const TabItem& tab) { return tab.id != keepTabId && !tab.isPinned; });
        environment.activeTabId = keepTabId;
    });
    save();
}

void AppStore::reopenClosedTab(Uuid environmentId) {
    const auto& closed = closedTabsByEnvironment.get();
    auto list = closed.find(environmentId);
    if (list == closed.end() || list->second.empty() || !environmentById(environmentId)) {
        showToast(tr("No recently closed tabs in this environment"));
        return;
    }
    const TabItem entry = list->second.back();
    editField(closedTabsByEnvironment,
              [&](std::map<Uuid, std::vector<TabItem>>& lists) { lists[environmentId].pop_back(); });
    // A new identity; pinned and muted states are not restored.
    const TabItem tab{.title = entry.title, .urlString = entry.urlString};
    editEnvironment(environmentId, [&](BrowserEnvironment& environment) {
        environment.tabs.push_back(tab);
        environment.activeTabId = tab.id;
    });
    pool_->load(tab, *environmentById(environmentId), tab.urlString);
    save();
    showToast(trf("Reopened \"%@\"", entry.title));
}

void AppStore::backToStartPage(EnvironmentTab target) {
    const auto [environmentId, tabId] = target;
    auto found = findTab(target);
    if (!found) return;
    pool_->destroyWebView(tabId);
    editEnvironment(environmentId, [&](BrowserEnvironment& environment) {
        TabItem& tab = environment.tabs[found->second];
        tab.urlString.clear();
        tab.title.clear();
    });
    save();
}

void AppStore::togglePin(EnvironmentTab target) {
    const auto [environmentId, tabId] = target;
    auto found = findTab(target);
    if (!found) return;
    editEnvironment(environmentId, [&](BrowserEnvironment& environment) {
        auto& tabs = environment.tabs;
        TabItem tab = std::move(tabs[found->second]);
        tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(found->second));
        tab.isPinned = !tab.isPinned;
        const std::size_t boundary = pinnedCount(tabs);
        tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(boundary), std::move(tab));
    });
    save();
}

void AppStore::moveTabOnto(EnvironmentTab dragged, Uuid targetTabId) {
    const auto [environmentId, draggedTabId] = dragged;
    if (draggedTabId == targetTabId) return;
    auto environment = environmentById(environmentId);
    if (!environment) return;
    auto from = indexOfTab(environment->tabs, draggedTabId);
    auto to = indexOfTab(environment->tabs, targetTabId);
    if (!from || !to || *from == *to) return;
    if (environment->tabs[*from].isPinned != environment->tabs[*to].isPinned) return;
    editEnvironment(environmentId, [&](BrowserEnvironment& record) { moveElement(record.tabs, *from, *to); });
    scheduleSave();
}

void AppStore::moveTab(EnvironmentTab moved, ReorderDirection direction) {
    const Uuid environmentId = moved.environmentId;
    auto found = findTab(moved);
    if (!found) return;
    const auto& tabs = found->first.tabs;
    const std::size_t index = found->second;
    const std::size_t boundary = pinnedCount(tabs);
    const bool pinned = tabs[index].isPinned;
    const std::size_t lower = pinned ? 0 : boundary;
    const std::size_t upper = pinned ? (boundary > 0 ? boundary - 1 : 0) : tabs.size() - 1;
    std::size_t target = index;
    switch (direction) {
        case ReorderDirection::toTop: target = lower; break;
        case ReorderDirection::up: target = index > lower ? index - 1 : lower; break;
        case ReorderDirection::down: target = std::min(index + 1, upper); break;
    }
    if (target == index) return;
    editEnvironment(environmentId,
                    [&](BrowserEnvironment& environment) { moveElement(environment.tabs, index, target); });
    save();
}

void AppStore::openLinkInEnvironment(std::string address, Uuid environmentId) {
    if (address.empty()) return;
    newTab(environmentId, address, true);
    auto environment = environmentById(environmentId);
    if (!environment) return;
    const TabItem* tab = environment->activeTab();
    if (tab == nullptr) return;
    pool_->load(*tab, *environment, address);
    showToast(trf("Opened link in \"%@\"", environment->name));
}

void AppStore::broadcastLink(std::string address, Uuid sourceEnvironmentId) {
    if (address.empty()) return;
    std::vector<Uuid> targets;
    for (const auto& environment : environmentsInActiveWorkspace()) {
        if (environment.id != sourceEnvironmentId) targets.push_back(environment.id);
    }
    if (targets.empty()) return;
    for (const Uuid& target : targets) {
        auto environment = environmentById(target);
        if (!environment) continue;
        // A blank active tab is reused; a tab showing a page is left alone.
        if (const TabItem* tab = environment->activeTab(); tab != nullptr && tab->urlString.empty()) {
            navigate({.environmentId = target, .tabId = tab->id}, address);
            continue;
        }
        newTab(target, address, true);
        environment = environmentById(target);
        if (const TabItem* tab = environment ? environment->activeTab() : nullptr; tab != nullptr)
            pool_->load(*tab, *environment, address);
    }
    const auto n = static_cast<long long>(targets.size());
    showToast(trnf("Broadcast link to %lld environment", "Broadcast link to %lld environments", n, n));
}

void AppStore::updateTabMetadata(EnvironmentTab target, std::string title, std::string address,
                                 bool titleIsPlaceholder, bool titleIsStandIn) {
    const auto [environmentId, tabId] = target;
    address = addressWithoutPassword(address);
    auto found = findTab(target);
    if (!found) return;
    const TabItem& tab = found->first.tabs[found->second];
    // A placeholder, or a title reported before the view has shown a page (its load may fail),
    // says only that there is nothing to show yet; the title a tab with an address already has
    // is worth more to the strip, the saved state and the switcher.
    if (titleIsPlaceholder && !tab.hasPlaceholderTitle() && !tab.title.empty()) title = tab.title;
    // The placeholder is shown in the language of the moment, never kept as a blank tab's title.
    if (titleIsPlaceholder && tab.hasPlaceholderTitle() && address.empty()) title.clear();
    const bool titleChanged = title != tab.title;
    const bool addressChanged = !address.empty() && address != tab.urlString;
    if (titleChanged || addressChanged) {
        editEnvironment(environmentId, [&](BrowserEnvironment& environment) {
            TabItem& record = environment.tabs[found->second];
            record.title = title;
            if (addressChanged) record.urlString = address;
        });
    }
    if (addressChanged) {
        recordVisit(address, titleIsPlaceholder || titleIsStandIn ? std::nullopt : std::optional(title), environmentId);
        scheduleSave();
        return;
    }
    // The history entry's title alone goes out with the next save.
    if (!address.empty() && !title.empty() && !titleIsStandIn)
        updateHistoryTitle(address, title, environmentId, titleIsPlaceholder);
    if (titleChanged) scheduleSave();
}

WebViewHandle* AppStore::openPopupTab(EnvironmentTab opener, PopupRequest& request,
                                      std::optional<std::string> requestedURL) {
    const auto [environmentId, openerTabId] = opener;
    auto environment = environmentById(environmentId);
    if (!environment) return nullptr;
    const TabItem tab = makeTab(requestedURL.value_or(std::string()));
    const EnvironmentTab target{.environmentId = environmentId, .tabId = tab.id};
    // The new tab is not muted itself, so the environment alone decides.
    pool_->addAudioControlScript(request, environment->isMuted);
    // The engine loads the pop-up's own request into this view. It is made before the tab is
    // listed: a pane that shows the new tab at once must find this view, related to the opener's,
    // and not make one of its own, which the engine cannot take as the window's.
    WebViewHandle* view = pool_->makeWebView(target, request, environment->deviceMode, nullptr);
    if (view == nullptr) return nullptr;
    // At the end of the strip, not next to the opener.
    editEnvironment(environmentId, [&](BrowserEnvironment& record) {
        record.tabs.push_back(tab);
        record.activeTabId = tab.id;
    });
    popupOpeners[tab.id] = openerTabId;
    // The view was opened before its tab was the active one.
    extensions_->didActivateTab(target);
    scheduleSave();
    return view;
}

void AppStore::closeTabOnPageRequest(EnvironmentTab target) {
    const auto [environmentId, tabId] = target;
    std::optional<Uuid> opener;
    if (auto it = popupOpeners.find(tabId); it != popupOpeners.end()) {
        opener = it->second;
        popupOpeners.erase(it);
    }
    auto found = findTab(target);
    if (!found) return;
    // A page cannot close a pinned tab.
    if (found->first.tabs[found->second].isPinned) return;
    const bool wasActive = found->first.activeTabId == tabId;
    closeTab(target);
    if (!wasActive || !opener) return;
    // A pop-up that closes itself hands the focus back to the tab that opened it.
    const EnvironmentTab openerTab{.environmentId = environmentId, .tabId = *opener};
    if (findTab(openerTab)) selectTab(openerTab);
}

}  // namespace qv
