#pragma once

// White space at the ends of text, by one of two written rules. Every place that trims text or
// asks whether it is blank names the rule it follows.

#include <string_view>

namespace qv {

enum class WhiteSpace {
    // Space, tab, line feed, vertical tab, form feed and carriage return: for protocol text and
    // file formats (headers, service answers, a file holding one identifier).
    ascii,
    // Those, next line (U+0085), the line and paragraph separators (U+2028, U+2029) and every
    // space separator (U+00A0, U+3000 and the like): for text people type and pages show.
    unicode,
};

// Whether the character is white space under `rule`.
bool isWhiteSpace(char32_t c, WhiteSpace rule);

// `text` without white space at either end, as a view into `text` (an empty one still points
// into it, for C functions that refuse a null pointer). Under the unicode rule a byte that
// starts no valid UTF-8 character is content, never white space.
std::string_view trimmed(std::string_view text, WhiteSpace rule);

// Whether `text` is empty or nothing but white space.
bool isBlank(std::string_view text, WhiteSpace rule);

}  // namespace qv
