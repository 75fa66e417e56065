#pragma once

// The chrome.* / browser.* APIs of an extension's scripts: a script that defines them in the
// world it runs in, the calls it sends, and the parts of the answers that need no web engine
// (storage, the toolbar action, tab filtering). The calls reach the program only through a
// message handler that exists in the extension's own world, or in its own pages.

#include "extensions/core/Bundle.hpp"
#include "extensions/core/ExtensionEngine.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::qx {

inline constexpr const char* kContextInvalidated = "Extension context invalidated.";
inline constexpr const char* kNoReceiver = "Could not establish connection. Receiving end does not exist.";

// Where a bridge runs: a content script's world in a web page gets the content-script APIs; an
// extension page (its background, pop-up or options page) gets them all, and so does a service
// worker, which runs as a dedicated worker of a hidden host page that passes its calls on.
enum class BridgeKind { content, page, workerHost, worker };

struct BridgeConfig {
    BridgeKind kind = BridgeKind::content;
    std::string uniqueIdentifier;
    std::string baseURL;
    std::string handler;     // the name of the message handler
    std::string token;       // carried by every call of an extension page; empty for content scripts
    std::uint64_t generation = 0;  // the load of the context the script belongs to
    std::string uiLanguage;  // "en", "zh-Hans"
    std::string dynamicBaseURL;  // where the resources that ask for it are reached; empty: none
    // The extension's background: it reports its errors and, once its scripts ran, the events
    // it listens to.
    bool isBackground = false;
    // A background started for an install or an update: a worker hears its install events.
    bool installing = false;
    // The extension's page framed into a tab: it says which frame it is in, and is reached
    // through a call it keeps waiting, as a subframe's content scripts are.
    bool framed = false;
};

// The script that defines `chrome` and `browser`. It also defines the one function through
// which the program hands it messages and events (see deliveryScript).
std::string bridgeScript(const Bundle& bundle, const BridgeConfig& config);

// The body of an async function, run in a bridge's world, that gives `payload` to the bridge
// and answers a JSON text: for a "message", {"listeners": bool, "responded": bool, "value": …}
// or {"listeners": true, "error": text}; for an "event", {}.
std::string deliveryScript(std::string_view kind, const nlohmann::json& payload);

// What the bridge asks, as it sends it: {"api": "storage.local.get", "args": [...], "token": …,
// "generation": …, "gesture": …}. None for anything else.
struct BridgeCall {
    std::string api;
    nlohmann::json args;
    std::string token;
    std::uint64_t generation = 0;
    bool userGesture = false;  // the page had the user's activation when it called
    std::vector<int> framePath;  // of a content script's frame (see readFramePath); empty: the top frame
};
std::optional<BridgeCall> parseBridgeCall(std::string_view message);

// A JavaScript expression for the position of the frame it runs in among its tab's frames: the
// index of each frame among its parent's frames, from the top ([] in the top frame).
std::string framePathExpression();
// Such a position as a call or a report carries it; none for anything else.
std::optional<std::vector<int>> readFramePath(const nlohmann::json& value);

// The answers the bridge reads: a result, or an error it reports through runtime.lastError and
// a rejected promise.
std::string bridgeResult(const nlohmann::json& result);
std::string bridgeError(const std::string& message);
std::string notAvailable(const std::string& api);

// The storage calls on one area's stored object: the result, and what changed as storage
// .onChanged reports it ({key: {oldValue, newValue}}, empty when nothing changed).
struct StorageOutcome {
    nlohmann::json result;
    std::optional<std::string> error;
    nlohmann::json changes = nlohmann::json::object();
};
// "local", "sync" or "session" and the verb of a storage call; none for other calls.
std::optional<std::pair<std::string, std::string>> storageCall(const std::string& api);
StorageOutcome applyStorageCall(const std::string& verb, const nlohmann::json& args, nlohmann::json& stored);

// What an extension's toolbar action shows, by default and per tab, as its manifest and its
// action API calls set it.
class ActionState {
public:
    ActionState(const Bundle& bundle, std::string baseURL);

    // "setBadgeText", "getTitle", "enable", … with the call's arguments. `changed` is set when
    // what the toolbar shows may differ.
    std::expected<nlohmann::json, std::string> apply(const std::string& verb, const nlohmann::json& args,
                                                     bool& changed);
    ExtensionAction forTab(std::optional<int> tabId) const;
    void forgetTab(int tabId) { tabs_.erase(tabId); }

private:
    struct Values {
        std::optional<std::string> label;
        std::optional<std::string> iconPath;
        std::optional<std::string> badgeText;
        std::optional<std::string> badgeBackgroundColor;
        std::optional<std::string> popupPath;
        std::optional<bool> isEnabled;
    };
    Values& valuesFor(std::optional<int> tabId) { return tabId ? tabs_[*tabId] : defaults_; }

    std::string baseURL_;
    Values defaults_;
    std::map<int, Values> tabs_;
};

// The permissions and origins of a permissions.* call ({permissions: [...], origins: [...]}),
// and what an extension holds or may ask for.
struct PermissionSet {
    std::set<std::string> permissions;
    std::set<std::string> origins;  // match pattern texts
};
std::expected<PermissionSet, std::string> readPermissionSet(const nlohmann::json& argument);
nlohmann::json permissionSetJson(const PermissionSet& set);
// What the manifest lets the extension ask for while it runs (its optional permissions).
PermissionSet optionalPermissions(const Bundle& bundle);
// Whether `context` holds every permission and origin of `set`; an origin is held when a grant
// has the same text or reaches every host of its scheme.
bool holds(const ContextSpec& context, const PermissionSet& set);

// The page a background made of scripts runs in, or the host page of a service worker. Empty for
// a background of another kind.
std::string generatedBackgroundPage(const Background& background);
inline constexpr const char* kGeneratedBackgroundPath = "/_generated_background_page.html";
// The script a service worker starts from, in the worker's own folder (so that what it imports
// by relative address is found as the engine of service workers finds it): the bridge, then the
// worker's script. Its settings come in the fragment of its address.
std::string workerBootstrapPath(const Background& background);
std::string workerBootstrapScript();
// What the program writes for an extension's own pages at `path`, none for the extension's files.
std::optional<std::string> generatedBackgroundFile(const Background& background, const std::string& path);

}  // namespace qv::qx
