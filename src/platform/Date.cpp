/*
 * Converts points in time between seconds, calendar text and JSON without consulting the time
 * zone, except for the local stamps used in file names. Text output first reduces a date to whole
 * seconds within four-digit years, then splits these into days and a time of day; parsing runs the
 * same arithmetic backwards after checking each field. The JSON functions pick their form from a
 * per-thread setting, which a scope object changes and puts back. Code that encodes or decodes
 * must therefore run on the thread that holds the scope, while it is alive.
 */
#include "platform/Date.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace qv {

namespace {

thread_local DateCoding tCoding = DateCoding::referenceSeconds;

struct Civil {
    std::int64_t year;
    unsigned month;  // 1...12
    unsigned day;    // 1...31
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last, so January and February belong
    // to the year before. For 2001-01-01, y becomes 2000, era 5, yoe 0 and doy 306, giving 5 *
    // 146097 + 306 - 719468 = 11323 days, or 978307200 seconds.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Civil civilFromDays(std::int64_t z) {
    z += 719468;
    // Subtracting 146096 from a negative value makes the division round down, which keeps doe
    // within 0...146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. On the last day of an era, doe 146096, this
    // is (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it would give year 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Civil{static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1...12, as it indexes the table. February has 29 days in 2000 but 28 in 1900.
unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// The four-digit text form covers years 0000 to 9999; dates outside are clamped to its ends so
// the text always reads back. A date that is no number at all writes as the reference date.
constexpr std::int64_t kMinUnix = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kMaxUnix = 253402300799;  // 9999-12-31T23:59:59Z

std::int64_t wholeUnixSeconds(Date date) {
    double unix = date.unixSeconds();
    // NaN is handled first because it fails both range comparisons below, and the limits come
    // before the cast because converting a double outside the integer's range is undefined.
    // Infinities end at the limits.
    if (std::isnan(unix)) return static_cast<std::int64_t>(Date::kReferenceUnixSeconds);
    unix = std::floor(unix);
    if (unix < static_cast<double>(kMinUnix)) return kMinUnix;
    if (unix > static_cast<double>(kMaxUnix)) return kMaxUnix;
    return static_cast<std::int64_t>(unix);
}

// Division in C++ rounds toward zero, which would put times before 1970 on the wrong day. For -1
// second, -1 / 86400 is 0 and the correction makes it -1, leaving 86399 seconds:
// 1969-12-31T23:59:59Z.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Reads exactly `count` ASCII digits at `pos`.
bool readDigits(std::string_view text, std::size_t pos, std::size_t count, unsigned& out) {
    // There is no length check here: the caller must make sure that the text reaches pos + count.
    // A sign or a space is refused, and after a failure `out` may hold a partial number.
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

std::string localStamp(Date date, const char* pattern) {
    std::time_t t = static_cast<std::time_t>(wholeUnixSeconds(date));
    std::tm tm{};
    // UTC stands in when the local time cannot be worked out, so a stamp is still produced.
    if (!localtime_r(&t, &tm)) gmtime_r(&t, &tm);
    char buffer[32];
    std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
    return std::string(buffer, n);
}

}  // namespace

Date Date::now() {
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return fromUnixSeconds(static_cast<double>(micros) / 1e6);
}

std::string toIso8601(Date date) {
    const std::int64_t unix = wholeUnixSeconds(date);
    const std::int64_t days = floorDiv(unix, 86400);
    const std::int64_t secs = unix - days * 86400;
    const Civil c = civilFromDays(days);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", c.year, c.month, c.day, secs / 3600,
                       secs / 60 % 60, secs % 60);
}

std::optional<Date> parseIso8601(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ssZ
    // 01234567890123456789
    if (text.size() != 20) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text[19] != 'Z')
        return std::nullopt;
    unsigned year, month, day, hour, minute, second;
    if (!readDigits(text, 0, 4, year) || !readDigits(text, 5, 2, month) || !readDigits(text, 8, 2, day) ||
        !readDigits(text, 11, 2, hour) || !readDigits(text, 14, 2, minute) || !readDigits(text, 17, 2, second))
        return std::nullopt;
    // The month is tested before daysInMonth uses it, and the order of the conditions guarantees
    // that.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    // A leap second written as 60 is refused.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const std::int64_t unix = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return Date::fromUnixSeconds(static_cast<double>(unix));
}

std::string fileStamp(Date date) { return localStamp(date, "%Y%m%d-%H%M%S"); }

std::string fileStampMinutes(Date date) { return localStamp(date, "%Y%m%d-%H%M"); }

// The old form is saved before the new one is set, so scopes can nest. They must end in reverse
// order on the thread that made them, or the wrong form is restored.
DateCodingScope::DateCodingScope(DateCoding coding) : previous_(tCoding) { tCoding = coding; }

DateCodingScope::~DateCodingScope() { tCoding = previous_; }

DateCoding currentDateCoding() { return tCoding; }

void to_json(nlohmann::json& j, const Date& date) {
    // JSON has no form for NaN or infinity (the writer would turn them into null, which no
    // decoder takes back), so such a date is refused rather than written as a broken document.
    if (!std::isfinite(date.secondsSinceReferenceDate))
        throw nlohmann::json::type_error::create(302, "date is not a finite number", nullptr);
    if (tCoding == DateCoding::iso8601)
        j = toIso8601(date);
    else
        j = date.secondsSinceReferenceDate;
}

// Each check comes before the assignment, so `date` keeps its old value when this throws.
void from_json(const nlohmann::json& j, Date& date) {
    if (tCoding == DateCoding::iso8601) {
        if (!j.is_string())
            throw nlohmann::json::type_error::create(302, std::string("date must be ISO 8601 text, not ") +
                                                              j.type_name(), &j);
        auto parsed = parseIso8601(j.get_ref<const std::string&>());
        if (!parsed) throw nlohmann::json::type_error::create(302, "date is not ISO 8601 text", &j);
        date = *parsed;
        return;
    }
    if (!j.is_number())
        throw nlohmann::json::type_error::create(302, std::string("date must be a number, not ") +
                                                          j.type_name(), &j);
    const double seconds = j.get<double>();
    if (!std::isfinite(seconds)) throw nlohmann::json::type_error::create(302, "date is not finite", &j);
    date = Date{seconds};
}

}  // namespace qv
