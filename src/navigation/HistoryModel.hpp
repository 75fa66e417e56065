#pragma once

// What the history window shows, worked out from the store's history alone: which entries a
// search and an environment filter leave, how they fall into calendar days of a time zone, and
// the texts of days and visit times in the interface language. Nothing here is kept between
// calls; the window works it out afresh from the store each time it shows the list.

#include "model/BrowserEnvironment.hpp"
#include "model/Records.hpp"

#include <glibmm/timezone.h>

#include <compare>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::history {

// The search text as it is matched: trimmed of white space at both ends and lower-cased.
std::string needleOf(std::string_view query);

// Whether an entry is listed for the needle and the filter: with a filter, only entries of that
// environment; with a needle, those whose title, or else whose address, contains it (lower-cased
// plain substring).
bool matches(const HistoryEntry& entry, std::string_view needle, std::optional<Uuid> environmentFilter);

// The listed entries, newest first; entries visited at the same time keep the store's order.
std::vector<HistoryEntry> filteredEntries(const std::vector<HistoryEntry>& history, std::string_view query,
                                          std::optional<Uuid> environmentFilter);

// A day of the calendar in a time zone.
struct CalendarDay {
    int year = 0, month = 0, day = 0;
    friend auto operator<=>(const CalendarDay&, const CalendarDay&) = default;
};

// The calendar day on which `date` falls in `zone`.
CalendarDay calendarDayOf(Date date, const Glib::TimeZone& zone);
// The first moment of the day in `zone` (not always midnight, nor 24 hours after the day before).
Date startOfDay(CalendarDay day, const Glib::TimeZone& zone);

struct DaySection {
    CalendarDay day;
    Date start;  // the day's first moment
    std::vector<HistoryEntry> entries;
};

// The listed entries cut into one section per calendar day, in their order.
std::vector<DaySection> daySections(const std::vector<HistoryEntry>& entries, const Glib::TimeZone& zone);

// "Today", "Yesterday", else the full date with weekday ("Monday, March 3, 2025").
std::string dayTitle(CalendarDay day, Date now, const Glib::TimeZone& zone);
// Hour and minute of the visit ("3:05 PM").
std::string visitTime(Date date, const Glib::TimeZone& zone);

// The entries of `listed` whose ids are in `ids`, in list order: a selected entry hidden by the
// search or the filter is not among them.
std::vector<HistoryEntry> selectedEntries(const std::vector<HistoryEntry>& listed, const std::set<Uuid>& ids);

// What a context menu or a double click acts on: the whole selection when the clicked row is
// part of it, else the clicked row alone; nothing for a click beside the rows.
std::set<Uuid> clickTargets(const std::set<Uuid>& selection, std::optional<Uuid> clickedRow);

// The addresses one per line, with no line feed after the last.
std::string linksText(const std::vector<HistoryEntry>& entries);

// The filter once the environments have changed: none when its environment is gone.
std::optional<Uuid> repairedFilter(std::optional<Uuid> filter, const std::vector<BrowserEnvironment>& environments);

}  // namespace qv::history
