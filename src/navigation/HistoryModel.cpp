/*
 * Turns the browsing history into what a history list shows, using free functions that keep no
 * state between calls. filteredEntries() reduces the query with needleOf(), keeps the entries that
 * match and sorts them newest first; daySections() then relies on that order to group them by
 * calendar day. The caller passes the time zone, and the same one has to go to the grouping, the
 * titles and the visit times for them to agree. The remaining functions work out which entries an
 * action concerns, join their addresses and drop outdated filters.
 */
#include "navigation/HistoryModel.hpp"

#include "platform/L10n.hpp"

#include <glib.h>
#include <glibmm/datetime.h>

#include <algorithm>
#include <cmath>

namespace qv::history {

namespace {

// Text that is not valid UTF-8 comes back unchanged, because g_utf8_strdown() requires valid
// input. Lengths are passed along since a string_view need not end in a null byte.
std::string lowerCased(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
    gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out = lower ? lower : "";
    g_free(lower);
    return out;
}

// Rounding down also holds before 1970: -0.5 becomes -1, where a plain cast would give 0 and move
// the visit to the next day.
Glib::DateTime dateTimeIn(Date date, const Glib::TimeZone& zone) {
    // Whole seconds, rounded down, so that a visit a moment before midnight stays on its day.
    const auto seconds = static_cast<gint64>(std::floor(date.unixSeconds()));
    // Given an argument, create_now_utc() reads it as seconds since 1970 and does not use the
    // current time.
    return Glib::DateTime::create_now_utc(seconds).to_timezone(zone);
}

// Noon is on the same calendar day in every zone and never falls into a daylight-saving gap.
Glib::DateTime noonOf(CalendarDay day, const Glib::TimeZone& zone) {
    return Glib::DateTime::create(zone, day.year, day.month, day.day, 12, 0, 0);
}

CalendarDay dayOf(const Glib::DateTime& time) {
    return {time.get_year(), time.get_month(), time.get_day_of_month()};
}

}  // namespace

// Trims Unicode white space at both ends and lowers the case, so "  News " becomes "news".
// Malformed bytes do not count as space and stop the trimming; a query of spaces alone becomes
// empty, which matches() accepts for every text.
std::string needleOf(std::string_view query) {
    const char* begin = query.data();
    const char* end = begin + query.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char_validated(begin, end - begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        // Steps back to the first byte of the last character, so a space of several bytes is
        // removed whole.
        const char* last = g_utf8_find_prev_char(begin, end);
        if (last == nullptr || !g_unichar_isspace(g_utf8_get_char_validated(last, end - last))) break;
        end = last;
    }
    return lowerCased(std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

// `needle` must already have gone through needleOf(): only the entry's text is lowered here, so a
// capital letter in the needle would find nothing.
bool matches(const HistoryEntry& entry, std::string_view needle, std::optional<Uuid> environmentFilter) {
    if (environmentFilter && entry.environmentId != environmentFilter) return false;
    if (needle.empty()) return true;
    return lowerCased(entry.title).find(needle) != std::string::npos ||
           lowerCased(entry.urlString).find(needle) != std::string::npos;
}

std::vector<HistoryEntry> filteredEntries(const std::vector<HistoryEntry>& history, std::string_view query,
                                          std::optional<Uuid> environmentFilter) {
    const std::string needle = needleOf(query);
    std::vector<HistoryEntry> kept;
    for (const auto& entry : history) {
        if (matches(entry, needle, environmentFilter)) kept.push_back(entry);
    }
    // Stable, so entries with equal visit times keep their order from the history.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.lastVisitedAt > b.lastVisitedAt; });
    return kept;
}

CalendarDay calendarDayOf(Date date, const Glib::TimeZone& zone) { return dayOf(dateTimeIn(date, zone)); }

Date startOfDay(CalendarDay day, const Glib::TimeZone& zone) {
    // Where a zone skips midnight, the day starts at the first moment that exists on it.
    auto start = Glib::DateTime::create(zone, day.year, day.month, day.day, 0, 0, 0);
    // If the requested midnight resolves to 23:00 on the day before, one added hour reaches `day`;
    // normally the loop does not run. The limit of 24 makes sure it ends.
    for (int hours = 0; hours < 24 && dayOf(start) < day; ++hours) start = start.add_hours(1);
    return Date::fromUnixSeconds(static_cast<double>(start.to_unix()));
}

// Expects entries ordered by time, as only the last section is compared: Tuesday, Tuesday, Monday
// gives two sections, but Tuesday, Monday, Tuesday would give three.
std::vector<DaySection> daySections(const std::vector<HistoryEntry>& entries, const Glib::TimeZone& zone) {
    std::vector<DaySection> sections;
    for (const auto& entry : entries) {
        const CalendarDay day = calendarDayOf(entry.lastVisitedAt, zone);
        if (sections.empty() || sections.back().day != day) sections.push_back({day, startOfDay(day, zone), {}});
        sections.back().entries.push_back(entry);
    }
    return sections;
}

std::string dayTitle(CalendarDay day, Date now, const Glib::TimeZone& zone) {
    const CalendarDay today = calendarDayOf(now, zone);
    if (day == today) return tr("Today");
    // Steps back one calendar day from noon instead of subtracting 24 hours, which could miss on
    // days of 23 or 25 hours.
    if (day == dayOf(noonOf(today, zone).add_days(-1))) return tr("Yesterday");
    static const char* const weekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    const int weekday = noonOf(day, zone).get_day_of_week();  // 1 is Monday
    // Keeps both table lookups below within bounds; a day outside them gets an empty title.
    if (weekday < 1 || weekday > 7 || day.month < 1 || day.month > 12) return {};
    // Weekday, month name, day, year, month number: each language takes what it writes.
    return formatText(trc("history day", "%1$@, %2$@ %3$lld, %4$lld"),
                      {tr(weekdays[weekday - 1]), tr(months[day.month - 1]), static_cast<long long>(day.day),
                       static_cast<long long>(day.year), static_cast<long long>(day.month)});
}

// Twelve-hour clock: hour 0 is written as 12 AM, 12 as 12 PM and 13 as 1 PM, so five past midnight
// fills in 12, "05" and AM.
std::string visitTime(Date date, const Glib::TimeZone& zone) {
    const auto time = dateTimeIn(date, zone);
    const int hour = time.get_hour();
    const int minute = time.get_minute();
    const std::string minutes = (minute < 10 ? "0" : "") + std::to_string(minute);
    return formatText(trc("history visit time", "%1$lld:%2$@ %3$@"),
                      {static_cast<long long>(hour % 12 == 0 ? 12 : hour % 12), minutes, tr(hour < 12 ? "AM" : "PM")});
}

// The result follows the order of `listed`, not of the set, and ids that are not listed drop out.
std::vector<HistoryEntry> selectedEntries(const std::vector<HistoryEntry>& listed, const std::set<Uuid>& ids) {
    std::vector<HistoryEntry> out;
    for (const auto& entry : listed) {
        if (ids.contains(entry.id)) out.push_back(entry);
    }
    return out;
}

// A click inside the selection acts on all of it, a click on another row on that row alone, and a
// click on no row on nothing.
std::set<Uuid> clickTargets(const std::set<Uuid>& selection, std::optional<Uuid> clickedRow) {
    if (!clickedRow) return {};
    if (selection.contains(*clickedRow)) return selection;
    return {*clickedRow};
}

std::string linksText(const std::vector<HistoryEntry>& entries) {
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The line break goes between addresses only, so a single link has none after it.
        if (i > 0) text += '\n';
        text += entries[i].urlString;
    }
    return text;
}

// A filter whose environment no longer exists becomes none, which matches() takes as no
// restriction.
std::optional<Uuid> repairedFilter(std::optional<Uuid> filter, const std::vector<BrowserEnvironment>& environments) {
    if (!filter) return std::nullopt;
    const bool exists = std::ranges::any_of(environments, [&](const BrowserEnvironment& e) { return e.id == *filter; });
    return exists ? filter : std::nullopt;
}

}  // namespace qv::history
