#pragma once

// What the account views show, worked out without widgets: the bar's state and sync badge,
// their texts, symbols and colours, the settings pane's status line, the grouped user code, the
// short address of the sign-in page, the dates in the forms the views use, and the order of the
// sign-in browser menu.

#include "account/AccountManager.hpp"
#include "account/SyncEngineInterface.hpp"
#include "platform/Date.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct SyncBadge {
    enum class Kind { synced, paused, failed, off, syncing };
    Kind kind = Kind::synced;
    std::optional<Date> lastSynced;  // synced only
    std::string message;             // paused and failed only

    bool operator==(const SyncBadge&) const = default;
};

struct AccountBarState {
    enum class Kind { signedIn, signedOut, signingIn };
    Kind kind = Kind::signedOut;
    SyncBadge badge;  // signedIn only

    bool operator==(const AccountBarState& other) const {
        return kind == other.kind && (kind != Kind::signedIn || badge == other.badge);
    }
};

SyncBadge makeSyncBadge(const SyncStatus& status, const std::optional<Date>& lastSyncedAt);
SyncBadge makeSyncBadge(const SyncEngineInterface& sync);
AccountBarState makeAccountBarState(const AccountPhase& phase, bool isRequestingCode, const SyncBadge& badge);
AccountBarState makeAccountBarState(const AccountManager& account, const SyncEngineInterface& sync);

// "Synced · Just now" below a minute (or for a date ahead of `now`), then "Synced · " and the
// relative form.
std::string syncBadgeText(const SyncBadge& badge, Date now);
std::string accountStatusText(const AccountBarState& state, Date now);
// "5 min. ago", "yesterday", "3 wk. ago": the largest whole unit, in the interface language.
std::string relativeDateText(Date then, Date now);

enum class StatusTint { primary, secondary, orange, red };
// The symbol name of the bar's status button and of the popover's "Sync" row.
std::string_view statusSymbol(const AccountBarState& state);
StatusTint barTint(const AccountBarState& state);
StatusTint popoverTint(const AccountBarState& state);

// The toolbar's warning button shows only while the sidebar is hidden and sync of a signed-in
// account is paused or failed.
bool showsSyncWarning(bool sidebarVisible, const AccountBarState& state);
// "Sync Now" takes clicks while sync is on and no run is under way.
bool canSyncNow(const SyncEngineInterface& sync);

// The settings pane's status line; its date in the system's language.
std::string syncStatusText(const SyncStatus& status, const std::optional<Date>& lastSyncedAt);
// The first four characters, "-", then the rest: "ABCD-EFGH".
std::string groupedUserCode(std::string_view userCode);
// Host, ":port" when the address names one, and the path without trailing "/": the sign-in page
// as a person types it.
std::string shortAddress(std::string_view url);

// "Dec 19, 2026 at 3:04 PM" / "2026年12月19日 15:04" in the local time zone.
std::string abbreviatedDateTime(Date date, std::string_view languageCode);
// "Dec 19, 3:04 PM" / "12月19日 下午3:04" in the local time zone.
std::string monthDayTime(Date date, std::string_view languageCode);
// The language of the system's locale ("en" or "zh-Hans"), whatever the interface uses.
std::string systemLanguageCode();

// One application that can open web addresses, as the desktop lists it.
struct BrowserCandidate {
    std::string id;    // the desktop entry's id, or its file when it has none
    std::string name;  // its display name
};
// The positions of `candidates` in menu order: this program's own entry and later duplicates
// of an id left out, the default browser first, the others by name as a file manager sorts
// (ignoring case, numbers by value).
std::vector<std::size_t> browserMenuOrder(const std::vector<BrowserCandidate>& candidates,
                                          const std::optional<std::string>& defaultId, std::string_view ownId);

}  // namespace qv
