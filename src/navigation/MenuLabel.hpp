#pragma once

#include <string>
#include <string_view>

namespace qv {

// Outside text (page titles, environment and workspace names) as a menu item label. Menus read
// "_" as the mark of the next letter's access key; doubled, it shows as itself.
inline std::string literalMenuLabel(std::string_view text) {
    std::string label;
    label.reserve(text.size());
    for (char c : text) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

}  // namespace qv
