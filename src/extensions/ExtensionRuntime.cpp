/*
 * Keeps a map of environments, each with its loaded extension contexts, attached tab views and
 * frame trackers, and passes tab and page events on to those contexts. Loading a context or
 * attaching a tab creates the environment on demand; the one that comes second finds the other
 * already there and links to it, so both orders work. Calls aimed at one extension go through a
 * lookup that gives null when it is not loaded, and then do nothing or return an empty result.
 * Signal handlers and hooks hold plain pointers to an environment, so views must be detached or
 * released before it is destroyed.
 */
#include "extensions/ExtensionRuntime.hpp"

#include "extensions/ContextRuntime.hpp"
#include "store/ExtensionManagerInterface.hpp"

#include <nlohmann/json.hpp>

namespace qv {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- ExtensionRuntime -----------------------------------------------------------------------

ExtensionRuntime::ExtensionRuntime(WebKitWebContext* context, fs::path storageRoot,
                                   std::weak_ptr<ViewSettingsOwner> viewSettings)
    : services_(std::make_unique<RuntimeServices>(environments_)) {
    services_->webContext = context;
    services_->viewSettings = std::move(viewSettings);
    services_->storageRoot = std::move(storageRoot);
}

// Runs while all members still exist, so contexts can use the shared services during their
// shutdown. Afterwards `environments_` is destroyed before `services_`, because it is declared
// later.
ExtensionRuntime::~ExtensionRuntime() {
    for (auto& [_, environment] : environments_) {
        for (auto& [_, context] : environment->contexts) context->shutdown();
        // The trackers were built on the tabs' views and their hooks walk the contexts, so they go
        // before the loop below gives up the references to those views.
        environment->frames.clear();
        for (auto& [manager, tab] : environment->views) forget(manager, tab);
    }
}

// The frames of a tab, whose events go to every context of the environment.
void ExtensionRuntime::trackFrames(RuntimeEnvironment& environment, WebKitUserContentManager* manager,
                                   const TabView& tab) {
    // Both `load` and `attachTab` come here, and `load` does so for views that an earlier context
    // already had tracked. A second tracker would report the same navigation twice.
    if (environment.frames.contains(manager)) return;
    TabFrames::Hooks hooks;
    // The environment is captured by reference: it lives behind a unique_ptr, so its address stays
    // the same when the map grows. The contexts are looked up when the event comes, so one loaded
    // later gets it too.
    hooks.navigated = [&environment, tabId = tab.tab](const NavigationDetails& details) {
        for (const auto& [_, context] : environment.contexts) context->navigated(tabId, details);
    };
    hooks.documentGone = [&environment, manager](int frame) {
        for (const auto& [_, context] : environment.contexts) context->frameGone(manager, frame);
    };
    environment.frames[manager] = std::make_unique<TabFrames>(tab.view, std::move(hooks));
}

// Undoes what `attachTab` took: the menu, the signal handler and one reference each on the view
// and its content manager. The handler is disconnected while the view is still referenced, and its
// data pointer is the environment, which must not be freed first.
void ExtensionRuntime::forget(WebKitUserContentManager* manager, TabView& tab) {
    tab.menu.reset();
    g_signal_handler_disconnect(tab.view, tab.loads);
    g_object_unref(tab.view);
    g_object_unref(manager);
}

// A tab that loads another document loses its content scripts, and with them their ports.
void ExtensionRuntime::onTabLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* environment = static_cast<RuntimeEnvironment*>(data);
    // Set once per environment, at the first committed load in one of its tabs. The flag is raised
    // before the contexts are told, and they hear of this before they hear of the document itself.
    if (!environment->pagesRequested) {
        environment->pagesRequested = true;
        for (const auto& [_, context] : environment->contexts) context->pagesRequested();
    }
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    const char* uri = webkit_web_view_get_uri(view);
    for (const auto& [_, context] : environment->contexts) context->documentCommitted(manager, uri != nullptr ? uri : "");
}

// Uses `find`, so asking about an unknown environment does not create one. The caller gets a
// shared_ptr, which keeps the context alive for the rest of its call even if it is unloaded
// meanwhile.
std::shared_ptr<ContextRuntime> ExtensionRuntime::context(Uuid environmentId, const std::string& uniqueIdentifier) const {
    auto environment = environments_.find(environmentId);
    if (environment == environments_.end()) return nullptr;
    auto it = environment->second->contexts.find(uniqueIdentifier);
    return it == environment->second->contexts.end() ? nullptr : it->second;
}

void ExtensionRuntime::load(Uuid environmentId, const qx::ContextSpec& spec, std::function<void()> actionChanged) {
    // Loading an identifier that is already loaded replaces it: the old context shuts down first,
    // so two of them do not run side by side. Each load takes a new generation number, 1 for the
    // first, 2 for the next, even for the same extension.
    unload(environmentId, spec.uniqueIdentifier);
    RuntimeEnvironment* environment = &this->environment(environmentId);
    // Tabs attached while the environment had no context have no frame tracker yet; they get one
    // here, before the new context starts.
    for (const auto& [manager, tab] : environment->views) trackFrames(*environment, manager, tab);
    auto context = std::make_shared<ContextRuntime>(*services_, *environment, environmentId, spec, nextGeneration_++,
                                                    std::move(actionChanged));
    // The context enters the map before it begins, so events and lookups that arrive during its
    // start already find it.
    environment->contexts[spec.uniqueIdentifier] = context;
    ContextRuntime::begin(context);
}

void ExtensionRuntime::unload(Uuid environmentId, const std::string& uniqueIdentifier) {
    auto environment = environments_.find(environmentId);
    if (environment == environments_.end()) return;
    auto it = environment->second->contexts.find(uniqueIdentifier);
    if (it == environment->second->contexts.end()) return;
    // Shutdown comes before the erase, while the context is still listed in its environment.
    it->second->shutdown();
    environment->second->contexts.erase(it);
}

void ExtensionRuntime::attachTab(Uuid environmentId, Uuid tabId, WebKitWebView* view) {
    RuntimeEnvironment* environment = &this->environment(environmentId);
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    if (environment->views.contains(manager)) return;
    // The content manager is the key of the `views` and `frames` maps. The reference keeps that
    // pointer valid, and from being reused for another object, until `forget` drops it.
    g_object_ref(manager);
    const gulong loads = g_signal_connect(view, "load-changed", G_CALLBACK(onTabLoad), environment);
    auto menu = std::make_shared<TabContextMenu>(view, [environment, tabId](const qx::MenuTarget& target) {
        return ContextRuntime::menuEntries(*environment, tabId, target);
    });
    environment->views[manager] = TabView{tabId, WEBKIT_WEB_VIEW(g_object_ref(view)), loads, std::move(menu)};
    // Without a context nobody listens to frame events, so tracking waits for the first `load`.
    // The view is stored before this, because the tracker is built from the stored entry.
    if (!environment->contexts.empty()) trackFrames(*environment, manager, environment->views[manager]);
    for (const auto& [_, context] : environment->contexts) context->addToTab(manager);
}

void ExtensionRuntime::attachPage(Uuid environmentId, const std::string& uniqueIdentifier, WebKitWebView* view) {
    if (auto found = context(environmentId, uniqueIdentifier)) found->attachPage(view, false);
}

// The manager alone tells what is going away. Extension pages are tried first and end the search
// when a context claims the manager; otherwise the environment's tabs are tried, then the next
// environment. An unknown manager changes nothing.
void ExtensionRuntime::detach(WebKitUserContentManager* manager) {
    for (auto& [_, environment] : environments_) {
        for (const auto& [_, context] : environment->contexts)
            if (context->detachPage(manager)) return;
        auto view = environment->views.find(manager);
        if (view == environment->views.end()) continue;
        for (const auto& [_, context] : environment->contexts) context->removeFromTab(manager);
        environment->frames.erase(manager);
        // The entry is copied out because erasing it destroys the original, while `forget` still
        // needs its view, handler id and menu. The references are dropped last, once the maps no
        // longer use the manager as a key.
        TabView tab = view->second;
        environment->views.erase(view);
        forget(manager, tab);
        return;
    }
}

void ExtensionRuntime::didOpenTab(Uuid environmentId, int tabId, Uuid tab) {
    RuntimeEnvironment& environment = this->environment(environmentId);
    // Recorded before the contexts are told, so a context that looks the tab up while handling the
    // event finds it. Opening a tab may create the environment; the other tab events ignore an
    // unknown one.
    environment.tabs[tabId] = tab;
    for (const auto& [_, context] : environment.contexts) context->tabEvent(tabId, 0, TabEvent::created);
}

void ExtensionRuntime::didActivateTab(Uuid environmentId, int tabId) {
    auto environment = environments_.find(environmentId);
    if (environment == environments_.end()) return;
    environment->second->activeTab = tabId;
    for (const auto& [_, context] : environment->second->contexts) context->tabEvent(tabId, 0, TabEvent::activated);
}

void ExtensionRuntime::didChangeTabProperties(Uuid environmentId, int tabId, unsigned properties) {
    auto environment = environments_.find(environmentId);
    if (environment == environments_.end()) return;
    for (const auto& [_, context] : environment->second->contexts) context->tabEvent(tabId, properties, TabEvent::updated);
}

void ExtensionRuntime::didCloseTab(Uuid environmentId, int tabId) {
    auto environment = environments_.find(environmentId);
    if (environment == environments_.end()) return;
    // The closed tab leaves the records before the contexts hear of it. The active tab is cleared
    // only when it is the one closing: closing tab 4 while tab 7 is active leaves 7.
    environment->second->tabs.erase(tabId);
    if (environment->second->activeTab == tabId) environment->second->activeTab.reset();
    for (const auto& [_, context] : environment->second->contexts) context->tabClosed(tabId);
}

std::optional<qx::ExtensionAction> ExtensionRuntime::actionForTab(Uuid environmentId, const std::string& uniqueIdentifier,
                                                                  std::optional<int> tabId) const {
    auto found = context(environmentId, uniqueIdentifier);
    // An extension that is loaded but declares no action gives the same empty result as one that
    // is not loaded.
    if (!found || !found->spec.bundle->action().present) return std::nullopt;
    return found->action.forTab(tabId);
}

void ExtensionRuntime::performAction(Uuid environmentId, const std::string& uniqueIdentifier, std::optional<int> tabId) {
    auto found = context(environmentId, uniqueIdentifier);
    if (!found) return;
    // Stays JSON null when no tab is given or the lookup finds none; the event then carries
    // `[null]`, so the listener still gets one argument.
    json tab;
    if (tabId)
        if (auto seen = found->tabsFor()->get(found->caller(Sender{}), *tabId)) tab = *seen;
    // A click on the button gives the extension that tab (activeTab).
    if (tabId) found->grantActiveTab(*tabId);
    // action.onClicked and browserAction.onClicked are one event of the bridge.
    found->fire("action.onClicked", json::array({tab}), ContextRuntime::Audience::background);
}

std::optional<qx::ActionMenu> ExtensionRuntime::actionMenu(Uuid environmentId, const std::string& uniqueIdentifier,
                                                          std::optional<int> tabId) const {
    auto found = context(environmentId, uniqueIdentifier);
    return found ? ContextRuntime::actionMenu(found, tabId) : std::nullopt;
}

void ExtensionRuntime::grantActiveTab(Uuid environmentId, const std::string& uniqueIdentifier, int tabId) {
    if (auto found = context(environmentId, uniqueIdentifier)) found->grantActiveTab(tabId);
}

WebKitWebView* ExtensionRuntime::backgroundView(Uuid environmentId, const std::string& uniqueIdentifier) const {
    auto found = context(environmentId, uniqueIdentifier);
    return found ? found->backgroundView() : nullptr;
}

WebKitWebView* ExtensionRuntime::extensionProcessView(Uuid environmentId) const {
    auto environment = environments_.find(environmentId);
    return environment != environments_.end() ? qv::extensionProcessView(*environment->second) : nullptr;
}

bool ExtensionRuntime::backgroundRunning(Uuid environmentId, const std::string& uniqueIdentifier) const {
    auto found = context(environmentId, uniqueIdentifier);
    return found && found->backgroundRunning();
}

void ExtensionRuntime::setBackgroundIdleSeconds(double seconds) {
    // The settings are copied, changed and swapped in as a new object. A holder of the old pointer
    // keeps the idle time it started with.
    auto settings = std::make_shared<BackgroundHost::Settings>(*services_->backgroundSettings);
    settings->idleSeconds = seconds;
    services_->backgroundSettings = std::move(settings);
}

void ExtensionRuntime::setNetworkSessions(NetworkSessions sessions) { services_->sessions = std::move(sessions); }
void ExtensionRuntime::setTabs(std::shared_ptr<qx::ExtensionTabs> tabs) { services_->tabs = std::move(tabs); }
const fs::path& ExtensionRuntime::storageRoot() const { return services_->storageRoot; }
void ExtensionRuntime::setAlarmMinimumMinutes(double minutes) { services_->alarmMinimumMinutes = minutes; }

RuntimeEnvironment& ExtensionRuntime::environment(Uuid environmentId) {
    // `operator[]` inserts an empty pointer for a new id, which is filled at once, so callers can
    // rely on a valid reference.
    auto& environment = environments_[environmentId];
    if (!environment) environment = std::make_unique<RuntimeEnvironment>(services_->storageRoot, environmentId);
    return *environment;
}

}  // namespace qv
