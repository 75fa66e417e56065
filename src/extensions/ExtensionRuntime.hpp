#pragma once

// What loaded extensions run in the web views of each environment: content scripts and styles
// in the tabs' pages, the chrome.* bridge in the extension's own script world of those pages and
// in the extension's own pages (its hidden background page, its pop-ups and options pages), and
// the answers to what the bridge asks. Main thread only.
//
// Every call is checked before it is answered: a content script's call reaches the program only
// through the handler that exists in its extension's world, an extension page's call must carry
// the random token of its view, and a call of a context that was unloaded since is refused.

#include "extensions/BackgroundHost.hpp"
#include "extensions/core/ExtensionEngine.hpp"

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class ContextRuntime;
struct RuntimeEnvironment;
struct RuntimeServices;
struct TabView;

class ExtensionRuntime {
public:
    using NetworkSessions = std::function<WebKitNetworkSession*(Uuid environmentId)>;

    ExtensionRuntime(WebKitWebContext* context, std::filesystem::path storageRoot,
                     std::weak_ptr<ViewSettingsOwner> viewSettings = {});
    ~ExtensionRuntime();
    ExtensionRuntime(const ExtensionRuntime&) = delete;
    ExtensionRuntime& operator=(const ExtensionRuntime&) = delete;

    void setNetworkSessions(NetworkSessions sessions);
    // Answers the tabs and windows calls of extension pages; without it, only tabs.query,
    // tabs.get and tabs.sendMessage are answered, from the tabs' own views.
    void setTabs(std::shared_ptr<qx::ExtensionTabs> tabs);
    const std::filesystem::path& storageRoot() const;

    // Starts a context: its bridge and content scripts in every tab of the environment (now and
    // later), its background page. `actionChanged` is called when its action changes.
    void load(Uuid environmentId, const qx::ContextSpec& spec, std::function<void()> actionChanged);
    void unload(Uuid environmentId, const std::string& uniqueIdentifier);

    void attachTab(Uuid environmentId, Uuid tabId, WebKitWebView* view);
    void attachPage(Uuid environmentId, const std::string& uniqueIdentifier, WebKitWebView* view);
    // A tab's or a page's view going away.
    void detach(WebKitUserContentManager* contentManager);

    void didOpenTab(Uuid environmentId, int tabId, Uuid tab);
    void didActivateTab(Uuid environmentId, int tabId);
    void didCloseTab(Uuid environmentId, int tabId);
    // `properties`: TabPropertyChange flags.
    void didChangeTabProperties(Uuid environmentId, int tabId, unsigned properties);

    std::optional<qx::ExtensionAction> actionForTab(Uuid environmentId, const std::string& uniqueIdentifier,
                                                    std::optional<int> tabId) const;
    void performAction(Uuid environmentId, const std::string& uniqueIdentifier, std::optional<int> tabId);
    // The extension's items in the menu of its button, for the tab.
    std::optional<qx::ActionMenu> actionMenu(Uuid environmentId, const std::string& uniqueIdentifier,
                                             std::optional<int> tabId) const;
    // The user gave the extension the tab (activeTab, when it asks for it) until the tab shows
    // another site or closes.
    void grantActiveTab(Uuid environmentId, const std::string& uniqueIdentifier, int tabId);

    WebKitWebView* backgroundView(Uuid environmentId, const std::string& uniqueIdentifier) const;
    // A view of the web process that runs the environment's extensions; null when none is open.
    WebKitWebView* extensionProcessView(Uuid environmentId) const;
    // Whether the background runs now (its scripts ran and it was not stopped since).
    bool backgroundRunning(Uuid environmentId, const std::string& uniqueIdentifier) const;
    // How long a background that starts when needed may stay idle before it stops (30 s);
    // for backgrounds started from now on.
    void setBackgroundIdleSeconds(double seconds);
    // The shortest delay and period of an alarm (half a minute, as extensions expect it).
    void setAlarmMinimumMinutes(double minutes);

private:
    std::shared_ptr<ContextRuntime> context(Uuid environmentId, const std::string& uniqueIdentifier) const;
    RuntimeEnvironment& environment(Uuid environmentId);
    static void forget(WebKitUserContentManager* manager, TabView& tab);
    static void trackFrames(RuntimeEnvironment& environment, WebKitUserContentManager* manager, const TabView& tab);
    static void onTabLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer environment);

    // What every context reads; the contexts hold it by pointer until they are unloaded.
    std::unique_ptr<RuntimeServices> services_;
    std::map<Uuid, std::unique_ptr<RuntimeEnvironment>> environments_;
    std::uint64_t nextGeneration_ = 1;
};

}  // namespace qv
