#pragma once

#include "platform/gtk/Icons.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

// The themed icons of the address bar's and navigation buttons' symbols; other symbols go
// through the program's shared table.
inline std::string navigationIconName(std::string_view symbol) {
    static constexpr std::array<std::pair<std::string_view, const char*>, 11> kIcons{{
        {"chevron.left", "go-previous-symbolic"},
        {"chevron.right", "go-next-symbolic"},
        {"arrow.clockwise", "view-refresh-symbolic"},
        {"xmark", "process-stop-symbolic"},
        {"xmark.circle.fill", "edit-clear-symbolic"},
        {"star", "non-starred-symbolic"},
        {"star.fill", "starred-symbolic"},
        {"lock.fill", "channel-secure-symbolic"},
        {"magnifyingglass", "system-search-symbolic"},
        {"paperplane", "mail-send-symbolic"},
        {"doc.on.doc", "edit-copy-symbolic"},
    }};
    for (const auto& [name, icon] : kIcons) {
        if (name == symbol) return icon;
    }
    return symbolIconName(symbol);
}

}  // namespace qv
