#pragma once

// Counted texts: the form of a text that shows a number is chosen by that number, so that no
// text reads "1 environments".

#include "platform/L10n.hpp"

namespace qv {

// The form of a counted text for `count` (a "msgid_plural"): the English keys take `singular`
// for exactly one and `plural` otherwise; the Simplified Chinese catalogue has one form for
// every count, found by the singular key. Untranslated, the English forms stand.
std::string trn(std::string_view singular, std::string_view plural, long long count);

// trn() followed by formatText(); the count is one of `args` where the text shows it.
template <typename... Args>
std::string trnf(std::string_view singular, std::string_view plural, long long count, Args&&... args) {
    std::vector<FormatArg> list;
    (list.emplace_back(toFormatArg(std::forward<Args>(args))), ...);
    return formatText(trn(singular, plural, count), list);
}

}  // namespace qv
