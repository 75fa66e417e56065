#pragma once

// The history and the recent addresses a visit leaves behind, and the address bar's suggestions
// drawn from them and the bookmarks.
//
// The history holds one entry per address and environment, newest entry first (a repeated visit
// updates its entry where it stands), at most 1000 entries; the recent addresses are the ten
// newest distinct ones, for the start page. Nothing here saves: the app store does after each
// operation that needs it.

#include "model/Records.hpp"
#include "platform/Date.hpp"
#include "platform/Observable.hpp"
#include "platform/Uuid.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One row of the address bar's suggestions.
struct AddressSuggestion {
    enum class Kind { bookmark, history };
    std::string id;  // "bm-<UUID>" or "hist-<UUID>"
    Kind kind = Kind::history;
    std::string title;
    std::string urlString;

    friend bool operator==(const AddressSuggestion&, const AddressSuggestion&) = default;
};

class HistoryStore {
public:
    Observable<std::vector<std::string>> recentURLs;
    Observable<std::vector<HistoryEntry>> history;

    // Whether a visit of `address` (its password taken out) goes into the history: http and
    // https pages only.
    static bool records(std::string_view address);
    // Records a visit of an http or https `address` in `environmentId` at `now`; a missing or
    // blank title stands for the address's display host. Other addresses are ignored.
    void recordVisit(std::string address, std::optional<std::string> title, Uuid environmentId, Date now);
    // Puts the trimmed `title` on the entry of `address` in `environmentId`. A blank title, or
    // the address's bare host, leaves the entry as it is.
    void updateTitle(std::string address, std::string_view title, Uuid environmentId);
    // False, and nothing changes, for no identifiers.
    bool remove(const std::set<Uuid>& entryIds);
    // Clears one environment's history, or everyone's for none.
    void clear(std::optional<Uuid> environmentId);
    // Drops the recent addresses that no history entry has any more.
    void pruneRecentURLs();
    // Bookmarks (of `bookmarks`, those the workspace sees: at most 4) then history entries by
    // visits, at most 7 rows, no address twice.
    std::vector<AddressSuggestion> suggestions(std::string_view query, const std::vector<BookmarkItem>& bookmarks,
                                               std::optional<Uuid> workspaceId) const;
};

}  // namespace qv
