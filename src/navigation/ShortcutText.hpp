#pragma once

#include <string>
#include <string_view>

namespace qv {

// Shortcut labels are keyed by their Mac symbols; on this desktop ⌘ reads as Ctrl, ⇧ as Shift
// and ⌥ as Alt.
inline std::string shortcutText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("⌘")) {
            out += "Ctrl+";
            i += std::string_view("⌘").size();
        } else if (rest.starts_with("⇧")) {
            out += "Shift+";
            i += std::string_view("⇧").size();
        } else if (rest.starts_with("⌥")) {
            out += "Alt+";
            i += std::string_view("⌥").size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace qv
