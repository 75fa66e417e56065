#include "platform/JsonText.hpp"

#include <fmt/format.h>

namespace qv {

namespace {

// Nesting depth of JSON text, counted without parsing: brackets outside strings. Malformed text
// may count oddly, but the parser refuses it afterwards anyway.
bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}': --depth; break;
            default: break;
        }
    }
    return false;
}

}  // namespace

std::expected<nlohmann::json, DecodeError> parseJsonText(std::string_view text) {
    if (nestsDeeperThan(text, kMaxJsonDepth))
        return std::unexpected(DecodeError{DecodeFailure::tooDeep,
                                           fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth)});
    try {
        return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const nlohmann::json::parse_error& error) {
        // nlohmann's own message quotes the text it last read, which may be a secret.
        return std::unexpected(
            DecodeError{DecodeFailure::syntax, fmt::format("not valid JSON (at byte {})", error.byte)});
    } catch (const nlohmann::json::out_of_range&) {
        // A literal such as 1e999 that no double holds.
        return std::unexpected(DecodeError{DecodeFailure::syntax, "not valid JSON (a number out of range)"});
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(DecodeError{DecodeFailure::syntax, "not valid JSON"});
    }
}

std::string dumpJsonText(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dumpJsonText(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qv
