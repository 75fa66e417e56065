/*
 * Orders and validates build numbers character by character, without turning digits into integers.
 * compareBuilds keeps a separate position in each text, because runs of equal value can differ in
 * length, and leaves digit runs to compareDigitRuns. It orders any text and does not call the
 * validators.
 */
#include "update/UpdateVersion.hpp"

#include <algorithm>

namespace qv {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Moves `position` past the run, which is how compareBuilds advances; on a non-digit the run is
// empty and the position stays.
std::string_view digitRun(std::string_view text, std::size_t& position) {
    const std::size_t start = position;
    while (position < text.size() && isDigit(text[position])) ++position;
    return text.substr(start, position - start);
}

// Two runs of digits by value, without converting them to a number that could overflow.
std::strong_ordering compareDigitRuns(std::string_view a, std::string_view b) {
    auto significant = [](std::string_view run) {
        const std::size_t first = run.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : run.substr(first);
    };
    a = significant(a);
    b = significant(b);
    // Without leading zeros the longer run is the larger number: "010" against "9" is 2 digits
    // against 1. Equal lengths compare as text, and a run of zeros has become empty, the smallest.
    if (a.size() != b.size()) return a.size() <=> b.size();
    const int order = a.compare(b);
    return order < 0 ? std::strong_ordering::less : order > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

std::strong_ordering compareBuilds(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::strong_ordering order = compareDigitRuns(digitRun(a, i), digitRun(b, j));
            if (order != 0) return order;
            continue;
        }
        // Unsigned, so that bytes above 0x7F sort after ASCII even where char is signed.
        const auto left = static_cast<unsigned char>(a[i]), right = static_cast<unsigned char>(b[j]);
        if (left != right) return left <=> right;
        ++i;
        ++j;
    }
    // The text with something left comes later: "1.2" is before "1.2.0", while "1.02" equals
    // "1.2".
    return (a.size() - i) <=> (b.size() - j);
}

bool isValidBuild(std::string_view build) {
    if (build.empty() || build.size() > 32) return false;
    // True while the current run has a digit, which refuses ".1", "1..2" and, at the return, "1.".
    bool runStarted = false;
    for (char c : build) {
        if (isDigit(c)) {
            runStarted = true;
        } else if (c == '.' && runStarted) {
            runStarted = false;
        } else {
            return false;
        }
    }
    return runStarted;
}

bool isValidDisplayVersion(std::string_view version) {
    if (version.empty() || version.size() > 64) return false;
    return std::ranges::all_of(version, [](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+' ||
               c == '_' || c == '~';
    });
}

}  // namespace qv
