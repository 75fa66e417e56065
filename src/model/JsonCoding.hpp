#pragma once

// Strict JSON coding of the model records and the documents made of them.
//
// Reading is strict: a required key that is missing or null, a value of the wrong JSON type, an
// identifier that is no UUID or an enumeration value that is none of its raw values fails the
// record, and with it the whole document (no partial result). A key whose value is null counts
// as absent; keys a record does not know are ignored. Writing leaves absent optional fields out
// (never null) and refuses numbers JSON cannot hold.
//
// Inside the record coders failures travel as exceptions (CodingError); the document functions
// at the bottom catch them, so none leaves this library. Messages name where the failure is
// (for example "environments[2].tabs[0].id") and never the value found there, which may be a
// cookie, a password or a private address.

#include "model/Enums.hpp"
#include "platform/Date.hpp"
#include "platform/JsonText.hpp"
#include "platform/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <exception>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv {

struct TabItem;
struct BrowserEnvironment;
struct EnvProxyConfig;
struct EnvCredential;
struct EnvWorkspace;
struct BookmarkItem;
struct HistoryEntry;
struct AppSettings;
struct RemovedEnvironment;
struct SerializedCookie;
struct PersistedAppState;
struct SharedAppState;
struct QuorvelBackupFile;

enum class EncodeFailure {
    nonFiniteNumber,  // NaN or infinity (a page zoom, a date), which JSON cannot hold
};

struct EncodeError {
    EncodeFailure failure = EncodeFailure::nonFiniteNumber;
    std::string message;
};

namespace coding {

template <class J>
concept JsonValue = nlohmann::detail::is_basic_json<J>::value;

// A failure inside a record coder; `path` grows as it travels out through enclosing records.
class CodingError : public std::exception {
public:
    CodingError(std::string reason, std::string path = {});

    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // Puts an enclosing key ("tabs") or index ("[3]") in front of the path.
    void prepend(std::string_view segment);

private:
    void rebuild();

    std::string reason_;
    std::string path_;
    std::string message_;
};

struct DecodingError : CodingError {
    using CodingError::CodingError;
};

struct EncodingError : CodingError {
    using CodingError::CodingError;
};

[[noreturn]] void throwWrongType(std::string_view expected, const char* found);

// Runs `f`; a CodingError thrown by it gets `segment` in front of its path.
template <class F>
decltype(auto) within(std::string_view segment, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (CodingError& error) {
        error.prepend(segment);
        throw;
    }
}

template <class F>
decltype(auto) withinIndex(std::size_t index, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (CodingError& error) {
        error.prepend("[" + std::to_string(index) + "]");
        throw;
    }
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// A part the store shares with its earlier saves, written as the value it points at.
template <class T>
struct IsSharedPart : std::false_type {};
template <class T>
struct IsSharedPart<std::shared_ptr<const T>> : std::true_type {};

template <class T>
struct IsTextMap : std::false_type {};
template <class T>
struct IsTextMap<std::map<std::string, T>> : std::true_type {};

// --- reading ---------------------------------------------------------------------------------

template <JsonValue J>
void expectObject(const J& value) {
    if (!value.is_object()) throwWrongType("an object", value.type_name());
}

// The value of `key`, or null when the key is missing or its value is null (both mean absent).
template <JsonValue J>
const J* findKey(const J& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

template <JsonValue J>
std::int64_t readInt64(const J& value) {
    if (value.is_number_unsigned()) {
        auto number = value.template get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw DecodingError("integer out of range");
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.template get<std::int64_t>();
    if (value.is_number_float()) {
        // Written as 8080.0 by some encoders: taken when it is a whole number in range.
        double number = value.template get<double>();
        if (std::isfinite(number) && number == std::trunc(number) && number >= -9.2233720368547758e18 &&
            number < 9.2233720368547758e18)
            return static_cast<std::int64_t>(number);
        throw DecodingError("not a whole number in range");
    }
    throwWrongType("an integer", value.type_name());
}

template <JsonValue J>
double readFiniteNumber(const J& value) {
    if (!value.is_number()) throwWrongType("a number", value.type_name());
    double number = value.template get<double>();
    // The parser already refuses literals beyond a double (1e999); this keeps a value that could
    // never be written back out of the records whatever produced the JSON value.
    if (!std::isfinite(number)) throw DecodingError("number out of range");
    return number;
}

Date readDate(const nlohmann::json& value);
Date readDate(const nlohmann::ordered_json& value);

// Forward declarations of the record decoders (defined beside each record). They return the
// record by value, so decoding never makes a throw-away random identifier first.
TabItem decodeRecord(const nlohmann::json& j, std::type_identity<TabItem>);
BrowserEnvironment decodeRecord(const nlohmann::json& j, std::type_identity<BrowserEnvironment>);
EnvProxyConfig decodeRecord(const nlohmann::json& j, std::type_identity<EnvProxyConfig>);
EnvCredential decodeRecord(const nlohmann::json& j, std::type_identity<EnvCredential>);
EnvWorkspace decodeRecord(const nlohmann::json& j, std::type_identity<EnvWorkspace>);
BookmarkItem decodeRecord(const nlohmann::json& j, std::type_identity<BookmarkItem>);
HistoryEntry decodeRecord(const nlohmann::json& j, std::type_identity<HistoryEntry>);
AppSettings decodeRecord(const nlohmann::json& j, std::type_identity<AppSettings>);
RemovedEnvironment decodeRecord(const nlohmann::json& j, std::type_identity<RemovedEnvironment>);
SerializedCookie decodeRecord(const nlohmann::json& j, std::type_identity<SerializedCookie>);
PersistedAppState decodeRecord(const nlohmann::json& j, std::type_identity<PersistedAppState>);
QuorvelBackupFile decodeRecord(const nlohmann::json& j, std::type_identity<QuorvelBackupFile>);

// A value of type T: text, flag, integer, number, identifier, date, enumeration, list, map of
// text to T, or a record.
template <class T>
T decodeValue(const nlohmann::json& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) throwWrongType("a string", value.type_name());
        return value.template get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) throwWrongType("a boolean", value.type_name());
        return value.template get<bool>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return readInt64(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return readFiniteNumber(value);
    } else if constexpr (std::is_same_v<T, Uuid>) {
        if (!value.is_string()) throwWrongType("a UUID string", value.type_name());
        auto id = Uuid::parse(value.template get_ref<const std::string&>());
        if (!id) throw DecodingError("not a UUID");
        return *id;
    } else if constexpr (std::is_same_v<T, Date>) {
        return readDate(value);
    } else if constexpr (std::is_same_v<T, AutoSleepInterval>) {
        if (!value.is_number_integer()) throwWrongType("an integer", value.type_name());
        // Beyond long long an unsigned value is no interval anyway.
        auto minutes = value.is_number_unsigned() && value.template get<std::uint64_t>() > 1000
                           ? -1LL
                           : value.template get<long long>();
        auto interval = parseAutoSleepInterval(minutes);
        if (!interval) throw DecodingError("not a raw value of AutoSleepInterval");
        return *interval;
    } else if constexpr (std::is_enum_v<T>) {
        if (!value.is_string()) throwWrongType("a string", value.type_name());
        auto parsed = parseRaw<T>(value.template get_ref<const std::string&>());
        if (!parsed) throw DecodingError(std::string("not a raw value of ") + enums_detail::kJsonName<T>);
        return *parsed;
    } else if constexpr (IsVector<T>::value) {
        if (!value.is_array()) throwWrongType("an array", value.type_name());
        T list;
        list.reserve(value.size());
        std::size_t index = 0;
        for (const auto& element : value) {
            withinIndex(index++, [&] { list.push_back(decodeValue<typename T::value_type>(element)); });
        }
        return list;
    } else if constexpr (IsTextMap<T>::value) {
        if (!value.is_object()) throwWrongType("an object", value.type_name());
        T map;
        for (const auto& [key, element] : value.items()) {
            // The key is data too (it may be anything in a hand-made file): not part of the path.
            within("{}", [&] { map.emplace(key, decodeValue<typename T::mapped_type>(element)); });
        }
        return map;
    } else {
        expectObject(value);
        return decodeRecord(value, std::type_identity<T>{});
    }
}

// A key that may be missing or null (absent).
template <class T>
std::optional<T> optional(const nlohmann::json& object, std::string_view key) {
    const auto* value = findKey(object, key);
    if (!value) return std::nullopt;
    return within(key, [&] { return decodeValue<T>(*value); });
}

// A key that must be present and not null.
template <class T>
T required(const nlohmann::json& object, std::string_view key) {
    auto value = optional<T>(object, key);
    if (!value) throw DecodingError("missing", std::string(key));
    return std::move(*value);
}

// A key that takes `fallback` when missing or null; a present value of the wrong type still fails.
template <class T>
T defaulted(const nlohmann::json& object, std::string_view key, T fallback) {
    auto value = optional<T>(object, key);
    return value ? std::move(*value) : std::move(fallback);
}

// --- writing ---------------------------------------------------------------------------------

template <JsonValue J>
J encodeDate(Date date) {
    if (!std::isfinite(date.secondsSinceReferenceDate)) throw EncodingError("date is not a finite number");
    if (currentDateCoding() == DateCoding::iso8601) return J(toIso8601(date));
    return J(date.secondsSinceReferenceDate);
}

template <JsonValue J, class T>
J encodeValue(const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                  std::is_same_v<T, std::int64_t>) {
        return J(value);
    } else if constexpr (std::is_same_v<T, double>) {
        // nlohmann would write NaN and infinity as null, which no decoder takes back.
        if (!std::isfinite(value)) throw EncodingError("not a finite number");
        return J(value);
    } else if constexpr (std::is_same_v<T, Uuid>) {
        return J(value.toString());
    } else if constexpr (std::is_same_v<T, Date>) {
        return encodeDate<J>(value);
    } else if constexpr (std::is_same_v<T, AutoSleepInterval>) {
        return J(static_cast<std::int64_t>(rawValue(value)));
    } else if constexpr (std::is_enum_v<T>) {
        return J(rawValue(value));
    } else if constexpr (IsSharedPart<T>::value) {
        return encodeValue<J>(*value);
    } else if constexpr (IsVector<T>::value) {
        J list = J::array();
        std::size_t index = 0;
        for (const auto& element : value) {
            withinIndex(index++, [&] { list.push_back(encodeValue<J>(element)); });
        }
        return list;
    } else if constexpr (IsTextMap<T>::value) {
        J map = J::object();
        for (const auto& [key, element] : value) {
            within("{}", [&] { map[key] = encodeValue<J>(element); });
        }
        return map;
    } else {
        J record = J::object();
        to_json(record, value);
        return record;
    }
}

// Writes `value` under `key`. Keys are written in call order (kept by ordered_json, sorted by
// json).
template <JsonValue J, class T>
void put(J& object, std::string_view key, const T& value) {
    within(key, [&] { object[std::string(key)] = encodeValue<J>(value); });
}

// Writes `value` under `key` only when it is present: absent fields are left out, never null.
template <JsonValue J, class T>
void putIfPresent(J& object, std::string_view key, const std::optional<T>& value) {
    if (value) put(object, key, *value);
}

template <JsonValue J, class T>
void putIfPresent(J& object, std::string_view key, const std::shared_ptr<const T>& value) {
    if (value) put(object, key, *value);
}

}  // namespace coding

// Defines the JSON functions declared beside a record: to_json for both JSON types through the
// record's encoder template, from_json through its decodeRecord.
#define QV_DEFINE_RECORD_JSON(Type, encoder)                                                  \
    void to_json(nlohmann::json& j, const Type& value) { encoder(j, value); }                \
    void to_json(nlohmann::ordered_json& j, const Type& value) { encoder(j, value); }        \
    void from_json(const nlohmann::json& j, Type& value) { value = coding::decodeValue<Type>(j); }

// --- documents -------------------------------------------------------------------------------

// The state file "state.json" and the sync safety backups: keys in record order, dates as
// seconds since 2001-01-01T00:00:00Z.
std::expected<PersistedAppState, DecodeError> decodeStateDocument(std::string_view text);
std::expected<std::string, EncodeError> encodeStateDocument(const PersistedAppState& state);
// The same document, byte for byte, from the parts the store shares with the writer's thread.
std::expected<std::string, EncodeError> encodeStateDocument(const SharedAppState& state);

// A backup file: keys sorted, dates as ISO 8601 text ("2025-03-01T08:15:00Z").
std::expected<QuorvelBackupFile, DecodeError> decodeBackupFile(std::string_view text);
std::expected<std::string, EncodeError> encodeBackupFile(const QuorvelBackupFile& backup);

// The cookie list the cookie inspector copies: a JSON array, keys sorted, ISO 8601 dates.
std::expected<std::string, EncodeError> encodeCookieList(const std::vector<SerializedCookie>& cookies);

}  // namespace qv
