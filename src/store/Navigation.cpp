// Going to an address, the history and recent addresses it leaves behind, and the address
// bar's suggestions.
//
// The history holds one entry per address and environment, newest entry first (a repeated visit
// updates its entry where it stands), at most 1000 entries; the recent addresses are the ten
// newest distinct ones, for the start page.

#include "store/AppStore.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/L10n.hpp"
#include "platform/Text.hpp"
#include "store/OperationSupport.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <algorithm>

namespace qv {

namespace {

constexpr std::size_t kHistoryLimit = 1000;
constexpr std::size_t kRecentURLLimit = 10;
constexpr std::size_t kBookmarkSuggestionLimit = 4;
constexpr std::size_t kSuggestionLimit = 7;

}  // namespace

void AppStore::navigate(Uuid environmentId, Uuid tabId, std::string text) {
    loadAddressInTab(environmentId, tabId, text, true);
}

void AppStore::loadAddressInTab(Uuid environmentId, Uuid tabId, std::string_view text, bool recordsVisit) {
    const std::optional<BrowserEnvironment> environment = environmentById(environmentId);
    if (!environment) return;
    const bool hasTab = std::any_of(environment->tabs.begin(), environment->tabs.end(),
                                    [&](const TabItem& tab) { return tab.id == tabId; });
    if (!hasTab) return;
    const std::optional<Url> url = urlFromAddressInput(text, settings.get().searchEngine);
    if (!url) return;
    // The page is asked for with the typed login; what is kept and shown names the user only.
    const std::string address = addressWithoutPassword(url->absoluteString());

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
            updated = each;
            break;
        }
    });
    pool().load(*loaded, *updated, url->absoluteString());
    if (recordsVisit) recordVisit(address, std::nullopt, environmentId);
    scheduleSave();
}

void AppStore::recordVisit(std::string address, std::optional<std::string> title, Uuid environmentId) {
    address = addressWithoutPassword(address);
    if (!address.starts_with("http://") && !address.starts_with("https://")) return;
    completeOnboardingStep(OnboardingStep::visitedPage);

    editField(recentURLs, [&](std::vector<std::string>& recent) {
        std::erase(recent, address);
        recent.insert(recent.begin(), address);
        if (recent.size() > kRecentURLLimit) recent.resize(kRecentURLLimit);
    });

    const std::string host = displayHost(address);
    const std::string resolvedTitle = title && !isBlank(*title, WhiteSpace::unicode) ? *title : host;
    const Date now = clock().now();
    editField(history, [&](std::vector<HistoryEntry>& entries) {
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& e) {
            return e.urlString == address && e.environmentId == environmentId;
        });
        if (entry != entries.end()) {
            entry->lastVisitedAt = now;
            entry->visitCount += 1;
            // A bare host never replaces a real title stored earlier.
            if (resolvedTitle != host) entry->title = resolvedTitle;
            return;
        }
        entries.insert(entries.begin(), HistoryEntry{.id = Uuid::random(),
                                                     .urlString = address,
                                                     .title = resolvedTitle,
                                                     .lastVisitedAt = now,
                                                     .visitCount = 1,
                                                     .environmentId = environmentId});
        if (entries.size() > kHistoryLimit) {
            // The least recently visited goes; of equal dates the one nearest the front.
            auto oldest = entries.begin();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (it->lastVisitedAt < oldest->lastVisitedAt) oldest = it;
            }
            entries.erase(oldest);
        }
    });
}

void AppStore::updateHistoryTitle(std::string address, std::string title, Uuid environmentId,
                                  bool titleIsPlaceholder) {
    if (titleIsPlaceholder) return;
    address = addressWithoutPassword(address);
    const std::string cleaned(trimmed(title, WhiteSpace::unicode));
    // The bare host stands in for a page without a title of its own, and for the page being left
    // while the next one loads: as in recordVisit, it never replaces a title stored earlier.
    if (cleaned.empty() || cleaned == displayHost(address)) return;
    editField(history, [&](std::vector<HistoryEntry>& entries) {
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& e) {
            return e.urlString == address && e.environmentId == environmentId;
        });
        if (entry != entries.end()) entry->title = cleaned;
    });
}

void AppStore::openAddressInEnvironment(Uuid environmentId, std::string address) {
    const std::optional<BrowserEnvironment> environment = environmentById(environmentId);
    if (!environment) return;
    const TabItem* active = environment->activeTab();
    if (active != nullptr && active->urlString.empty()) {
        navigate(environmentId, active->id, address);
        return;
    }
    // The new tab records the visit itself: loading it must not count the visit a second time.
    newTab(environmentId, address, true);
    if (const auto refreshed = environmentById(environmentId)) {
        if (const TabItem* tab = refreshed->activeTab()) loadAddressInTab(environmentId, tab->id, address, false);
    }
}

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
    const std::optional<BrowserEnvironment> own = inFocusedEnvironment ? std::nullopt : environmentById(entry.environmentId);
    std::optional<Uuid> environmentId;
    if (own) {
        environmentId = own->id;
    } else if (const auto focused = focusedEnvironment()) {
        environmentId = focused->id;
    }
    if (!environmentId) return;
    if (own) showEnvironment(own->id, std::nullopt);
    openAddressInEnvironment(*environmentId, std::move(address));
}

void AppStore::deleteHistoryEntries(const std::set<Uuid>& entryIds) {
    if (entryIds.empty()) return;
    editField(history, [&](std::vector<HistoryEntry>& entries) {
        std::erase_if(entries, [&](const HistoryEntry& entry) { return entryIds.contains(entry.id); });
    });
    pruneRecentURLs();
    scheduleSave();
}

void AppStore::clearHistory(std::optional<Uuid> environmentId) {
    editField(history, [&](std::vector<HistoryEntry>& entries) {
        if (!environmentId) {
            entries.clear();
            return;
        }
        std::erase_if(entries, [&](const HistoryEntry& entry) { return entry.environmentId == environmentId; });
    });
    pruneRecentURLs();
    scheduleSave();
}

void AppStore::pruneRecentURLs() {
    std::set<std::string> visited;
    for (const auto& entry : history.get()) visited.insert(entry.urlString);
    editField(recentURLs, [&](std::vector<std::string>& recent) {
        std::erase_if(recent, [&](const std::string& address) { return !visited.contains(address); });
    });
}

std::vector<AppStore::AddressSuggestion> AppStore::addressSuggestions(std::string_view query,
                                                                      std::optional<Uuid> workspaceId) const {
    const std::string needle = store::foldedText(trimmed(query, WhiteSpace::unicode));
    if (needle.empty()) return {};
    auto matches = [&](const std::string& title, const std::string& address) {
        return store::containsFolded(title, needle) || store::containsFolded(address, needle);
    };

    std::set<std::string> suggested;
    std::vector<AddressSuggestion> result;
    // The bookmarks visible in the workspace, in their order, without copying the list.
    for (const auto& bookmark : bookmarks.get()) {
        if (result.size() >= kBookmarkSuggestionLimit) break;
        if (workspaceId && bookmark.workspaceId && bookmark.workspaceId != workspaceId) continue;
        if (!matches(bookmark.title, bookmark.urlString) || !suggested.insert(bookmark.urlString).second) continue;
        result.push_back({.id = "bm-" + bookmark.id.toString(),
                          .kind = AddressSuggestion::Kind::bookmark,
                          .title = bookmark.title,
                          .urlString = bookmark.urlString});
    }

    std::vector<const HistoryEntry*> visited;
    for (const auto& entry : history.get()) {
        if (matches(entry.title, entry.urlString)) visited.push_back(&entry);
    }
    // Most visited first, then most recent; otherwise the history's own order.
    std::stable_sort(visited.begin(), visited.end(), [](const HistoryEntry* a, const HistoryEntry* b) {
        if (a->visitCount != b->visitCount) return a->visitCount > b->visitCount;
        return a->lastVisitedAt > b->lastVisitedAt;
    });
    for (const HistoryEntry* entry : visited) {
        if (result.size() >= kSuggestionLimit) break;
        if (!suggested.insert(entry->urlString).second) continue;
        result.push_back({.id = "hist-" + entry->id.toString(),
                          .kind = AddressSuggestion::Kind::history,
                          .title = entry->title,
                          .urlString = entry->urlString});
    }
    return result;
}

}  // namespace qv
