#pragma once

// Helpers for the record coding tests: decode one record from JSON text and encode one record
// into a JSON value, with the failure turned into a value that a test can look at.

#include "model/JsonCoding.hpp"
#include "platform/L10n.hpp"
#include "support/LanguageScope.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>

namespace qv::test {

// The record decoded from `text`, or the failure's message ("tabs[0].id: not a UUID").
template <class T>
std::expected<T, std::string> decodeRecordText(std::string_view text,
                                               DateCoding dates = DateCoding::referenceSeconds) {
    auto parsed = parseJsonText(text);
    if (!parsed) return std::unexpected(parsed.error().message);
    DateCodingScope scope(dates);
    try {
        return coding::decodeValue<T>(*parsed);
    } catch (const coding::CodingError& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// The record's JSON with keys in the order they are written.
template <class T>
nlohmann::ordered_json encodeRecord(const T& record, DateCoding dates = DateCoding::referenceSeconds) {
    DateCodingScope scope(dates);
    return coding::encodeValue<nlohmann::ordered_json>(record);
}

// The keys of a JSON object in order.
inline std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// One row of a table of decoding cases: a JSON object text and what must come of it.
struct DecodeCase {
    std::string name;
    std::string json;
    bool decodes;
    std::string failurePath = {};  // where a failure must be reported, when it does not decode
};

inline std::ostream& operator<<(std::ostream& out, const DecodeCase& c) { return out << c.name; }

// Checks every row: decoding succeeds or fails as the row says, and a failure names the path.
template <class T>
void expectDecodeCases(const std::vector<DecodeCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.json);
        auto result = decodeRecordText<T>(c.json);
        EXPECT_EQ(result.has_value(), c.decodes) << (result ? std::string("decoded") : result.error());
        if (!result && !c.failurePath.empty()) {
            EXPECT_TRUE(result.error().starts_with(c.failurePath + ":")) << result.error();
        }
    }
}

}  // namespace qv::test
