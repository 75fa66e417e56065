/*
 * Checks the history calculations without a window or a store: which entries a search and an
 * environment filter list, how visits fall into calendar days, and which texts come out for days,
 * times, links and hidden characters. Small helpers build entries and instants, and the zone and
 * current moment go in as arguments, so neither the machine's clock nor its local zone affects the
 * results. Lists are mostly compared by title and in order, which checks membership and sorting at
 * once. Where wording depends on the interface language, a LanguageScope must be alive before the
 * text is made.
 */
#include "navigation/HistoryModel.hpp"

#include "support/LanguageScope.hpp"
#include "widgets/PageOverlayModel.hpp"

#include <glibmm/datetime.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

using history::CalendarDay;

// US Eastern time by its rules rather than the tz database, so the test needs no zone files:
// clocks go forward on 9 March 2025 (a 23-hour day) and back on 2 November 2025 (25 hours).
const char* const kEastern = "EST5EDT,M3.2.0,M11.1.0";
// Clocks go forward at midnight on the third Sunday of October: 19 October 2025 has no 00:00.
const char* const kMidnightGap = "BRT3BRST,M10.3.0/0,M2.3.0/0";

Glib::TimeZone zone(const char* identifier) { return Glib::TimeZone::create(identifier); }

// Reads the wall clock of the given zone, with its summer time, and turns it into an instant. 10
// June 2025 00:01 in kEastern is four hours behind UTC, so it becomes 04:01 UTC.
Date at(const char* zoneId, int y, int mo, int d, int h, int mi) {
    return Date::fromUnixSeconds(static_cast<double>(Glib::DateTime::create(zone(zoneId), y, mo, d, h, mi, 0).to_unix()));
}

// The id stays as HistoryEntry makes it; the selection test below tells its entries apart by that
// id. An entry made without an environment matches no environment filter.
HistoryEntry entry(std::string title, std::string url, Date visited, std::optional<Uuid> environment = std::nullopt) {
    HistoryEntry made;
    made.title = std::move(title);
    made.urlString = std::move(url);
    made.lastVisitedAt = visited;
    made.environmentId = environment;
    return made;
}

std::vector<std::string> titles(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.title);
    return out;
}

TEST(HistoryModel, SearchTrimsAndIgnoresCaseAndFilterNeedsTheEnvironment) {
    const Uuid work = Uuid::random();
    const Date t = Date::fromUnixSeconds(1'700'000'000);
    // The times are deliberately out of order: newest first gives Recipes (+4), Weather (+3),
    // Ünïcode NEWS (+2), Daily news (+1), Straße (0). Weather holds "news" in its address alone,
    // so it shows that addresses are searched too, and having no environment it drops out once the
    // filter is set.
    const std::vector<HistoryEntry> history = {
        entry("Daily news", "https://a.example/", t.plusSeconds(1), work),
        entry("Weather", "https://news.example/today", t.plusSeconds(3)),
        entry("Ünïcode NEWS", "https://b.example/", t.plusSeconds(2), work),
        entry("Recipes", "https://c.example/n-e-w-s", t.plusSeconds(4), work),
        entry("Straße", "https://d.example/", t, work),
    };
    // The expected titles are in listing order. "ÜNÏ" has to find "Ünïcode", whose ï is lower
    // case, so ignoring case must reach beyond ASCII letters. A query of nothing but white space
    // trims to empty and lists everything.
    struct Case {
        const char* query;
        std::optional<Uuid> filter;
        std::vector<std::string> expected;
    } cases[] = {
        {"  NEWS \n", std::nullopt, {"Weather", "Ünïcode NEWS", "Daily news"}},
        {"  NEWS \n", work, {"Ünïcode NEWS", "Daily news"}},
        {"", work, {"Recipes", "Ünïcode NEWS", "Daily news", "Straße"}},
        {"ÜNÏ", std::nullopt, {"Ünïcode NEWS"}},
        // A plain substring test: no folding of "ss" into "ß", no word splitting.
        {"strasse", std::nullopt, {}},
        {"daily weather", std::nullopt, {}},
        {" \t ", std::nullopt, {"Recipes", "Weather", "Ünïcode NEWS", "Daily news", "Straße"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titles(history::filteredEntries(history, c.query, c.filter)), c.expected) << "query " << c.query;
    }
}

TEST(HistoryModel, EqualVisitTimesKeepTheStoresOrder) {
    const Date t = Date::fromUnixSeconds(1'700'000'000);
    // Three entries share the time t and stand in the order b, a, c, which is neither alphabetical
    // nor reversed. A sort that broke ties by title, or that was not stable, could not be relied
    // on to keep them so.
    const std::vector<HistoryEntry> history = {entry("b", "https://b/", t), entry("old", "https://o/", t.plusSeconds(-5)),
                                               entry("a", "https://a/", t), entry("new", "https://n/", t.plusSeconds(5)),
                                               entry("c", "https://c/", t)};
    EXPECT_EQ(titles(history::filteredEntries(history, "", std::nullopt)),
              (std::vector<std::string>{"new", "b", "a", "c", "old"}));
}

TEST(HistoryModel, DaysFollowTheCalendarAcrossDaylightSavingChanges) {
    test::LanguageScope english(InterfaceLanguage::en);
    const auto eastern = zone(kEastern);
    struct Case {
        const char* what;
        // Both instants matter: the visited one gives the day, while now decides whether that day
        // is called Today, Yesterday or by its date.
        Date visited, now;
        std::string title;
    } cases[] = {
        {"a minute before midnight", at(kEastern, 2025, 6, 9, 23, 59), at(kEastern, 2025, 6, 10, 0, 1), "Yesterday"},
        {"a minute after midnight", at(kEastern, 2025, 6, 10, 0, 1), at(kEastern, 2025, 6, 10, 0, 2), "Today"},
        // 24 hours before the start of 10 March is still 8 March: the day after the 23-hour day.
        {"before the short day", at(kEastern, 2025, 3, 8, 23, 30), at(kEastern, 2025, 3, 10, 0, 30),
         "Saturday, March 8, 2025"},
        {"on the short day", at(kEastern, 2025, 3, 9, 0, 30), at(kEastern, 2025, 3, 10, 0, 30), "Yesterday"},
        // 24 hours before the start of 3 November is still 2 November: the day is 25 hours long.
        {"before the long day", at(kEastern, 2025, 11, 1, 23, 30), at(kEastern, 2025, 11, 3, 0, 10),
         "Saturday, November 1, 2025"},
        {"on the long day", at(kEastern, 2025, 11, 2, 0, 10), at(kEastern, 2025, 11, 3, 0, 10), "Yesterday"},
        {"an earlier year", at(kEastern, 2024, 12, 31, 12, 0), at(kEastern, 2025, 1, 2, 12, 0),
         "Tuesday, December 31, 2024"},
    };
    for (const auto& c : cases) {
        // The title must come from calendar days, not elapsed hours. From 8 March 23:30 to 10
        // March 00:30 exactly 24 hours pass, yet that is two days back; from 2 November 00:10 to 3
        // November 00:10 it is 25 hours, yet that is Yesterday.
        EXPECT_EQ(history::dayTitle(history::calendarDayOf(c.visited, eastern), c.now, eastern), c.title) << c.what;
    }

    // The entries go in newest first, and the sections come out the same way. "after" and "late"
    // are two minutes apart but on different days, while "late" and "early" are almost a whole day
    // apart and share one.
    const auto sections = history::daySections(
        {entry("after", "https://a/", at(kEastern, 2025, 3, 10, 0, 1)),
         entry("late", "https://b/", at(kEastern, 2025, 3, 9, 23, 59)),
         entry("early", "https://c/", at(kEastern, 2025, 3, 9, 0, 0)),
         entry("before", "https://d/", at(kEastern, 2025, 3, 8, 23, 59))},
        eastern);
    // A fatal check, because the lines below index three sections.
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].day, (CalendarDay{2025, 3, 10}));
    EXPECT_EQ(titles(sections[1].entries), (std::vector<std::string>{"late", "early"}));
    EXPECT_EQ(sections[2].day, (CalendarDay{2025, 3, 8}));
    // Midnight on 9 March is 05:00 UTC and midnight on 10 March is 04:00 UTC, so the starts lie 23
    // hours apart. A fixed step of 24 hours would miss one of them.
    EXPECT_EQ(sections[0].start.secondsSince(sections[1].start), 23 * 3600.0);
    EXPECT_EQ(sections[1].start.secondsSince(sections[2].start), 24 * 3600.0);
}

TEST(HistoryModel, ADayStartsAtItsFirstMomentWhereMidnightIsSkipped) {
    const auto gap = zone(kMidnightGap);
    for (CalendarDay day : {CalendarDay{2025, 10, 18}, CalendarDay{2025, 10, 19}, CalendarDay{2025, 10, 20}}) {
        // The two checks together pin the first moment: the start belongs to the day and the
        // second before it does not. For 19 October the start is 01:00, and one second earlier is
        // 23:59:59 on the 18th.
        const Date start = history::startOfDay(day, gap);
        EXPECT_EQ(history::calendarDayOf(start, gap), day) << day.day;
        EXPECT_NE(history::calendarDayOf(start.plusSeconds(-1), gap), day) << day.day;
    }
    // The day of the change has 23 hours: it starts at 01:00.
    EXPECT_EQ(history::startOfDay({2025, 10, 20}, gap).secondsSince(history::startOfDay({2025, 10, 19}, gap)), 23 * 3600.0);
}

TEST(HistoryModel, AChangeOfTimeZoneMovesEntriesIntoTheDaysOfTheNewZone) {
    // The two visits lie one hour apart around midnight UTC. In CST-8, which in this notation is
    // eight hours ahead of UTC, they read 08:30 and 07:30 on 2 June; in Eastern summer time 20:30
    // and 19:30 on 1 June. Both of these zones therefore give a single day.
    const std::vector<HistoryEntry> entries = {
        entry("late UTC", "https://a/", Date::fromUnixSeconds(static_cast<double>(
                                            Glib::DateTime::create_utc(2025, 6, 2, 0, 30, 0).to_unix()))),
        entry("early UTC", "https://b/", Date::fromUnixSeconds(static_cast<double>(
                                             Glib::DateTime::create_utc(2025, 6, 1, 23, 30, 0).to_unix())))};
    struct Case {
        const char* zoneId;
        std::vector<CalendarDay> days;
    } cases[] = {
        {"UTC", {{2025, 6, 2}, {2025, 6, 1}}},
        {"CST-8", {{2025, 6, 2}}},
        {kEastern, {{2025, 6, 1}}},
    };
    for (const auto& c : cases) {
        std::vector<CalendarDay> days;
        for (const auto& section : history::daySections(entries, zone(c.zoneId))) days.push_back(section.day);
        EXPECT_EQ(days, c.days) << c.zoneId;
    }
}

TEST(HistoryModel, DatesAndTimesInBothLanguages) {
    const auto eastern = zone(kEastern);
    const Date now = at(kEastern, 2025, 3, 10, 9, 0);
    struct Case {
        InterfaceLanguage language;
        Date visited;
        std::string day, time;
    } cases[] = {
        {InterfaceLanguage::en, at(kEastern, 2025, 3, 3, 15, 5), "Monday, March 3, 2025", "3:05 PM"},
        {InterfaceLanguage::en, at(kEastern, 2025, 3, 10, 0, 0), "Today", "12:00 AM"},
        {InterfaceLanguage::en, at(kEastern, 2025, 3, 9, 12, 59), "Yesterday", "12:59 PM"},
        {InterfaceLanguage::zhHans, at(kEastern, 2025, 3, 3, 15, 5), "2025年3月3日星期一", "下午3:05"},
        {InterfaceLanguage::zhHans, at(kEastern, 2025, 3, 10, 9, 30), "今天", "上午9:30"},
        {InterfaceLanguage::zhHans, at(kEastern, 2025, 3, 9, 0, 0), "昨天", "上午12:00"},
    };
    for (const auto& c : cases) {
        // Made anew for each case, before the texts are asked for, so the two languages can
        // alternate within one test.
        test::LanguageScope language(c.language);
        EXPECT_EQ(history::dayTitle(history::calendarDayOf(c.visited, eastern), now, eastern), c.day);
        EXPECT_EQ(history::visitTime(c.visited, eastern), c.time);
    }
}

TEST(HistoryModel, SelectionTargetsLinksAndFilterRepair) {
    const Date t = Date::fromUnixSeconds(1'700'000'000);
    const auto a = entry("a", "https://a.example/", t.plusSeconds(2));
    const auto b = entry("b", "https://b.example/", t.plusSeconds(1));
    const auto hidden = entry("hidden", "https://h.example/", t);
    const std::vector<HistoryEntry> listed = {a, b};

    // Selected ids come back in list order; a selected entry hidden by the search does not.
    EXPECT_EQ(titles(history::selectedEntries(listed, {b.id, hidden.id, a.id})), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(history::linksText(history::selectedEntries(listed, {b.id, a.id})), "https://a.example/\nhttps://b.example/");
    EXPECT_EQ(history::linksText(history::selectedEntries(listed, {hidden.id})), "");

    // Clicking inside the selection acts on all of it, clicking outside acts on the clicked entry
    // alone, and clicking no entry gives no targets even while something is selected.
    EXPECT_EQ(history::clickTargets({a.id, b.id}, a.id), (std::set<Uuid>{a.id, b.id}));
    EXPECT_EQ(history::clickTargets({a.id}, b.id), (std::set<Uuid>{b.id}));
    EXPECT_EQ(history::clickTargets({a.id}, std::nullopt), (std::set<Uuid>{}));

    BrowserEnvironment kept{.name = "Kept"};
    const Uuid gone = Uuid::random();
    // A filter survives if its environment is among those given. An id that is gone falls back to
    // no filter, and no filter stays that way.
    EXPECT_EQ(history::repairedFilter(kept.id, {kept}), std::optional<Uuid>(kept.id));
    EXPECT_EQ(history::repairedFilter(gone, {kept}), std::nullopt);
    EXPECT_EQ(history::repairedFilter(std::nullopt, {kept}), std::nullopt);
}

TEST(HistoryModel, ControlAndBidiCharactersOfTitlesAreShownEscaped) {
    // Each UTF-8 byte of a hidden character becomes a percent escape, so U+202E, stored as E2 80
    // AE, shows as %E2%80%AE. Visible letters outside ASCII stay as they are, and a byte that is
    // not valid UTF-8 becomes the replacement character.
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"Bank\xE2\x80\xAEmoc.evil", "Bank%E2%80%AEmoc.evil"},  // right-to-left override
        {"Line\nbreak\ttab", "Line%0Abreak%09tab"},
        {"\xE2\x81\xA6isolated\xE2\x81\xA9", "%E2%81%A6isolated%E2%81%A9"},
        {"新闻 · café", "新闻 · café"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapedHiddenCharacters(c.text), c.shown);
}

}  // namespace
}  // namespace qv
