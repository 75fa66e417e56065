/*
 * Trims white space and tests for blank text under two rules. The ASCII rule searches the bytes
 * directly, while the unicode rule decodes UTF-8 from front to back and remembers where content
 * begins and ends.
 */
#include "platform/Text.hpp"

#include <glib.h>

namespace qv {

namespace {

constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

}  // namespace

bool isWhiteSpace(char32_t c, WhiteSpace rule) {
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
    if (rule == WhiteSpace::ascii) return false;
    // These three are in the control, line separator and paragraph separator categories, so the
    // test below would miss them.
    if (c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    return g_unichar_type(static_cast<gunichar>(c)) == G_UNICODE_SPACE_SEPARATOR;
}

std::string_view trimmed(std::string_view text, WhiteSpace rule) {
    if (rule == WhiteSpace::ascii) {
        const auto first = text.find_first_not_of(kAsciiWhiteSpace);
        if (first == std::string_view::npos) return text.substr(0, 0);
        return text.substr(first, text.find_last_not_of(kAsciiWhiteSpace) - first + 1);
    }
    std::size_t first = std::string_view::npos;  // start of the first content character
    std::size_t pastLast = 0;                     // end of the last content character
    for (std::size_t at = 0; at < text.size();) {
        const char* here = text.data() + at;
        const gunichar c = g_utf8_get_char_validated(here, static_cast<gssize>(text.size() - at));
        // GLib answers -1 for invalid bytes and -2 for an incomplete character; stepping one byte
        // past either lets decoding pick up again.
        const bool valid = c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2);
        const std::size_t width = valid ? static_cast<std::size_t>(g_utf8_next_char(here) - here) : 1;
        if (!valid || !isWhiteSpace(c, rule)) {
            if (first == std::string_view::npos) first = at;
            // Moves on with each content character, so inner spaces stay: " a b " ends with first
            // 1 and pastLast 4, giving "a b".
            pastLast = at + width;
        }
        at += width;
    }
    if (first == std::string_view::npos) return text.substr(0, 0);
    return text.substr(first, pastLast - first);
}

bool isBlank(std::string_view text, WhiteSpace rule) { return trimmed(text, rule).empty(); }

}  // namespace qv
