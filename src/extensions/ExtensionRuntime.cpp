#include "extensions/ExtensionRuntime.hpp"

#include "extensions/BackgroundHost.hpp"
#include "extensions/FrameAgents.hpp"
#include "extensions/InjectedContent.hpp"
#include "extensions/RegisteredContent.hpp"

#include "extensions/core/ExtensionAlarms.hpp"
#include "extensions/core/ExtensionBridge.hpp"
#include "extensions/core/ExtensionResources.hpp"
#include "extensions/core/ExtensionStorage.hpp"
#include "extensions/core/ExtensionTabs.hpp"
#include "store/ExtensionManagerInterface.hpp"
#include "platform/L10n.hpp"
#include "platform/Log.hpp"
#include "platform/Task.hpp"

#include <nlohmann/json.hpp>


#include <algorithm>
#include <chrono>
#include <deque>
#include <set>
#include <vector>

namespace qv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The handler of extension pages; each page view has its own content manager.
constexpr const char* kPageHandler = "quorvelExtension";

// The scripts and styles of one loaded context, ready to add to a content manager.
struct PageContent {
    std::vector<WebKitUserScript*> scripts;
    std::vector<WebKitUserStyleSheet*> styles;

    PageContent() = default;
    PageContent(const PageContent&) = delete;
    PageContent& operator=(const PageContent&) = delete;
    ~PageContent() {
        for (WebKitUserScript* script : scripts) webkit_user_script_unref(script);
        for (WebKitUserStyleSheet* style : styles) webkit_user_style_sheet_unref(style);
    }

    void addTo(WebKitUserContentManager* manager) const {
        for (WebKitUserStyleSheet* style : styles) webkit_user_content_manager_add_style_sheet(manager, style);
        for (WebKitUserScript* script : scripts) webkit_user_content_manager_add_script(manager, script);
    }
    void removeFrom(WebKitUserContentManager* manager) const {
        for (WebKitUserStyleSheet* style : styles) webkit_user_content_manager_remove_style_sheet(manager, style);
        for (WebKitUserScript* script : scripts) webkit_user_content_manager_remove_script(manager, script);
    }
};

// The source of each content script's files, in the manifest's order; an unreadable file is
// left out and logged.
struct ContentSources {
    std::vector<std::vector<std::string>> js;
    std::vector<std::vector<std::string>> css;
};

ContentSources readContentSources(fs::path root, std::shared_ptr<const qx::Bundle> bundle) {
    ContentSources sources;
    auto readAll = [&](const std::vector<std::string>& paths) {
        std::vector<std::string> texts;
        for (const std::string& path : paths) {
            if (auto text = readExtensionFile(root, path)) texts.push_back(std::move(*text));
            else logWarning("extensions", "Extension \"" + bundle->displayName() + "\": content file \"" + path + "\" can't be read");
        }
        return texts;
    };
    for (const qx::ContentScript& script : bundle->contentScripts()) {
        sources.js.push_back(readAll(script.js));
        sources.css.push_back(readAll(script.css));
    }
    return sources;
}

std::shared_ptr<const PageContent> makePageContent(const qx::ContextSpec& spec, const std::string& world,
                                                   const ContentSources& sources) {
    const qx::Bundle& bundle = *spec.bundle;
    auto content = std::make_shared<PageContent>();
    const auto& scripts = bundle.contentScripts();
    for (size_t index = 0; index < scripts.size() && index < sources.js.size(); ++index) {
        const qx::ContentScript& script = scripts[index];
        const EnginePatterns allow(script.matches);
        const EnginePatterns block(script.excludeMatches);
        const auto frames = script.allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
        // The engine runs user scripts at the start or the end of the document; idle scripts run
        // at its end, once the document is parsed, as they would at the latest.
        const auto time = script.runAt == qx::RunAt::documentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                    : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
        // The engine applies user style sheets at the user level only; they still win over the
        // page's defaults, which is what extension styles are for.
        // The extension's addresses in its styles are the ones it has here.
        for (const std::string& css : sources.css[index])
            content->styles.push_back(webkit_user_style_sheet_new(
                qx::resolveOwnAddresses(css, spec.uniqueIdentifier, spec.baseURL, true).c_str(), frames,
                WEBKIT_USER_STYLE_LEVEL_USER, allow.get(), block.get()));
        for (const std::string& js : sources.js[index])
            content->scripts.push_back(
                script.mainWorld ? webkit_user_script_new(js.c_str(), frames, time, allow.get(), block.get())
                                 : webkit_user_script_new_for_world(js.c_str(), frames, time, world.c_str(),
                                                                    allow.get(), block.get()));
    }
    return content;
}

// The content-script bridge, in the extension's world of every frame its isolated scripts may
// run in; null when every content script runs in the page's own world.
WebKitUserScript* makeContentBridge(const qx::ContextSpec& spec, const std::string& world, std::uint64_t generation) {
    std::vector<qx::MatchPattern> matches;
    for (const qx::ContentScript& script : spec.bundle->contentScripts())
        if (!script.mainWorld) matches.insert(matches.end(), script.matches.begin(), script.matches.end());
    if (matches.empty()) return nullptr;
    const qx::BridgeConfig config{qx::BridgeKind::content, spec.uniqueIdentifier, spec.baseURL, world, "", generation,
                                  resolvedLanguageCode(), spec.dynamicBaseURL};
    const EnginePatterns allow(matches);
    return webkit_user_script_new_for_world(qx::bridgeScript(*spec.bundle, config).c_str(),
                                            WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow.get(),
                                            nullptr);
}

std::string randomToken() {
    std::string token = Uuid::random().toLowerString();
    std::erase(token, '-');
    return token;
}

// An answer owed to a bridge call; one never given says the context is gone.
class BridgeReply {
public:
    BridgeReply(JSCValue* message, WebKitScriptMessageReply* reply)
        : context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
          reply_(webkit_script_message_reply_ref(reply)) {}
    BridgeReply(const BridgeReply&) = delete;
    BridgeReply& operator=(const BridgeReply&) = delete;
    ~BridgeReply() {
        send(qx::bridgeError(qx::kContextInvalidated));
        g_object_unref(context_);
    }

    void send(const std::string& answer) {
        if (reply_ == nullptr) return;
        JSCValue* value = jsc_value_new_string(context_, answer.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
    }
    void result(const json& value) { send(qx::bridgeResult(value)); }
    void error(const std::string& text) { send(qx::bridgeError(text)); }
    // Kept until the answer goes: the background that asks stays running meanwhile.
    void keep(std::shared_ptr<void> hold) { hold_ = std::move(hold); }

private:
    JSCContext* context_;
    WebKitScriptMessageReply* reply_;
    std::shared_ptr<void> hold_;
};
using Reply = std::shared_ptr<BridgeReply>;

// Runs `body` as the body of an async function in the main frame of `view`, in `world` (the
// page's own when empty), and hands on its text result; none when it failed.
void runInView(WebKitWebView* view, const std::string& world, const std::string& body,
               std::function<void(std::optional<std::string>)> done) {
    using Done = std::function<void(std::optional<std::string>)>;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, world.empty() ? nullptr : world.c_str(), nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> callback(static_cast<Done*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::optional<std::string> text;
            if (value != nullptr && jsc_value_is_string(value)) {
                char* raw = jsc_value_to_string(value);
                text = raw;
                g_free(raw);
            }
            if (value != nullptr) g_object_unref(value);
            if (error != nullptr) {
                // What the runtime runs in a page hands messages and events to the extension's
                // scripts; its failing is a fault worth seeing, a view that went away is not.
                if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(source));
                    logWarning("extensions", "A script the extension runtime ran in " +
                                                 redactUserInfo(uri != nullptr ? uri : "a page") + " failed: " +
                                                 error->message);
                }
                g_error_free(error);
            }
            if (*callback) (*callback)(std::move(text));
        },
        new Done(std::move(done)));
}

// What is kept of an extension's alarms, written one after the other with the latest list, so
// that a quit right after a change still leaves it on disk.
struct KeptAlarms {
    bool writing = false;
    std::optional<json> pending;
};

Task<void> writeAlarms(std::shared_ptr<KeptAlarms> kept, fs::path root, Uuid environmentId, std::string id,
                       std::string name) {
    while (kept->pending) {
        json list = *std::exchange(kept->pending, std::nullopt);
        const bool written = co_await runInBackground(
            [](fs::path folder, Uuid environment, std::string extension, json alarms) {
                return qx::ExtensionStorage(std::move(folder), environment).setAlarms(extension, alarms);
            },
            root, environmentId, id, std::move(list));
        if (!written) logWarning("extensions", "Extension \"" + name + "\": its alarms couldn't be kept");
    }
    kept->writing = false;
}

Task<void> writeGrants(std::shared_ptr<KeptAlarms> kept, fs::path root, Uuid environmentId, std::string id,
                       std::string name) {
    while (kept->pending) {
        json list = *std::exchange(kept->pending, std::nullopt);
        const bool written = co_await runInBackground(
            [](fs::path folder, Uuid environment, std::string extension, json grants) {
                return qx::ExtensionStorage(std::move(folder), environment).setGrants(extension, grants);
            },
            root, environmentId, id, std::move(list));
        if (!written) logWarning("extensions", "Extension \"" + name + "\": the permissions it was granted couldn't be kept");
    }
    kept->writing = false;
}

// Runs `source` as a script of its own in the main frame of `view`, in `world` (the page's own
// when empty), and hands on its completion value as JSON text; none when it failed.
void evaluateInView(WebKitWebView* view, const std::string& world, const std::string& source,
                    const std::string& sourceURI, std::function<void(std::optional<std::string>)> done) {
    using Done = std::function<void(std::optional<std::string>)>;
    webkit_web_view_evaluate_javascript(
        view, source.c_str(), -1, world.empty() ? nullptr : world.c_str(), sourceURI.c_str(), nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> callback(static_cast<Done*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
            std::optional<std::string> text;
            if (value != nullptr) {
                char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                text = json != nullptr ? std::string(json) : std::string("null");
                g_free(json);
                g_object_unref(value);
            }
            if (error != nullptr) {
                if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    logWarning("extensions", std::string("A script an extension injected failed: ") + error->message);
                g_error_free(error);
            }
            if (*callback) (*callback)(std::move(text));
        },
        new Done(std::move(done)));
}

double millisecondsNow() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

qx::StorageOutcome runStorageCall(fs::path root, Uuid environmentId, std::string id, std::string verb, json args) {
    qx::ExtensionStorage storage(std::move(root), environmentId);
    json stored = storage.get(id);
    qx::StorageOutcome outcome = qx::applyStorageCall(verb, args, stored);
    if (!outcome.changes.empty() && !storage.replace(id, stored)) {
        outcome.error = "The extension's storage couldn't be written.";
        outcome.changes = json::object();
    }
    return outcome;
}

}  // namespace

// ---- State ----------------------------------------------------------------------------------

// A page of the extension itself with its bridge: its background, a pop-up or an options page.
// A page framed into a tab is reached through the tab's view, whose top document is the site's.
struct ExtensionPage {
    ContextRuntime* owner = nullptr;
    WebKitWebView* view = nullptr;                // holds a reference
    WebKitUserContentManager* manager = nullptr;  // holds a reference
    WebKitUserScript* script = nullptr;
    std::string token;
    std::string handler = kPageHandler;
    gulong messages = 0;
    bool isBackground = false;
    bool isFramed = false;  // the extension's web-accessible page in a frame of a tab
};

struct TabView {
    Uuid tab;
    WebKitWebView* view = nullptr;  // holds a reference while attached
    gulong loads = 0;
};

struct StorageJob {
    std::weak_ptr<ContextRuntime> context;
    std::string area;
    std::string verb;
    json args;
    Reply reply;
};

struct ExtensionRuntime::Environment {
    std::map<WebKitUserContentManager*, TabView> views;  // each holds a reference on its manager
    std::map<std::string, std::shared_ptr<ContextRuntime>> contexts;  // by unique identifier
    std::map<int, Uuid> tabs;  // the tab ids extensions see, in the order the tabs opened
    std::optional<int> activeTab;
    // Storage calls run one after the other, so that each sees what the one before stored.
    std::deque<StorageJob> storageJobs;
    bool storageBusy = false;
    // A page of a tab was asked for: backgrounds may start without slowing the first pages.
    bool pagesRequested = false;
};

// Who sent a call: a content script in a tab, or an extension page.
struct Sender {
    ExtensionPage* page = nullptr;
    std::optional<TabView> tab;
};

struct ContextRuntime : std::enable_shared_from_this<ContextRuntime> {
    ContextRuntime(ExtensionRuntime& runtime, ExtensionRuntime::Environment& environment, Uuid environmentId,
                   qx::ContextSpec contextSpec, std::uint64_t loadGeneration, std::function<void()> changed)
        : owner(&runtime), environment(&environment), environmentId(environmentId), spec(std::move(contextSpec)),
          generation(loadGeneration), world(worldNameFor(spec.uniqueIdentifier)), action(*spec.bundle, spec.baseURL),
          actionChanged(std::move(changed)) {}

    static std::string worldNameFor(const std::string& id) { return "quorvel-extension-" + id; }

    ExtensionRuntime* owner;  // null once unloaded
    ExtensionRuntime::Environment* environment;
    Uuid environmentId;
    qx::ContextSpec spec;
    std::uint64_t generation;
    std::string world;
    qx::ActionState action;
    std::function<void()> actionChanged;
    json session = json::object();  // storage.session: memory only, gone with the context
    std::shared_ptr<const PageContent> content;  // once its files are read
    WebKitUserScript* contentBridge = nullptr;
    std::map<WebKitUserContentManager*, gulong> contentHandlers;
    std::vector<std::unique_ptr<ExtensionPage>> pages;
    std::map<WebKitUserContentManager*, std::unique_ptr<ExtensionPage>> framed;  // by the tab's content manager
    std::set<int> activeTabGrants;  // tabs whose button the user clicked
    std::map<int, std::string> activeTabOrigins;  // the site each was granted on
    std::unique_ptr<BackgroundHost> host;  // none without a background
    int reportedErrors = 0;
    // chrome.alarms: the calls made before the kept alarms were read wait for them.
    qx::AlarmSet alarms;
    bool alarmsRead = false;
    std::vector<std::function<void()>> alarmCalls;
    TimerHandle alarmTimer;
    std::shared_ptr<KeptAlarms> keptAlarms = std::make_shared<KeptAlarms>();
    // Style sheets of scripting.insertCSS, by tab, until the tab's document goes.
    struct InsertedStyle {
        std::string key;  // what removeCSS names it by
        WebKitUserStyleSheet* sheet = nullptr;
    };
    std::map<WebKitUserContentManager*, std::vector<InsertedStyle>> insertedStyles;
    // Optional permissions granted at run time: calls wait until those of earlier runs are read.
    bool grantsRead = false;
    std::vector<std::function<void()>> grantCalls;
    std::shared_ptr<KeptAlarms> keptGrants = std::make_shared<KeptAlarms>();
    std::shared_ptr<RegisteredContent> registered;  // for an extension that may ask for scripting
    std::unique_ptr<FrameAgents> frameAgents;       // likewise

    bool loaded() const { return owner != nullptr; }

    // ---- Tabs

    void addToTab(WebKitUserContentManager* manager) {
        addFramedBridge(manager);
        if (contentBridge != nullptr && !contentHandlers.contains(manager)) {
            webkit_user_content_manager_add_script(manager, contentBridge);
            listenInTab(manager);
        }
        if (content) content->addTo(manager);
        if (registered) registered->addTo(manager);
        if (frameAgents) frameAgents->addTo(manager);
    }

    // The bridge of the extension's own pages framed into the tab: in every frame at the
    // extension's addresses (and only there), with a token of the tab's own that the site's
    // documents never see. Calls are answered as for its other pages; events and port messages
    // go to pages the runtime can reach by their view, which a frame is not.
    void addFramedBridge(WebKitUserContentManager* manager) {
        auto tab = environment->views.find(manager);
        if (spec.bundle->webAccessibleResources().empty() || framed.contains(manager) || tab == environment->views.end())
            return;
        auto page = std::make_unique<ExtensionPage>();
        page->owner = this;
        page->view = WEBKIT_WEB_VIEW(g_object_ref(tab->second.view));
        page->manager = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
        page->token = randomToken();
        page->handler = std::string(kPageHandler) + "-" + spec.uniqueIdentifier;
        page->isFramed = true;
        const qx::BridgeConfig config{qx::BridgeKind::page, spec.uniqueIdentifier, spec.baseURL, page->handler,
                                      page->token, generation, resolvedLanguageCode(), spec.dynamicBaseURL};
        std::vector<std::string> addresses = {spec.baseURL + "/*"};
        if (!spec.dynamicBaseURL.empty()) addresses.push_back(spec.dynamicBaseURL + "/*");
        std::vector<const char*> allow;
        for (const std::string& address : addresses) allow.push_back(address.c_str());
        allow.push_back(nullptr);
        page->script = webkit_user_script_new(qx::bridgeScript(*spec.bundle, config).c_str(),
                                              WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
        webkit_user_content_manager_add_script(manager, page->script);
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, page->handler.c_str(), nullptr);
        page->messages = g_signal_connect(manager, ("script-message-with-reply-received::" + page->handler).c_str(),
                                          G_CALLBACK(onPageMessage), page.get());
        framed[manager] = std::move(page);
    }

    // The handler the bridge of the extension's world in the tab's pages sends its calls to.
    void listenInTab(WebKitUserContentManager* manager) {
        if (contentHandlers.contains(manager)) return;
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, world.c_str(), world.c_str());
        const std::string signal = "script-message-with-reply-received::" + world;
        contentHandlers[manager] = g_signal_connect(manager, signal.c_str(), G_CALLBACK(onContentMessage), this);
    }

    void removeFromTab(WebKitUserContentManager* manager) {
        if (auto page = framed.find(manager); page != framed.end()) {
            endpointGone(Endpoint{page->second.get(), nullptr});
            detachPage(*page->second);
            framed.erase(page);
        }
        endpointGone(Endpoint{nullptr, manager});
        forgetInsertedStyles(manager);
        if (content) content->removeFrom(manager);
        if (registered) registered->removeFrom(manager);
        if (frameAgents) frameAgents->removeFrom(manager);
        if (auto handler = contentHandlers.find(manager); handler != contentHandlers.end()) {
            g_signal_handler_disconnect(manager, handler->second);
            webkit_user_content_manager_unregister_script_message_handler(manager, world.c_str(), world.c_str());
            if (contentBridge != nullptr) webkit_user_content_manager_remove_script(manager, contentBridge);
            contentHandlers.erase(handler);
        }
    }

    void installContent(std::shared_ptr<const PageContent> files) {
        content = std::move(files);
        for (const auto& [manager, _] : environment->views) content->addTo(manager);
    }

    std::optional<TabView> tabOf(WebKitUserContentManager* manager) const {
        auto it = environment->views.find(manager);
        if (it == environment->views.end()) return std::nullopt;
        return it->second;
    }

    std::optional<int> extensionTabId(Uuid tab) const {
        for (const auto& [id, known] : environment->tabs)
            if (known == tab) return id;
        return std::nullopt;
    }

    const TabView* viewOfTab(int tabId) const { return tabView(*environment, tabId); }

    static const TabView* tabView(const ExtensionRuntime::Environment& environment, int tabId) {
        auto tab = environment.tabs.find(tabId);
        if (tab == environment.tabs.end()) return nullptr;
        for (const auto& [_, view] : environment.views)
            if (view.tab == tab->second) return &view;
        return nullptr;
    }

    // The environment's live tabs as the tabs layer reads them, in the order they opened.
    static std::vector<qx::TabState> tabStates(const ExtensionRuntime::Environment& environment) {
        std::vector<qx::TabState> states;
        for (const auto& [id, _] : environment.tabs) {
            const TabView* tab = tabView(environment, id);
            if (tab == nullptr) continue;
            qx::TabState state;
            state.id = id;
            state.index = static_cast<int>(states.size());
            state.active = environment.activeTab == id;
            state.loading = webkit_web_view_is_loading(tab->view);
            const char* uri = webkit_web_view_get_uri(tab->view);
            const char* title = webkit_web_view_get_title(tab->view);
            state.url = uri != nullptr ? uri : "";
            state.title = title != nullptr ? title : "";
            states.push_back(std::move(state));
        }
        return states;
    }

    qx::TabsCaller caller(const Sender& sender) const {
        qx::TabsCaller made{environmentId, &spec, std::nullopt, activeTabGrants};
        if (sender.tab) made.tabId = extensionTabId(sender.tab->tab);
        return made;
    }

    void grantActiveTab(int tabId) {
        const TabView* tab = viewOfTab(tabId);
        if (!spec.grantedPermissions.contains("activeTab") || tab == nullptr) return;
        const char* uri = webkit_web_view_get_uri(tab->view);
        activeTabGrants.insert(tabId);
        activeTabOrigins[tabId] = originOf(uri != nullptr ? uri : "");
    }

    // The tab shows `url` now: a grant made on another site ends.
    void tabCommitted(WebKitUserContentManager* manager, const std::string& url) {
        auto tab = tabOf(manager);
        auto id = tab ? extensionTabId(tab->tab) : std::nullopt;
        if (!id || !activeTabGrants.contains(*id) || activeTabOrigins[*id] == originOf(url)) return;
        activeTabGrants.erase(*id);
        activeTabOrigins.erase(*id);
    }

    // ---- Extension pages

    void attachPage(WebKitWebView* view, bool isBackground, bool installing = false) {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
        for (const auto& page : pages)
            if (page->manager == manager) return;
        auto page = std::make_unique<ExtensionPage>();
        page->owner = this;
        page->view = WEBKIT_WEB_VIEW(g_object_ref(view));
        page->manager = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
        page->token = randomToken();
        page->isBackground = isBackground;
        // A service worker runs as a worker of its hidden page, which passes its calls on.
        const bool worker = isBackground && spec.bundle->background().kind == qx::Background::Kind::serviceWorker;
        qx::BridgeConfig config{worker ? qx::BridgeKind::workerHost : qx::BridgeKind::page,
                                spec.uniqueIdentifier, spec.baseURL, kPageHandler, page->token, generation,
                                resolvedLanguageCode()};
        config.isBackground = isBackground;
        config.installing = installing;
        config.dynamicBaseURL = spec.dynamicBaseURL;
        // The top frame only: a frame of another site inside an extension page gets no bridge,
        // and the script itself gives up in a page that is not the extension's.
        page->script = webkit_user_script_new(qx::bridgeScript(*spec.bundle, config).c_str(),
                                              WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, page->script);
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, kPageHandler, nullptr);
        page->messages = g_signal_connect(manager, "script-message-with-reply-received::quorvelExtension",
                                          G_CALLBACK(onPageMessage), page.get());
        pages.push_back(std::move(page));
    }

    static void detachPage(ExtensionPage& page) {
        g_signal_handler_disconnect(page.manager, page.messages);
        webkit_user_content_manager_unregister_script_message_handler(page.manager, page.handler.c_str(), nullptr);
        webkit_user_content_manager_remove_script(page.manager, page.script);
        webkit_user_script_unref(page.script);
        if (page.isBackground) webkit_web_view_stop_loading(page.view);
        g_object_unref(page.manager);
        g_object_unref(page.view);
    }

    bool detachPage(WebKitUserContentManager* manager) {
        auto it = std::ranges::find_if(pages, [&](const auto& page) { return page->manager == manager; });
        if (it == pages.end()) return false;
        endpointGone(Endpoint{it->get(), nullptr});
        detachPage(**it);
        pages.erase(it);
        return true;
    }

    ExtensionPage* background() const {
        for (const auto& page : pages)
            if (page->isBackground) return page.get();
        return nullptr;
    }

    // Runs `work` once the background can hear `event` (started for it when it listens to it and
    // is stopped), or at once without a background.
    void whenBackgroundHears(const std::string& event, std::function<void()> work) {
        if (host) host->deliver(event, std::move(work));
        else work();
    }

    // Whether the background is still needed: a port with it at one end, or another page of
    // the extension open.
    bool backgroundNeeded() const {
        const ExtensionPage* hostPage = background();
        for (const auto& page : pages)
            if (!page->isBackground) return true;
        if (hostPage == nullptr) return false;
        const Endpoint end{const_cast<ExtensionPage*>(hostPage), nullptr};
        return std::ranges::any_of(ports, [&](const auto& entry) {
            const Port& port = entry.second;
            return port.opener == end || std::ranges::find(port.acceptors, end) != port.acceptors.end();
        });
    }

    void startBackground(ExtensionRuntime& runtime) {
        BackgroundHost::Hooks hooks;
        hooks.attach = [this](WebKitWebView* view, bool installing) { attachPage(view, true, installing); };
        hooks.detach = [this](WebKitWebView* view) { detachPage(webkit_web_view_get_user_content_manager(view)); };
        hooks.needed = [this] { return backgroundNeeded(); };
        hooks.sibling = [this]() -> WebKitWebView* {
            for (const auto& [_, other] : environment->contexts)
                if (other.get() != this && other->host && other->host->view() != nullptr) return other->host->view();
            return nullptr;
        };
        hooks.started = [this](BackgroundHost::Start start, const std::string& previousVersion) {
            // Listeners the background added while its scripts ran hear how it started.
            if (start == BackgroundHost::Start::startup) {
                fire("runtime.onStartup", json::array(), Audience::background);
                return;
            }
            json details = {{"reason", start == BackgroundHost::Start::install ? "install" : "update"}};
            if (start == BackgroundHost::Start::update) details["previousVersion"] = previousVersion;
            fire("runtime.onInstalled", json::array({details}), Audience::background);
        };
        host = std::make_unique<BackgroundHost>(spec, environmentId, runtime.storageRoot(), runtime.webContext_,
                                                runtime.sessions_, runtime.backgroundSettings_, std::move(hooks));
        host->begin();
        if (environment->pagesRequested) host->pagesRequested();
    }

    // ---- Alarms

    void alarmsKept(qx::AlarmSet kept) {
        alarms = std::move(kept);
        alarmsRead = true;
        for (auto& call : std::exchange(alarmCalls, {})) call();
        armAlarm();
    }

    void keepAlarms() {
        keptAlarms->pending = alarms.toJson();
        if (keptAlarms->writing || !owner) return;
        keptAlarms->writing = true;
        writeAlarms(keptAlarms, owner->storageRoot(), environmentId, spec.uniqueIdentifier, spec.bundle->displayName())
            .detach();
    }

    void armAlarm() {
        alarmTimer.cancel();
        auto next = alarms.nextDue();
        if (!next || !loaded()) return;
        const double seconds = std::max(0.0, (*next - millisecondsNow()) / 1000);
        alarmTimer = GLibScheduler::shared().schedule(seconds, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->loaded()) return;
            auto due = self->alarms.takeDue(millisecondsNow());
            if (!due.empty()) self->keepAlarms();
            // An alarm is an event the background listens to: a stopped one is started for it.
            for (const auto& alarm : due)
                self->fire("alarms.onAlarm", json::array({qx::AlarmSet::toJson(alarm)}), Audience::pages);
            self->armAlarm();
        });
    }

    void alarmsCall(const std::string& api, const json& args, Reply reply) {
        if (!spec.grantedPermissions.contains("alarms")) {
            reply->error(qx::notAvailable(api));
            return;
        }
        if (!alarmsRead) {
            alarmCalls.push_back([weak = weak_from_this(), api, args, reply] {
                if (auto self = weak.lock()) self->alarmsCall(api, args, reply);
            });
            return;
        }
        const std::string name = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
        if (api == "alarms.create") {
            auto made = alarms.create(name, args.size() > 1 ? args[1] : json(), millisecondsNow(),
                                      owner->alarmMinimumMinutes_);
            if (!made) {
                reply->error(made.error());
                return;
            }
            keepAlarms();
            armAlarm();
            reply->result(json());
        } else if (api == "alarms.get") {
            const auto* alarm = alarms.get(name);
            reply->result(alarm != nullptr ? qx::AlarmSet::toJson(*alarm) : json());
        } else if (api == "alarms.getAll") {
            reply->result(alarms.toJson());
        } else if (api == "alarms.clear" || api == "alarms.clearAll") {
            const bool cleared = api == "alarms.clear" ? alarms.clear(name) : alarms.clearAll();
            if (cleared) {
                keepAlarms();
                armAlarm();
            }
            reply->result(cleared);
        } else {
            reply->error(qx::notAvailable(api));
        }
    }

    // ---- Scripting

    // What an injection may reach: a tab whose page a host permission matches, or one the user
    // gave the extension (activeTab).
    bool mayScript(int tabId, const std::string& url) const {
        if (activeTabGrants.contains(tabId)) return true;
        return std::ranges::any_of(spec.grantedMatchPatterns, [&](const auto& pattern) { return pattern.matches(url); });
    }

    void forgetInsertedStyles(WebKitUserContentManager* manager) {
        auto styles = insertedStyles.find(manager);
        if (styles == insertedStyles.end()) return;
        for (const InsertedStyle& style : styles->second) {
            webkit_user_content_manager_remove_style_sheet(manager, style.sheet);
            webkit_user_style_sheet_unref(style.sheet);
        }
        insertedStyles.erase(styles);
    }

    // The top document's origin ("scheme://host:port") of an address.
    static std::string originOf(const std::string& url) {
        const size_t scheme = url.find("://");
        if (scheme == std::string::npos) return url;
        return url.substr(0, url.find('/', scheme + 3));
    }

    // What an injection may reach of a subframe: what its host permissions match, or with
    // activeTab what is of the tab's own site.
    bool mayScriptFrame(int tabId, const std::string& topURL, const std::string& url) const {
        if (activeTabGrants.contains(tabId) && originOf(url) == originOf(topURL)) return true;
        return std::ranges::any_of(spec.grantedMatchPatterns, [&](const auto& pattern) { return pattern.matches(url); });
    }

    // scripting.executeScript, insertCSS and removeCSS on a tab's frames: the top one by
    // default, every one the extension may reach with allFrames, or those of frameIds.
    void scriptingCall(const std::string& api, const json& args, Reply reply) {
        if (spec.grantedPermissions.contains("scripting") && registered && RegisteredContent::handles(api)) {
            registered->call(api, args, [reply](std::expected<json, std::string> answer) {
                if (answer) reply->result(*answer);
                else reply->error(answer.error());
            });
            return;
        }
        if (!spec.grantedPermissions.contains("scripting") ||
            (api != "scripting.executeScript" && api != "scripting.insertCSS" && api != "scripting.removeCSS")) {
            reply->error(qx::notAvailable(api));
            return;
        }
        const json injection = args.empty() ? json() : args[0];
        if (!injection.is_object() || !injection.contains("target") || !injection["target"].is_object()) {
            reply->error("The injection needs a target.");
            return;
        }
        // A field of the wrong type is refused as the engine refuses it, never taken for its default.
        auto field = [](const json& object, const char* key, const json& fallback) -> std::optional<json> {
            auto found = object.find(key);
            if (found == object.end() || found->is_null()) return fallback;
            if (found->type() != fallback.type() && !(found->is_number() && fallback.is_number())) return std::nullopt;
            return *found;
        };
        const json& target = injection["target"];
        const json tabId = target.value("tabId", json());
        const TabView* tab = tabId.is_number_integer() ? viewOfTab(tabId.get<int>()) : nullptr;
        if (tab == nullptr) {
            reply->error("No tab with id: " + tabId.dump() + ".");
            return;
        }
        const auto allFramesField = field(target, "allFrames", false);
        const auto worldField = field(injection, "world", "ISOLATED");
        const auto originField = field(injection, "origin", "AUTHOR");
        if (!allFramesField || !worldField || !originField || (*worldField != "ISOLATED" && *worldField != "MAIN") ||
            (*originField != "AUTHOR" && *originField != "USER")) {
            reply->error(!allFramesField ? "Invalid allFrames." : !worldField ? "Invalid world." : "Invalid origin.");
            return;
        }
        const bool allFrames = *allFramesField == true;
        const char* uri = webkit_web_view_get_uri(tab->view);
        const std::string topURL = uri != nullptr ? uri : "";
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(tab->view);
        const auto known = frameAgents ? frameAgents->frames(manager) : std::vector<FrameAgents::Frame>{};
        // The frames it goes to: the top one (0) first, then the others by id.
        std::vector<FrameAgents::Frame> frames;
        if (auto ids = target.find("frameIds"); ids != target.end() && !ids->is_null()) {
            if (allFrames) {
                reply->error("Cannot specify both 'allFrames' and 'frameIds'.");
                return;
            }
            if (!ids->is_array()) {
                reply->error("Invalid frameIds.");
                return;
            }
            for (const json& id : *ids) {
                auto frame = id.is_number_integer() ? std::ranges::find(known, id.get<int>(), &FrameAgents::Frame::id)
                                                    : known.end();
                if (id == 0) frames.push_back({0, topURL});
                else if (frame != known.end()) frames.push_back(*frame);
                else {
                    reply->error("No frame with id " + id.dump() + " in tab with id " + tabId.dump() + ".");
                    return;
                }
                if (frames.back().id != 0 && !mayScriptFrame(tabId.get<int>(), topURL, frames.back().url)) {
                    reply->error("Cannot access contents of the page. Extension manifest must request permission to "
                                 "access the respective host.");
                    return;
                }
            }
        } else {
            frames.push_back({0, topURL});
            if (allFrames)
                for (const FrameAgents::Frame& frame : known)
                    if (frame.id != 0 && mayScriptFrame(tabId.get<int>(), topURL, frame.url)) frames.push_back(frame);
        }
        const bool topIncluded = std::ranges::any_of(frames, [](const auto& frame) { return frame.id == 0; });
        if (topIncluded && !mayScript(tabId.get<int>(), topURL)) {
            reply->error("Cannot access contents of the page. Extension manifest must request permission to access "
                         "the respective host.");
            return;
        }
        std::vector<std::string> files;
        if (auto list = injection.find("files"); list != injection.end() && !list->is_null()) {
            if (!list->is_array() || list->empty() ||
                !std::ranges::all_of(*list, [](const json& file) { return file.is_string(); })) {
                reply->error("Invalid files.");
                return;
            }
            for (const json& file : *list) files.push_back(file.get<std::string>());
        }
        const bool isScript = api == "scripting.executeScript";
        const char* inline_ = isScript ? "func" : "css";
        const bool hasInline = injection.contains(inline_) && injection[inline_].is_string();
        if (hasInline == !files.empty()) {
            reply->error(isScript ? "Exactly one of 'func' and 'files' must be specified."
                                  : "Exactly one of 'css' and 'files' must be specified.");
            return;
        }
        if (isScript && injection.contains("args") && !injection["args"].is_array() && !injection["args"].is_null()) {
            reply->error("Invalid args.");
            return;
        }
        const int id = tabId.get<int>();
        auto run = [weak = weak_from_this(), api, injection, id, allFrames, frames, reply](std::vector<std::string> texts) {
            auto self = weak.lock();
            if (!self || !self->loaded()) return;
            const TabView* tab = self->viewOfTab(id);
            if (tab == nullptr) {
                reply->error("No tab with id: " + std::to_string(id) + ".");
                return;
            }
            if (api == "scripting.executeScript") self->executeScript(*tab, injection, std::move(texts), frames, reply);
            else self->changeStyle(*tab, api == "scripting.insertCSS", injection, texts, allFrames, frames, reply);
        };
        if (files.empty()) {
            run({injection[inline_].get<std::string>()});
            return;
        }
        readFilesThen(spec.root, std::move(files), [run, reply](std::expected<std::vector<std::string>, std::string> texts) {
            if (texts) run(std::move(*texts));
            else reply->error(texts.error());
        });
    }

    static void readFilesThen(fs::path root, std::vector<std::string> files,
                              std::function<void(std::expected<std::vector<std::string>, std::string>)> done) {
        [](fs::path folder, std::vector<std::string> paths,
           std::function<void(std::expected<std::vector<std::string>, std::string>)> then) -> Task<void> {
            then(co_await runInBackground(readExtensionFiles, std::move(folder), std::move(paths)));
        }(std::move(root), std::move(files), std::move(done)).detach();
    }

    qx::BridgeConfig contentBridgeConfig() const {
        return qx::BridgeConfig{qx::BridgeKind::content, spec.uniqueIdentifier, spec.baseURL, world, "",
                                generation, resolvedLanguageCode(), spec.dynamicBaseURL};
    }

    // A function with its arguments (texts holds its source), or files run one after the other
    // as scripts of their own, in each of `frames`; each frame's result is what the function
    // gave, or the last file's value. A frame that went meanwhile gives none.
    void executeScript(const TabView& tab, const json& injection, std::vector<std::string> texts,
                       const std::vector<FrameAgents::Frame>& frames, Reply reply) {
        const bool main = injection.value("world", "ISOLATED") == "MAIN";
        const std::string inWorld = main ? "" : world;
        struct Gather {
            Reply reply;
            std::vector<json> results;
            size_t pending = 0;
        };
        auto gather = std::make_shared<Gather>(Gather{reply, std::vector<json>(frames.size()), frames.size()});
        auto settle = [gather](size_t index, int frameId, std::optional<json> result) {
            if (result) gather->results[index] = {{"frameId", frameId}, {"result", std::move(*result)}};
            if (--gather->pending > 0) return;
            json list = json::array();
            for (json& entry : gather->results)
                if (!entry.is_null()) list.push_back(std::move(entry));
            gather->reply->result(list);
        };
        const json args = injection.contains("args") && injection["args"].is_array() ? injection["args"] : json::array();
        for (size_t index = 0; index < frames.size(); ++index) {
            const int frameId = frames[index].id;
            if (frameId == 0) {
                executeInTop(tab, injection, texts, inWorld, [settle, index](std::optional<std::string> text) {
                    json result = text ? json::parse(*text, nullptr, false) : json();
                    settle(index, 0, result.is_discarded() ? json() : result);
                });
                continue;
            }
            json job = {{"kind", "script"}, {"main", main}};
            if (injection.contains("func")) job.update({{"func", texts[0]}, {"args", args}});
            else job["files"] = texts;
            // What runs in the extension's world has its chrome.* there, as in the top frame.
            if (!main) job["prelude"] = qx::bridgeScript(*spec.bundle, contentBridgeConfig());
            frameAgents->run(webkit_web_view_get_user_content_manager(tab.view), frameId, std::move(job),
                             [settle, index, frameId](std::optional<json> answer) {
                                 if (!answer) settle(index, frameId, std::nullopt);
                                 else settle(index, frameId, answer->value("result", json()));
                             });
        }
    }

    void executeInTop(const TabView& tab, const json& injection, const std::vector<std::string>& texts,
                      const std::string& inWorld, std::function<void(std::optional<std::string>)> answer) {
        if (!inWorld.empty()) {
            // What runs in the extension's world has its chrome.* as content scripts do, also in a
            // page no content script of the extension matches (the bridge does nothing twice).
            listenInTab(webkit_web_view_get_user_content_manager(tab.view));
            evaluateInView(tab.view, world, qx::bridgeScript(*spec.bundle, contentBridgeConfig()) + "\n0",
                           spec.baseURL + "/", {});
        }
        if (injection.contains("func")) {
            const json args = injection.contains("args") && injection["args"].is_array() ? injection["args"] : json::array();
            const std::string body = "const value = await (" + texts[0] + ")(..." + args.dump(-1, ' ', true) +
                                     ");\nreturn JSON.stringify(value === undefined ? null : value);";
            runInView(tab.view, inWorld, body, std::move(answer));
            return;
        }
        auto next = std::make_shared<std::function<void(size_t, std::optional<std::string>)>>();
        auto sources = std::make_shared<std::vector<std::string>>(texts);
        const std::vector<std::string> names = injection["files"].get<std::vector<std::string>>();
        WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(tab.view));
        *next = [next, sources, names, view, inWorld, answer, base = spec.baseURL](size_t index, std::optional<std::string> last) {
            if (index == sources->size()) {
                answer(std::move(last));
                g_object_unref(view);
                *next = nullptr;  // lets go of itself
                return;
            }
            evaluateInView(view, inWorld, (*sources)[index], base + "/" + names[index],
                           [next, index](std::optional<std::string> value) { if (*next) (*next)(index + 1, std::move(value)); });
        };
        (*next)(0, std::nullopt);
    }

    // The top frame's styles are the engine's user style sheets (with allFrames, in every frame);
    // a subframe named by its id gets a style element from its agent.
    void changeStyle(const TabView& tab, bool insert, const json& injection, const std::vector<std::string>& texts,
                     bool allFrames, const std::vector<FrameAgents::Frame>& frames, Reply reply) {
        std::string css;
        for (const std::string& text : texts) css += text + "\n";
        const bool user = injection.value("origin", "AUTHOR") == "USER";
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(tab.view);
        const std::string key = std::string(user ? "U" : "A") + (allFrames ? "*" : "0") + css;
        for (const FrameAgents::Frame& frame : frames) {
            if (frame.id == 0 || allFrames) continue;
            frameAgents->run(manager, frame.id, {{"kind", insert ? "style" : "unstyle"}, {"css", css}, {"key", key}}, {});
        }
        if (!allFrames && std::ranges::none_of(frames, [](const auto& frame) { return frame.id == 0; })) {
            reply->result(json());
            return;
        }
        auto& styles = insertedStyles[manager];
        if (insert) {
            WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
                css.c_str(), allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                user ? WEBKIT_USER_STYLE_LEVEL_USER : WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
            webkit_user_content_manager_add_style_sheet(manager, sheet);
            styles.push_back({key, sheet});
        } else if (auto found = std::ranges::find(styles, key, &InsertedStyle::key); found != styles.end()) {
            webkit_user_content_manager_remove_style_sheet(manager, found->sheet);
            webkit_user_style_sheet_unref(found->sheet);
            styles.erase(found);
        }
        if (styles.empty()) insertedStyles.erase(manager);
        reply->result(json());
    }

    void shutdown() {
        alarmTimer.cancel();
        while (!insertedStyles.empty()) forgetInsertedStyles(insertedStyles.begin()->first);
        if (registered) registered->shutdown();
        frameAgents.reset();
        if (host) host->shutdown();
        // Every end of every port goes with the context.
        ports.clear();
        for (const auto& [manager, _] : environment->views) removeFromTab(manager);
        for (const auto& page : pages) detachPage(*page);
        pages.clear();
        if (contentBridge != nullptr) webkit_user_script_unref(std::exchange(contentBridge, nullptr));
        owner = nullptr;
    }

    // ---- Delivering to scripts

    // Who hears an event: every bridge of the context, its pages, or its background alone.
    enum class Audience { everyone, pages, background };

    void fire(const std::string& name, const json& args, Audience audience = Audience::everyone) {
        const std::string body = qx::deliveryScript("event", {{"name", name}, {"args", args}});
        // A background still starting hears the event once its listeners are there; a stopped
        // one that listens to it is started for it.
        whenBackgroundHears(name, [weak = weak_from_this(), body] {
            auto self = weak.lock();
            if (!self || !self->loaded()) return;
            if (ExtensionPage* page = self->background()) runInView(page->view, "", body, {});
        });
        if (audience == Audience::background) return;
        for (const auto& page : pages)
            if (!page->isBackground) runInView(page->view, "", body, {});
        if (audience == Audience::pages) return;
        for (const auto& [manager, _] : contentHandlers)
            if (auto tab = tabOf(manager)) runInView(tab->view, world, body, {});
    }

    // runtime.sendMessage: to every extension page but the sender's; the first answer wins.
    void sendToPages(json message, json sender, const ExtensionPage* except, Reply reply) {
        std::vector<WebKitWebView*> targets;
        for (const auto& page : pages) {
            if (page.get() == except) continue;
            targets.push_back(page->view);
            // The background that may answer keeps running until the answer came.
            if (page->isBackground && host) reply->keep(host->hold());
        }
        deliverMessage(targets, "", {{"message", std::move(message)}, {"sender", std::move(sender)}}, std::move(reply));
    }

    void deliverMessage(const std::vector<WebKitWebView*>& targets, const std::string& inWorld, const json& payload,
                        Reply reply) {
        if (targets.empty()) {
            reply->error(qx::kNoReceiver);
            return;
        }
        struct Gather {
            Reply reply;
            size_t pending = 0;
            bool anyListener = false;
        };
        auto gather = std::make_shared<Gather>(Gather{std::move(reply), targets.size(), false});
        const std::string body = qx::deliveryScript("message", payload);
        for (WebKitWebView* view : targets) {
            runInView(view, inWorld, body, [gather](std::optional<std::string> text) {
                if (!gather->reply) return;
                const json answer = json::parse(text.value_or("{}"), nullptr, false);
                if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) {
                    std::exchange(gather->reply, nullptr)->error(answer["error"].get<std::string>());
                    return;
                }
                // A reply without a result is undefined to the sender, as an answer of no value is.
                if (answer.is_object() && answer.value("responded", false)) {
                    Reply done = std::exchange(gather->reply, nullptr);
                    if (answer.contains("value")) done->result(answer["value"]);
                    else done->send("{}");
                    return;
                }
                if (answer.is_object() && answer.value("listeners", false)) gather->anyListener = true;
                if (--gather->pending > 0) return;
                Reply done = std::exchange(gather->reply, nullptr);
                if (gather->anyListener) done->send("{}");
                else done->error(qx::kNoReceiver);
            });
        }
    }

    // ---- Ports

    // One end of a port: an extension page, or the content scripts of a tab's top frame.
    struct Endpoint {
        ExtensionPage* page = nullptr;
        WebKitUserContentManager* tab = nullptr;
        friend bool operator==(const Endpoint&, const Endpoint&) = default;
    };
    struct Port {
        Endpoint opener;
        std::vector<Endpoint> acceptors;
        bool open = false;
        std::vector<json> queued;  // what the opener posted before anyone accepted
    };
    std::map<std::string, Port> ports;  // by the id the opener chose

    static Endpoint endpointOf(const Sender& sender) {
        if (sender.page != nullptr) return Endpoint{sender.page, nullptr};
        return Endpoint{nullptr, sender.tab ? webkit_web_view_get_user_content_manager(sender.tab->view) : nullptr};
    }

    std::vector<Endpoint> pageEndpoints(const ExtensionPage* except) const {
        std::vector<Endpoint> endpoints;
        for (const auto& page : pages)
            if (page.get() != except) endpoints.push_back(Endpoint{page.get(), nullptr});
        return endpoints;
    }

    // The endpoint's view while it is there, else null.
    WebKitWebView* viewOf(const Endpoint& endpoint) const {
        if (endpoint.page != nullptr)
            return std::ranges::any_of(pages, [&](const auto& page) { return page.get() == endpoint.page; })
                       ? endpoint.page->view
                       : nullptr;
        if (!contentHandlers.contains(endpoint.tab)) return nullptr;
        auto tab = tabOf(endpoint.tab);
        return tab ? tab->view : nullptr;
    }

    // Runs `body` at the endpoint while it is there; `done` hears none when it is gone.
    void runAt(const Endpoint& endpoint, const std::string& body, std::function<void(std::optional<std::string>)> done) {
        WebKitWebView* view = viewOf(endpoint);
        if (view == nullptr) {
            if (done) done(std::nullopt);
            return;
        }
        runInView(view, endpoint.page != nullptr ? "" : world, body, std::move(done));
    }

    // `from` is the sender object the accepting ends see.
    void openPort(const Endpoint& opener, json from, const std::vector<Endpoint>& targets, const json& info,
                  Reply reply) {
        const std::string id = info.is_object() && info.contains("portId") && info["portId"].is_string()
                                   ? info["portId"].get<std::string>()
                                   : "";
        if (id.empty() || id.size() > 64 || ports.contains(id)) {
            reply->error("The port couldn't be opened.");
            return;
        }
        if (targets.empty()) {
            reply->error(qx::kNoReceiver);
            return;
        }
        ports[id] = Port{opener, {}, false, {}};
        const json payload = {{"portId", id}, {"name", info.value("name", "")}, {"sender", std::move(from)}};
        const std::string body = qx::deliveryScript("connect", payload);
        auto pending = std::make_shared<size_t>(targets.size());
        for (const Endpoint& target : targets) {
            runAt(target, body, [weak = weak_from_this(), id, target, pending, reply](std::optional<std::string> text) {
                auto self = weak.lock();
                if (!self || !self->loaded()) return;
                const json answer = json::parse(text.value_or("{}"), nullptr, false);
                const bool accepted = answer.is_object() && answer.value("accepted", false);
                auto port = self->ports.find(id);
                if (port == self->ports.end()) {
                    // The opener closed the port before this end accepted it.
                    if (accepted) self->runAt(target, qx::deliveryScript("portDisconnect", {{"portId", id}}), {});
                    return;
                }
                // An end that went away while it accepted is no end of the port.
                if (accepted && self->viewOf(target) != nullptr)
                    port->second.acceptors.push_back(target);
                if (--*pending > 0) return;
                if (port->second.acceptors.empty()) {
                    self->ports.erase(port);
                    reply->error(qx::kNoReceiver);
                    return;
                }
                port->second.open = true;
                reply->send("{}");
                for (const json& message : std::exchange(port->second.queued, {})) self->postToAcceptors(id, message);
            });
        }
    }

    void postToAcceptors(const std::string& id, const json& message) {
        auto port = ports.find(id);
        if (port == ports.end()) return;
        const std::string body = qx::deliveryScript("portMessage", {{"portId", id}, {"message", message}});
        for (const Endpoint& acceptor : port->second.acceptors) runAt(acceptor, body, {});
    }

    void postToPort(const Sender& sender, const json& args, Reply reply) {
        const std::string id = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
        auto port = ports.find(id);
        const Endpoint from = endpointOf(sender);
        const json message = args.size() > 1 ? args[1] : json();
        if (port != ports.end() && from == port->second.opener) {
            if (port->second.open) postToAcceptors(id, message);
            else port->second.queued.push_back(message);
        } else if (port != ports.end() && std::ranges::find(port->second.acceptors, from) != port->second.acceptors.end()) {
            runAt(port->second.opener, qx::deliveryScript("portMessage", {{"portId", id}, {"message", message}}), {});
        } else {
            reply->error("Attempting to use a disconnected port object");
            return;
        }
        reply->send("{}");
    }

    // The end `from` closed the port or went away: the other end hears it once nobody is left
    // on the side that closed.
    void disconnectPort(const std::string& id, const Endpoint& from) {
        auto port = ports.find(id);
        if (port == ports.end()) return;
        const std::string body = qx::deliveryScript("portDisconnect", {{"portId", id}});
        if (from == port->second.opener) {
            for (const Endpoint& acceptor : port->second.acceptors) runAt(acceptor, body, {});
            ports.erase(port);
            return;
        }
        if (std::erase(port->second.acceptors, from) == 0 || !port->second.acceptors.empty()) return;
        if (port->second.open) runAt(port->second.opener, body, {});
        ports.erase(port);
    }

    void endpointGone(const Endpoint& gone) {
        std::vector<std::string> ids;
        for (const auto& [id, port] : ports)
            if (port.opener == gone || std::ranges::find(port.acceptors, gone) != port.acceptors.end()) ids.push_back(id);
        for (const std::string& id : ids) disconnectPort(id, gone);
    }

    // ---- Calls

    static gboolean onContentMessage(WebKitUserContentManager* manager, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer data) {
        auto* self = static_cast<ContextRuntime*>(data);
        Sender sender;
        sender.tab = self->tabOf(manager);
        self->receive(sender, value, std::make_shared<BridgeReply>(value, reply));
        return TRUE;
    }

    static gboolean onPageMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
        auto* page = static_cast<ExtensionPage*>(data);
        const std::optional<TabView> tab = page->isFramed ? page->owner->tabOf(page->manager) : std::nullopt;
        page->owner->receive(Sender{page, tab}, value, std::make_shared<BridgeReply>(value, reply));
        return TRUE;
    }

    // The tab as this extension may see it; null once it is gone.
    json tabObject(int tabId) {
        auto tab = tabsFor()->get(caller(Sender{}), tabId);
        return tab ? *tab : json();
    }

    // The tabs events of the extension's pages, as the browser reports its tabs.
    void tabEvent(int tabId, unsigned changes, const char* name) {
        const json tab = tabObject(tabId);
        const json windowId = tab.is_object() ? tab.value("windowId", json()) : json();
        const std::string event = name;
        if (event == "tabs.onCreated" && tab.is_object()) {
            fire(event, json::array({tab}), Audience::pages);
        } else if (event == "tabs.onActivated") {
            fire(event, json::array({{{"tabId", tabId}, {"windowId", windowId}}}), Audience::pages);
        } else if (event == "tabs.onRemoved") {
            auto window = tabsFor()->getCurrentWindow(caller(Sender{}), json::object());
            fire(event, json::array({tabId, {{"windowId", window ? window->value("id", json()) : json()},
                                             {"isWindowClosing", false}}}),
                 Audience::pages);
        } else if (event == "tabs.onUpdated" && tab.is_object()) {
            // Only what the extension may read of the tab is reported as changed.
            json change = json::object();
            if (changes & kTabLoadingChanged) change["status"] = tab.value("status", "complete");
            if ((changes & kTabURLChanged) && tab.contains("url")) change["url"] = tab["url"];
            if ((changes & kTabTitleChanged) && tab.contains("title")) change["title"] = tab["title"];
            if (!change.empty()) fire(event, json::array({tabId, change, tab}), Audience::pages);
        }
    }

    json senderObject(const Sender& sender) {
        json object = {{"id", spec.uniqueIdentifier}};
        // A framed page's view shows the site around it, whose address is not the sender's.
        WebKitWebView* view = sender.page != nullptr ? sender.page->view : sender.tab ? sender.tab->view : nullptr;
        const char* uri = view != nullptr && !(sender.page != nullptr && sender.page->isFramed) ? webkit_web_view_get_uri(view)
                                                                                                : nullptr;
        if (uri != nullptr) object["url"] = uri;
        if (sender.page != nullptr) object["origin"] = spec.baseURL;
        if (sender.tab) {
            if (auto id = extensionTabId(sender.tab->tab))
                if (auto tab = tabsFor()->get(caller(sender), *id)) object["tab"] = *tab;
            object["frameId"] = 0;
        }
        return object;
    }

    void receive(const Sender& sender, JSCValue* value, Reply reply) {
        char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        auto call = qx::parseBridgeCall(text != nullptr ? text : "");
        g_free(text);
        if (!loaded() || !call || call->generation != generation) {
            reply->error(qx::kContextInvalidated);
            return;
        }
        if (sender.page != nullptr && call->token != sender.page->token) {
            logWarning("extensions", "Extension \"" + spec.bundle->displayName() + "\": a call without its page's token was refused");
            reply->error(qx::kContextInvalidated);
            return;
        }
        if (sender.page == nullptr && !sender.tab) {
            reply->error(qx::kContextInvalidated);
            return;
        }
        if (sender.page != nullptr && sender.page->isBackground && host) {
            host->activity();
            reply->keep(host->hold());
        }
        if (call->api.starts_with("__quorvel.")) {
            internalCall(sender, *call, std::move(reply));
            return;
        }
        if (!grantsRead) {
            grantCalls.push_back([weak = weak_from_this(), sender, call = std::move(*call), reply]() mutable {
                auto self = weak.lock();
                if (!self || !self->loaded()) return;
                // A page that went meanwhile is asked nothing more.
                auto same = [&](const auto& page) { return page.get() == sender.page; };
                if (sender.page != nullptr && std::ranges::none_of(self->pages, same) &&
                    std::ranges::none_of(self->framed, [&](const auto& entry) { return same(entry.second); }))
                    return;
                self->answer(sender, std::move(call), std::move(reply));
            });
            return;
        }
        answer(sender, std::move(*call), std::move(reply));
    }

    // What the bridge itself reports: a background's start and the events it listens to, and
    // errors of the extension's scripts.
    void internalCall(const Sender& sender, const qx::BridgeCall& call, Reply reply) {
        auto names = [&] {
            std::vector<std::string> events;
            if (!call.args.empty() && call.args[0].is_array())
                for (const json& name : call.args[0])
                    if (name.is_string() && name.get<std::string>().size() < 128) events.push_back(name.get<std::string>());
            return events;
        };
        const bool fromBackground = sender.page != nullptr && sender.page->isBackground && host;
        if (call.api == "__quorvel.started" && fromBackground) {
            reply->send("{}");
            host->didStart(names());
            return;
        }
        if (call.api == "__quorvel.listening" && fromBackground) {
            host->didListen(names());
            reply->send("{}");
            return;
        }
        if (call.api == "__quorvel.error") {
            // A script that throws in a loop must not fill the log.
            if (++reportedErrors <= 20) {
                auto text = [&](size_t index) {
                    return index < call.args.size() && call.args[index].is_string()
                               ? call.args[index].get<std::string>().substr(0, 500)
                               : std::string();
                };
                const json line = call.args.size() > 2 ? call.args[2] : json();
                std::string where = text(1);
                if (line.is_number_integer() && line.get<int>() > 0) where += ":" + std::to_string(line.get<int>());
                logWarning("extensions", "Extension \"" + spec.bundle->displayName() + "\": " +
                                             (fromBackground ? "its background: " : "") + text(0) +
                                             (where.empty() ? "" : " (" + redactUserInfo(where) + ")"));
            }
            reply->send("{}");
            return;
        }
        reply->error(qx::notAvailable(call.api));
    }

    void answer(const Sender& sender, qx::BridgeCall call, Reply reply) {
        const std::string& api = call.api;
        if (auto storage = qx::storageCall(api)) {
            callStorage(storage->first, storage->second, std::move(call.args), std::move(reply));
            return;
        }
        if (api == "runtime.port.post") {
            postToPort(sender, call.args, std::move(reply));
            return;
        }
        if (api == "runtime.port.disconnect") {
            if (!call.args.empty() && call.args[0].is_string())
                disconnectPort(call.args[0].get<std::string>(), endpointOf(sender));
            reply->send("{}");
            return;
        }
        if (api == "runtime.connect") {
            const json info = call.args.empty() ? json() : call.args[0];
            const Endpoint opener = endpointOf(sender);
            whenBackgroundHears("runtime.onConnect", [weak = weak_from_this(), opener, from = senderObject(sender), info, reply] {
                auto self = weak.lock();
                if (!self || !self->loaded()) return;
                // The opening end may have gone while the background started.
                if (self->viewOf(opener) == nullptr) return;
                self->openPort(opener, from, self->pageEndpoints(opener.page), info, reply);
            });
            return;
        }
        if (api == "runtime.sendMessage") {
            json message = call.args.empty() ? json() : call.args[0];
            json from = senderObject(sender);
            whenBackgroundHears("runtime.onMessage", [weak = weak_from_this(), message = std::move(message), from = std::move(from),
                                 page = sender.page, reply]() mutable {
                auto self = weak.lock();
                if (!self || !self->loaded()) return;
                // The sending page may have gone while the background started.
                const bool pageAlive =
                    std::ranges::any_of(self->pages, [&](const auto& known) { return known.get() == page; });
                self->sendToPages(std::move(message), std::move(from), pageAlive ? page : nullptr, std::move(reply));
            });
            return;
        }
        if (api == "runtime.openOptionsPage" && sender.page != nullptr) {
            if (!spec.bundle->hasOptionsPage() || !owner->tabs_) {
                reply->error(spec.bundle->hasOptionsPage() ? qx::notAvailable(api) : "Could not create an options page.");
                return;
            }
            // The tabs layer opens the extension's own pages in a page window.
            auto opened = owner->tabs_->create(caller(sender), {{"url", spec.baseURL + "/" + spec.bundle->optionsPage()}});
            if (opened) reply->send("{}");
            else reply->error(opened.error());
            return;
        }
        // The rest belongs to extension pages; content scripts get what Chrome gives them.
        if (sender.page == nullptr) {
            reply->error(qx::notAvailable(api));
            return;
        }
        if (api.starts_with("scripting.")) {
            scriptingCall(api, call.args, std::move(reply));
            return;
        }
        if (api.starts_with("alarms.")) {
            alarmsCall(api, call.args, std::move(reply));
            return;
        }
        if (api.starts_with("permissions.")) {
            // A prompt only answers the user's own act, never a page that asks as it loads.
            if (api == "permissions.request" && !call.userGesture) {
                reply->error("This function must be called during a user gesture");
                return;
            }
            permissionsCall(sender, api, call.args, std::move(reply));
            return;
        }
        if (api.starts_with("action.")) {
            bool changed = false;
            auto result = action.apply(api.substr(7), call.args, changed);
            if (changed && actionChanged) actionChanged();
            if (result) reply->result(*result);
            else reply->error(result.error());
            return;
        }
        if (api == "tabs.connect") {
            const json id = call.args.empty() ? json() : call.args[0];
            const TabView* tab = id.is_number_integer() ? viewOfTab(id.get<int>()) : nullptr;
            std::vector<Endpoint> targets;
            if (tab != nullptr && contentHandlers.contains(webkit_web_view_get_user_content_manager(tab->view)))
                targets.push_back(Endpoint{nullptr, webkit_web_view_get_user_content_manager(tab->view)});
            openPort(endpointOf(sender), senderObject(sender), targets, call.args.size() > 1 ? call.args[1] : json(),
                     std::move(reply));
            return;
        }
        if (api == "tabs.sendMessage") {
            sendToTab(call.args, std::move(reply));
            return;
        }
        if (api.starts_with("tabs.") || api.starts_with("windows.")) {
            reply->send(tabsCall(sender, api, call.args));
            return;
        }
        logWarning("extensions", "Extension \"" + spec.bundle->displayName() + "\" asked for " + api +
                                     ", which is not available");
        reply->error(qx::notAvailable(api));
    }

    // What an earlier run was granted of what the manifest still lists as optional.
    void grantsKept(const json& kept) {
        const qx::PermissionSet optional = qx::optionalPermissions(*spec.bundle);
        for (const json& item : kept) {
            if (!item.is_string()) continue;
            const std::string name = item.get<std::string>();
            if (optional.permissions.contains(name)) spec.grantedPermissions.insert(name);
            else if (optional.origins.contains(name) && !qx::holds(spec, qx::PermissionSet{{}, {name}}))
                if (auto pattern = qx::MatchPattern::parse(name)) spec.grantedMatchPatterns.push_back(*pattern);
        }
        grantsRead = true;
        for (auto& call : std::exchange(grantCalls, {})) call();
    }

    // Keeps what the user granted of the optional permissions, for the next runs.
    void keepGrants() {
        const qx::PermissionSet optional = qx::optionalPermissions(*spec.bundle);
        json list = json::array();
        for (const std::string& name : optional.permissions)
            if (spec.grantedPermissions.contains(name) && !spec.bundle->requestedPermissions().contains(name))
                list.push_back(name);
        for (const std::string& origin : optional.origins)
            if (std::ranges::any_of(spec.grantedMatchPatterns, [&](const auto& pattern) { return pattern.string() == origin; }) &&
                std::ranges::none_of(spec.bundle->allRequestedMatchPatterns(),
                                     [&](const auto& pattern) { return pattern.string() == origin; }))
                list.push_back(origin);
        keptGrants->pending = std::move(list);
        if (keptGrants->writing || !owner) return;
        keptGrants->writing = true;
        writeGrants(keptGrants, owner->storageRoot(), environmentId, spec.uniqueIdentifier, spec.bundle->displayName())
            .detach();
    }

    // permissions.*: what the extension holds, and asking the user for its optional ones. What
    // is granted here is kept for later runs until the extension removes it.
    void permissionsCall(const Sender& sender, const std::string& api, const json& args, Reply reply) {
        if (api == "permissions.getAll") {
            qx::PermissionSet all{spec.grantedPermissions, {}};
            for (const qx::MatchPattern& pattern : spec.grantedMatchPatterns) all.origins.insert(pattern.string());
            reply->result(qx::permissionSetJson(all));
            return;
        }
        auto set = qx::readPermissionSet(args.empty() ? json() : args[0]);
        if (!set) {
            reply->error(set.error());
            return;
        }
        if (api == "permissions.contains") {
            reply->result(qx::holds(spec, *set));
            return;
        }
        const qx::PermissionSet optional = qx::optionalPermissions(*spec.bundle);
        const bool allOptional = std::ranges::includes(optional.permissions, set->permissions) &&
                                 std::ranges::includes(optional.origins, set->origins);
        if (api == "permissions.remove") {
            if (!allOptional) {
                reply->error("You cannot remove required permissions.");
                return;
            }
            for (const std::string& permission : set->permissions) spec.grantedPermissions.erase(permission);
            std::erase_if(spec.grantedMatchPatterns,
                          [&](const qx::MatchPattern& pattern) { return set->origins.contains(pattern.string()); });
            keepGrants();
            fire("permissions.onRemoved", json::array({qx::permissionSetJson(*set)}), Audience::pages);
            reply->result(true);
            return;
        }
        if (api != "permissions.request") {
            reply->error(qx::notAvailable(api));
            return;
        }
        if (!allOptional) {
            reply->error("Only permissions specified in the manifest may be requested.");
            return;
        }
        if (qx::holds(spec, *set)) {
            reply->result(true);
            return;
        }
        std::vector<std::string> asked(set->permissions.begin(), set->permissions.end());
        asked.insert(asked.end(), set->origins.begin(), set->origins.end());
        // One prompt lists all of it; the answer grants all or nothing.
        tabsFor()->promptForPermissions(
            caller(sender), std::move(asked), [weak = weak_from_this(), set = *set, reply](std::vector<std::string> granted) {
                auto self = weak.lock();
                if (!self || !self->loaded()) return;
                if (granted.empty()) {
                    reply->result(false);
                    return;
                }
                self->spec.grantedPermissions.insert(set.permissions.begin(), set.permissions.end());
                for (const std::string& origin : set.origins)
                    if (!qx::holds(self->spec, qx::PermissionSet{{}, {origin}}))
                        if (auto pattern = qx::MatchPattern::parse(origin)) self->spec.grantedMatchPatterns.push_back(*pattern);
                self->keepGrants();
                self->fire("permissions.onAdded", json::array({qx::permissionSetJson(set)}), Audience::pages);
                reply->result(true);
            });
    }

    // tabs.sendMessage: to the content scripts of the tab's top frame.
    void sendToTab(const json& args, Reply reply) {
        const json id = args.empty() ? json() : args[0];
        const TabView* tab = id.is_number_integer() ? viewOfTab(id.get<int>()) : nullptr;
        if (tab == nullptr) {
            reply->error("No tab with id: " + id.dump() + ".");
            return;
        }
        if (!contentHandlers.contains(webkit_web_view_get_user_content_manager(tab->view))) {
            reply->error(qx::kNoReceiver);
            return;
        }
        json payload = {{"message", args.size() > 1 ? args[1] : json()}, {"sender", {{"id", spec.uniqueIdentifier}}}};
        deliverMessage({tab->view}, world, payload, std::move(reply));
    }

    // The tabs layer of the browser, or one that knows only the tabs' views.
    std::shared_ptr<qx::ExtensionTabs> tabsFor();

    // A tabs or windows call, as the tabs layer answers it.
    std::string tabsCall(const Sender& sender, const std::string& api, const json& args) {
        const qx::TabsCaller caller = this->caller(sender);
        const bool own = owner->tabs_ != nullptr;
        if (!own && api != "tabs.query" && api != "tabs.get" && api != "tabs.getCurrent") return qx::bridgeError(qx::notAvailable(api));
        qx::ExtensionTabs& tabs = *tabsFor();
        auto arg = [&](size_t index) { return index < args.size() ? args[index] : json(); };
        auto object = [&](size_t index) { return arg(index).is_object() ? arg(index) : json::object(); };
        // tabs.update([tabId,] properties) and the like: a leading tab id is optional.
        const bool leadingId = arg(0).is_number_integer();
        const std::optional<int> tabId = leadingId ? std::optional(arg(0).get<int>()) : std::nullopt;
        const size_t rest = leadingId ? 1 : 0;
        auto integer = [&](size_t index) { return arg(index).is_number_integer() ? arg(index).get<int>() : 0; };
        qx::TabsReply answer = std::unexpected(qx::notAvailable(api));
        if (api == "tabs.query") answer = tabs.query(caller, object(0));
        else if (api == "tabs.get") answer = tabs.get(caller, integer(0));
        else if (api == "tabs.getCurrent") answer = tabs.getCurrent(caller);
        else if (api == "tabs.create") answer = tabs.create(caller, object(0));
        else if (api == "tabs.update") answer = tabs.update(caller, tabId, object(rest));
        else if (api == "tabs.remove") answer = tabs.remove(caller, arg(0));
        else if (api == "tabs.reload") answer = tabs.reload(caller, tabId, object(rest));
        else if (api == "tabs.goBack") answer = tabs.goBack(caller, tabId);
        else if (api == "tabs.goForward") answer = tabs.goForward(caller, tabId);
        else if (api == "windows.getCurrent") answer = tabs.getCurrentWindow(caller, object(0));
        else if (api == "windows.getLastFocused") answer = tabs.getLastFocusedWindow(caller, object(0));
        else if (api == "windows.getAll") answer = tabs.getAllWindows(caller, object(0));
        else if (api == "windows.get") answer = tabs.getWindow(caller, integer(0), object(1));
        else if (api == "windows.update") answer = tabs.updateWindow(caller, integer(0), object(1));
        return answer ? qx::bridgeResult(*answer) : qx::bridgeError(answer.error());
    }

    void storageChanged(const std::string& area, const json& changes) {
        if (changes.empty()) return;
        fire("storage.onChanged", json::array({changes, area}));
        fire("storage." + area + ".onChanged", json::array({changes}));
    }

    void callStorage(const std::string& area, const std::string& verb, json args, Reply reply) {
        if (area == "session") {
            qx::StorageOutcome outcome = qx::applyStorageCall(verb, args, session);
            if (outcome.error) {
                reply->error(*outcome.error);
                return;
            }
            reply->result(outcome.result);
            storageChanged(area, outcome.changes);
            return;
        }
        // "sync" is kept with "local": there is nothing to sync it with.
        environment->storageJobs.push_back(StorageJob{weak_from_this(), area, verb, std::move(args), std::move(reply)});
        if (!environment->storageBusy) {
            environment->storageBusy = true;
            runStorageJobs(owner->alive_, environment, owner->storageRoot(), environmentId).detach();
        }
    }

    static Task<void> runStorageJobs(std::weak_ptr<bool> alive, ExtensionRuntime::Environment* environment,
                                     fs::path root, Uuid environmentId) {
        while (!alive.expired()) {
            if (environment->storageJobs.empty()) {
                environment->storageBusy = false;
                co_return;
            }
            StorageJob job = std::move(environment->storageJobs.front());
            environment->storageJobs.pop_front();
            std::string id;
            {
                auto context = job.context.lock();
                // A call of a context unloaded meanwhile is refused (by its reply), not run.
                if (!context || !context->loaded()) continue;
                id = context->spec.uniqueIdentifier;
            }
            qx::StorageOutcome outcome =
                co_await runInBackground(runStorageCall, root, environmentId, id, job.verb, job.args);
            auto context = job.context.lock();
            if (alive.expired() || !context || !context->loaded()) continue;
            if (outcome.error) {
                job.reply->error(*outcome.error);
                continue;
            }
            job.reply->result(outcome.result);
            context->storageChanged(job.area, outcome.changes);
        }
    }

};

// The tabs as their views show them, for when the browser gave no tabs layer: enough to list
// and read tabs; nothing is opened, moved or closed.
class ViewTabs final : public qx::NullControllerDelegate {
public:
    explicit ViewTabs(const std::map<Uuid, std::unique_ptr<ExtensionRuntime::Environment>>& environments)
        : environments_(environments) {}

    std::vector<qx::TabState> tabs(Uuid environmentId) const override {
        auto environment = environments_.find(environmentId);
        if (environment == environments_.end()) return {};
        return ContextRuntime::tabStates(*environment->second);
    }

private:
    const std::map<Uuid, std::unique_ptr<ExtensionRuntime::Environment>>& environments_;
};

std::shared_ptr<qx::ExtensionTabs> ContextRuntime::tabsFor() {
    if (owner->tabs_) return owner->tabs_;
    if (!owner->viewTabs_)
        owner->viewTabs_ = std::make_shared<qx::ExtensionTabs>(std::make_shared<ViewTabs>(owner->environments_));
    return owner->viewTabs_;
}

// ---- ExtensionRuntime -----------------------------------------------------------------------

ExtensionRuntime::ExtensionRuntime(WebKitWebContext* context, fs::path storageRoot)
    : webContext_(context), storageRoot_(std::move(storageRoot)) {}

ExtensionRuntime::~ExtensionRuntime() {
    alive_.reset();
    for (auto& [_, environment] : environments_) {
        for (auto& [_, context] : environment->contexts) context->shutdown();
        for (auto& [manager, tab] : environment->views) forget(manager, tab);
    }
}

void ExtensionRuntime::forget(WebKitUserContentManager* manager, TabView& tab) {
    g_signal_handler_disconnect(tab.view, tab.loads);
    g_object_unref(tab.view);
    g_object_unref(manager);
}

// A tab that loads another document loses its content scripts, and with them their ports.
void ExtensionRuntime::onTabLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* environment = static_cast<Environment*>(data);
    if (!environment->pagesRequested) {
        environment->pagesRequested = true;
        for (const auto& [_, context] : environment->contexts)
            if (context->host) context->host->pagesRequested();
    }
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    for (const auto& [_, context] : environment->contexts) {
        context->endpointGone(ContextRuntime::Endpoint{nullptr, manager});
        // What scripting.insertCSS added belonged to the document that went, and so did its frames.
        context->forgetInsertedStyles(manager);
        if (context->frameAgents) context->frameAgents->documentGone(manager);
        const char* uri = webkit_web_view_get_uri(view);
        context->tabCommitted(manager, uri != nullptr ? uri : "");
    }
}

std::shared_ptr<ContextRuntime> ExtensionRuntime::context(Uuid environmentId, const std::string& uniqueIdentifier) const {
    auto environment = environments_.find(environmentId);
    if (environment == environments_.end()) return nullptr;
    auto it = environment->second->contexts.find(uniqueIdentifier);
    return it == environment->second->contexts.end() ? nullptr : it->second;
}

namespace {

Task<void> readAlarms(std::weak_ptr<ContextRuntime> weak, fs::path root, Uuid environmentId, std::string id) {
    json kept = co_await runInBackground(
        [](fs::path folder, Uuid environment, std::string extension) {
            return qx::ExtensionStorage(std::move(folder), environment).alarms(extension);
        },
        std::move(root), environmentId, std::move(id));
    auto context = weak.lock();
    if (!context || !context->loaded()) co_return;
    context->alarmsKept(qx::AlarmSet::fromJson(kept));
}

Task<void> readGrants(std::weak_ptr<ContextRuntime> weak, fs::path root, Uuid environmentId, std::string id) {
    json kept = co_await runInBackground(
        [](fs::path folder, Uuid environment, std::string extension) {
            return qx::ExtensionStorage(std::move(folder), environment).grants(extension);
        },
        std::move(root), environmentId, std::move(id));
    auto context = weak.lock();
    if (!context || !context->loaded()) co_return;
    context->grantsKept(kept);
}

Task<void> installContentScripts(std::weak_ptr<ContextRuntime> weak, fs::path root,
                                 std::shared_ptr<const qx::Bundle> bundle) {
    ContentSources sources = co_await runInBackground(readContentSources, root, bundle);
    auto context = weak.lock();
    if (!context || !context->loaded()) co_return;
    context->installContent(makePageContent(context->spec, context->world, sources));
}

}  // namespace

void ExtensionRuntime::load(Uuid environmentId, const qx::ContextSpec& spec, std::function<void()> actionChanged) {
    unload(environmentId, spec.uniqueIdentifier);
    auto& environment = environments_[environmentId];
    if (!environment) environment = std::make_unique<Environment>();
    auto context = std::make_shared<ContextRuntime>(*this, *environment, environmentId, spec, nextGeneration_++,
                                                    std::move(actionChanged));
    environment->contexts[spec.uniqueIdentifier] = context;
    context->contentBridge = makeContentBridge(spec, context->world, context->generation);
    if (spec.bundle->requestedPermissions().contains("scripting") ||
        qx::optionalPermissions(*spec.bundle).permissions.contains("scripting")) {
        ContextRuntime* raw = context.get();
        context->registered = std::make_shared<RegisteredContent>(
            context->spec, context->world, context->generation, storageRoot_, environmentId,
            RegisteredContent::Hooks{[raw] {
                                         std::vector<WebKitUserContentManager*> tabs;
                                         for (const auto& [manager, _] : raw->environment->views) tabs.push_back(manager);
                                         return tabs;
                                     },
                                     [raw](WebKitUserContentManager* manager) { raw->listenInTab(manager); }});
        context->registered->begin();
        context->frameAgents = std::make_unique<FrameAgents>(context->world);
    }
    for (const auto& [manager, _] : environment->views) context->addToTab(manager);
    if (!spec.bundle->contentScripts().empty())
        installContentScripts(context, spec.root, spec.bundle).detach();
    if (spec.bundle->background().kind != qx::Background::Kind::none) context->startBackground(*this);
    readGrants(context, storageRoot_, environmentId, spec.uniqueIdentifier).detach();
    // Alarms set in an earlier run are due in this one too.
    if (spec.grantedPermissions.contains("alarms"))
        readAlarms(context, storageRoot_, environmentId, spec.uniqueIdentifier).detach();
}

void ExtensionRuntime::unload(Uuid environmentId, const std::string& uniqueIdentifier) {
    auto environment = environments_.find(environmentId);
    if (environment == environments_.end()) return;
    auto it = environment->second->contexts.find(uniqueIdentifier);
    if (it == environment->second->contexts.end()) return;
    it->second->shutdown();
    environment->second->contexts.erase(it);
}

void ExtensionRuntime::attachTab(Uuid environmentId, Uuid tabId, WebKitWebView* view) {
    auto& environment = environments_[environmentId];
    if (!environment) environment = std::make_unique<Environment>();
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    if (environment->views.contains(manager)) return;
    g_object_ref(manager);
    const gulong loads = g_signal_connect(view, "load-changed", G_CALLBACK(onTabLoad), environment.get());
    environment->views[manager] = TabView{tabId, WEBKIT_WEB_VIEW(g_object_ref(view)), loads};
    for (const auto& [_, context] : environment->contexts) context->addToTab(manager);
}

void ExtensionRuntime::attachPage(Uuid environmentId, const std::string& uniqueIdentifier, WebKitWebView* view) {
    if (auto found = context(environmentId, uniqueIdentifier)) found->attachPage(view, false);
}

void ExtensionRuntime::detach(WebKitUserContentManager* manager) {
    for (auto& [_, environment] : environments_) {
        for (const auto& [_, context] : environment->contexts)
            if (context->detachPage(manager)) return;
        auto view = environment->views.find(manager);
        if (view == environment->views.end()) continue;
        for (const auto& [_, context] : environment->contexts) context->removeFromTab(manager);
        TabView tab = view->second;
        environment->views.erase(view);
        forget(manager, tab);
        return;
    }
}

void ExtensionRuntime::didOpenTab(Uuid environmentId, int tabId, Uuid tab) {
    auto& environment = environments_[environmentId];
    if (!environment) environment = std::make_unique<Environment>();
    environment->tabs[tabId] = tab;
    for (const auto& [_, context] : environment->contexts) context->tabEvent(tabId, 0, "tabs.onCreated");
}

void ExtensionRuntime::didActivateTab(Uuid environmentId, int tabId) {
    auto environment = environments_.find(environmentId);
    if (environment == environments_.end()) return;
    environment->second->activeTab = tabId;
    for (const auto& [_, context] : environment->second->contexts) context->tabEvent(tabId, 0, "tabs.onActivated");
}

void ExtensionRuntime::didChangeTabProperties(Uuid environmentId, int tabId, unsigned properties) {
    auto environment = environments_.find(environmentId);
    if (environment == environments_.end()) return;
    for (const auto& [_, context] : environment->second->contexts) context->tabEvent(tabId, properties, "tabs.onUpdated");
}

void ExtensionRuntime::didCloseTab(Uuid environmentId, int tabId) {
    auto environment = environments_.find(environmentId);
    if (environment == environments_.end()) return;
    environment->second->tabs.erase(tabId);
    if (environment->second->activeTab == tabId) environment->second->activeTab.reset();
    for (const auto& [_, context] : environment->second->contexts) {
        context->action.forgetTab(tabId);
        context->activeTabGrants.erase(tabId);
        context->activeTabOrigins.erase(tabId);
        context->tabEvent(tabId, 0, "tabs.onRemoved");
    }
}

std::optional<qx::ExtensionAction> ExtensionRuntime::actionForTab(Uuid environmentId, const std::string& uniqueIdentifier,
                                                                  std::optional<int> tabId) const {
    auto found = context(environmentId, uniqueIdentifier);
    if (!found || !found->spec.bundle->action().present) return std::nullopt;
    return found->action.forTab(tabId);
}

void ExtensionRuntime::performAction(Uuid environmentId, const std::string& uniqueIdentifier, std::optional<int> tabId) {
    auto found = context(environmentId, uniqueIdentifier);
    if (!found) return;
    json tab;
    if (tabId)
        if (auto seen = found->tabsFor()->get(found->caller(Sender{}), *tabId)) tab = *seen;
    // A click on the button gives the extension that tab (activeTab).
    if (tabId) found->grantActiveTab(*tabId);
    // action.onClicked and browserAction.onClicked are one event of the bridge.
    found->fire("action.onClicked", json::array({tab}), ContextRuntime::Audience::background);
}

void ExtensionRuntime::grantActiveTab(Uuid environmentId, const std::string& uniqueIdentifier, int tabId) {
    if (auto found = context(environmentId, uniqueIdentifier)) found->grantActiveTab(tabId);
}

WebKitWebView* ExtensionRuntime::backgroundView(Uuid environmentId, const std::string& uniqueIdentifier) const {
    auto found = context(environmentId, uniqueIdentifier);
    if (!found) return nullptr;
    ExtensionPage* page = found->background();
    return page != nullptr ? page->view : nullptr;
}

bool ExtensionRuntime::backgroundRunning(Uuid environmentId, const std::string& uniqueIdentifier) const {
    auto found = context(environmentId, uniqueIdentifier);
    return found && found->host && found->host->running();
}

void ExtensionRuntime::setBackgroundIdleSeconds(double seconds) {
    auto settings = std::make_shared<BackgroundHost::Settings>(*backgroundSettings_);
    settings->idleSeconds = seconds;
    backgroundSettings_ = std::move(settings);
}

}  // namespace qv
