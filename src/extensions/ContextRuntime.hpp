#pragma once

// One loaded extension in one environment, as the runtime runs it: its bridge in the tabs and in
// its own pages, the calls those bridges make, the events they hear. ExtensionRuntime makes and
// ends these; the parts live beside it:
//   ContentInjection.*  content scripts, styles and the content bridge added to tabs
//   PortRouter.*        ports between pages and tabs
//   StorageQueue.*      storage calls of an environment, one after the other
//   BackgroundHost.*    the background page, opened and closed as BackgroundLifetime.* says
//   ContextAlarms.*     its alarms
//   ApiTable.* and Api<Namespace>.cpp   which handler answers a chrome.* call
//   RuntimeScripts.*    replies to the bridge, running scripts in views
// Main thread only.

#include "extensions/ApiTable.hpp"
#include "extensions/BackgroundHost.hpp"
#include "extensions/ContentInjection.hpp"
#include "extensions/ContextAlarms.hpp"
#include "extensions/ExtensionMenus.hpp"
#include "extensions/ExtensionFrames.hpp"
#include "extensions/FrameAgents.hpp"
#include "extensions/PortRouter.hpp"
#include "extensions/RuntimeScripts.hpp"
#include "extensions/StorageQueue.hpp"
#include "extensions/core/ExtensionEngine.hpp"
#include "extensions/core/ExtensionTabs.hpp"
#include "platform/Scheduler.hpp"

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

struct ContextRuntime;
class RegisteredContent;
struct RuntimeEnvironment;

// The handler of extension pages; each page view has its own content manager.
inline constexpr const char* kPageHandler = "quorvelExtension";

// A page of the extension itself with its bridge: its background, a pop-up or an options page.
// Its pages in a tab are reached through the tab's view, whose top document may be a site's.
struct ExtensionPage {
    ContextRuntime* owner = nullptr;
    WebKitWebView* view = nullptr;                // holds a reference
    WebKitUserContentManager* manager = nullptr;  // holds a reference
    WebKitUserScript* script = nullptr;
    std::string token;
    std::string handler = kPageHandler;
    gulong messages = 0;
    bool isBackground = false;
    // The extension's pages in a tab: the one the tab shows (frame 0), or a web-accessible page
    // framed into a site; one for every such page of the tab.
    bool isFramed = false;
};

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

class KeptList;

struct ContextRuntime : std::enable_shared_from_this<ContextRuntime> {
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
    ContentInjection injection;
    qx::ActionState action;
    std::function<void()> actionChanged;
    nlohmann::json session = nlohmann::json::object();  // storage.session: memory only, gone with the context
    std::vector<std::unique_ptr<ExtensionPage>> pages;
    std::map<WebKitUserContentManager*, std::unique_ptr<ExtensionPage>> framed;  // by the tab's content manager
    std::set<int> activeTabGrants;  // tabs whose button the user clicked
    std::map<int, std::string> activeTabOrigins;  // the site each was granted on
    std::unique_ptr<BackgroundHost> host;  // none without a background
    PortRouter ports;
    int reportedErrors = 0;
    std::unique_ptr<ContextAlarms> alarms;  // none without the "alarms" permission
    std::shared_ptr<ExtensionMenus> menus;  // none when the extension cannot ask for menus
    // Style sheets of scripting.insertCSS, by tab, until the tab's document goes.
    struct InsertedStyle {
        std::string key;  // what removeCSS names it by
        WebKitUserStyleSheet* sheet = nullptr;
    };
    std::map<WebKitUserContentManager*, std::vector<InsertedStyle>> insertedStyles;
    // The content scripts of subframes, reached through the call each keeps waiting (see the
    // bridge); by the tab's content manager and the frame's id.
    using FrameKey = std::pair<WebKitUserContentManager*, int>;
    struct FrameReach {
        Reply waiting;
        std::deque<nlohmann::json> queued;  // deliveries made while no call waited
    };
    std::map<FrameKey, FrameReach> reaches;
    // The same for the extension's pages framed into tabs.
    std::map<FrameKey, FrameReach> framedReaches;
    std::map<FrameKey, FrameReach>& reachesOf(bool framedPage) { return framedPage ? framedReaches : reaches; }
    struct Awaited {
        FrameKey frame;
        bool framed = false;
        ScriptDone done;
    };
    std::map<std::uint64_t, Awaited> awaited;  // deliveries to frames, by their id
    std::uint64_t nextDelivery = 1;
    // For an extension that may ask for scripting: what it registered, and the tabs' frames.
    std::shared_ptr<RegisteredContent> registered;
    std::unique_ptr<FrameAgents> frameAgents;
    // Optional permissions granted at run time: calls wait until those of earlier runs are read.
    bool grantsRead = false;
    std::vector<std::function<void()>> grantCalls;
    std::shared_ptr<KeptList> keptGrants;  // made at the first change

    bool loaded() const { return services != nullptr; }
    void shutdown();

    // ---- Tabs
    // Everything of the context a tab's pages get: its content (see ContentInjection), the bridge
    // of its pages in the tab, what it registered, its frames' agents.
    void addToTab(WebKitUserContentManager* manager);
    void addFramedBridge(WebKitUserContentManager* manager);
    void removeFromTab(WebKitUserContentManager* manager);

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
    static void detachPage(ExtensionPage& page);
    bool detachPage(WebKitUserContentManager* manager);
    ExtensionPage* background() const;
    // Runs `work` once the background can hear `event` (started for it when it listens to it and
    // is stopped), or at once without a background.
    void whenBackgroundHears(const std::string& event, std::function<void()> work);
    // Whether the background is still needed: a port with it at one end, or another page of
    // the extension open (in a tab too).
    bool backgroundNeeded() const;
    void startBackground();

    // ---- Delivering to scripts
    // Who hears an event: every bridge of the context, its pages, or its background alone.
    enum class Audience { everyone, pages, background };
    void fire(const std::string& name, const nlohmann::json& args, Audience audience = Audience::everyone);
    void fireInFramedPages(const std::string& name, const nlohmann::json& args);
    // runtime.sendMessage: to every extension page but the sender's; the first answer wins.
    void sendToPages(nlohmann::json message, nlohmann::json sender, std::optional<PortEndpoint> except, Reply reply);
    // To every target; the first answer wins.
    void deliverMessage(const std::vector<PortEndpoint>& targets, const nlohmann::json& payload, Reply reply);
    // The tabs events of the extension's pages, as the browser reports its tabs.
    void tabEvent(int tabId, unsigned changes, TabEvent event);
    nlohmann::json tabObject(int tabId);
    nlohmann::json senderObject(const Sender& sender);

    // ---- Ports
    static PortEndpoint endpointOf(const Sender& sender);
    // The extension's pages, framed ones among them, but `except`.
    std::vector<PortEndpoint> pageEndpoints(std::optional<PortEndpoint> except) const;
    // The endpoint's view while it is there, else null.
    WebKitWebView* viewOf(const PortEndpoint& endpoint) const;
    // Hands `kind` and `payload` to the bridge at the endpoint while it is there (see
    // qx::deliveryScript); `done` hears its answer, or none when it is gone.
    void deliverAt(const PortEndpoint& endpoint, const std::string& kind, const nlohmann::json& payload,
                   ScriptDone done);

    // ---- Frames (ApiNavigation.cpp)
    // A subframe's content scripts wait for what the program hands them; `args` carries the
    // answer to the delivery before.
    void frameWaits(const Sender& sender, const nlohmann::json& args, Reply reply);
    std::vector<int> framesReached(WebKitUserContentManager* manager, bool framedPages = false) const;
    // A subframe's document went, and with it its content scripts.
    void frameGone(WebKitUserContentManager* manager, int frame);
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
    void openPort(const PortEndpoint& opener, nlohmann::json from, const std::vector<PortEndpoint>& targets,
                  const nlohmann::json& info, Reply reply);

    // ---- Calls
    static gboolean onPageMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data);
    void receive(Sender sender, JSCValue* value, Reply reply);
    void internalCall(const Sender& sender, const qx::BridgeCall& call, Reply reply);
    void answer(const Sender& sender, qx::BridgeCall call, Reply reply);
    // A call no handler answers for this caller: "not available", logged for the extension's pages.
    void notOffered(const Sender& sender, const std::string& api, Reply reply);

    // ---- API state the handlers keep (Api<Namespace>.cpp)
    // The alarms of this and earlier runs, for an extension that may set them (ApiAlarms.cpp).
    void startAlarms();
    // Reads the menu items kept from an earlier run (ApiMenus.cpp).
    static void startMenus(const std::shared_ptr<ContextRuntime>& context);
    // What every extension of the environment shows in the menu of a right click in `tab`; a
    // click on an item is the extension's contextMenus.onClicked with that tab.
    static std::vector<ExtensionMenus::Entry> menuEntries(const RuntimeEnvironment& environment, Uuid tab,
                                                          const qx::MenuTarget& target);
    // What the context's items show in the menu of its toolbar button over the tab.
    static std::optional<qx::ActionMenu> actionMenu(const std::shared_ptr<ContextRuntime>& context,
                                                    std::optional<int> tabId);
    bool mayScript(int tabId, const std::string& url) const;
    // What an injection may reach of a subframe.
    bool mayScriptFrame(int tabId, const std::string& topURL, const std::string& url) const;
    // The user gave the extension the tab (activeTab, when it asks for it) until the tab shows
    // another site.
    void grantActiveTab(int tabId);
    // The tab shows `url` now: a grant made on another site ends.
    void tabCommitted(WebKitUserContentManager* manager, const std::string& url);
    void forgetInsertedStyles(WebKitUserContentManager* manager);
    // Registered content scripts and frame agents, for an extension that may ask for scripting.
    static void startScripting(const std::shared_ptr<ContextRuntime>& context);
    void scriptingCall(const std::string& api, const nlohmann::json& args, Reply reply);
    void executeScript(const TabView& tab, const nlohmann::json& injection, std::vector<std::string> texts,
                       const std::vector<FrameAgents::Frame>& frames, Reply reply);
    void executeInTop(const TabView& tab, const nlohmann::json& injection, const std::vector<std::string>& texts,
                      const std::string& inWorld, ScriptDone answer);
    void changeStyle(const TabView& tab, bool insert, const nlohmann::json& injection,
                     const std::vector<std::string>& texts, bool allFrames,
                     const std::vector<FrameAgents::Frame>& frames, Reply reply);
    static void readKeptGrants(const std::shared_ptr<ContextRuntime>& context);
    void grantsKept(const nlohmann::json& kept);
    void keepGrants();
    void permissionsCall(const Sender& sender, const std::string& api, const nlohmann::json& args, Reply reply);
    void sendToTab(const Sender& sender, const nlohmann::json& args, Reply reply);
    std::string tabsCall(const Sender& sender, const std::string& api, const nlohmann::json& args);
    void storageChanged(const std::string& area, const nlohmann::json& changes);
    void callStorage(const std::string& area, const std::string& verb, nlohmann::json args, Reply reply);
};

}  // namespace qv
