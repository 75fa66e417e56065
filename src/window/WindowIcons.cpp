/*
 * Turns a symbol name into the name of a themed icon: a fixed table is scanned first, and a name
 * without a row there is passed on to symbolIconName.
 */
#include "window/WindowIcons.hpp"

#include "platform/gtk/Icons.hpp"

#include <array>
#include <utility>

namespace qv {

std::string windowIconName(std::string_view symbol) {
    // The size is written out, so a new row needs a new count. Too many rows do not compile; too
    // few leave a row with an empty name and a null icon, which an empty symbol would match.
    static constexpr std::array<std::pair<std::string_view, const char*>, 23> kIcons{{
        {"plus", "list-add-symbolic"},
        {"chevron.up.chevron.down", "pan-down-symbolic"},
        {"chevron.down", "pan-down-symbolic"},
        {"chevron.up", "pan-up-symbolic"},
        {"square.grid.2x2", "view-grid-symbolic"},
        {"tray", "folder-symbolic"},
        {"iphone", "phone-symbolic"},
        {"network.badge.shield.half.filled", "network-vpn-symbolic"},
        {"moon.zzz", "weather-clear-night-symbolic"},
        {"speaker.slash.fill", "audio-volume-muted-symbolic"},
        {"speaker.wave.2.fill", "audio-volume-high-symbolic"},
        {"arrow.down.circle", "folder-download-symbolic"},
        {"arrow.down.circle.fill", "folder-download-symbolic"},
        {"checkmark.circle.fill", "emblem-ok-symbolic"},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        {"arrow.up.forward.square", "send-to-symbolic"},
        {"folder", "folder-open-symbolic"},
        {"magnifyingglass", "edit-find-symbolic"},
        {"xmark", "window-close-symbolic"},
        {"rectangle", "window-maximize-symbolic"},
        {"rectangle.split.2x1", "view-dual-symbolic"},
        {"rectangle.split.2x2", "view-grid-symbolic"},
        {"trash", "user-trash-symbolic"},
    }};
    // Names must match exactly, case included, and the first match wins. Two symbols may share an
    // icon, as "tray" and "folder" could.
    for (const auto& [name, icon] : kIcons)
        if (name == symbol) return icon;
    return symbolIconName(symbol);
}

}  // namespace qv
