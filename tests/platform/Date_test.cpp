/*
 * Checks how dates are turned into ISO 8601 text, file-name stamps and JSON, and back where a
 * reader exists. A date counts seconds from 2001-01-01T00:00:00Z, which is 978307200 in Unix time,
 * and many expected values rest on that offset. The JSON form depends on a current coding that a
 * scope object switches and puts back, so the order in which scopes open and close matters. The
 * stamp test changes the process's time zone and restores it before its last checks.
 */
#include "platform/Date.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace qv {
namespace {

struct IsoCase {
    const char* text;
    // Whole seconds of this size are far below 2^53, so a double holds them exactly.
    double unixSeconds;
};

TEST(Date, IsoWriteAndReadKnownDates) {
    const IsoCase cases[] = {
        {"2001-01-01T00:00:00Z", 978307200},
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", -1},
        {"2025-03-01T08:15:00Z", 1740816900},
        {"2024-02-29T12:00:00Z", 1709208000},  // leap day
        {"2000-02-29T00:00:00Z", 951782400},   // divisible by 400: leap
        {"2038-01-19T03:14:08Z", 2147483648},  // past 32-bit time
        {"9999-12-31T23:59:59Z", 253402300799},
        {"0000-01-01T00:00:00Z", -62167219200},
    };
    // Each row is checked in both directions, so a reader and a writer that erred in different
    // ways could not hide each other.
    for (const auto& c : cases) {
        auto parsed = parseIso8601(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_DOUBLE_EQ(parsed->unixSeconds(), c.unixSeconds) << c.text;
        EXPECT_EQ(toIso8601(Date::fromUnixSeconds(c.unixSeconds)), c.text);
    }
    EXPECT_EQ(parseIso8601("2001-01-01T00:00:00Z")->secondsSinceReferenceDate, 0);
}

TEST(Date, IsoWriteDropsFractionTowardThePast) {
    EXPECT_EQ(toIso8601(Date{0.999}), "2001-01-01T00:00:00Z");
    // Rounding is downward, not toward zero: -0.25 becomes -1, the last second of 2000, where
    // truncation would give 0 and the year 2001.
    EXPECT_EQ(toIso8601(Date{-0.25}), "2000-12-31T23:59:59Z");
    // Infinities are held to the first and last second that a four-digit year can express, and
    // NaN, which has no place in time, is written as the reference date.
    EXPECT_EQ(toIso8601(Date{std::numeric_limits<double>::infinity()}), "9999-12-31T23:59:59Z");
    EXPECT_EQ(toIso8601(Date{-std::numeric_limits<double>::infinity()}), "0000-01-01T00:00:00Z");
    EXPECT_EQ(toIso8601(Date{std::nan("")}), "2001-01-01T00:00:00Z");
}

TEST(Date, IsoReadRefusesAnythingNotStrict) {
    const char* bad[] = {
        "",
        "2025-03-01T08:15:00.000Z",  // fraction
        "2025-03-01T08:15:00.5Z",
        "2025-03-01T08:15:00+00:00",  // offset
        "2025-03-01T08:15:00+0000",
        "2025-03-01T08:15:00",  // no zone
        "2025-03-01t08:15:00Z", "2025-03-01T08:15:00z",  // lower case
        "2025-03-01 08:15:00Z", " 2025-03-01T08:15:00Z", "2025-03-01T08:15:00Z ",
        "2025-3-01T08:15:00Z", "25-03-01T08:15:00Z", "+2025-03-01T08:15:00Z",
        "2025-00-01T08:15:00Z", "2025-13-01T08:15:00Z",  // month
        "2025-01-00T08:15:00Z", "2025-01-32T08:15:00Z", "2025-04-31T08:15:00Z",  // day
        "2025-02-29T08:15:00Z", "1900-02-29T08:15:00Z",  // not leap years
        "2025-03-01T24:00:00Z", "2025-03-01T08:60:00Z", "2025-03-01T08:15:60Z",  // time
        "2025-03-01T08:1a:00Z", "2025/03/01T08:15:00Z", "2025-03-01T08-15-00Z",
        "20250301T081500Z",
    };
    // EXPECT rather than ASSERT lets the loop go on, so one run reports every wrongly accepted
    // text.
    for (const char* text : bad) EXPECT_FALSE(parseIso8601(text)) << '"' << text << '"';
}

TEST(Date, NowIsCurrentWithSubsecondPrecision) {
    double system = static_cast<double>(std::time(nullptr));
    Date a = Date::now();
    // `std::time` drops the fraction and can lag by almost a second, which the tolerance of 2
    // absorbs.
    EXPECT_NEAR(a.unixSeconds(), system, 2.0);
    Date b = Date::now();
    EXPECT_GE(b, a);
}

TEST(Date, FileStampsUseLocalTime) {
    // A zone far from UTC shows the stamp is not the UTC text.
    const char* saved = std::getenv("TZ");
    // The value is copied because `setenv` may invalidate the pointer from `getenv`; afterwards
    // `saved` serves just to tell set from unset.
    std::string previous = saved ? saved : "";
    setenv("TZ", "CST-8", 1);  // POSIX form: UTC+8 without the zone database
    tzset();
    // Eight hours later than 20:15:07 is 04:15:07 on the next day, so the day in the stamp changes
    // as well as the hour.
    Date date = *parseIso8601("2025-03-01T20:15:07Z");
    EXPECT_EQ(fileStamp(date), "20250302-041507");
    EXPECT_EQ(fileStampMinutes(date), "20250302-0415");
    EXPECT_EQ(fileStamp(date.plusSeconds(0.9)), "20250302-041507");
    // An unset TZ must be unset again, because an empty value means UTC rather than the system's
    // zone.
    if (saved) setenv("TZ", previous.c_str(), 1); else unsetenv("TZ");
    tzset();
    std::string now = fileStamp(Date::now());
    ASSERT_EQ(now.size(), 15u) << now;
    // The layout is eight digits, a hyphen at index 8, then six digits, 15 characters in total.
    // The cast matters since `isdigit` is undefined for negative `char` values.
    for (std::size_t i = 0; i < now.size(); ++i) EXPECT_TRUE(i == 8 ? now[i] == '-' : std::isdigit(static_cast<unsigned char>(now[i]))) << now;
}

TEST(Date, JsonReferenceSecondsByDefault) {
    EXPECT_EQ(currentDateCoding(), DateCoding::referenceSeconds);
    nlohmann::json j = Date{761234567.25};
    ASSERT_TRUE(j.is_number());
    // The fraction .25 is exact in binary, so this and the next comparison can demand equality.
    EXPECT_DOUBLE_EQ(j.get<double>(), 761234567.25);
    EXPECT_EQ(j.get<Date>(), Date{761234567.25});
    // Integers and unsigned numbers are dates too; a written whole date reads back the same.
    EXPECT_EQ(nlohmann::json::parse("700000000").get<Date>(), Date{700000000});
    EXPECT_EQ(nlohmann::json(std::uint64_t{5}).get<Date>(), Date{5});
    EXPECT_EQ(nlohmann::json::parse("-12.5").get<Date>(), Date{-12.5});
    EXPECT_EQ(nlohmann::json::parse(nlohmann::json(Date{700000000}).dump()).get<Date>(), Date{700000000});

    // Booleans and null are refused although a lenient conversion could read them as numbers. The
    // last two values are numbers by type but not finite.
    for (const auto& bad : {nlohmann::json("2025-03-01T08:15:00Z"), nlohmann::json(nullptr),
                            nlohmann::json(true), nlohmann::json::array(),
                            nlohmann::json(std::numeric_limits<double>::quiet_NaN()),
                            nlohmann::json(std::numeric_limits<double>::infinity())})
        EXPECT_THROW(bad.get<Date>(), nlohmann::json::type_error) << bad.dump();

    nlohmann::json out;
    // JSON has no notation for infinity or NaN, and the library would print them as null, so the
    // conversion throws before anything is written.
    EXPECT_THROW(out = Date{std::numeric_limits<double>::infinity()}, nlohmann::json::type_error);
    EXPECT_THROW(out = Date{std::nan("")}, nlohmann::json::type_error);
}

TEST(Date, JsonIso8601InsideScopeAndScopesNest) {
    {
        DateCodingScope iso(DateCoding::iso8601);
        EXPECT_EQ(currentDateCoding(), DateCoding::iso8601);
        nlohmann::json j = Date{0.75};
        EXPECT_EQ(j, "2001-01-01T00:00:00Z");
        EXPECT_EQ(nlohmann::json("2025-03-01T08:15:00Z").get<Date>(), *parseIso8601("2025-03-01T08:15:00Z"));
        // The codings do not mix: inside this scope a number is refused, just as text is refused
        // under the default.
        EXPECT_THROW(nlohmann::json(12.0).get<Date>(), nlohmann::json::type_error);
        EXPECT_THROW(nlohmann::json("2025-03-01T08:15:00.5Z").get<Date>(), nlohmann::json::type_error);
        {
            DateCodingScope seconds(DateCoding::referenceSeconds);
            EXPECT_TRUE(nlohmann::json(Date{3}).is_number());
        }
        // Closing the inner scope brings back the coding that was in force around it, not the
        // default.
        EXPECT_EQ(currentDateCoding(), DateCoding::iso8601);
    }
    EXPECT_EQ(currentDateCoding(), DateCoding::referenceSeconds);
}

}  // namespace
}  // namespace qv
