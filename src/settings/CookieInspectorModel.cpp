/*
 * Works out what the cookie inspector lists and the texts it shows, as free functions that keep no
 * state between calls. The active tab's address gives a site host, and the typed search becomes a
 * trimmed, lower-case query. The filter tests cookies against both and returns indices into the
 * loaded list, so the cookies themselves are not copied. The number of indices then decides
 * between the list and an empty state, and feeds the count text.
 */
#include "settings/CookieInspectorModel.hpp"

#include "model/Url.hpp"
#include "platform/L10n.hpp"
#include "platform/L10nPlural.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace qv {

namespace {

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 0x7F are where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Lower case for text that may not be UTF-8: what is not UTF-8 becomes U+FFFD first, which no
// query typed into a text field can hold.
std::string unicodeLower(std::string_view text) {
    // An empty view may hold a null pointer, which GLib's text functions refuse.
    if (text.empty()) return {};
    // The view need not end in NUL, so its length is passed. The copy does end in one, and NULs
    // inside the text are replaced like other invalid bytes, so the -1 below reads all of it.
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    char* lower = g_utf8_strdown(valid, -1);
    std::string result(lower);
    g_free(lower);
    g_free(valid);
    return result;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

// Gives no host when there is no active tab, or its address is empty, can't be parsed or has no
// host. The host is lower-cased because cookieBelongsToSite() compares it with a lower-cased
// domain.
std::optional<std::string> cookieInspectorSiteHost(const BrowserEnvironment& environment) {
    const TabItem* tab = environment.activeTab();
    if (tab == nullptr || tab->urlString.empty()) return std::nullopt;
    auto url = Url::parse(tab->urlString);
    if (!url || !url->host()) return std::nullopt;
    std::string host = asciiLower(*url->host());
    if (host.empty()) return std::nullopt;
    return host;
}

std::string cookieSearchQuery(std::string_view searchText) {
    char* made = g_utf8_make_valid(searchText.data(), static_cast<gssize>(searchText.size()));
    const std::string valid(made);
    g_free(made);
    const char* begin = valid.c_str();
    const char* end = begin + valid.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    // Steps back by whole characters, as a space such as U+3000 takes three bytes. Text of spaces
    // alone has already brought begin to end, which leaves an empty query that matches every
    // cookie.
    while (end > begin) {
        const char* previous = g_utf8_find_prev_char(begin, end);
        if (previous == nullptr || !g_unichar_isspace(g_utf8_get_char(previous))) break;
        end = previous;
    }
    return unicodeLower(std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

bool cookieBelongsToSite(const SerializedCookie& cookie, std::string_view host) {
    std::string site = asciiLower(cookie.domain);
    const auto first = site.find_first_not_of('.');
    // A domain that is empty or only dots; substr() would throw for npos as its start.
    if (first == std::string::npos) {
        site.clear();
    } else {
        site = site.substr(first, site.find_last_not_of('.') - first + 1);
    }
    if (site == host) return true;
    // A parent domain: the host ends with "." and the site.
    return host.size() > site.size() && host.ends_with(site) && host[host.size() - site.size() - 1] == '.';
}

// Made from the raw fields, not from cookieDisplayText(), so a search doesn't find the symbols
// drawn for control characters.
CookieSearchKeys cookieSearchKeys(const SerializedCookie& cookie) {
    return {unicodeLower(cookie.domain), unicodeLower(cookie.name), unicodeLower(cookie.value)};
}

// The query must come from cookieSearchQuery(): bytes are compared as they are, so "ID" would miss
// the key "sessionid".
bool cookieKeysMatchSearch(const CookieSearchKeys& keys, std::string_view query) {
    if (query.empty()) return true;
    return contains(keys.domain, query) || contains(keys.name, query) || contains(keys.value, query);
}

bool cookieMatchesSearch(const SerializedCookie& cookie, std::string_view query) {
    if (query.empty()) return true;
    return cookieKeysMatchSearch(cookieSearchKeys(cookie), query);
}

// Folds the text of every cookie on each call; a caller that searches the same cookies repeatedly
// can keep the keys and use the overload below.
std::vector<std::size_t> filteredCookieIndices(const std::vector<SerializedCookie>& cookies, bool filterCurrentSiteOnly,
                                               const std::optional<std::string>& siteHost,
                                               std::string_view searchText) {
    std::vector<CookieSearchKeys> keys;
    keys.reserve(cookies.size());
    for (const auto& cookie : cookies) keys.push_back(cookieSearchKeys(cookie));
    return filteredCookieIndices(cookies, keys, {}, filterCurrentSiteOnly, siteHost, searchText);
}

// keys[i] and removed[i] belong to cookies[i]. A removed cookie keeps its slot, so the indices of
// the others stay valid: three cookies with removed {false, true} and no filter give 0 and 2, the
// missing third flag counting as not removed.
std::vector<std::size_t> filteredCookieIndices(const std::vector<SerializedCookie>& cookies,
                                               const std::vector<CookieSearchKeys>& keys,
                                               const std::vector<bool>& removed, bool filterCurrentSiteOnly,
                                               const std::optional<std::string>& siteHost,
                                               std::string_view searchText) {
    const std::string query = cookieSearchQuery(searchText);
    // Without a site host the site filter has no effect, so the list is not emptied.
    const bool bySite = filterCurrentSiteOnly && siteHost.has_value();
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < cookies.size() && i < keys.size(); ++i) {
        if (i < removed.size() && removed[i]) continue;
        if (bySite && !cookieBelongsToSite(cookies[i], *siteHost)) continue;
        if (!cookieKeysMatchSearch(keys[i], query)) continue;
        shown.push_back(i);
    }
    return shown;
}

std::vector<CookieBadge> cookieBadges(const SerializedCookie& cookie) {
    std::vector<CookieBadge> badges;
    if (cookie.isSecure) badges.push_back(CookieBadge::secure);
    if (cookie.isHTTPOnly) badges.push_back(CookieBadge::httpOnly);
    if (!cookie.expiresDate) badges.push_back(CookieBadge::session);
    return badges;
}

std::string cookieBadgeText(CookieBadge badge) {
    switch (badge) {
    case CookieBadge::secure: return "Secure";
    case CookieBadge::httpOnly: return "HttpOnly";
    case CookieBadge::session: return tr("Session");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

// The root path gives nothing to show; an empty path is still returned, as an empty string.
std::optional<std::string> cookieShownPath(const SerializedCookie& cookie) {
    if (cookie.path == "/") return std::nullopt;
    return cookie.path;
}

std::string cookieDisplayText(std::string_view raw, std::size_t limitBytes) {
    std::string shown;
    const char* position = raw.data();
    const char* end = raw.data() + raw.size();
    while (position < end) {
        // Tested before each character and counted in output bytes, so a character is never split
        // and the result can pass the limit by its last character and the ellipsis. With a limit
        // of 4, "ééé" becomes "éé…"; text that ends exactly at the limit gets no ellipsis.
        if (shown.size() >= limitBytes) {
            shown += "…";
            break;
        }
        // A NUL byte is a control character like the others (the validating reader refuses it).
        const gunichar c = *position == '\0' ? 0 : g_utf8_get_char_validated(position, end - position);
        // GLib's answers for an invalid and for a cut-off sequence. Only one byte is skipped, so a
        // valid character right after it is still read.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            shown += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no character
            ++position;
            continue;
        }
        const char* next = g_utf8_next_char(position);
        gunichar drawn = c;
        if (c < 0x20) {
            // A tab, 0x09, becomes U+2409.
            drawn = 0x2400 + c;  // the control pictures block
        } else if (c == 0x7F) {
            drawn = 0x2421;
        } else if (c >= 0x80 && c < 0xA0) {
            drawn = 0xFFFD;
        }
        if (drawn == c) {
            shown.append(position, next);
        } else {
            char buffer[6];
            // Six bytes is the most g_unichar_to_utf8() writes, and it adds no NUL, so the
            // returned length is needed.
            shown.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(drawn, buffer)));
        }
        position = next;
    }
    return shown;
}

// The raw name and value, uncut and with any control characters, unlike cookieDisplayText().
std::string cookieNameValue(const SerializedCookie& cookie) { return cookie.name + "=" + cookie.value; }

// Loading comes first, whatever the counts are. With 12 loaded and none shown the result is
// noMatches; with none loaded it is noCookies.
CookieInspectorContent cookieInspectorContent(bool isLoading, std::size_t loadedCount, std::size_t shownCount) {
    if (isLoading) return CookieInspectorContent::loading;
    if (shownCount > 0) return CookieInspectorContent::list;
    return loadedCount == 0 ? CookieInspectorContent::noCookies : CookieInspectorContent::noMatches;
}

std::string cookieInspectorTitle(const BrowserEnvironment& environment) {
    return trf("%@ · Cookies", environment.name);
}

std::string cookieInspectorCount(std::size_t shownCount, std::size_t loadedCount) {
    // The loaded count is passed twice: first to choose the plural form, then as the second
    // number, so 1 shown of 12 reads "1 of 12 cookies".
    return trnf("%lld of %lld cookie", "%lld of %lld cookies", static_cast<long long>(loadedCount),
                static_cast<long long>(shownCount), static_cast<long long>(loadedCount));
}

std::string cookieCopiedToast(const SerializedCookie& cookie) {
    // The name comes from a site, so its control characters are made visible and its length is
    // limited to about 256 bytes.
    return trf("Copied cookie \"%@\"", cookieDisplayText(cookie.name, 256));
}

std::string cookieClearQuestion(const BrowserEnvironment& environment) {
    return trf("Clear data for \"%@\"?", environment.name);
}

}  // namespace qv
