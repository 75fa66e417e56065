#include "platform/Log.hpp"

#include "platform/BuildConfig.hpp"

#include <glib.h>

#include <array>

namespace qv {

namespace {

// `priority` is the syslog level journald records. Errors go out with GLib's warning flag:
// they are failures of the program's surroundings (a locked keyring, a full disk), not the
// programming faults GLib's critical level means, and must not abort a run that makes
// criticals fatal.
void emit(GLogLevelFlags level, const char* priority, std::string_view category, std::string_view message) {
    const std::string categoryText(category);
    const std::array<GLogField, 4> fields{{
        {"GLIB_DOMAIN", build::kAppId, -1},
        {"PRIORITY", priority, -1},
        {"QV_CATEGORY", categoryText.c_str(), -1},
        {"MESSAGE", message.data(), static_cast<gssize>(message.size())},
    }};
    g_log_structured_array(level, fields.data(), fields.size());
}

bool isSchemeChar(char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    if (first) return false;
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the search for the "@" of user information ends: the start of path, query or fragment,
// or white space. Anything else may stand in a password that was written unescaped, so a quote
// or bracket right after an address only widens what is removed.
bool endsAuthority(char c) {
    switch (c) {
        case '/': case '?': case '#': case ' ': case 0x7F:
            return true;
        default:
            return static_cast<unsigned char>(c) < 0x20;
    }
}

}  // namespace

void logError(std::string_view category, std::string_view message) {
    emit(G_LOG_LEVEL_WARNING, "3", category, message);
}

void logWarning(std::string_view category, std::string_view message) {
    emit(G_LOG_LEVEL_WARNING, "4", category, message);
}

void logInfo(std::string_view category, std::string_view message) {
    emit(G_LOG_LEVEL_INFO, "6", category, message);
}

std::string redactUserInfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;  // text before this index is in `out`
    std::size_t pos = 0;
    while ((pos = text.find("://", pos)) != std::string_view::npos) {
        // A scheme must come right before "://".
        std::size_t schemeStart = pos;
        while (schemeStart > 0 && isSchemeChar(text[schemeStart - 1], false)) --schemeStart;
        while (schemeStart < pos && !isSchemeChar(text[schemeStart], true)) ++schemeStart;
        const std::size_t authorityStart = pos + 3;
        std::size_t authorityEnd = authorityStart;
        while (authorityEnd < text.size() && !endsAuthority(text[authorityEnd])) ++authorityEnd;
        if (schemeStart < pos) {
            std::string_view authority = text.substr(authorityStart, authorityEnd - authorityStart);
            std::size_t at = authority.rfind('@');
            if (at != std::string_view::npos) {
                out.append(text.substr(copied, authorityStart - copied));
                copied = authorityStart + at + 1;
            }
        }
        // The scheme of a next address may end this authority ("a://x@ysocks5://u:p@h"): its
        // "://" starts at the authority's last character.
        pos = authorityEnd > authorityStart ? authorityEnd - 1 : authorityStart;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace qv
