// Going to an address and the history it leaves behind (kept by the history store, which also
// makes the address bar's suggestions).

#include "store/AppStore.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/L10n.hpp"
#include "platform/Text.hpp"
#include "store/ExtensionManagerInterface.hpp"
#include "store/OperationSupport.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <algorithm>

namespace qv {

void AppStore::navigate(EnvironmentTab target, std::string text) {
    loadAddressInTab(target, text, true);
}

// The extension manager is asked first, because any text it doesn't claim is read as a web address
// or a search.
void AppStore::navigateTyped(EnvironmentTab target, std::string text) {
    if (auto page = extensions_->typedPageAddress(target.environmentId, text)) {
        // The extension's page is shown as it is: it is no web address and leaves no visit.
        if (auto shown = showAddressInTab(target, *page)) {
            pool().loadExtensionPage(shown->first, shown->second, *page);
            scheduleSave();
        }
        // Claimed text ends here even when the tab is gone, so it never turns into a search.
        return;
    }
    navigate(target, std::move(text));
}

// The tab is changed first, then the page is loaded, then the visit is recorded. Text that gives
// no address, or a tab that no longer exists, stops before the load, and then nothing is recorded
// or saved either.
void AppStore::loadAddressInTab(EnvironmentTab target, std::string_view text, bool recordsVisit) {
    const std::optional<Url> url = urlFromAddressInput(text, settings.get().searchEngine);
    if (!url) return;
    // The page is asked for with the typed login; what is kept and shown names the user only.
    const std::string address = addressWithoutPassword(url->absoluteString());
    auto shown = showAddressInTab(target, address);
    if (!shown) return;
    pool().load(shown->first, shown->second, url->absoluteString());
    // No title is known yet, so a new entry starts with the display host, and an existing one
    // keeps its title. The page's own title comes later through updateHistoryTitle.
    if (recordsVisit) recordVisit(address, std::nullopt, target.environmentId);
    scheduleSave();
}

// Gives copies of the tab and its environment as they stand after the change, so that callers hand
// the pool the new address and not the old one. None when the environment or the tab is gone.
std::optional<std::pair<TabItem, BrowserEnvironment>> AppStore::showAddressInTab(EnvironmentTab target,
                                                                                 const std::string& address) {
    const auto [environmentId, tabId] = target;
    const std::optional<BrowserEnvironment> environment = environmentById(environmentId);
    if (!environment) return std::nullopt;
    // Looked up before the edit, so that a missing tab leaves the environments untouched.
    const bool hasTab = std::any_of(environment->tabs.begin(), environment->tabs.end(),
                                    [&](const TabItem& tab) { return tab.id == tabId; });
    if (!hasTab) return std::nullopt;
    std::optional<TabItem> loaded;
    std::optional<BrowserEnvironment> updated;
    editField(environments, [&](std::vector<BrowserEnvironment>& list) {
        for (auto& each : list) {
            if (each.id != environmentId) continue;
            for (auto& tab : each.tabs) {
                if (tab.id != tabId) continue;
                if (tab.hasPlaceholderTitle()) tab.title = displayHost(address);
                tab.urlString = address;
                loaded = tab;
                break;
            }
            // Copied after the inner loop, so that the environment contains the changed tab.
            updated = each;
            break;
        }
    });
    if (!loaded || !updated) return std::nullopt;
    return std::pair{std::move(*loaded), std::move(*updated)};
}

// Schedules no save itself; loadAddressInTab does that after calling it.
void AppStore::recordVisit(std::string address, std::optional<std::string> title, Uuid environmentId) {
    address = addressWithoutPassword(address);
    // The history store makes the same test, but it is needed here too: without it an address that
    // is not recorded would still complete the onboarding step.
    if (!HistoryStore::records(address)) return;
    completeOnboardingStep(OnboardingStep::visitedPage);
    history_.recordVisit(std::move(address), std::move(title), environmentId, clock().now());
}

void AppStore::updateHistoryTitle(std::string address, std::string title, Uuid environmentId,
                                  bool titleIsPlaceholder) {
    if (titleIsPlaceholder) return;
    history_.updateTitle(std::move(address), title, environmentId);
}

void AppStore::openAddressInEnvironment(Uuid environmentId, std::string address) {
    const std::optional<BrowserEnvironment> environment = environmentById(environmentId);
    if (!environment) return;
    const TabItem* active = environment->activeTab();
    // A blank active tab is used instead of leaving it behind an additional one. The pointer
    // refers to the local copy of the environment, so it stays valid here.
    if (active != nullptr && active->urlString.empty()) {
        navigate({.environmentId = environmentId, .tabId = active->id}, address);
        return;
    }
    // The new tab records the visit itself: loading it must not count the visit a second time.
    newTab(environmentId, address, true);
    // Read again because the copy above was taken before the new tab existed.
    if (const auto refreshed = environmentById(environmentId)) {
        if (const TabItem* tab = refreshed->activeTab())
            loadAddressInTab({.environmentId = environmentId, .tabId = tab->id}, address, false);
    }
}

// An identifier that names no environment gives false; the focused one stands in only when no
// identifier is given. True means that a tab was asked for, not that the page loaded.
bool AppStore::openURL(std::string_view address, std::optional<Uuid> environmentId) {
    const std::optional<BrowserEnvironment> environment =
        environmentId ? environmentById(*environmentId) : focusedEnvironment();
    if (!environment) return false;
    const std::optional<Url> url = urlFromAddressInput(address, settings.get().searchEngine);
    if (!url) return false;
    openInNewTab(environment->id, url->absoluteString(), true);
    return true;
}

void AppStore::openHistoryEntry(const HistoryEntry& entry, bool inFocusedEnvironment) {
    // The entry may be one of `history`'s own, which the visit below replaces.
    std::string address = entry.urlString;
    // Empty when the focused environment is wanted and also when the entry's own environment has
    // been removed; both cases go on to the focused one.
    const std::optional<BrowserEnvironment> own = inFocusedEnvironment ? std::nullopt : environmentById(entry.environmentId);
    std::optional<Uuid> environmentId;
    if (own) {
        environmentId = own->id;
    } else if (const auto focused = focusedEnvironment()) {
        environmentId = focused->id;
    }
    if (!environmentId) return;
    // Only the entry's own environment has to be brought into view; the focused one is used where
    // it is.
    if (own) showEnvironment(own->id, std::nullopt);
    openAddressInEnvironment(*environmentId, std::move(address));
}

void AppStore::deleteHistoryEntries(const std::set<Uuid>& entryIds) {
    // An empty selection changes nothing, so it schedules no save.
    if (history_.remove(entryIds)) scheduleSave();
}

void AppStore::clearHistory(std::optional<Uuid> environmentId) {
    history_.clear(environmentId);
    scheduleSave();
}

void AppStore::pruneRecentURLs() { history_.pruneRecentURLs(); }

// The workspace narrows the bookmarks only; history rows come from every environment.
std::vector<AddressSuggestion> AppStore::addressSuggestions(std::string_view query,
                                                           std::optional<Uuid> workspaceId) const {
    return history_.suggestions(query, bookmarks.get(), workspaceId);
}

}  // namespace qv
