/*
 * Folds the account phase, the pending code request and the sync status into one small
 * AccountBarState, from which the bar's texts, symbol, tints and toolbar warning are worked out;
 * the settings line reads the raw sync status instead. Nothing is kept between calls, so a view
 * has to build the state again after a change and ask for relative texts again as `now` moves on.
 * The remaining helpers format dates, codes and addresses for display and order the browser menu.
 */
#include "account/AccountPresentation.hpp"

#include "platform/L10n.hpp"
#include "platform/L10nPlural.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace qv {

namespace {

// Lengths in seconds. A day is a fixed 24 hours, so the relative texts count elapsed time and not
// calendar days.
constexpr double kMinute = 60;
constexpr double kHour = 60 * kMinute;
constexpr double kDay = 24 * kHour;

// The English abbreviations of the month names, as the English date forms print them; the
// Chinese forms use the month's number.
constexpr const char* kMonthAbbreviations[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The defaults double as the fallback for a date that can't be converted; `month` has to stay
// within 1 to 12 because it indexes kMonthAbbreviations.
struct LocalTime {
    int year = 2001, month = 1, day = 1, hour = 0, minute = 0;
};

LocalTime localTime(Date date) {
    LocalTime out;
    // Rounds down rather than toward zero, so a fractional time before 1970 stays in its own
    // second: -0.5 becomes -1, not 0.
    GDateTime* time = g_date_time_new_from_unix_local(static_cast<gint64>(std::floor(date.unixSeconds())));
    // GLib gives null for a time outside the years it can represent; the caller then prints
    // midnight of 1 January 2001.
    if (time == nullptr) return out;
    out = {g_date_time_get_year(time), g_date_time_get_month(time), g_date_time_get_day_of_month(time),
           g_date_time_get_hour(time), g_date_time_get_minute(time)};
    g_date_time_unref(time);
    return out;
}

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// "3:04 PM" and "下午3:04".
std::string twelveHourTime(const LocalTime& t, bool chinese) {
    // Hours 0 and 12 both read as 12: 0:05 becomes "12:05 AM", 12:05 "12:05 PM" and 15:04 "3:04
    // PM".
    const int hour = t.hour % 12 == 0 ? 12 : t.hour % 12;
    const std::string clock = std::to_string(hour) + ":" + twoDigits(t.minute);
    if (chinese) return std::string(t.hour < 12 ? "上午" : "下午") + clock;
    return clock + (t.hour < 12 ? " AM" : " PM");
}

// Gives a key whose plain byte comparison sorts names without regard to case and puts "App 9"
// before "App 10". Both buffers come from GLib, hence g_free as the deleter.
std::string casefoldedCollationKey(const std::string& name) {
    std::unique_ptr<char, decltype(&g_free)> folded(g_utf8_casefold(name.c_str(), -1), g_free);
    std::unique_ptr<char, decltype(&g_free)> key(g_utf8_collate_key_for_filename(folded.get(), -1), g_free);
    return key ? key.get() : name;
}

}  // namespace

SyncBadge makeSyncBadge(const SyncStatus& status, const std::optional<Date>& lastSyncedAt) {
    using Kind = SyncStatus::Kind;
    switch (status.kind) {
        case Kind::paused: return {SyncBadge::Kind::paused, std::nullopt, status.message};
        case Kind::failed: return {SyncBadge::Kind::failed, std::nullopt, status.message};
        case Kind::unavailable:
        // An unavailable engine looks like an idle one: the badge keeps showing when the last sync
        // happened.
        case Kind::idle: return {SyncBadge::Kind::synced, lastSyncedAt, {}};
        case Kind::syncing:
        // Waiting for the user's choice counts as a run in progress here; only syncStatusText
        // words it separately.
        case Kind::waitingForUser: return {SyncBadge::Kind::syncing};
        case Kind::off: return {SyncBadge::Kind::off};
    }
    return {};
}

SyncBadge makeSyncBadge(const SyncEngineInterface& sync) { return makeSyncBadge(sync.status.get(), sync.lastSyncedAt.get()); }

AccountBarState makeAccountBarState(const AccountPhase& phase, bool isRequestingCode, const SyncBadge& badge) {
    switch (phase.kind) {
        case AccountPhase::Kind::waitingForBrowser: return {AccountBarState::Kind::signingIn};
        case AccountPhase::Kind::signedOut:
            // Until a code is issued the phase is still signedOut, so the request flag alone makes
            // the bar show the sign-in at once.
            return {isRequestingCode ? AccountBarState::Kind::signingIn : AccountBarState::Kind::signedOut};
        case AccountPhase::Kind::signedIn: return {AccountBarState::Kind::signedIn, badge};
    }
    return {};
}

AccountBarState makeAccountBarState(const AccountManager& account, const SyncEngineInterface& sync) {
    return makeAccountBarState(account.phase.get(), account.isRequestingCode.get(), makeSyncBadge(sync));
}

std::string relativeDateText(Date then, Date now) {
    // A `then` ahead of `now` counts as zero elapsed time, which the minute branch below turns
    // into "1 min. ago".
    const double elapsed = std::max(0.0, now.secondsSince(then));
    auto count = [&](double unit) { return static_cast<long long>(std::floor(elapsed / unit)); };
    if (elapsed < kHour) return trf("%lld min. ago", std::max(1LL, count(kMinute)));
    if (elapsed < kDay) return trf("%lld hr. ago", count(kHour));
    // Each later branch starts where its unit reaches one, so no count is zero. Examples: 30 hours
    // is "yesterday", 13 days "last week", 29 days 4 weeks, 59 days "last month", 364 days 12
    // months and 730 days 2 years.
    const long long days = count(kDay);
    if (days == 1) return tr("yesterday");
    if (days < 7) return trnf("%lld day ago", "%lld days ago", days, days);
    if (days < 30) {
        const long long weeks = days / 7;
        return weeks == 1 ? tr("last week") : trf("%lld wk. ago", weeks);
    }
    if (days < 365) {
        const long long months = days / 30;
        return months == 1 ? tr("last month") : trf("%lld mo. ago", months);
    }
    const long long years = days / 365;
    return years == 1 ? tr("last year") : trf("%lld yr. ago", years);
}

std::string syncBadgeText(const SyncBadge& badge, Date now) {
    switch (badge.kind) {
        case SyncBadge::Kind::synced:
            if (!badge.lastSynced) return tr("Not synced yet");
            // Has to come before relativeDateText, which would call the same span one minute.
            if (now.secondsSince(*badge.lastSynced) < kMinute) return tr("Synced · Just now");
            return trf("Synced · %@", relativeDateText(*badge.lastSynced, now));
        case SyncBadge::Kind::paused: return tr("Sync Paused");
        case SyncBadge::Kind::failed: return tr("Sync Error");
        case SyncBadge::Kind::off: return tr("Sync Off");
        case SyncBadge::Kind::syncing: return tr("Syncing…");
    }
    return {};
}

std::string accountStatusText(const AccountBarState& state, Date now) {
    switch (state.kind) {
        case AccountBarState::Kind::signedIn: return syncBadgeText(state.badge, now);
        case AccountBarState::Kind::signedOut: return tr("Sign In");
        case AccountBarState::Kind::signingIn: return tr("Signing In…");
    }
    return {};
}

std::string_view statusSymbol(const AccountBarState& state) {
    if (state.kind != AccountBarState::Kind::signedIn) return "person.crop.circle";
    switch (state.badge.kind) {
        case SyncBadge::Kind::synced: return "checkmark.icloud";
        case SyncBadge::Kind::off: return "icloud.slash";
        case SyncBadge::Kind::syncing: return "arrow.triangle.2.circlepath.icloud";
        case SyncBadge::Kind::paused:
        case SyncBadge::Kind::failed: return "exclamationmark.icloud";
    }
    return "person.crop.circle";
}

namespace {

// The one place that decides what counts as a warning: both tints and the toolbar button follow
// it, and differ only in what they do with an empty result.
std::optional<StatusTint> warningTint(const AccountBarState& state) {
    if (state.kind != AccountBarState::Kind::signedIn) return std::nullopt;
    if (state.badge.kind == SyncBadge::Kind::paused) return StatusTint::orange;
    if (state.badge.kind == SyncBadge::Kind::failed) return StatusTint::red;
    return std::nullopt;
}

}  // namespace

StatusTint barTint(const AccountBarState& state) { return warningTint(state).value_or(StatusTint::secondary); }
StatusTint popoverTint(const AccountBarState& state) { return warningTint(state).value_or(StatusTint::primary); }

bool showsSyncWarning(bool sidebarVisible, const AccountBarState& state) {
    return !sidebarVisible && warningTint(state).has_value();
}

bool canSyncNow(const SyncEngineInterface& sync) {
    // A paused or failed status doesn't block the click as long as sync is enabled.
    return sync.isEnabled.get() && sync.status.get().kind != SyncStatus::Kind::syncing;
}

std::string syncStatusText(const SyncStatus& status, const std::optional<Date>& lastSyncedAt) {
    switch (status.kind) {
        case SyncStatus::Kind::paused:
        case SyncStatus::Kind::failed: return status.message;
        case SyncStatus::Kind::off: return tr("Sync is off on this computer.");
        case SyncStatus::Kind::syncing: return tr("Syncing…");
        case SyncStatus::Kind::waitingForUser: return tr("Waiting for your choice in the main window…");
        case SyncStatus::Kind::idle:
        case SyncStatus::Kind::unavailable:
            if (!lastSyncedAt) return tr("Not synced yet");
            return trf("Last synced: %@", abbreviatedDateTime(*lastSyncedAt, systemLanguageCode()));
    }
    return {};
}

std::string groupedUserCode(std::string_view userCode) {
    const std::string code(userCode);
    const char* fourth = code.c_str();
    // Steps by UTF-8 characters, not bytes, so the split never cuts a character in half. It stops
    // at the terminator, so a code of four characters or fewer ends in the dash: "ABC" gives
    // "ABC-".
    for (int i = 0; i < 4 && *fourth != '\0'; ++i) fourth = g_utf8_find_next_char(fourth, nullptr);
    const auto split = static_cast<std::size_t>(fourth - code.c_str());
    return code.substr(0, split) + "-" + code.substr(split);
}

std::string shortAddress(std::string_view url) {
    const std::string text(url);
    // The encoded flag leaves percent escapes as they are in the address. Text that doesn't parse
    // is returned unchanged.
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (uri == nullptr) return text;
    std::string out;
    const char* host = g_uri_get_host(uri);
    if (host == nullptr || *host == '\0') {
        out = text;
    } else {
        // GLib returns an IPv6 host without its brackets; they are put back so that the port's
        // colon stays distinct, as in "[::1]:8080".
        out = std::string(host).find(':') != std::string::npos ? "[" + std::string(host) + "]" : host;
        if (g_uri_get_port(uri) != -1) out += ":" + std::to_string(g_uri_get_port(uri));
        // The query and fragment are left out. "/device/" shortens to "/device", and a bare "/"
        // vanishes, leaving just the host.
        std::string path = g_uri_get_path(uri);
        while (!path.empty() && path.back() == '/') path.pop_back();
        out += path;
    }
    // `host` points into `uri`, so the release waits until everything has been copied into `out`.
    g_uri_unref(uri);
    return out;
}

std::string abbreviatedDateTime(Date date, std::string_view languageCode) {
    const LocalTime t = localTime(date);
    // Any code other than "zh-Hans" gets the English form. Chinese uses the 24-hour clock here,
    // but the 12-hour one in monthDayTime.
    if (languageCode == "zh-Hans")
        return std::to_string(t.year) + "年" + std::to_string(t.month) + "月" + std::to_string(t.day) + "日 " +
               std::to_string(t.hour) + ":" + twoDigits(t.minute);
    return std::string(kMonthAbbreviations[t.month - 1]) + " " + std::to_string(t.day) + ", " + std::to_string(t.year) +
           " at " + twelveHourTime(t, false);
}

std::string monthDayTime(Date date, std::string_view languageCode) {
    const LocalTime t = localTime(date);
    if (languageCode == "zh-Hans")
        return std::to_string(t.month) + "月" + std::to_string(t.day) + "日 " + twelveHourTime(t, true);
    return std::string(kMonthAbbreviations[t.month - 1]) + " " + std::to_string(t.day) + ", " + twelveHourTime(t, false);
}

// The list belongs to GLib and must not be freed.
std::string systemLanguageCode() { return languageCodeForLocaleNames(g_get_language_names()); }

std::vector<std::size_t> browserMenuOrder(const std::vector<BrowserCandidate>& candidates,
                                          const std::optional<std::string>& defaultId, std::string_view ownId) {
    std::vector<std::size_t> order;
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string& id = candidates[i].id;
        // The own entry is skipped before its id is recorded; of several entries with one id, the
        // first listed stays.
        if (id == ownId || !seen.insert(id).second) continue;
        order.push_back(i);
    }
    // Indexed by candidate position, like `order`, so the sort can look keys up directly. Entries
    // left out keep an empty key that is never read, and each key is built once instead of at
    // every comparison.
    std::vector<std::string> keys(candidates.size());
    for (std::size_t i : order) keys[i] = casefoldedCollationKey(candidates[i].name);
    // Being stable, the sort leaves equal names in the order the desktop listed them.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const bool aDefault = defaultId && candidates[a].id == *defaultId;
        const bool bDefault = defaultId && candidates[b].id == *defaultId;
        // Ids are unique by now, so at most one entry is the default. With no default, or one that
        // was left out, names alone decide.
        if (aDefault != bDefault) return aDefault;
        return keys[a] < keys[b];
    });
    return order;
}

}  // namespace qv
