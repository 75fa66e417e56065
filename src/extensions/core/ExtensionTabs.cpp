/*
 * Answers the tab and window calls of extensions with JSON values or an error text. The state of
 * tabs and the window is read from the delegate during each call, for the caller's environment,
 * and changes go back through the delegate. Calls that take properties refuse unknown keys first,
 * then check their targets, and only then act. Tab descriptions are built by tabObject, which
 * leaves out the address and title unless maySeeAddress allows them, and addresses given to create
 * and update must pass navigationTarget. The access prompts show the user a tidied list but hand
 * back the items as they were requested.
 */
#include "extensions/core/ExtensionTabs.hpp"

#include "extensions/core/ExtensionResources.hpp"
#include "extensions/core/MatchPattern.hpp"
#include "model/Url.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace qv::qx {
namespace {

using nlohmann::json;

constexpr std::string_view kExtensionScheme = "webkit-extension";
// The scheme extensions written for Chrome name their own pages with.
constexpr std::string_view kChromeExtensionPrefix = "chrome-extension://";

std::string noTab(int tabId) { return "No tab with id: " + std::to_string(tabId) + "."; }
std::string noWindow(int windowId) { return "No window with id: " + std::to_string(windowId) + "."; }
std::string unexpected(std::string_view key) { return "Unexpected property: '" + std::string(key) + "'."; }

// Tells an absolute address from a relative one by the URI syntax: a letter, then letters, digits,
// "+", "-" or ".", up to a colon. "options.html" has no colon and "a/b:c" meets the slash first,
// so both are relative, while "localhost:80" counts as having the scheme "localhost".
bool hasScheme(std::string_view url) {
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url.front()))) return false;
    for (char c : url) {
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// GLib needs zero-terminated text, hence the copy of `relative`. The result is GLib's allocation
// and is copied into a string before it is freed.
std::optional<std::string> resolveAgainst(const std::string& base, std::string_view relative) {
    GError* error = nullptr;
    gchar* resolved = g_uri_resolve_relative(base.c_str(), std::string(relative).c_str(), G_URI_FLAGS_NONE, &error);
    if (!resolved) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::string text(resolved);
    g_free(resolved);
    return text;
}

std::string extensionHost(const ContextSpec& context) {
    const std::string prefix = std::string(kExtensionScheme) + "://";
    return context.baseURL.starts_with(prefix) ? context.baseURL.substr(prefix.size()) : std::string();
}

bool isOwnPage(const ContextSpec& context, std::string_view url) {
    return !context.baseURL.empty() && url.starts_with(context.baseURL + "/");
}

// The keys a call may carry; anything else is refused, as a misspelt filter must not quietly
// match every tab.
std::expected<void, std::string> onlyKeys(const json& object, std::initializer_list<std::string_view> keys) {
    // Null stands for an argument left out and passes; any other value that is not an object is an
    // error.
    if (object.is_null()) return {};
    if (!object.is_object()) return std::unexpected("Expected an object.");
    for (const auto& [key, value] : object.items()) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) return std::unexpected(unexpected(key));
    }
    return {};
}

// Keeps "not given" apart from false, so each caller can choose its own default. A value that is
// not a boolean counts as not given.
std::optional<bool> boolValue(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

bool wantsPopulate(const json& getInfo) { return boolValue(getInfo, "populate").value_or(false); }

// A "windowTypes" filter that leaves out normal windows hides the one window there is.
bool windowTypeWanted(const json& getInfo) {
    // A missing filter wants the window, but an empty array names no type at all and so hides it.
    if (!getInfo.is_object()) return true;
    auto it = getInfo.find("windowTypes");
    if (it == getInfo.end() || !it->is_array()) return true;
    return std::any_of(it->begin(), it->end(), [](const json& type) { return type == "normal"; });
}

// Whether the extension's own address names a file in its folder, read as the extension's
// scheme reads the request for it.
bool pageExists(const ContextSpec& context, const std::string& address) {
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return false;
    // The path belongs to the parsed address, so it is copied before that is released.
    const std::string path = g_uri_get_path(uri) != nullptr ? g_uri_get_path(uri) : "";
    g_uri_unref(uri);
    // The file is opened only to learn whether that works; the descriptor is closed again at once.
    auto file = openResource(context.root, path);
    if (!file) return false;
    ::close(*file);
    return true;
}

// The checked "url" of a create or update call; none when it names none. A page of the
// extension that is not in its folder is refused rather than shown as a failed load.
std::expected<std::optional<std::string>, std::string> requestedTarget(const ContextSpec& context, const json& properties) {
    if (!properties.is_object()) return std::nullopt;
    auto it = properties.find("url");
    if (it == properties.end()) return std::nullopt;
    if (!it->is_string()) return std::unexpected("Expected text for 'url'.");
    auto target = ExtensionTabs::navigationTarget(context, it->get<std::string>());
    if (!target) return std::unexpected(target.error());
    if (isOwnPage(context, *target) && !pageExists(context, *target))
        return std::unexpected("Cannot navigate to '" + it->get<std::string>() + "': the extension has no such page.");
    return *target;
}

}  // namespace

// Any one of four grounds is enough: the "tabs" permission, an activeTab grant for this very tab,
// a page of the extension itself, or a granted host pattern that matches the address. Without a
// context nothing may be seen.
bool ExtensionTabs::maySeeAddress(const TabsCaller& caller, const TabState& tab) {
    const ContextSpec* context = caller.context;
    if (!context) return false;
    if (context->grantedPermissions.contains("tabs")) return true;
    if (caller.activeTabGrants.contains(tab.id)) return true;
    if (isOwnPage(*context, tab.url)) return true;
    return std::any_of(context->grantedMatchPatterns.begin(), context->grantedMatchPatterns.end(),
                       [&](const MatchPattern& pattern) { return pattern.matches(tab.url); });
}

// The values written as constants here are the ones query compares its filters with; change both
// together, or a filter will disagree with the object it returns. `active`, `highlighted` and
// `selected` all follow the one active flag.
json ExtensionTabs::tabObject(const TabsCaller& caller, const TabState& tab, int windowId) {
    json object = {
        {"id", tab.id},
        {"index", tab.index},
        {"windowId", windowId},
        {"active", tab.active},
        {"highlighted", tab.active},
        {"selected", tab.active},
        {"pinned", tab.pinned},
        {"audible", false},
        {"discarded", false},
        {"autoDiscardable", true},
        {"incognito", false},
        {"groupId", -1},
        {"status", tab.loading ? "loading" : "complete"},
        {"mutedInfo", {{"muted", tab.muted}}},
    };
    // The keys are left out altogether, so an extension can tell a hidden address from an empty
    // one.
    if (maySeeAddress(caller, tab)) {
        object["url"] = tab.url;
        object["title"] = tab.title;
        if (!tab.favIconUrl.empty()) object["favIconUrl"] = tab.favIconUrl;
    }
    return object;
}

// Turns what an extension wrote into an absolute address it may open, or an error. The address is
// first made absolute, by swapping the Chrome prefix or resolving it against the extension's base,
// and the scheme and host are judged only after that, so no form of writing skips the check.
std::expected<std::string, std::string> ExtensionTabs::navigationTarget(const ContextSpec& context, std::string_view url) {
    std::string absolute(url);
    const std::string chromeBase = std::string(kChromeExtensionPrefix) + context.uniqueIdentifier;
    // The prefix must name this extension and be followed by "/", "?" or "#", so a longer id that
    // merely begins the same does not match. The size test comes first because the character after
    // the prefix is read.
    if (!context.uniqueIdentifier.empty() && !context.baseURL.empty() && url.size() > chromeBase.size() &&
        g_ascii_strncasecmp(url.data(), chromeBase.data(), chromeBase.size()) == 0 &&
        std::string_view("/?#").find(url[chromeBase.size()]) != std::string_view::npos) {
        absolute = context.baseURL + std::string(url.substr(chromeBase.size()));
        if (absolute.size() == context.baseURL.size() || absolute[context.baseURL.size()] != '/')
            absolute.insert(context.baseURL.size(), "/");
    } else if (!hasScheme(url)) {
        auto resolved = context.baseURL.empty() ? std::nullopt : resolveAgainst(context.baseURL + "/", url);
        if (!resolved) return std::unexpected("Invalid url: '" + std::string(url) + "'.");
        absolute = std::move(*resolved);
    }
    auto parsed = Url::parse(absolute);
    if (!parsed) return std::unexpected("Invalid url: '" + std::string(url) + "'.");
    const std::string& scheme = parsed->scheme();
    const bool web = scheme == "http" || scheme == "https";
    if (web && parsed->host() && !parsed->host()->empty()) return parsed->absoluteString();
    // The host has to match too, which keeps an extension from opening another one's pages. Other
    // schemes, such as "file" or "javascript", fall through to the error.
    if (scheme == kExtensionScheme && parsed->host() && !extensionHost(context).empty() &&
        *parsed->host() == extensionHost(context))
        return parsed->absoluteString();
    return std::unexpected("Cannot navigate to '" + std::string(url) +
                           "': an extension may open only web addresses and its own pages.");
}

// Without an id this means the environment's active tab. The tab is returned as a copy, a snapshot
// that does not follow later changes.
std::expected<TabState, std::string> ExtensionTabs::findTab(const TabsCaller& caller, std::optional<int> tabId) const {
    const auto tabs = delegate_->tabs(caller.environmentId);
    auto it = std::find_if(tabs.begin(), tabs.end(),
                           [&](const TabState& tab) { return tabId ? tab.id == *tabId : tab.active; });
    if (it != tabs.end()) return *it;
    if (tabId) return std::unexpected(noTab(*tabId));
    return std::unexpected("No active tab.");
}

// Filters on different properties must all hold, while one match among several url patterns is
// enough. The patterns are parsed before any tab is looked at, so a malformed one is an error even
// where no tab would match.
TabsReply ExtensionTabs::query(const TabsCaller& caller, const json& queryInfo) const {
    if (auto keys = onlyKeys(queryInfo, {"active", "highlighted", "currentWindow", "lastFocusedWindow", "windowId",
                                         "windowType", "index", "url", "title", "status", "pinned", "muted",
                                         "audible", "discarded", "autoDiscardable", "groupId"});
        !keys)
        return std::unexpected(keys.error());
    const json info = queryInfo.is_null() ? json::object() : queryInfo;

    // Web addresses are matched by match pattern; the extension's own pages, which no match
    // pattern names, by a glob on their address (as runtime.getURL("*") gives it).
    std::vector<std::function<bool(const std::string&)>> urlFilters;
    if (auto it = info.find("url"); it != info.end()) {
        // A single pattern is treated as a list of one.
        const json list = it->is_array() ? *it : json::array({*it});
        for (const auto& entry : list) {
            const std::string text = entry.is_string() ? entry.get<std::string>() : entry.dump();
            // Tested before the match pattern parser, which would refuse the extension's own
            // addresses.
            if (entry.is_string() && isOwnPage(*caller.context, text)) {
                urlFilters.push_back([text](const std::string& url) { return globMatches(text, url); });
                continue;
            }
            auto pattern = entry.is_string() ? MatchPattern::parse(text)
                                             : std::expected<MatchPattern, std::string>(std::unexpected("not text"));
            if (!pattern) return std::unexpected("Invalid url pattern '" + text + "'.");
            urlFilters.push_back([pattern = std::move(*pattern)](const std::string& url) { return pattern.matches(url); });
        }
    }

    const int window = delegate_->windowId(caller.environmentId);
    if (auto it = info.find("windowId"); it != info.end()) {
        if (!it->is_number_integer()) return std::unexpected("Expected an integer for 'windowId'.");
        const int wanted = it->get<int>();
        // A window that is not this environment's gives an empty result, whereas getWindow answers
        // with an error.
        if (wanted != kCurrentWindow && wanted != window) return json::array();
    }
    // There is one window per environment and it is the current and last focused one, so
    // asking for "not the current window" finds nothing.
    for (const char* key : {"currentWindow", "lastFocusedWindow"}) {
        // True only for an explicit false; a key that was not given compares unequal to false and
        // filters nothing.
        if (boolValue(info, key) == false) return json::array();
    }
    if (auto it = info.find("windowType"); it != info.end() && *it != "normal") return json::array();

    json result = json::array();
    for (const auto& tab : delegate_->tabs(caller.environmentId)) {
        // A filter that was not given passes every tab.
        auto flag = [&](const char* key, bool value) {
            auto wanted = boolValue(info, key);
            return !wanted || *wanted == value;
        };
        if (!flag("active", tab.active) || !flag("highlighted", tab.active) || !flag("pinned", tab.pinned) ||
            !flag("muted", tab.muted) || !flag("audible", false) || !flag("discarded", false) ||
            !flag("autoDiscardable", true))
            continue;
        // Compared as JSON values, so 2 matches the index 2 but the text "2" does not.
        if (auto it = info.find("index"); it != info.end() && *it != tab.index) continue;
        // Each tab is reported with the group -1, so asking for any other group finds none.
        if (auto it = info.find("groupId"); it != info.end() && *it != -1) continue;
        if (auto it = info.find("status"); it != info.end() && *it != (tab.loading ? "loading" : "complete")) continue;
        // Address and title filters never reveal what the extension may not read.
        const bool visible = maySeeAddress(caller, tab);
        // A tab whose address is hidden is skipped silently instead of causing an error, which
        // would itself tell the extension something.
        if (!urlFilters.empty()) {
            if (!visible || std::none_of(urlFilters.begin(), urlFilters.end(),
                                         [&](const auto& matches) { return matches(tab.url); }))
                continue;
        }
        if (auto it = info.find("title"); it != info.end()) {
            if (!visible || !it->is_string() || !globMatches(it->get<std::string>(), tab.title)) continue;
        }
        result.push_back(tabObject(caller, tab, window));
    }
    return result;
}

TabsReply ExtensionTabs::get(const TabsCaller& caller, int tabId) const {
    auto tab = findTab(caller, tabId);
    if (!tab) return std::unexpected(tab.error());
    return tabObject(caller, *tab, delegate_->windowId(caller.environmentId));
}

// A caller that does not live in a tab gets null, not an error.
TabsReply ExtensionTabs::getCurrent(const TabsCaller& caller) const {
    if (!caller.tabId) return json(nullptr);
    return get(caller, *caller.tabId);
}

// The caller's context must be set, as the target is checked against it. The reply describes the
// new tab, or is null when the delegate opened none or the tab is not in its list.
TabsReply ExtensionTabs::create(const TabsCaller& caller, const json& createProperties) {
    if (auto keys = onlyKeys(createProperties, {"url", "active", "selected", "index", "openerTabId", "pinned", "windowId"});
        !keys)
        return std::unexpected(keys.error());
    auto requested = requestedTarget(*caller.context, createProperties);
    if (!requested) return std::unexpected(requested.error());
    // `active` wins over `selected`, and a tab opens active when neither is given: {"selected":
    // false} opens it in the background, {"active": true, "selected": false} does not.
    const bool active =
        boolValue(createProperties, "active").value_or(boolValue(createProperties, "selected").value_or(true));
    const std::optional<int> opened = delegate_->openTab(caller.environmentId, std::move(*requested), active);
    if (!opened) return json(nullptr);
    // The delegate returns only an id, so the rest of the tab's state is looked up.
    auto tab = findTab(caller, *opened);
    if (!tab) return json(nullptr);
    return tabObject(caller, *tab, delegate_->windowId(caller.environmentId));
}

// Replies with null however the page is shown. In a tab, one that already shows the page is
// brought forward without loading it again; otherwise a new one is opened.
TabsReply ExtensionTabs::openOptionsPage(const TabsCaller& caller, const std::string& address, bool inTab) {
    if (!inTab) {
        delegate_->openExtensionPage(caller.environmentId, caller.context->extensionId, address);
        return json(nullptr);
    }
    // The page may have moved on to a part of itself ("#advanced") since it opened.
    auto withoutFragment = [](std::string_view url) { return url.substr(0, url.find('#')); };
    for (const TabState& tab : delegate_->tabs(caller.environmentId)) {
        if (withoutFragment(tab.url) == withoutFragment(address)) {
            if (!tab.active) delegate_->activateTab(caller.environmentId, tab.id);
            return json(nullptr);
        }
    }
    // Going through create applies its address checks, including that the page exists. Its error
    // is passed on, but the tab it describes is not.
    auto created = create(caller, {{"url", address}});
    if (!created) return std::unexpected(created.error());
    return json(nullptr);
}

// Both the tab and the address are checked before anything changes, so a refused address leaves
// the tab neither loaded nor activated.
TabsReply ExtensionTabs::update(const TabsCaller& caller, std::optional<int> tabId, const json& updateProperties) {
    if (auto keys = onlyKeys(updateProperties, {"url", "active", "highlighted", "selected"}); !keys)
        return std::unexpected(keys.error());
    auto tab = findTab(caller, tabId);
    if (!tab) return std::unexpected(tab.error());
    auto requested = requestedTarget(*caller.context, updateProperties);
    if (!requested) return std::unexpected(requested.error());
    const std::optional<std::string> target = std::move(*requested);
    if (target) delegate_->loadURL(caller.environmentId, tab->id, *target);
    // Only true has an effect: {"active": false} does not deactivate the tab, since no other tab
    // is named to take its place.
    const bool activate = boolValue(updateProperties, "active").value_or(false) ||
                          boolValue(updateProperties, "highlighted").value_or(false) ||
                          boolValue(updateProperties, "selected").value_or(false);
    if (activate) delegate_->activateTab(caller.environmentId, tab->id);
    // Read again so that the reply shows the tab after the load and activation. If it has gone by
    // then, the earlier snapshot is used.
    auto after = findTab(caller, tab->id);
    return tabObject(caller, after ? *after : *tab, delegate_->windowId(caller.environmentId));
}

// Takes one id or a list, and closes all or nothing: for [3, 99] with no tab 99, the reply is an
// error and tab 3 stays open.
TabsReply ExtensionTabs::remove(const TabsCaller& caller, const json& tabIds) {
    const json list = tabIds.is_array() ? tabIds : json::array({tabIds});
    std::vector<int> ids;
    for (const auto& id : list) {
        if (!id.is_number_integer()) return std::unexpected("Expected an integer tab id.");
        ids.push_back(id.get<int>());
    }
    const auto tabs = delegate_->tabs(caller.environmentId);
    for (int id : ids) {
        if (std::none_of(tabs.begin(), tabs.end(), [&](const TabState& tab) { return tab.id == id; }))
            return std::unexpected(noTab(id));
    }
    for (int id : ids) delegate_->closeTab(caller.environmentId, id);
    return json(nullptr);
}

// Without an id the active tab is reloaded, and the cache is used unless `bypassCache` is true.
TabsReply ExtensionTabs::reload(const TabsCaller& caller, std::optional<int> tabId, const json& reloadProperties) {
    if (auto keys = onlyKeys(reloadProperties, {"bypassCache"}); !keys) return std::unexpected(keys.error());
    auto tab = findTab(caller, tabId);
    if (!tab) return std::unexpected(tab.error());
    delegate_->reload(caller.environmentId, tab->id, boolValue(reloadProperties, "bypassCache").value_or(false));
    return json(nullptr);
}

// Shared by the commands that need only a tab: finds it, or the active one when no id is given,
// and calls the given delegate method on it. These methods return nothing, so the reply is null
// whether or not the tab had a page to move to.
TabsReply ExtensionTabs::onTab(const TabsCaller& caller, std::optional<int> tabId,
                               void (ControllerDelegate::*command)(Uuid, int)) {
    auto tab = findTab(caller, tabId);
    if (!tab) return std::unexpected(tab.error());
    ((*delegate_).*command)(caller.environmentId, tab->id);
    return json(nullptr);
}

TabsReply ExtensionTabs::goBack(const TabsCaller& caller, std::optional<int> tabId) {
    return onTab(caller, tabId, &ControllerDelegate::goBack);
}

TabsReply ExtensionTabs::goForward(const TabsCaller& caller, std::optional<int> tabId) {
    return onTab(caller, tabId, &ControllerDelegate::goForward);
}

// Describes the environment's one window and has no error case, which getAllWindows relies on.
TabsReply ExtensionTabs::windowObject(const TabsCaller& caller, const json& getInfo) {
    const int window = delegate_->windowId(caller.environmentId);
    const WindowFrame frame = delegate_->windowFrame();
    json object = {
        {"id", window},
        {"focused", frame.focused},
        {"left", frame.left},
        {"top", frame.top},
        {"width", frame.width},
        {"height", frame.height},
        {"incognito", false},
        {"type", "normal"},
        {"state", "normal"},
        {"alwaysOnTop", false},
    };
    // The tabs go through tabObject, so a populated window hides the same addresses from this
    // caller as query does.
    if (wantsPopulate(getInfo)) {
        json tabs = json::array();
        for (const auto& tab : delegate_->tabs(caller.environmentId)) tabs.push_back(tabObject(caller, tab, window));
        object["tabs"] = std::move(tabs);
    }
    return object;
}

TabsReply ExtensionTabs::getCurrentWindow(const TabsCaller& caller, const json& getInfo) {
    if (auto keys = onlyKeys(getInfo, {"populate", "windowTypes"}); !keys) return std::unexpected(keys.error());
    return windowObject(caller, getInfo);
}

// The environment's one window is both the current and the last focused one, so the two calls
// share an answer.
TabsReply ExtensionTabs::getLastFocusedWindow(const TabsCaller& caller, const json& getInfo) {
    return getCurrentWindow(caller, getInfo);
}

TabsReply ExtensionTabs::getAllWindows(const TabsCaller& caller, const json& getInfo) {
    if (auto keys = onlyKeys(getInfo, {"populate", "windowTypes"}); !keys) return std::unexpected(keys.error());
    json result = json::array();
    // Dereferenced without a check because windowObject always yields a value; if it ever gains an
    // error case, that has to be handled here.
    if (windowTypeWanted(getInfo)) result.push_back(*windowObject(caller, getInfo));
    return result;
}

// Accepts the environment's own window id or kCurrentWindow, the placeholder for it. An id from
// another environment is reported as no window.
TabsReply ExtensionTabs::getWindow(const TabsCaller& caller, int windowId, const json& getInfo) {
    if (auto keys = onlyKeys(getInfo, {"populate", "windowTypes"}); !keys) return std::unexpected(keys.error());
    if (windowId != kCurrentWindow && windowId != delegate_->windowId(caller.environmentId))
        return std::unexpected(noWindow(windowId));
    return windowObject(caller, getInfo);
}

TabsReply ExtensionTabs::updateWindow(const TabsCaller& caller, int windowId, const json& updateInfo) {
    if (auto keys = onlyKeys(updateInfo, {"focused", "drawAttention"}); !keys) return std::unexpected(keys.error());
    if (windowId != kCurrentWindow && windowId != delegate_->windowId(caller.environmentId))
        return std::unexpected(noWindow(windowId));
    // Only true acts; false does not take the focus away.
    if (boolValue(updateInfo, "focused").value_or(false)) delegate_->focusWindow(caller.environmentId);
    // An empty object asks for no tabs, so the reply is the window alone.
    return windowObject(caller, json::object());
}

// Sorting comes first because std::unique drops only neighbouring duplicates: "tabs", "history",
// "tabs" becomes "history", "tabs". The list is taken by value, so the caller's own keeps its
// order.
std::vector<std::string> ExtensionTabs::accessLines(std::vector<std::string> permissionsOrPatterns) {
    std::sort(permissionsOrPatterns.begin(), permissionsOrPatterns.end());
    permissionsOrPatterns.erase(std::unique(permissionsOrPatterns.begin(), permissionsOrPatterns.end()),
                                permissionsOrPatterns.end());
    return permissionsOrPatterns;
}

std::vector<std::string> ExtensionTabs::accessLinesForURLs(const std::vector<std::string>& urls) {
    std::vector<std::string> lines;
    for (const auto& text : urls) {
        auto url = Url::parse(text);
        if (url && url->host() && !url->host()->empty())
            lines.push_back(*url->host());
        else
            lines.push_back(text);
    }
    return accessLines(std::move(lines));
}

// The answer covers the whole request: `granted` receives all of `requested`, or an empty list
// when the user refuses. The callback owns both by move and refers to nothing of the caller's, so
// it can run after this call has returned.
void ExtensionTabs::prompt(const TabsCaller& caller, std::vector<std::string> lines, std::vector<std::string> requested,
                           std::function<void(std::vector<std::string>)> granted) {
    delegate_->promptForAccess(caller.environmentId, caller.context->extensionId, std::move(lines),
                               [requested = std::move(requested), granted = std::move(granted)](bool allowed) {
                                   granted(allowed ? requested : std::vector<std::string>{});
                               });
}

void ExtensionTabs::promptForPermissions(const TabsCaller& caller, std::vector<std::string> permissions,
                                         std::function<void(std::vector<std::string>)> granted) {
    // The lines have to be made from a copy before `permissions` is moved into the prompt; the
    // extension gets its items back in their own order, not in that of the lines.
    auto lines = accessLines(permissions);
    prompt(caller, std::move(lines), std::move(permissions), std::move(granted));
}

void ExtensionTabs::promptForMatchPatterns(const TabsCaller& caller, std::vector<std::string> patterns,
                                           std::function<void(std::vector<std::string>)> granted) {
    auto lines = accessLines(patterns);
    prompt(caller, std::move(lines), std::move(patterns), std::move(granted));
}

void ExtensionTabs::promptForURLs(const TabsCaller& caller, std::vector<std::string> urls,
                                  std::function<void(std::vector<std::string>)> granted) {
    // The user is shown hosts, but what is handed back on consent is the full addresses in `urls`.
    auto lines = accessLinesForURLs(urls);
    prompt(caller, std::move(lines), std::move(urls), std::move(granted));
}

}  // namespace qv::qx
