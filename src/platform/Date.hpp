#pragma once

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A point in time, held as seconds (with fraction) since 2001-01-01T00:00:00Z: the form the
// state file stores as a JSON number.
struct Date {
    double secondsSinceReferenceDate = 0;

    static constexpr double kReferenceUnixSeconds = 978307200.0;  // 2001-01-01T00:00:00Z

    static Date now();
    static Date fromUnixSeconds(double unixSeconds) { return Date{unixSeconds - kReferenceUnixSeconds}; }
    double unixSeconds() const { return secondsSinceReferenceDate + kReferenceUnixSeconds; }

    Date plusSeconds(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }
    double secondsSince(Date earlier) const { return secondsSinceReferenceDate - earlier.secondsSinceReferenceDate; }

    friend auto operator<=>(const Date&, const Date&) = default;
    friend bool operator==(const Date&, const Date&) = default;
};

// ISO 8601 in UTC with whole seconds and "Z", e.g. "2025-03-01T08:15:00Z". Fractions are
// dropped when writing (rounded toward negative infinity) and refused when reading.
std::string toIso8601(Date date);
// Strict: exactly "yyyy-MM-ddTHH:mm:ssZ" with a valid calendar date and time; anything else
// (a fraction, an offset, lower-case letters, spaces) gives none.
std::optional<Date> parseIso8601(std::string_view text);

// Local-time stamp "yyyyMMdd-HHmmss" (file names of backups, screenshots, set-aside files).
std::string fileStamp(Date date);
// Local-time stamp "yyyyMMdd-HHmm".
std::string fileStampMinutes(Date date);

// Which JSON form Date uses. Like a JSON encoder's date strategy, it is chosen by the code that
// encodes or decodes a whole document, for the current thread, with DateCodingScope.
enum class DateCoding { referenceSeconds, iso8601 };

class DateCodingScope {
public:
    explicit DateCodingScope(DateCoding coding);
    ~DateCodingScope();
    DateCodingScope(const DateCodingScope&) = delete;
    DateCodingScope& operator=(const DateCodingScope&) = delete;

private:
    DateCoding previous_;
};

DateCoding currentDateCoding();

// JSON: a number of seconds since the reference date, or ISO 8601 text inside an iso8601
// scope. A value of the wrong form throws nlohmann::json::type_error.
void to_json(nlohmann::json& j, const Date& date);
void from_json(const nlohmann::json& j, Date& date);

}  // namespace qv
