#pragma once

// One loaded extension in one environment, as the runtime runs it: its bridge in the tabs and in
// its own pages, the calls those bridges make, the events they hear. ExtensionRuntime makes and
// ends these; the parts live beside it, each owning its data:
//   ContentInjection.*  content scripts, styles and the content bridge added to tabs, and the
//                       style sheets the extension inserts
//   ExtensionPages.*    its pages with their bridge: its own views, and its pages in tabs
//   FrameReaches.*      the documents reached through the call each keeps waiting
//   ContextGrants.*     activeTab and the optional permissions granted at run time
//   PortRouter.*        ports between pages and tabs
//   StorageQueue.*      storage calls of an environment, one after the other
//   BackgroundHost.*    the background page, opened and closed as BackgroundLifetime.* says
//   ContextAlarms.*     its alarms; ExtensionMenus.* its menu items; RegisteredContent.* the
//                       content scripts it registers; FrameAgents.* its reach into subframes
//   ApiTable.* and Api<Namespace>.cpp   which handler answers a chrome.* call
//   RuntimeScripts.*    replies to the bridge, running scripts in views
// Main thread only.

#include "extensions/ApiTable.hpp"
#include "extensions/BackgroundHost.hpp"
#include "extensions/ContentInjection.hpp"
#include "extensions/ContextGrants.hpp"
#include "extensions/ContextAlarms.hpp"
#include "extensions/ExtensionMenus.hpp"
#include "extensions/ExtensionFrames.hpp"
#include "extensions/ExtensionPages.hpp"
#include "extensions/FrameAgents.hpp"
#include "extensions/FrameReaches.hpp"
#include "extensions/PortRouter.hpp"
#include "extensions/RuntimeScripts.hpp"
#include "extensions/StorageQueue.hpp"
#include "extensions/core/ExtensionEngine.hpp"
#include "extensions/core/ExtensionTabs.hpp"
#include "platform/Scheduler.hpp"

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class ContextRuntime;
class RegisteredContent;
struct RuntimeEnvironment;

struct TabView {
    Uuid tab;
    WebKitWebView* view = nullptr;  // holds a reference while attached
    gulong loads = 0;
    std::shared_ptr<TabContextMenu> menu;  // the extensions' items in its context menu
};

// Who sent a call: a content script in a tab (and which of its frames), or an extension page.
struct Sender {
    ExtensionPage* page = nullptr;
    std::optional<TabView> tab;
    int frameId = 0;
};

// What the runtime shares with its contexts: set by the browser, read by every context.
struct RuntimeServices {
    using Environments = std::map<Uuid, std::unique_ptr<RuntimeEnvironment>>;

    // `environments` is the runtime's own list, which outlives these services' users.
    explicit RuntimeServices(const Environments& environments) : environments(environments) {}

    WebKitWebContext* webContext = nullptr;
    std::filesystem::path storageRoot;
    BackgroundHost::NetworkSessions sessions;
    // Who owns the engine settings of the environments' views; none: the engine's defaults.
    std::weak_ptr<ViewSettingsOwner> viewSettings;
    // The browser's tabs layer; without it, one that knows only the tabs' views.
    std::shared_ptr<qx::ExtensionTabs> tabs;
    std::shared_ptr<qx::ExtensionTabs> viewTabs;
    std::shared_ptr<const BackgroundHost::Settings> backgroundSettings = std::make_shared<BackgroundHost::Settings>();
    double alarmMinimumMinutes = 0.5;
    // Every environment with tabs or contexts, by its id.
    const Environments& environments;
};

// The tabs, views and loaded contexts of one environment.
struct RuntimeEnvironment {
    RuntimeEnvironment(std::filesystem::path storageRoot, Uuid environmentId) : storage(std::move(storageRoot), environmentId) {}

    std::map<WebKitUserContentManager*, TabView> views;  // each holds a reference on its manager
    // The tabs' frames, once a context is loaded; made before any context's scripts are added,
    // so that a frame's report comes before its content scripts' calls.
    std::map<WebKitUserContentManager*, std::unique_ptr<TabFrames>> frames;
    std::map<std::string, std::shared_ptr<ContextRuntime>> contexts;  // by unique identifier
    std::map<int, Uuid> tabs;  // the tab ids extensions see, in the order the tabs opened
    std::optional<int> activeTab;
    StorageQueue storage;
    // A page of a tab was asked for: backgrounds may start without slowing the first pages.
    bool pagesRequested = false;
};

// What the browser reports of its tabs, as extension pages hear it.
enum class TabEvent { created, activated, updated, removed };

class ContextRuntime : public std::enable_shared_from_this<ContextRuntime> {
public:
    ContextRuntime(RuntimeServices& services, RuntimeEnvironment& environment, Uuid environmentId,
                   qx::ContextSpec contextSpec, std::uint64_t loadGeneration, std::function<void()> changed);
    ~ContextRuntime();

    static std::string worldNameFor(const std::string& id) { return "quorvel-extension-" + id; }

    RuntimeServices* services;  // null once unloaded
    RuntimeEnvironment* environment;
    Uuid environmentId;
    qx::ContextSpec spec;
    std::uint64_t generation;
    std::string world;
    qx::ActionState action;
    std::function<void()> actionChanged;

    // What a context does once it is among its environment's contexts: its content goes into the
    // tabs, its background, menus, kept grants and alarms start.
    static void begin(const std::shared_ptr<ContextRuntime>& context);
    bool loaded() const { return services != nullptr; }
    void shutdown();

    // ---- Tabs
    // Everything of the context a tab's pages get: its content (see ContentInjection), the bridge
    // of its pages in the tab, what it registered, its frames' agents.
    void addToTab(WebKitUserContentManager* manager);
    void removeFromTab(WebKitUserContentManager* manager);
    // The tab shows another document (at `url`): what belonged to the one before goes.
    void documentCommitted(WebKitUserContentManager* manager, const std::string& url);
    void tabClosed(int tabId);

    std::optional<TabView> tabOf(WebKitUserContentManager* manager) const;
    std::optional<int> extensionTabId(Uuid tab) const;
    const TabView* viewOfTab(int tabId) const { return tabView(*environment, tabId); }
    static const TabView* tabView(const RuntimeEnvironment& environment, int tabId);
    // The environment's live tabs as the tabs layer reads them, in the order they opened.
    static std::vector<qx::TabState> tabStates(const RuntimeEnvironment& environment);
    qx::TabsCaller caller(const Sender& sender) const;
    // The tabs layer of the browser, or one that knows only the tabs' views.
    std::shared_ptr<qx::ExtensionTabs> tabsFor();

    // ---- Extension pages and the background
    void attachPage(WebKitWebView* view, bool isBackground, bool installing = false);
    // False when no page of the extension's own has that content manager.
    bool detachPage(WebKitUserContentManager* manager);
    // The background's view while it is open, else null.
    WebKitWebView* backgroundView() const;
    // The view of its background's host while one is open, and the view of one of its other
    // own pages: what a new extension view of the environment joins the process of.
    WebKitWebView* hostView() const;
    WebKitWebView* openPageView() const;
    bool backgroundRunning() const;
    // A page of a tab was asked for: the background may start.
    void pagesRequested();
    // Runs `work` once the background can hear `event` (started for it when it listens to it and
    // is stopped), or at once without a background.
    void whenBackgroundHears(const std::string& event, std::function<void()> work);

    // ---- Delivering to scripts
    // Who hears an event: every bridge of the context, its pages, or its background alone.
    enum class Audience { everyone, pages, background };
    void fire(const std::string& name, const nlohmann::json& args, Audience audience = Audience::everyone);
    // runtime.sendMessage: to every extension page but the sender's; the first answer wins.
    void sendToPages(nlohmann::json message, nlohmann::json sender, std::optional<PortEndpoint> except, Reply reply);
    // The tabs events of the extension's pages, as the browser reports its tabs.
    void tabEvent(int tabId, unsigned changes, TabEvent event);
    nlohmann::json tabObject(int tabId);
    nlohmann::json senderObject(const Sender& sender);

    // ---- Ports
    PortRouter& ports() { return ports_; }
    static PortEndpoint endpointOf(const Sender& sender);
    // The extension's pages, framed ones among them, but `except`.
    std::vector<PortEndpoint> pageEndpoints(std::optional<PortEndpoint> except) const;
    // The endpoint's view while it is there, else null.
    WebKitWebView* viewOf(const PortEndpoint& endpoint) const;
    void openPort(const PortEndpoint& opener, nlohmann::json from, const std::vector<PortEndpoint>& targets,
                  const nlohmann::json& info, Reply reply);

    // ---- Frames (ApiNavigation.cpp)
    // What a message to a tab reaches: its content scripts and the extension's pages in it, in
    // one frame or in every frame they are in, but `except` (the sender).
    std::vector<PortEndpoint> tabEndpoints(WebKitUserContentManager* manager, std::optional<int> frame,
                                           std::optional<PortEndpoint> except = std::nullopt) const;
    // The frame a tabs.sendMessage or tabs.connect names in its options; none: every frame.
    static std::optional<int> frameOption(const nlohmann::json& options);
    // The frames of the tab of that content manager, if they are followed.
    TabFrames* framesOf(WebKitUserContentManager* manager) const;
    // A navigation event of a tab's frame, for an extension that may hear it.
    void navigated(Uuid tab, const NavigationDetails& details);
    // A subframe's document went, and with it its content scripts.
    void frameGone(WebKitUserContentManager* manager, int frame);

    // ---- Calls
    // A call no handler answers for this caller: "not available", logged for the extension's pages.
    void notOffered(const Sender& sender, const std::string& api, Reply reply);

    // ---- What the handlers ask of the context's parts (Api<Namespace>.cpp)
    void alarmsCall(const std::string& api, const nlohmann::json& args, Reply reply);
    void menusCall(const std::string& api, const nlohmann::json& args, Reply reply);
    // What every extension of the environment shows in the menu of a right click in `tab`; a
    // click on an item is the extension's contextMenus.onClicked with that tab.
    static std::vector<ExtensionMenus::Entry> menuEntries(const RuntimeEnvironment& environment, Uuid tab,
                                                          const qx::MenuTarget& target);
    // What the context's items show in the menu of its toolbar button over the tab.
    static std::optional<qx::ActionMenu> actionMenu(const std::shared_ptr<ContextRuntime>& context,
                                                    std::optional<int> tabId);
    // The user gave the extension the tab (activeTab, when it asks for it) until the tab shows
    // another site.
    void grantActiveTab(int tabId);
    void scriptingCall(const std::string& api, const nlohmann::json& args, Reply reply);
    void permissionsCall(const Sender& sender, const std::string& api, const nlohmann::json& args, Reply reply);
    void sendToTab(const Sender& sender, const nlohmann::json& args, Reply reply);
    std::string tabsCall(const Sender& sender, const std::string& api, const nlohmann::json& args);
    void callStorage(const std::string& area, const std::string& verb, nlohmann::json args, Reply reply);

private:
    using Frame = FrameReaches::Frame;

    void addFramedBridge(WebKitUserContentManager* manager);
    ExtensionPage* background() const { return pages_.background(); }
    // Whether the background is still needed: a port with it at one end, or another page of
    // the extension open (in a tab too).
    bool backgroundNeeded() const;
    void startBackground();
    void fireInFramedPages(const std::string& name, const nlohmann::json& args);
    // To every target; the first answer wins.
    void deliverMessage(const std::vector<PortEndpoint>& targets, const nlohmann::json& payload, Reply reply);
    // Hands `kind` and `payload` to the bridge at the endpoint while it is there (see
    // qx::deliveryScript); `done` hears its answer, or none when it is gone.
    void deliverAt(const PortEndpoint& endpoint, const std::string& kind, const nlohmann::json& payload,
                   ScriptDone done);
    // A subframe's content scripts wait for what the program hands them; `args` carries the
    // answer to the delivery before.
    void frameWaits(const Sender& sender, const nlohmann::json& args, Reply reply);

    static gboolean onPageMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data);
    void receive(Sender sender, JSCValue* value, Reply reply);
    void internalCall(const Sender& sender, const qx::BridgeCall& call, Reply reply);
    void answer(const Sender& sender, qx::BridgeCall call, Reply reply);

    // The alarms of this and earlier runs, for an extension that may set them (ApiAlarms.cpp).
    void startAlarms();
    // Reads the menu items kept from an earlier run (ApiMenus.cpp).
    static void startMenus(const std::shared_ptr<ContextRuntime>& context);
    bool showsMenus() const;
    // Registered content scripts and frame agents, for an extension that may ask for scripting.
    static void startScripting(const std::shared_ptr<ContextRuntime>& context);
    void executeScript(const TabView& tab, const nlohmann::json& injection, std::vector<std::string> texts,
                       const std::vector<FrameAgents::Frame>& frames, Reply reply);
    void executeInTop(const TabView& tab, const nlohmann::json& injection, const std::vector<std::string>& texts,
                      const std::string& inWorld, ScriptDone answer);
    void changeStyle(const TabView& tab, bool insert, const nlohmann::json& injection,
                     const std::vector<std::string>& texts, bool allFrames,
                     const std::vector<FrameAgents::Frame>& frames, Reply reply);
    // Calls wait until what earlier runs were granted is read (ApiPermissions.cpp).
    static void readKeptGrants(const std::shared_ptr<ContextRuntime>& context);
    void storageChanged(const std::string& area, const nlohmann::json& changes);

    ContentInjection injection_;
    nlohmann::json session_ = nlohmann::json::object();  // storage.session: memory only, gone with the context
    ExtensionPages pages_;
    FrameReaches reaches_;
    ContextGrants grants_;
    std::unique_ptr<BackgroundHost> host_;  // none without a background
    PortRouter ports_;
    int reportedErrors_ = 0;
    std::unique_ptr<ContextAlarms> alarms_;  // none without the "alarms" permission
    std::shared_ptr<ExtensionMenus> menus_;  // none when the extension cannot ask for menus
    // For an extension that may ask for scripting: what it registered, and the tabs' frames.
    std::shared_ptr<RegisteredContent> registered_;
    std::unique_ptr<FrameAgents> frameAgents_;
};

// A view of the web process that runs the environment's extensions, which a new background or
// page of an extension joins: a background's, or else that of an extension's page (a pop-up, an
// options page: their top level never leaves their extension); null when none is open.
WebKitWebView* extensionProcessView(const RuntimeEnvironment& environment);

}  // namespace qv
