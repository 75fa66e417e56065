#pragma once

// The value of one field of a sync record, and the canonical text that fingerprints and change
// detection compare.

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

class JSONValue {
public:
    enum class Kind { null, boolean, number, string, array, object };
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;

    JSONValue() = default;  // null
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : value_(value) {}
    JSONValue(double value) : value_(value) {}
    // Every number is a double: an integer such as a port is held as its double value.
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    JSONValue(T value) : value_(static_cast<double>(value)) {}
    JSONValue(std::string value) : value_(std::move(value)) {}
    JSONValue(std::string_view value) : value_(std::string(value)) {}
    JSONValue(const char* value) : value_(std::string(value)) {}
    JSONValue(Array value) : value_(std::move(value)) {}
    JSONValue(Object value) : value_(std::move(value)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::null; }
    // The payload when the value is of that kind, else null.
    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const double* number() const { return std::get_if<double>(&value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    const Object* object() const { return std::get_if<Object>(&value_); }

    // The integer of a number that is integral and below 10^15 in magnitude; none otherwise.
    std::optional<std::int64_t> intValue() const;

    // The value without white space: numbers integral and below 10^15 in magnitude as integer
    // digits, other numbers in their shortest round-trip form; texts as JSON strings with "/"
    // escaped; object keys in ascending order of their composed (NFC) Unicode scalars.
    std::string canonicalText() const;

    // Same kind and equal payloads: numbers as doubles (0 equals -0), texts and object keys by
    // Unicode canonical equivalence, arrays in order, objects as maps.
    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    std::variant<std::monostate, bool, double, std::string, Array, Object> value_;
};

// The data of one sync record: field name → value.
using FieldMap = std::map<std::string, JSONValue>;

// The canonical text of one text value: a JSON string with the quotation mark, backslash and
// solidus escaped, \b \f \n \r \t for those controls and \u00XX for the other controls, every
// other character as itself. Text that is not UTF-8 gives an empty JSON string.
std::string canonicalStringText(std::string_view text);

// Ascending order of texts by their composed (NFC) Unicode scalar values.
bool canonicalTextLess(std::string_view a, std::string_view b);
// Unicode canonical equivalence.
bool canonicallyEqual(std::string_view a, std::string_view b);
// The composed (NFC) form of a UTF-8 text; text that is not UTF-8 is returned unchanged.
std::string composedText(std::string_view text);

// Arrays and objects nested deeper than this in one value are refused when decoding: every
// value of ours nests one or two levels, and the comparisons, hashes and texts of a value walk
// it recursively.
inline constexpr int kMaxValueDepth = 32;

// JSON: the value itself. Decoding takes null, a Boolean, a number, a string, an array or an
// object, in that order, and fails (with a type error) only on a value nested deeper than
// kMaxValueDepth.
void to_json(nlohmann::json& j, const JSONValue& value);
void from_json(const nlohmann::json& j, JSONValue& value);

}  // namespace qv

template <>
struct std::hash<qv::JSONValue> {
    std::size_t operator()(const qv::JSONValue& value) const noexcept;
};
