#pragma once

// What the cookie inspector shows, worked out from its state without a display: the site of
// the inspected environment's active tab, which cookies the site filter and the search let
// through, the badges and texts of a row, and which parts of the sheet are on.

#include "model/BrowserEnvironment.hpp"
#include "model/PersistedAppState.hpp"  // SerializedCookie

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The lower-cased host of the environment's active tab, without a port; none when there is no
// tab, its address is empty or unreadable, or it has no host.
std::optional<std::string> cookieInspectorSiteHost(const BrowserEnvironment& environment);

// The search text as the filter uses it: white space trimmed at both ends, lower-cased.
std::string cookieSearchQuery(std::string_view searchText);

// Whether the cookie belongs to `host`: its domain, lower-cased and without dots at either end,
// is the host or a parent domain of it.
bool cookieBelongsToSite(const SerializedCookie& cookie, std::string_view host);

// Whether the cookie's domain, name or value contains `query` (from cookieSearchQuery); an empty
// query matches everything.
bool cookieMatchesSearch(const SerializedCookie& cookie, std::string_view query);

// A cookie's domain, name and value lower-cased as the search compares them, made once per load
// rather than for every cookie at every key typed.
struct CookieSearchKeys {
    std::string domain, name, value;
};
CookieSearchKeys cookieSearchKeys(const SerializedCookie& cookie);
bool cookieKeysMatchSearch(const CookieSearchKeys& keys, std::string_view query);

// The listed cookies: the positions in `cookies`, in order, that pass the site rule (only with
// the filter on and a host) and the search.
std::vector<std::size_t> filteredCookieIndices(const std::vector<SerializedCookie>& cookies, bool filterCurrentSiteOnly,
                                               const std::optional<std::string>& siteHost,
                                               std::string_view searchText);
// The same over cookies whose search keys are made, skipping those marked in `removed` (empty:
// none is).
std::vector<std::size_t> filteredCookieIndices(const std::vector<SerializedCookie>& cookies,
                                               const std::vector<CookieSearchKeys>& keys,
                                               const std::vector<bool>& removed, bool filterCurrentSiteOnly,
                                               const std::optional<std::string>& siteHost,
                                               std::string_view searchText);


enum class CookieBadge { secure, httpOnly, session };
// The row's badges, in the order they are drawn.
std::vector<CookieBadge> cookieBadges(const SerializedCookie& cookie);
// The badge's text: "Secure" and "HttpOnly" as they are, "Session" looked up.
std::string cookieBadgeText(CookieBadge badge);

// The path a row shows: none for exactly "/", any other path (an empty one too) as it is.
std::optional<std::string> cookieShownPath(const SerializedCookie& cookie);

// A cookie text as a label can hold it: invalid UTF-8 replaced, control characters drawn as
// their control pictures (so a value cannot break the row apart), and at most about
// `limitBytes` bytes, cut between characters with "…" after the cut.
std::string cookieDisplayText(std::string_view raw, std::size_t limitBytes = 2048);

// "name=value", as the row's copy button puts it on the clipboard.
std::string cookieNameValue(const SerializedCookie& cookie);

// What the space between the filter bar and the footer shows.
enum class CookieInspectorContent { loading, list, noCookies, noMatches };
CookieInspectorContent cookieInspectorContent(bool isLoading, std::size_t loadedCount, std::size_t shownCount);

// The sheet's looked-up texts that carry values.
std::string cookieInspectorTitle(const BrowserEnvironment& environment);
std::string cookieInspectorCount(std::size_t shownCount, std::size_t loadedCount);
std::string cookieCopiedToast(const SerializedCookie& cookie);
std::string cookieClearQuestion(const BrowserEnvironment& environment);

}  // namespace qv
