/*
 * Keeps two observable lists in step. A visit puts its address at the front of the recent
 * addresses and then adds or refreshes one history entry; remove and clear end by dropping the
 * recent addresses that no entry backs any more. Entries are found by address and environment
 * together, and the password is taken out of the address before the lookup, so that a later title
 * reaches the entry its visit stored. Suggestions only read: they rank the history behind the
 * bookmarks handed in.
 */
#include "store/HistoryStore.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/Text.hpp"
#include "store/OperationSupport.hpp"

#include <algorithm>

namespace qv {

namespace {

// Counted over all environments together, so visits in one can push out entries of another.
constexpr std::size_t kHistoryLimit = 1000;
constexpr std::size_t kRecentURLLimit = 10;
constexpr std::size_t kBookmarkSuggestionLimit = 4;
// Bookmarks count towards this limit: four of them leave room for three history rows, none leaves
// room for seven.
constexpr std::size_t kSuggestionLimit = 7;

}  // namespace

bool HistoryStore::records(std::string_view address) {
    return address.starts_with("http://") || address.starts_with("https://");
}

void HistoryStore::recordVisit(std::string address, std::optional<std::string> title, Uuid environmentId, Date now) {
    // This comes before any comparison or storing, so neither list holds a password and visits
    // that differ only in the password share one entry.
    address = addressWithoutPassword(address);
    if (!records(address)) return;

    // Erasing before inserting moves a known address to the front instead of listing it twice:
    // with a, b, c in the list, a visit of c gives c, a, b. An eleventh distinct address drops the
    // last one.
    editField(recentURLs, [&](std::vector<std::string>& recent) {
        std::erase(recent, address);
        recent.insert(recent.begin(), address);
        if (recent.size() > kRecentURLLimit) recent.resize(kRecentURLLimit);
    });

    const std::string host = displayHost(address);
    const std::string resolvedTitle = title && !isBlank(*title, WhiteSpace::unicode) ? *title : host;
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
        // A visit adds at most one entry, so taking one out brings 1001 back to 1000. The last
        // entry need not be the oldest, since a repeated visit renews the date without moving the
        // entry; hence the search by date. An entry that arrives with the earliest date of all is
        // itself the one to go.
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

void HistoryStore::updateTitle(std::string address, std::string_view title, Uuid environmentId) {
    address = addressWithoutPassword(address);
    const std::string cleaned(trimmed(title, WhiteSpace::unicode));
    // The bare host stands in for a page without a title of its own, and for the page being left
    // while the next one loads: as in recordVisit, it never replaces a title stored earlier.
    if (cleaned.empty() || cleaned == displayHost(address)) return;
    // Only a visit creates entries: a title for an address without one in this environment is
    // dropped.
    editField(history, [&](std::vector<HistoryEntry>& entries) {
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& e) {
            return e.urlString == address && e.environmentId == environmentId;
        });
        if (entry != entries.end()) entry->title = cleaned;
    });
}

bool HistoryStore::remove(const std::set<Uuid>& entryIds) {
    if (entryIds.empty()) return false;
    editField(history, [&](std::vector<HistoryEntry>& entries) {
        std::erase_if(entries, [&](const HistoryEntry& entry) { return entryIds.contains(entry.id); });
    });
    pruneRecentURLs();
    // True means that identifiers were given, not that an entry was found; the app store saves on
    // it either way.
    return true;
}

void HistoryStore::clear(std::optional<Uuid> environmentId) {
    editField(history, [&](std::vector<HistoryEntry>& entries) {
        if (!environmentId) {
            entries.clear();
            return;
        }
        std::erase_if(entries, [&](const HistoryEntry& entry) { return entry.environmentId == environmentId; });
    });
    pruneRecentURLs();
}

void HistoryStore::pruneRecentURLs() {
    std::set<std::string> visited;
    // Environments play no part here: an address visited in two of them stays recent until both
    // entries are gone.
    for (const auto& entry : history.get()) visited.insert(entry.urlString);
    editField(recentURLs, [&](std::vector<std::string>& recent) {
        std::erase_if(recent, [&](const std::string& address) { return !visited.contains(address); });
    });
}

std::vector<AddressSuggestion> HistoryStore::suggestions(std::string_view query,
                                                         const std::vector<BookmarkItem>& bookmarks,
                                                         std::optional<Uuid> workspaceId) const {
    const std::string needle = store::foldedText(trimmed(query, WhiteSpace::unicode));
    if (needle.empty()) return {};
    auto matches = [&](const std::string& title, const std::string& address) {
        return store::containsFolded(title, needle) || store::containsFolded(address, needle);
    };

    // Addresses that already have a row. Bookmarks go in first, so a page both bookmarked and
    // visited appears as the bookmark.
    std::set<std::string> suggested;
    std::vector<AddressSuggestion> result;
    // The bookmarks visible in the workspace, in their order, without copying the list.
    for (const auto& bookmark : bookmarks) {
        if (result.size() >= kBookmarkSuggestionLimit) break;
        // A bookmark without a workspace shows in every workspace, and without a workspace to look
        // from nothing is filtered.
        if (workspaceId && bookmark.workspaceId && bookmark.workspaceId != workspaceId) continue;
        // The match is tested first, so that a bookmark that doesn't match never reserves its
        // address and a matching history entry can still show it.
        if (!matches(bookmark.title, bookmark.urlString) || !suggested.insert(bookmark.urlString).second) continue;
        result.push_back({.id = "bm-" + bookmark.id.toString(),
                          .kind = AddressSuggestion::Kind::bookmark,
                          .title = bookmark.title,
                          .urlString = bookmark.urlString});
    }

    // These point into the history's own list, which must not be edited until the rows are built.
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
        // The same address can have an entry in several environments; the best ranked one gives
        // the row and its title.
        if (!suggested.insert(entry->urlString).second) continue;
        result.push_back({.id = "hist-" + entry->id.toString(),
                          .kind = AddressSuggestion::Kind::history,
                          .title = entry->title,
                          .urlString = entry->urlString});
    }
    return result;
}

}  // namespace qv
