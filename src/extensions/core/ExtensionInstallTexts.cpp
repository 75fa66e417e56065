/*
 * Builds the texts shown around adding an extension: a title, a message on what it asks for, and a
 * notice once it is ready. Names, hosts and permissions from the bundle pass through displayText
 * before they enter a translated sentence, so that a manifest can't add lines or turn the reading
 * direction of the browser's own words. Requested permissions are split by a fixed list into known
 * and unknown ones. The functions keep no state and can be called in any order.
 */
#include "extensions/core/ExtensionInstallTexts.hpp"

#include "platform/L10n.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace qv::qx {
namespace {

// With eight distinct hosts the message names the first six in sorted order and ends with “…”;
// with exactly six the mark is left out.
constexpr std::size_t kListedHosts = 6;

// The API permissions of Chrome-format extensions, whether or not this browser offers the API.
constexpr auto kKnownPermissions = std::to_array<std::string_view>({
    "accessibilityFeatures.modify", "accessibilityFeatures.read", "activeTab", "alarms", "audio", "background",
    "bookmarks", "browsingData", "certificateProvider", "clipboardRead", "clipboardWrite", "contentSettings",
    "contextMenus", "contextualIdentities", "cookies", "debugger", "declarativeContent", "declarativeNetRequest",
    "declarativeNetRequestFeedback", "declarativeNetRequestWithHostAccess", "desktopCapture", "devtools", "dns",
    "documentScan", "downloads", "downloads.open", "downloads.shelf", "downloads.ui", "enterprise.deviceAttributes",
    "enterprise.hardwarePlatform", "enterprise.networkingAttributes", "enterprise.platformKeys", "experimental",
    "favicon", "fileBrowserHandler", "fileSystemProvider", "find", "fontSettings", "gcm", "geolocation", "history",
    "identity", "identity.email", "idle", "loginState", "management", "menus", "menus.overrideContext",
    "nativeMessaging", "notifications", "offscreen", "pageCapture", "platformKeys", "power", "printerProvider",
    "printing", "printingMetrics", "privacy", "processes", "proxy", "readingList", "scripting", "search", "sessions",
    "sidePanel", "storage", "system.cpu", "system.display", "system.memory", "system.storage", "tabCapture",
    "tabGroups", "tabHide", "tabs", "theme", "topSites", "tts", "ttsEngine", "unlimitedStorage", "userScripts",
    "vpnProvider", "wallpaper", "webAuthenticationProxy", "webNavigation", "webRequest", "webRequestAuthProvider",
    "webRequestBlocking",
});

// Characters that change the order or direction text is shown in without showing themselves.
bool reordersText(gunichar c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// displayText turns these into a space instead of dropping them, so a line feed between “One” and
// “Two” gives “One Two” and not “OneTwo”.
bool breaksLine(gunichar c) {
    return c == '\n' || c == '\r' || c == '\t' || c == 0x0B || c == 0x0C || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// An empty result means there is no line to show. One pattern that covers everything settles the
// answer at once, since single hosts would add nothing to it.
std::string siteLine(const Bundle& bundle) {
    const auto& patterns = bundle.allRequestedMatchPatterns();
    if (patterns.empty()) return {};
    std::set<std::string> hosts;
    for (const MatchPattern& pattern : patterns) {
        if (pattern.matchesAllURLs() || pattern.matchesAllHosts()) return tr("Read and change data on all websites");
        // The set sorts the hosts and drops repeats, so two patterns that differ in scheme or path
        // alone list their host once.
        if (!pattern.host().empty()) hosts.insert(displayText(pattern.host()));
    }
    if (hosts.empty()) return {};
    std::vector<std::string> listed(hosts.begin(), hosts.end());
    // Taken before the list is cut, as the size no longer tells afterwards. The minimum below
    // keeps resize from padding a shorter list with blank entries.
    const bool more = listed.size() > kListedHosts;
    listed.resize(std::min(listed.size(), kListedHosts));
    return trf("Read and change data on: %@", joined(listed) + (more ? "…" : ""));
}

}  // namespace

std::string displayText(std::string_view text) {
    std::string bytes(text);
    std::erase(bytes, '\0');  // a control character too, which the check below would otherwise replace
    // Returns a new buffer, released by g_free below, with invalid bytes replaced by U+FFFD. The
    // GLib calls in the loop require valid UTF-8.
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string shown;
    bool pendingSpace = false;
    for (const gchar* at = valid; *at != '\0'; at = g_utf8_next_char(at)) {
        const gunichar c = g_utf8_get_char(at);
        // Tested before the control check below, which would otherwise drop line feeds and tabs
        // without leaving a space.
        if (breaksLine(c) || c == ' ') {
            // The space is held back until another visible character arrives. Runs therefore
            // collapse, and spaces at either end are not written: “  My   Tool ” becomes “My
            // Tool”.
            pendingSpace = !shown.empty();
            continue;
        }
        if (reordersText(c) || g_unichar_iscntrl(c)) continue;
        if (pendingSpace) shown += ' ';
        pendingSpace = false;
        // Six bytes is the most g_unichar_to_utf8 writes. It adds no terminator, so the returned
        // length is what bounds the append.
        char encoded[6];
        shown.append(encoded, static_cast<std::size_t>(g_unichar_to_utf8(c, encoded)));
    }
    g_free(valid);
    return shown;
}

bool isKnownPermission(std::string_view permission) {
    return std::ranges::find(kKnownPermissions, permission) != kKnownPermissions.end();
}

std::string installConfirmationTitle(const Bundle& bundle) {
    const std::string name = displayText(bundle.displayName());
    // The fallback is chosen after filtering, because a name made only of removed characters also
    // ends up empty.
    return trf("Add “%@”?", name.empty() ? tr("Extension") : name);
}

std::string installConfirmationMessage(const Bundle& bundle) {
    std::vector<std::string> lines;
    if (std::string sites = siteLine(bundle); !sites.empty()) lines.push_back(std::move(sites));
    std::vector<std::string> known;
    std::vector<std::string> unknown;
    // The raw name is what gets looked up; displayText is for showing it. A “tabs” with a hidden
    // direction mark in it looks the same on screen but still lands among the unknown ones.
    for (const std::string& permission : bundle.requestedPermissions())
        (isKnownPermission(permission) ? known : unknown).push_back(displayText(permission));
    if (!known.empty()) lines.push_back(trf("Permissions: %@", joined(known)));
    std::string text;
    // Unknown names don't count here, so an extension that asks for nothing else gets this
    // sentence followed by their list.
    if (lines.empty()) {
        text = tr("This extension doesn't ask for any special permissions.");
    } else {
        text = tr("It will be able to:");
        for (const auto& line : lines) text += "\n• " + line;
    }
    // Names the browser does not know are no capability; they are shown apart so that none
    // passes for one.
    std::sort(unknown.begin(), unknown.end());
    if (!unknown.empty()) text += "\n\n" + trf("Unknown permissions, which give it nothing: %@", joined(unknown));
    return text + "\n\n" + tr("It runs separately in each environment and can't see the others. Only add extensions you trust.");
}

// Filters the name itself, so the caller can pass it as the manifest has it.
std::string installReadyText(const std::string& rawName, bool pagesReloaded) {
    const std::string name = displayText(rawName);
    return pagesReloaded ? trf("“%@” is ready. Its button is to the right of the address bar. Open pages were reloaded "
                               "so it works in them.",
                               name)
                         : trf("“%@” is ready. Its button is to the right of the address bar. Reload open pages to "
                               "use it there.",
                               name);
}

}  // namespace qv::qx
