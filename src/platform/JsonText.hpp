#pragma once

// JSON text in and out, strictly and without quoting what was read: the settings file and every
// document of the store go through here.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace qv {

enum class DecodeFailure {
    syntax,       // not JSON text, or not UTF-8
    tooDeep,      // nested deeper than any document of ours
    invalidData,  // JSON, but not a record of the expected shape
};

struct DecodeError {
    DecodeFailure failure = DecodeFailure::invalidData;
    std::string message;  // for developers and logs: where and why, never the values
};

// Deeper nesting than this is refused before parsing. Our documents nest about eight levels.
inline constexpr int kMaxJsonDepth = 64;

// Parses JSON text strictly: UTF-8 checked, no comments, no trailing text, nesting at most
// kMaxJsonDepth. The message of a syntax error gives the byte offset, not the text around it.
std::expected<nlohmann::json, DecodeError> parseJsonText(std::string_view text);

// Pretty-printed text (two-space indent). Text that is not valid UTF-8 (a byte string from the
// outside world) is written with U+FFFD in place of the bad bytes rather than failing the save.
std::string dumpJsonText(const nlohmann::json& value);
std::string dumpJsonText(const nlohmann::ordered_json& value);

}  // namespace qv
