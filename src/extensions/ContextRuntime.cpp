/*
 * Runs one loaded extension inside one environment: it puts bridge scripts into tabs and into the
 * extension's own pages, answers the calls those scripts send, and carries events, messages and
 * port traffic back to them. An incoming call enters at receive, which checks its generation,
 * token and sender, and goes on to internalCall or, once the kept grants are read, to answer.
 * Outgoing traffic is addressed by endpoint (page, tab, frame); viewOf decides whether an endpoint
 * is still there, and deliverAt picks the route to it. The context has to be owned by a shared
 * pointer, since delayed work holds it weakly and checks loaded() before touching it. shutdown
 * ends that state by setting `services` to null.
 */
#include "extensions/ContextRuntime.hpp"

#include "extensions/ContentInjection.hpp"
#include "extensions/RegisteredContent.hpp"
#include "extensions/core/ExtensionBridge.hpp"
#include "platform/L10n.hpp"
#include "platform/Log.hpp"
#include "store/ExtensionManagerInterface.hpp"
#include "web/WebViewPool.hpp"

namespace qv {

using nlohmann::json;

// Members are initialised in the order the class declares them, so `world`, `action`, the
// injection and the grants read `spec`, which is already filled, and not the parameter that was
// moved from. The lambdas given to the injection and the port router hold a bare `this`; both
// parts are members, so the context is there as long as they are.
ContextRuntime::ContextRuntime(RuntimeServices& runtime, RuntimeEnvironment& environment, Uuid environmentId,
                               qx::ContextSpec contextSpec, std::uint64_t loadGeneration, std::function<void()> changed)
    : services(&runtime), environment(&environment), environmentId(environmentId), spec(std::move(contextSpec)),
      generation(loadGeneration), world(worldNameFor(spec.uniqueIdentifier)),
      action(*spec.bundle, spec.baseURL), actionChanged(std::move(changed)),
      injection_(spec, world, generation,
                 [this](WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply) {
                     // Only the extension's world can send through this handler: the call is its content scripts'.
                     Sender sender;
                     // A tab that has already left the environment gives no value here, and
                     // receive then refuses the call because it has neither a page nor a tab.
                     sender.tab = tabOf(manager);
                     receive(sender, value, std::make_shared<BridgeReply>(value, reply));
                 }),
      grants_(spec, runtime.storageRoot, environmentId),
      ports_(PortRouter::Reach{[this](const PortEndpoint& end) { return viewOf(end) != nullptr; },
                               [this](const PortEndpoint& end, const std::string& kind, const json& payload,
                                      ScriptDone done) { deliverAt(end, kind, payload, std::move(done)); }}) {}

ContextRuntime::~ContextRuntime() = default;

// Scripting starts before the loop over the tabs because addToTab hands a tab to registered_ and
// frameAgents_ only when these are already set.
void ContextRuntime::begin(const std::shared_ptr<ContextRuntime>& context) {
    startScripting(context);
    for (const auto& [manager, _] : context->environment->views) context->addToTab(manager);
    context->injection_.start();
    // Without a background host_ stays null, and whenBackgroundHears then runs its work at once
    // instead of queueing it.
    if (context->spec.bundle->background().kind != qx::Background::Kind::none) context->startBackground();
    startMenus(context);
    readKeptGrants(context);
    // Alarms set in an earlier run are due in this one too.
    context->startAlarms();
}

// The order matters: the host is shut down while pages_ and ports_ are still filled, so that its
// detach hook can still find the page, and the tabs are cleaned before injection_ itself ends.
void ContextRuntime::shutdown() {
    alarms_.reset();
    if (registered_) registered_->shutdown();
    frameAgents_.reset();
    if (host_) host_->shutdown();
    // Every end of every port goes with the context, and so do the waiting calls of frames.
    ports_.clear();
    reaches_.clear();
    for (const auto& [manager, _] : environment->views) removeFromTab(manager);
    injection_.shutdown();
    pages_.clear();
    // This comes last, because from here loaded() is false: calls are refused, and delayed work
    // that checks it returns without doing anything. Nothing may dereference `services`
    // afterwards.
    services = nullptr;
}

// ---- Tabs

void ContextRuntime::addToTab(WebKitUserContentManager* manager) {
    // The tab has to be in environment->views by now, because addFramedBridge takes the view from
    // there and adds nothing for a manager it does not find.
    addFramedBridge(manager);
    injection_.addTo(manager);
    if (registered_) registered_->addTo(manager);
    if (frameAgents_) frameAgents_->addTo(manager);
}

// The bridge of the extension's own pages in the tab, the one the tab shows or one framed into
// a site: in every frame at the extension's addresses (and only there), with a token of the
// tab's own that the site's documents never see. Calls are answered as for its other pages;
// what is delivered to it goes through the call each such document keeps waiting (see
// frameWaits).
void ContextRuntime::addFramedBridge(WebKitUserContentManager* manager) {
    auto tab = environment->views.find(manager);
    // A second call for the same tab changes nothing: the page, its token and its script stay as
    // they were first made.
    if (pages_.framedIn(manager) != nullptr || tab == environment->views.end()) return;
    auto page = std::make_unique<ExtensionPage>();
    page->owner = this;
    // The page takes its own references on the view and the manager, as the environment may let go
    // of the tab's entry independently of it.
    page->view = WEBKIT_WEB_VIEW(g_object_ref(tab->second.view));
    page->manager = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
    page->token = randomToken();
    // The content manager of a tab is shared by all extensions in it, so the handler name carries
    // the identifier: for `abc` it is kPageHandler followed by `-abc`. The extension's own views
    // use the bare kPageHandler.
    page->handler = std::string(kPageHandler) + "-" + spec.uniqueIdentifier;
    page->isFramed = true;
    qx::BridgeConfig config{qx::BridgeKind::page, spec.uniqueIdentifier, spec.baseURL, page->handler,
                            page->token, generation, resolvedLanguageCode(), spec.dynamicBaseURL};
    config.framed = true;
    // `allow` below holds pointers into these strings. The list must be complete before the first
    // pointer is taken, since a growing vector moves its strings, and it must live until the
    // script is made, which copies what it needs. The closing null marks the end for WebKit.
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
    // The signal gets the page's bare address. That stays right after the move into pages_ below,
    // which hands over ownership but does not move the object.
    page->messages = g_signal_connect(manager, ("script-message-with-reply-received::" + page->handler).c_str(),
                                      G_CALLBACK(onPageMessage), page.get());
    pages_.addFramed(manager, std::move(page));
}


// Page frames are told first, while pages_ still holds the framed page that their endpoints point
// to; only then is the page removed, and the content scripts' frames follow.
void ContextRuntime::removeFromTab(WebKitUserContentManager* manager) {
    for (int frame : reaches_.frames(manager, FrameReaches::Kind::page)) frameGone(manager, frame);
    if (ExtensionPage* page = pages_.framedIn(manager)) {
        ports_.endpointGone(PortEndpoint{page, nullptr});
        pages_.removeFramed(manager);
    }
    for (int frame : reaches_.frames(manager, FrameReaches::Kind::content)) frameGone(manager, frame);
    // Every frame's ends of ports, also of frames that never waited for deliveries.
    ports_.tabGone(manager);
    // With the styles the extension inserted into the tab.
    injection_.removeFrom(manager);
    if (registered_) registered_->removeFrom(manager);
    if (frameAgents_) frameAgents_->removeFrom(manager);
}

// Only state of the old document goes here. The scripts and handlers added to the content manager
// stay and serve the next document, so addToTab is not needed again.
void ContextRuntime::documentCommitted(WebKitUserContentManager* manager, const std::string& url) {
    ports_.endpointGone(PortEndpoint{nullptr, manager});
    // So did the extension's page the tab showed, and what waited to be handed to it.
    frameGone(manager, 0);
    // What scripting.insertCSS added belonged to the document that went, and so did its frames.
    injection_.forgetStyles(manager);
    if (frameAgents_) frameAgents_->documentGone(manager);
    // A grant made on another site ends.
    auto tab = tabOf(manager);
    // Grants are kept by the integer id that extensions see, not by the tab's Uuid. A tab without
    // such an id has no grant to check.
    if (auto id = tab ? extensionTabId(tab->tab) : std::nullopt) grants_.tabShows(*id, url);
}

// The event goes out after the tab's state is forgotten, which works because the removed event
// needs only the id and not a readable tab.
void ContextRuntime::tabClosed(int tabId) {
    action.forgetTab(tabId);
    grants_.forgetTab(tabId);
    tabEvent(tabId, 0, TabEvent::removed);
}

// The result is a copy, so it survives a change of the map, but its `view` is a plain pointer
// without a reference of its own. Don't keep it beyond the life of the tab.
std::optional<TabView> ContextRuntime::tabOf(WebKitUserContentManager* manager) const {
    auto it = environment->views.find(manager);
    if (it == environment->views.end()) return std::nullopt;
    return it->second;
}

// The map runs from id to Uuid, so the way back is a search through all tabs.
std::optional<int> ContextRuntime::extensionTabId(Uuid tab) const {
    for (const auto& [id, known] : environment->tabs)
        if (known == tab) return id;
    return std::nullopt;
}

// Gives null both for an unknown id and for a tab that has no view. The pointer leads into
// environment.views and is good only until that entry is erased.
const TabView* ContextRuntime::tabView(const RuntimeEnvironment& environment, int tabId) {
    auto tab = environment.tabs.find(tabId);
    if (tab == environment.tabs.end()) return nullptr;
    for (const auto& [_, view] : environment.views)
        if (view.tab == tab->second) return &view;
    return nullptr;
}


std::vector<qx::TabState> ContextRuntime::tabStates(const RuntimeEnvironment& environment) {
    std::vector<qx::TabState> states;
    for (const auto& [id, _] : environment.tabs) {
        const TabView* tab = tabView(environment, id);
        if (tab == nullptr) continue;
        qx::TabState state;
        state.id = id;
        // The index counts the tabs listed so far, so a tab without a view leaves no gap: with ids
        // 3, 5 and 8, where 5 has no view, tab 3 gets index 0 and tab 8 gets index 1.
        state.index = static_cast<int>(states.size());
        state.active = environment.activeTab == id;
        state.loading = webkit_web_view_is_loading(tab->view);
        // WebKit may return null for both, for example before anything was loaded, and a
        // std::string must not be built from null.
        const char* uri = webkit_web_view_get_uri(tab->view);
        const char* title = webkit_web_view_get_title(tab->view);
        state.url = uri != nullptr ? uri : "";
        state.title = title != nullptr ? title : "";
        state.favIconUrl = WebViewPool::declaredPageIcon(tab->view);
        states.push_back(std::move(state));
    }
    return states;
}

// The result points to this context's spec, so it must not outlive the context. With an empty
// Sender, as tabObject uses, it has no tab of its own and stands for the extension as a whole.
qx::TabsCaller ContextRuntime::caller(const Sender& sender) const {
    qx::TabsCaller made{environmentId, &spec, std::nullopt, grants_.grantedTabs()};
    if (sender.tab) made.tabId = extensionTabId(sender.tab->tab);
    return made;
}

// The tabs as their views show them, for when the browser gave no tabs layer: enough to list
// and read tabs; nothing is opened, moved or closed.
namespace {

// It keeps a reference to the runtime's list rather than a copy, so environments added later are
// seen too, and an unknown id yields no tabs. Only listing is overridden; everything else stays as
// the null delegate has it.
class ViewTabs final : public qx::NullControllerDelegate {
public:
    explicit ViewTabs(const RuntimeServices::Environments& environments) : environments_(environments) {}

    std::vector<qx::TabState> tabs(Uuid environmentId) const override {
        auto environment = environments_.find(environmentId);
        return environment != environments_.end() ? ContextRuntime::tabStates(*environment->second)
                                                  : std::vector<qx::TabState>{};
    }

private:
    const RuntimeServices::Environments& environments_;
};

}  // namespace

// ---- Extension pages and the background

void ContextRuntime::attachPage(WebKitWebView* view, bool isBackground, bool installing) {
    // The bridge script runs at document start, so a view has to be attached before it loads the
    // extension's page; a document already loaded would have no bridge.
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // Attaching twice would register the handler again and replace the token that the running page
    // already carries.
    if (pages_.find(manager) != nullptr) return;
    auto page = std::make_unique<ExtensionPage>();
    page->owner = this;
    page->view = WEBKIT_WEB_VIEW(g_object_ref(view));
    page->manager = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
    // The token is written into the bridge script and comes back with each of its calls; receive
    // refuses a page's call that brings another one.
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
    // The part after `::` must be the name of the handler registered above, or the page's calls
    // reach nobody. It is spelled out here, so it has to change together with kPageHandler.
    page->messages = g_signal_connect(manager, "script-message-with-reply-received::quorvelExtension",
                                      G_CALLBACK(onPageMessage), page.get());
    pages_.add(std::move(page));
}

// Ports are ended while the page still exists, because their endpoints name it by pointer;
// removing it first would leave them pointing at a deleted page.
bool ContextRuntime::detachPage(WebKitUserContentManager* manager) {
    ExtensionPage* page = pages_.find(manager);
    if (page == nullptr) return false;
    ports_.endpointGone(PortEndpoint{page, nullptr});
    pages_.remove(manager);
    return true;
}

WebKitWebView* ContextRuntime::backgroundView() const {
    ExtensionPage* page = background();
    return page != nullptr ? page->view : nullptr;
}

bool ContextRuntime::backgroundRunning() const { return host_ && host_->running(); }

void ContextRuntime::pagesRequested() {
    if (host_) host_->pagesRequested();
}

void ContextRuntime::whenBackgroundHears(const std::string& event, std::function<void()> work) {
    if (host_) host_->deliver(event, std::move(work));
    else work();
}


// The host asks this through its `needed` hook. The checks go from other open pages to pages in
// tabs and then to the background's own ports.
bool ContextRuntime::backgroundNeeded() const {
    const ExtensionPage* hostPage = background();
    if (pages_.anyOpenButBackground()) return true;
    // Its pages in tabs, the one a tab shows or one framed into a site, while their documents
    // are there.
    if (reaches_.any(FrameReaches::Kind::page)) return true;
    // Without an open background page there is no endpoint that a port could be held by. The
    // const_cast below only serves to build the endpoint used for the lookup.
    if (hostPage == nullptr) return false;
    return ports_.holds(PortEndpoint{const_cast<ExtensionPage*>(hostPage), nullptr});
}

// A background host wins over a page even when it comes later in the map: if the first context has
// only a pop-up open and the second a background, the second one's host view is returned. The
// first page found is remembered as the fallback.
WebKitWebView* extensionProcessView(const RuntimeEnvironment& environment) {
    WebKitWebView* page = nullptr;
    for (const auto& [_, context] : environment.contexts) {
        if (WebKitWebView* host = context->hostView()) return host;
        if (page == nullptr) page = context->openPageView();
    }
    return page;
}

WebKitWebView* ContextRuntime::hostView() const { return host_ ? host_->view() : nullptr; }

WebKitWebView* ContextRuntime::openPageView() const {
    // Pages framed into tabs are kept apart from own() and so are not offered here; their view
    // belongs to the tab.
    for (const ExtensionPage* open : pages_.own())
        if (!open->isBackground) return open->view;
    return nullptr;
}

// The hooks hold a bare `this`, which is enough because the context owns the host. `services` is
// dereferenced below, so the context must still be loaded.
void ContextRuntime::startBackground() {
    BackgroundHost::Hooks hooks;
    hooks.attach = [this](WebKitWebView* view, bool installing) { attachPage(view, true, installing); };
    hooks.detach = [this](WebKitWebView* view) { detachPage(webkit_web_view_get_user_content_manager(view)); };
    hooks.needed = [this] { return backgroundNeeded(); };
    // Its own view is not open yet, so what is found is another's.
    hooks.sibling = [this] { return extensionProcessView(*environment); };
    hooks.started = [this](BackgroundHost::Start start, const std::string& previousVersion) {
        // Listeners the background added while its scripts ran hear how it started.
        if (start == BackgroundHost::Start::startup) {
            fire("runtime.onStartup", json::array(), Audience::background);
            return;
        }
        // After an update from 1.2 the listeners get one argument, {"reason": "update",
        // "previousVersion": "1.2"}; after an install it has only the reason.
        json details = {{"reason", start == BackgroundHost::Start::install ? "install" : "update"}};
        if (start == BackgroundHost::Start::update) details["previousVersion"] = previousVersion;
        fire("runtime.onInstalled", json::array({details}), Audience::background);
    };
    host_ = std::make_unique<BackgroundHost>(spec, environmentId, services->storageRoot, services->webContext,
                                            services->sessions, services->viewSettings,
                                            services->backgroundSettings, std::move(hooks));
    host_->begin();
    // pagesRequested does nothing while host_ is null, so a request that came before this point is
    // passed on now. Otherwise the host would go on waiting for it.
    if (environment->pagesRequested) host_->pagesRequested();
}

// ---- Delivering to scripts

void ContextRuntime::fire(const std::string& name, const json& args, Audience audience) {
    // The script text is built once and captured by value, since the background may hear it long
    // after `name` and `args` are gone. The context is captured weakly for the same reason: queued
    // work must neither keep it alive nor run after shutdown.
    const std::string body = qx::deliveryScript("event", {{"name", name}, {"args", args}});
    // A background still starting hears the event once its listeners are there; a stopped
    // one that listens to it is started for it.
    whenBackgroundHears(name, [weak = weak_from_this(), body] {
        auto self = weak.lock();
        if (!self || !self->loaded()) return;
        if (ExtensionPage* page = self->background()) runInView(page->view, "", body, {});
    });
    if (audience == Audience::background) return;
    // The background is left out because it got the event through whenBackgroundHears above and
    // would otherwise hear it twice.
    for (ExtensionPage* page : pages_.own())
        if (!page->isBackground) runInView(page->view, "", body, {});
    fireInFramedPages(name, args);
    if (audience == Audience::pages) return;
    // Content scripts are reached in two steps: running the script in the view serves the top
    // frame, and the loop after it serves the subframes through the calls they keep waiting.
    for (WebKitUserContentManager* manager : injection_.listening())
        if (auto tab = tabOf(manager)) runInView(tab->view, world, body, {});
    for (const auto& [manager, frame] : reaches_.all(FrameReaches::Kind::content))
        deliverAt(PortEndpoint{nullptr, manager, frame}, "event", {{"name", name}, {"args", args}}, {});
}

// The extension's pages framed into tabs hear what its other pages hear.
void ContextRuntime::fireInFramedPages(const std::string& name, const json& args) {
    // The ends are collected before the first delivery, so that a delivery which uses up a waiting
    // call cannot disturb the walk over the reaches.
    std::vector<PortEndpoint> ends;
    for (const auto& [tab, frame] : reaches_.all(FrameReaches::Kind::page))
        if (ExtensionPage* page = pages_.framedIn(tab)) ends.push_back(PortEndpoint{page, tab, frame});
    for (const PortEndpoint& end : ends) deliverAt(end, "event", {{"name", name}, {"args", args}}, {});
}


// Only pages open at this moment are asked; a stopped background is not started here, which is the
// task of whenBackgroundHears. When the background itself is the sender no hold is taken, as
// receive already tied one to this reply.
void ContextRuntime::sendToPages(json message, json sender, std::optional<PortEndpoint> except, Reply reply) {
    const std::vector<PortEndpoint> targets = pageEndpoints(except);
    // The background that may answer keeps running until the answer came.
    if (ExtensionPage* page = background(); page != nullptr && host_ && !(except && except->page == page))
        reply->keep(host_->hold());
    deliverMessage(targets, {{"message", std::move(message)}, {"sender", std::move(sender)}}, std::move(reply));
}

// Suppose three pages are asked. If the first answers {"listeners": true} and the second
// {"responded": true, "value": 5}, the sender gets 5 and the third answer is ignored. If none
// responds, the last answer settles it: an empty result when at least one page had a listener,
// else kNoReceiver.
void ContextRuntime::deliverMessage(const std::vector<PortEndpoint>& targets, const json& payload, Reply reply) {
    if (targets.empty()) {
        reply->error(qx::kNoReceiver);
        return;
    }
    struct Gather {
        Reply reply;
        size_t pending = 0;
        bool anyListener = false;
    };
    // `pending` starts at the full number of targets because deliverAt may call back at once for
    // an endpoint that is gone. Counting up inside the loop could reach zero after the first
    // target and end the message too early.
    auto gather = std::make_shared<Gather>(Gather{std::move(reply), targets.size(), false});
    for (const PortEndpoint& target : targets) {
        deliverAt(target, "message", payload, [gather](std::optional<std::string> text) {
            // A null reply means that an earlier answer or error has already settled the message.
            if (!gather->reply) return;
            // Parsing without exceptions turns bad text into a value that is not an object. It
            // then counts as a page without a listener, just like an endpoint that was gone.
            const json answer = json::parse(text.value_or("{}"), nullptr, false);
            if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) {
                // An error settles the message just as a result does. The reply is taken out
                // before it is used, so no later callback can answer a second time.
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

// Gives a null value when the tabs layer does not know the tab, so callers have to test is_object
// before reading it.
json ContextRuntime::tabObject(int tabId) {
    auto tab = tabsFor()->get(caller(Sender{}), tabId);
    return tab ? *tab : json();
}


// Created and updated events need a readable tab and are dropped without one; activated and
// removed events are sent all the same, with a null windowId if none is known. Content scripts
// hear none of them.
void ContextRuntime::tabEvent(int tabId, unsigned changes, TabEvent event) {
    const json tab = tabObject(tabId);
    const json windowId = tab.is_object() ? tab.value("windowId", json()) : json();
    if (event == TabEvent::created && tab.is_object()) {
        fire("tabs.onCreated", json::array({tab}), Audience::pages);
    } else if (event == TabEvent::activated) {
        fire("tabs.onActivated", json::array({{{"tabId", tabId}, {"windowId", windowId}}}), Audience::pages);
    } else if (event == TabEvent::removed) {
        // The window is asked from the tabs layer rather than read from `tab`, which may be null
        // already for a closed tab.
        auto window = tabsFor()->getCurrentWindow(caller(Sender{}), json::object());
        fire("tabs.onRemoved", json::array({tabId, {{"windowId", window ? window->value("id", json()) : json()},
                                         {"isWindowClosing", false}}}),
             Audience::pages);
    } else if (event == TabEvent::updated && tab.is_object()) {
        // Only what the extension may read of the tab is reported as changed.
        json change = json::object();
        if (changes & kTabLoadingChanged) change["status"] = tab.value("status", "complete");
        if ((changes & kTabURLChanged) && tab.contains("url")) change["url"] = tab["url"];
        if ((changes & kTabTitleChanged) && tab.contains("title")) change["title"] = tab["title"];
        // If only the title changed and the tab object has no title for this extension, `change`
        // stays empty and no event is sent. If loading changed as well, the event carries the
        // status alone.
        if (!change.empty()) fire("tabs.onUpdated", json::array({tabId, change, tab}), Audience::pages);
    }
}

json ContextRuntime::senderObject(const Sender& sender) {
    json object = {{"id", spec.uniqueIdentifier}};
    // A framed page's view shows the site around it, whose address is not the sender's.
    WebKitWebView* view = sender.page != nullptr ? sender.page->view : sender.tab ? sender.tab->view : nullptr;
    // A page the tab shows itself is the view's document.
    const bool framedInSite = sender.page != nullptr && sender.page->isFramed && sender.frameId != 0;
    // For a page framed into a site `url` stays unset here and is filled at the end from the
    // frame's own record; if that record is missing, the object has no url rather than the site's.
    const char* uri = view != nullptr && !framedInSite ? webkit_web_view_get_uri(view) : nullptr;
    if (uri != nullptr) object["url"] = uri;
    if (sender.page != nullptr) object["origin"] = spec.baseURL;
    if (sender.tab) {
        if (auto id = extensionTabId(sender.tab->tab))
            if (auto tab = tabsFor()->get(caller(sender), *id)) object["tab"] = *tab;
        // frameId is given only for senders in a tab. The extension's own views are sent without
        // one, and without `tab`.
        object["frameId"] = sender.frameId;
        // A subframe's address is its own, not its tab's.
        if (TabFrames* frames = sender.frameId != 0 ? framesOf(webkit_web_view_get_user_content_manager(sender.tab->view))
                                                    : nullptr)
            if (auto frame = frames->frame(sender.frameId)) object["url"] = frame->url;
    }
    return object;
}

// ---- Ports

PortEndpoint ContextRuntime::endpointOf(const Sender& sender) {
    // A framed page is one of the extension's pages in one frame of a tab.
    if (sender.page != nullptr && sender.page->isFramed)
        return PortEndpoint{sender.page, sender.page->manager, sender.frameId};
    // Endpoints have three shapes that viewOf and deliverAt tell apart: page with tab and frame
    // for a framed page, page alone for one of the extension's own views, and tab with frame but
    // no page for content scripts.
    if (sender.page != nullptr) return PortEndpoint{sender.page, nullptr};
    return PortEndpoint{nullptr, sender.tab ? webkit_web_view_get_user_content_manager(sender.tab->view) : nullptr,
                        sender.frameId};
}

// An own view is left out by its page pointer alone, a framed one only if the whole endpoint
// matches, because one page object stands for all its frames in a tab. A sender in frame 3 is
// skipped while the same extension's page in frame 7 still gets the message.
std::vector<PortEndpoint> ContextRuntime::pageEndpoints(std::optional<PortEndpoint> except) const {
    std::vector<PortEndpoint> endpoints;
    for (ExtensionPage* page : pages_.own())
        if (!except || except->page != page) endpoints.push_back(PortEndpoint{page, nullptr});
    for (const auto& [tab, frame] : reaches_.all(FrameReaches::Kind::page)) {
        ExtensionPage* page = pages_.framedIn(tab);
        if (page == nullptr) continue;
        const PortEndpoint end{page, tab, frame};
        if (!except || *except != end) endpoints.push_back(end);
    }
    return endpoints;
}

WebKitWebView* ContextRuntime::viewOf(const PortEndpoint& endpoint) const {
    if (endpoint.page != nullptr && endpoint.page->isFramed)
        return pages_.framedIn(endpoint.tab) == endpoint.page &&
                       reaches_.reaches({endpoint.tab, endpoint.frame}, FrameReaches::Kind::page)
                   ? endpoint.page->view
                   : nullptr;
    // The remaining shapes follow: an own page counts while pages_ lists it, and content scripts
    // count while the injection listens in their tab.
    if (endpoint.page != nullptr) return pages_.isOwn(endpoint.page) ? endpoint.page->view : nullptr;
    if (!injection_.listensIn(endpoint.tab)) return nullptr;
    // A subframe also needs a waiting call, since nothing can be handed to it otherwise. The top
    // frame needs none, as scripts can be run in it directly.
    if (endpoint.frame != 0 && !reaches_.reaches({endpoint.tab, endpoint.frame}, FrameReaches::Kind::content))
        return nullptr;
    auto tab = tabOf(endpoint.tab);
    return tab ? tab->view : nullptr;
}

void ContextRuntime::deliverAt(const PortEndpoint& endpoint, const std::string& kind, const json& payload,
                               ScriptDone done) {
    // When the endpoint is gone, `done` is called before this method returns, so callers must have
    // their state ready before they deliver.
    WebKitWebView* view = viewOf(endpoint);
    if (view == nullptr) {
        if (done) done(std::nullopt);
        return;
    }
    const bool framedPage = endpoint.page != nullptr && endpoint.page->isFramed;
    // Running a script in the view reaches the top frame only. Subframes, and a framed page even
    // in frame 0, are therefore served through the call each of them keeps waiting.
    if (framedPage || (endpoint.page == nullptr && endpoint.frame != 0)) {
        reaches_.deliver({endpoint.tab, endpoint.frame}, framedPage ? FrameReaches::Kind::page : FrameReaches::Kind::content,
                         kind, payload, std::move(done));
        return;
    }
    runInView(view, endpoint.page != nullptr ? "" : world, qx::deliveryScript(kind, payload), std::move(done));
}

// The reply is answered by the router's callback, which may come later; an empty error text means
// the port is open.
void ContextRuntime::openPort(const PortEndpoint& opener, json from, const std::vector<PortEndpoint>& targets,
                              const json& info, Reply reply) {
    ports_.open(opener, std::move(from), targets, info, [reply](const std::string& error) {
        if (error.empty()) reply->send("{}");
        else reply->error(error);
    });
}

// ---- Calls

gboolean ContextRuntime::onPageMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer data) {
    // `data` is the page given when the signal was connected. Only a framed page gets a tab in its
    // Sender, which lets receive work out its frame. Returning TRUE tells WebKit that the reply is
    // taken care of, even if it is sent later.
    auto* page = static_cast<ExtensionPage*>(data);
    const std::optional<TabView> tab = page->isFramed ? page->owner->tabOf(page->manager) : std::nullopt;
    page->owner->receive(Sender{page, tab}, value, std::make_shared<BridgeReply>(value, reply));
    return TRUE;
}


void ContextRuntime::receive(Sender sender, JSCValue* value, Reply reply) {
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    auto call = qx::parseBridgeCall(text != nullptr ? text : "");
    g_free(text);
    // The generation turns away scripts left over from an earlier load: after a reload from 3 to
    // 4, a page still calling with 3 is told that its context is invalid instead of acting on the
    // new one.
    if (!loaded() || !call || call->generation != generation) {
        reply->error(qx::kContextInvalidated);
        return;
    }
    // A content script says which frame of its tab it runs in; only its extension's world can
    // send through this handler, so the page cannot claim another frame.
    if ((sender.page == nullptr || sender.page->isFramed) && sender.tab && !call->framePath.empty())
        if (TabFrames* frames = framesOf(webkit_web_view_get_user_content_manager(sender.tab->view)))
            sender.frameId = frames->frameIdForPath(call->framePath, "");
    // A page's handler is registered without a script world, so other scripts in the view could
    // post to it too; the token shows that the call came from the bridge. Content scripts have no
    // page and skip this check, as their handler can be used from the extension's world only.
    if (sender.page != nullptr && call->token != sender.page->token) {
        logWarning("extensions", "Extension \"" + spec.bundle->displayName() + "\": a call without its page's token was refused");
        reply->error(qx::kContextInvalidated);
        return;
    }
    if (sender.page == nullptr && !sender.tab) {
        reply->error(qx::kContextInvalidated);
        return;
    }
    // The hold is tied to the reply, so the background stays open while its own call is under way.
    // It is taken before the call is sorted, so internal calls and calls waiting for grants are
    // covered as well.
    if (sender.page != nullptr && sender.page->isBackground && host_) {
        host_->activity();
        reply->keep(host_->hold());
    }
    // Internal calls are answered before the grants are read: the background has to report its
    // start, and frames have to begin waiting, whether or not that reading is done.
    if (call->api.starts_with("__quorvel.")) {
        internalCall(sender, *call, std::move(reply));
        return;
    }
    if (!grants_.ready()) {
        // `sender.page` is a plain pointer and the page may be deleted during the wait. It is
        // therefore looked up in pages_ before use, and must not be dereferenced ahead of that
        // check.
        grants_.whenReady([weak = weak_from_this(), sender, call = std::move(*call), reply]() mutable {
            auto self = weak.lock();
            if (!self || !self->loaded()) return;
            // A page that went meanwhile is asked nothing more.
            if (sender.page != nullptr && !self->pages_.holds(sender.page)) return;
            self->answer(sender, std::move(call), std::move(reply));
        });
        return;
    }
    answer(sender, std::move(*call), std::move(reply));
}


void ContextRuntime::internalCall(const Sender& sender, const qx::BridgeCall& call, Reply reply) {
    // Reads event names from the first argument and silently drops entries that are not strings or
    // have 128 characters or more: ["tabs.onUpdated", 5] yields one name.
    auto names = [&] {
        std::vector<std::string> events;
        if (!call.args.empty() && call.args[0].is_array())
            for (const json& name : call.args[0])
                if (name.is_string() && name.get<std::string>().size() < 128) events.push_back(name.get<std::string>());
        return events;
    };
    // A sender that does not fit the conditions below falls through to the last line and hears
    // that the call is not available, for instance an options page that sends `__quorvel.started`.
    const bool fromBackground = sender.page != nullptr && sender.page->isBackground && host_;
    if (call.api == "__quorvel.started" && fromBackground) {
        reply->send("{}");
        host_->didStart(names());
        return;
    }
    // This call is not answered at once: frameWaits keeps the reply, and deliverAt later uses it
    // to hand something to the frame.
    if (call.api == "__quorvel.wait" && (sender.page == nullptr || sender.page->isFramed)) {
        frameWaits(sender, call.args, std::move(reply));
        return;
    }
    if (call.api == "__quorvel.listening" && fromBackground) {
        host_->didListen(names());
        reply->send("{}");
        return;
    }
    // The count runs over the whole life of the context and all its scripts: the first 20 errors
    // are logged, the 21st and later ones are only answered.
    if (call.api == "__quorvel.error") {
        // A script that throws in a loop must not fill the log.
        if (++reportedErrors_ <= 20) {
            auto text = [&](size_t index) {
                return index < call.args.size() && call.args[index].is_string()
                           ? call.args[index].get<std::string>().substr(0, 500)
                           : std::string();
            };
            // Arguments ["x is undefined", "app.js", 12] are logged as `x is undefined
            // (app.js:12)`. A line that is missing, zero or not a whole number is left out, and so
            // are the brackets when there is no place at all. Each text is cut at 500 characters.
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

void ContextRuntime::answer(const Sender& sender, qx::BridgeCall call, Reply reply) {
    // The lookup depends on who calls, so the same name may have a handler for the extension's
    // pages and none for its content scripts.
    const ApiTable::Entry* entry = apiTable().find(call.api, sender.page != nullptr);
    if (entry == nullptr) {
        notOffered(sender, call.api, std::move(reply));
        return;
    }
    ApiCall made{*this, sender, call, std::move(reply)};
    entry->handler(made);
}

void ContextRuntime::notOffered(const Sender& sender, const std::string& api, Reply reply) {
    // Content scripts get what Chrome gives them; only the extension's own pages are told.
    if (sender.page != nullptr)
        logWarning("extensions", "Extension \"" + spec.bundle->displayName() + "\" asked for " + api +
                                     ", which is not available");
    reply->error(qx::notAvailable(api));
}

// Needs a loaded context, since it reads `services`. The browser's layer wins as soon as it is
// set; until then one fallback is made on first use and shared by the contexts with these
// services.
std::shared_ptr<qx::ExtensionTabs> ContextRuntime::tabsFor() {
    if (services->tabs) return services->tabs;
    if (!services->viewTabs)
        services->viewTabs = std::make_shared<qx::ExtensionTabs>(std::make_shared<ViewTabs>(services->environments));
    return services->viewTabs;
}

}  // namespace qv
