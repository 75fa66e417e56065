/*
 * Converts the saved state, removed environments, backups and cookies to and from JSON, and
 * cookies to and from libsoup's own objects. Writing goes through one encoder template per record,
 * which the functions at the end bind to the JSON types. Reading builds a whole record or throws;
 * a decoded state then has duplicate identifiers replaced and passwords taken out of its addresses
 * before anyone sees it. A backup contains a state and so gets the same repairs. Cookies are read
 * from JSON without a check of their content, which happens only when they are turned into libsoup
 * cookies.
 */
#include "model/PersistedAppState.hpp"

#include "model/AddressHelpers.hpp"
#include "model/JsonCoding.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace qv {

namespace {

// The order of the calls is the key order in an ordered_json document. A key written with put here
// is one the decoder requires, so both sides have to change together.
template <coding::JsonValue J>
void encodeRemovedEnvironment(J& j, const RemovedEnvironment& removed) {
    coding::put(j, "id", removed.id);
    coding::put(j, "name", removed.name);
    coding::put(j, "removedAt", removed.removedAt);
    coding::putIfPresent(j, "proxyConfig", removed.proxyConfig);
    coding::putIfPresent(j, "credential", removed.credential);
}

// One field list for the document, whether its lists are held or shared.
template <coding::JsonValue J, class State>
void encodeState(J& j, const State& state) {
    // The putIfPresent overloads take an optional or a shared pointer, which lets both state types
    // use this list. With put, a shared part is dereferenced unchecked, so it must not be null.
    coding::putIfPresent(j, "workspaces", state.workspaces);
    coding::putIfPresent(j, "activeWorkspaceId", state.activeWorkspaceId);
    // Written even when empty, as [], because reading fails without the key.
    coding::put(j, "environments", state.environments);
    coding::putIfPresent(j, "primaryEnvironmentId", state.primaryEnvironmentId);
    coding::putIfPresent(j, "secondaryEnvironmentId", state.secondaryEnvironmentId);
    coding::putIfPresent(j, "tertiaryEnvironmentId", state.tertiaryEnvironmentId);
    coding::putIfPresent(j, "quaternaryEnvironmentId", state.quaternaryEnvironmentId);
    coding::put(j, "layoutMode", state.layoutMode);
    coding::put(j, "isSidebarVisible", state.isSidebarVisible);
    coding::put(j, "recentURLs", state.recentURLs);
    coding::putIfPresent(j, "bookmarks", state.bookmarks);
    coding::putIfPresent(j, "settings", state.settings);
    coding::putIfPresent(j, "history", state.history);
    coding::putIfPresent(j, "removedEnvironments", state.removedEnvironments);
}

template <coding::JsonValue J>
void encodeCookie(J& j, const SerializedCookie& cookie) {
    coding::put(j, "name", cookie.name);
    coding::put(j, "value", cookie.value);
    coding::put(j, "domain", cookie.domain);
    coding::put(j, "path", cookie.path);
    // A session cookie has no expiry, so its key is left out and reads back as absent.
    coding::putIfPresent(j, "expiresDate", cookie.expiresDate);
    coding::put(j, "isSecure", cookie.isSecure);
    coding::put(j, "isHTTPOnly", cookie.isHTTPOnly);
    coding::put(j, "version", cookie.version);
}

template <coding::JsonValue J>
void encodeBackup(J& j, const QuorvelBackupFile& backup) {
    coding::put(j, "version", backup.version);
    coding::put(j, "exportedAt", backup.exportedAt);
    // Nested records go through their own to_json, and a failure inside gets "state" put in front
    // of its path.
    coding::put(j, "state", backup.state);
    coding::put(j, "cookiesByEnvironment", backup.cookiesByEnvironment);
}

// Control characters other than tab make a cookie store drop the cookie; a NUL would also cut
// the text short on its way into C.
bool hasControlCharacter(std::string_view text) {
    for (char c : text) {
        // Where char is signed, the bytes of non-ASCII text are negative and would pass for
        // control characters: 0xC3 is -61, below 0x20. As unsigned it is 195 and is let through.
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
    }
    return false;
}

bool isAcceptableCookie(const SerializedCookie& cookie) {
    if (cookie.domain.empty()) return false;
    // One of the two may be empty, but not both.
    if (cookie.name.empty() && cookie.value.empty()) return false;
    if (cookie.path.empty() || cookie.path.front() != '/') return false;
    // A semicolon ends a field in cookie syntax, so one inside a text would cut it short and turn
    // the rest into attributes.
    for (const std::string* text : {&cookie.name, &cookie.value, &cookie.domain, &cookie.path})
        if (hasControlCharacter(*text) || text->find(';') != std::string::npos) return false;
    // The first equals sign separates name from value: name "a=b" with value "c" would be read
    // back as "a" with "b=c". In the value itself the sign does no harm.
    return cookie.name.find('=') == std::string::npos;
}

// GDateTime covers the years 1 to 9999; an expiry outside is moved to the nearest end, which
// keeps its meaning (long expired, or practically never).
GDateTime* newDateTime(Date date) {
    constexpr double kFirst = -62135596800.0;  // 0001-01-01T00:00:00Z
    constexpr double kLast = 253402300799.0;   // 9999-12-31T23:59:59Z
    // The date must be a number: clamp passes NaN on, and the cast to an integer below has no
    // defined result for it. httpCookie checks this before calling.
    double unix = std::clamp(date.unixSeconds(), kFirst, kLast);
    // Rounding down, not towards zero, keeps the fraction from being negative before 1970: -1.25
    // splits into -2 and 0.75, which is 750000 microseconds.
    double whole = std::floor(unix);
    GDateTime* seconds = g_date_time_new_from_unix_utc(static_cast<gint64>(whole));
    if (!seconds) return nullptr;
    auto micros = static_cast<GTimeSpan>(std::llround((unix - whole) * 1e6));
    if (micros == 0 || whole >= kLast) return seconds;
    // Adding makes a new object, so the whole-second one is released here and the caller owns the
    // result. A fraction that rounds up to 1000000 microseconds simply carries into the next
    // second.
    GDateTime* exact = g_date_time_add(seconds, micros);
    g_date_time_unref(seconds);
    return exact;
}

// A std::string must not be built from a null pointer.
std::string textOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

// A new identifier that no record of the kind in the document holds.
Uuid freshIdentifier(std::set<Uuid>& taken) {
    // The set must already hold every identifier of the kind, including those of records not yet
    // visited. Each new one is added too, so later calls cannot return it again.
    for (;;) {
        const Uuid id = Uuid::random();
        if (taken.insert(id).second) return id;
    }
}

// Two records with one identifier would share whatever is keyed by it: a website data store,
// a keyring account, a proxy, a web view. The first keeps the identifier, so everything that
// refers to it (panes, history, cookies, an environment's workspace) stays with that one; each
// later holder gets a fresh identifier. An environment's active tab is the only reference that
// names its target unambiguously, and it follows its tab.
void giveDuplicatesFreshIdentifiers(PersistedAppState& state) {
    if (state.workspaces) {
        std::set<Uuid> taken;
        for (const auto& workspace : *state.workspaces) taken.insert(workspace.id);
        // Two sets are needed: the first holds all identifiers in use, the second those met so
        // far. With A, B, A the third workspace fails to enter the second set and is renamed,
        // while the first keeps A.
        std::set<Uuid> seen;
        for (auto& workspace : *state.workspaces) {
            if (!seen.insert(workspace.id).second) workspace.id = freshIdentifier(taken);
        }
    }

    std::set<Uuid> takenEnvironments;
    // Tabs share one set across all environments, so a tab repeated in another environment is a
    // duplicate too.
    std::set<Uuid> takenTabs;
    for (const auto& environment : state.environments) {
        takenEnvironments.insert(environment.id);
        for (const auto& tab : environment.tabs) takenTabs.insert(tab.id);
    }
    std::set<Uuid> seenEnvironments;
    std::set<Uuid> seenTabs;
    for (auto& environment : state.environments) {
        if (!seenEnvironments.insert(environment.id).second) environment.id = freshIdentifier(takenEnvironments);
        std::map<Uuid, int> holders;  // of each identifier within this environment
        // Counted before any tab is renamed, since the loop below needs to know how many tabs held
        // the identifier as read.
        for (const auto& tab : environment.tabs) ++holders[tab.id];
        std::optional<Uuid> renamedActiveTab;
        for (auto& tab : environment.tabs) {
            if (seenTabs.insert(tab.id).second) continue;
            const Uuid old = tab.id;
            tab.id = freshIdentifier(takenTabs);
            // If T is already used in an earlier environment and is the active tab here, held
            // once, it becomes U and the active tab follows to U. When two tabs here hold T, the
            // reference does not say which one is meant, so it is left alone.
            if (environment.activeTabId == old && holders[old] == 1) renamedActiveTab = tab.id;
        }
        if (renamedActiveTab) environment.activeTabId = renamedActiveTab;
    }
}

// Files written before logins were kept out of stored addresses may still hold them.
void removeStoredPasswords(PersistedAppState& state) {
    for (auto& environment : state.environments)
        for (auto& tab : environment.tabs) tab.urlString = addressWithoutPassword(tab.urlString);
    std::vector<std::string> recent;
    for (const auto& address : state.recentURLs) {
        std::string kept = addressWithoutPassword(address);
        // Addresses that differed only in the removed part are now equal. The first is kept and
        // the order of the rest does not change.
        if (std::find(recent.begin(), recent.end(), kept) == recent.end()) recent.push_back(std::move(kept));
    }
    state.recentURLs = std::move(recent);
    // History and bookmarks are edited in place; entries whose addresses become equal all stay.
    if (state.history)
        for (auto& entry : *state.history) entry.urlString = addressWithoutPassword(entry.urlString);
    if (state.bookmarks)
        for (auto& bookmark : *state.bookmarks) bookmark.urlString = addressWithoutPassword(bookmark.urlString);
    if (state.settings) state.settings->customHomepageURL = typedAddressWithoutPassword(state.settings->customHomepageURL);
}

}  // namespace

void SoupCookieDeleter::operator()(SoupCookie* cookie) const {
    if (cookie) soup_cookie_free(cookie);
}

SerializedCookie SerializedCookie::fromCookie(SoupCookie* cookie) {
    // The cookie stays the caller's: its texts are copied, and a null cookie gives a record with
    // default values.
    SerializedCookie result;
    if (!cookie) return result;
    result.name = textOrEmpty(soup_cookie_get_name(cookie));
    result.value = textOrEmpty(soup_cookie_get_value(cookie));
    result.domain = textOrEmpty(soup_cookie_get_domain(cookie));
    result.path = textOrEmpty(soup_cookie_get_path(cookie));
    // The date belongs to the cookie and must not be released here; null means a session cookie.
    // Whole seconds and microseconds are joined, so 1700000000 and 250000 give 1700000000.25.
    if (GDateTime* expires = soup_cookie_get_expires(cookie)) {
        double unix = static_cast<double>(g_date_time_to_unix(expires)) +
                      static_cast<double>(g_date_time_get_microsecond(expires)) / 1e6;
        result.expiresDate = Date::fromUnixSeconds(unix);
    }
    result.isSecure = soup_cookie_get_secure(cookie);
    result.isHTTPOnly = soup_cookie_get_http_only(cookie);
    // A libsoup cookie has no version to read, but the field is required when the record is
    // decoded.
    result.version = 0;
    return result;
}

SoupCookiePtr SerializedCookie::httpCookie() const {
    if (!isAcceptableCookie(*this)) return nullptr;
    // A maximum age of -1 makes a session cookie, which it remains unless an expiry is set below.
    // The owning pointer frees it on each early return.
    SoupCookiePtr cookie(soup_cookie_new(name.c_str(), value.c_str(), domain.c_str(), path.c_str(), -1));
    if (!cookie) return nullptr;
    if (expiresDate) {
        // A cookie whose expiry cannot be expressed is refused as a whole, not turned into a
        // session cookie.
        if (!std::isfinite(expiresDate->secondsSinceReferenceDate)) return nullptr;
        GDateTime* expires = newDateTime(*expiresDate);
        if (!expires) return nullptr;
        soup_cookie_set_expires(cookie.get(), expires);
        // The cookie holds its own reference to the date, so ours is given up.
        g_date_time_unref(expires);
    }
    soup_cookie_set_secure(cookie.get(), isSecure);
    soup_cookie_set_http_only(cookie.get(), isHTTPOnly);
    return cookie;
}

namespace coding {

RemovedEnvironment decodeRecord(const nlohmann::json& j, std::type_identity<RemovedEnvironment>) {
    // Braced initializers run from top to bottom, so with several bad keys the error names the
    // first one in this order.
    RemovedEnvironment removed{
        .id = required<Uuid>(j, "id"),
        .name = required<std::string>(j, "name"),
        .removedAt = required<Date>(j, "removedAt"),
        .proxyConfig = optional<EnvProxyConfig>(j, "proxyConfig"),
        .credential = optional<EnvCredential>(j, "credential"),
    };
    // Only what the passwords belong to: the passwords themselves stay in the keyring.
    if (removed.proxyConfig) removed.proxyConfig->password.clear();
    if (removed.credential) removed.credential->password.clear();
    return removed;
}

PersistedAppState decodeRecord(const nlohmann::json& j, std::type_identity<PersistedAppState>) {
    PersistedAppState state{
        .workspaces = optional<std::vector<EnvWorkspace>>(j, "workspaces"),
        .activeWorkspaceId = optional<Uuid>(j, "activeWorkspaceId"),
        .environments = required<std::vector<BrowserEnvironment>>(j, "environments"),
        .primaryEnvironmentId = optional<Uuid>(j, "primaryEnvironmentId"),
        .secondaryEnvironmentId = optional<Uuid>(j, "secondaryEnvironmentId"),
        .tertiaryEnvironmentId = optional<Uuid>(j, "tertiaryEnvironmentId"),
        .quaternaryEnvironmentId = optional<Uuid>(j, "quaternaryEnvironmentId"),
        .layoutMode = required<SplitLayoutMode>(j, "layoutMode"),
        .isSidebarVisible = required<bool>(j, "isSidebarVisible"),
        .recentURLs = required<std::vector<std::string>>(j, "recentURLs"),
        .bookmarks = optional<std::vector<BookmarkItem>>(j, "bookmarks"),
        .settings = optional<AppSettings>(j, "settings"),
        .history = optional<std::vector<HistoryEntry>>(j, "history"),
        .removedEnvironments = optional<std::vector<RemovedEnvironment>>(j, "removedEnvironments"),
    };
    // The repairs wait until the whole document has decoded, because a duplicate can sit in any
    // environment. New identifiers are random, so reading the same text with duplicates twice
    // gives different ones.
    giveDuplicatesFreshIdentifiers(state);
    removeStoredPasswords(state);
    return state;
}

SerializedCookie decodeRecord(const nlohmann::json& j, std::type_identity<SerializedCookie>) {
    // Only presence and type are checked. A cookie with a bad path or name still decodes and is
    // turned down later by httpCookie, so it does not fail the whole document.
    return SerializedCookie{
        .name = required<std::string>(j, "name"),
        .value = required<std::string>(j, "value"),
        .domain = required<std::string>(j, "domain"),
        .path = required<std::string>(j, "path"),
        .expiresDate = optional<Date>(j, "expiresDate"),
        .isSecure = required<bool>(j, "isSecure"),
        .isHTTPOnly = required<bool>(j, "isHTTPOnly"),
        .version = required<std::int64_t>(j, "version"),
    };
}

QuorvelBackupFile decodeRecord(const nlohmann::json& j, std::type_identity<QuorvelBackupFile>) {
    // The version is read but not compared with anything here. The keys of the cookie map stay
    // plain text, so one that is no UUID does not fail the backup.
    return QuorvelBackupFile{
        .version = required<std::int64_t>(j, "version"),
        .exportedAt = required<Date>(j, "exportedAt"),
        .state = required<PersistedAppState>(j, "state"),
        .cookiesByEnvironment =
            required<std::map<std::string, std::vector<SerializedCookie>>>(j, "cookiesByEnvironment"),
    };
}

}  // namespace coding

// Reading assigns the record only after decoding has succeeded, so a failure leaves the target as
// it was. SharedAppState has just a writer, for ordered_json, and cannot be read back through
// these functions.
QV_DEFINE_RECORD_JSON(RemovedEnvironment, encodeRemovedEnvironment)
QV_DEFINE_RECORD_JSON(PersistedAppState, encodeState)
void to_json(nlohmann::ordered_json& j, const SharedAppState& state) { encodeState(j, state); }
QV_DEFINE_RECORD_JSON(SerializedCookie, encodeCookie)
QV_DEFINE_RECORD_JSON(QuorvelBackupFile, encodeBackup)

}  // namespace qv
