/*
 * Builds, keeps and destroys the WebKit view of each live tab, and passes page commands, engine
 * settings and cookie work on to the right view or network session. webViews_ owns the live
 * entries by tab, while runtimeStates_ holds the observable state, which stays when a view is
 * merely unloaded. webView() returns the tab's entry or goes through buildWebView() and
 * loadStoredAddress(); addresses then pass through loadAddress(), which parks them while the
 * environment's loads are held. tearDown() undoes buildWebView(), and its callers decide what
 * becomes of the state and what the extension manager hears. Coroutines that need the pool after a
 * suspension find it through alive_.
 */
#include "web/WebViewPool.hpp"

#include "platform/GObjectPtr.hpp"
#include "model/AddressHelpers.hpp"
#include "store/ExtensionManagerInterface.hpp"
#include "web/DownloadTracker.hpp"
#include "web/CookieList.hpp"
#include "web/FaviconService.hpp"
#include "web/PagePrinting.hpp"
#include "web/PageScripts.hpp"
#include "web/TabWebViewCoordinator.hpp"
#include "web/ViewEngineSettings.hpp"

#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace qv {

namespace {

// Bounds the link text that a hover message puts into the tab's state. It counts code points, not
// bytes, so the kept string can reach 8192 bytes at four bytes each.
constexpr std::size_t kHoveredLinkLimit = 2048;  // characters

// Needs NUL-terminated UTF-8 and cuts between characters, never inside one. With a limit of 3, the
// five bytes of "aébc" count as four characters; the end lands after the fourth byte and "aéb" is
// returned.
std::string cutToCharacters(const char* text, std::size_t limit) {
    const glong length = g_utf8_strlen(text, -1);
    if (length <= static_cast<glong>(limit)) return text;
    const char* end = g_utf8_offset_to_pointer(text, static_cast<glong>(limit));
    return std::string(text, end);
}

// The page the web view shows now: the address of its current history item. A load that failed
// before it showed anything leaves none, even though the view's address names the failed page.
bool hasCurrentPage(WebKitWebView* view) {
    // WebKit lends both the list and the item, so there is nothing to release here.
    WebKitBackForwardListItem* item =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
    return item != nullptr;
}

// Unlike hasCurrentPage(), this is also true for an address whose load failed. The
// environment-wide reloads use it to pass over views that have nothing to load again.
bool hasAddress(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && *uri != '\0';
}

// Rounding to hundredths keeps repeated steps from piling up binary error: 1.2000000000000002
// becomes 1.2. The result is then held between 0.5 and 2.0, so 2.05 gives 2.0 and 0.4 gives 0.5.
double roundedZoom(double value) {
    // std::round rounds halves away from zero; a result that is not a number is the minimum.
    const double rounded = std::round(value * 100.0) / 100.0;
    // Comparisons with NaN are false, so std::max and std::min would pass it through unchanged. It
    // has to be caught before the clamping.
    if (std::isnan(rounded)) return 0.5;
    return std::min(std::max(rounded, 0.5), 2.0);
}

}  // namespace

// One tab's view and what belongs to it. The two raw WebKit pointers are strong references that no
// destructor releases: tearDown() gives them up, so an entry has to leave webViews_ that way.
struct WebViewPool::LiveWebView final : WebViewHandle {
    Uuid tabId;
    Uuid environmentId;
    WebKitWebView* view = nullptr;                       // the pool's reference
    // Also identifies the tab in onLinkHoverMessage(), because the signal names the manager and
    // not the tab.
    WebKitUserContentManager* contentManager = nullptr;  // the pool's reference
    std::unique_ptr<TabWebViewCoordinator> coordinator;
    // Kept whole so that one field can change and the rest be applied again as it was, as
    // applyDeviceMode() does with the user agent.
    ViewEngineSettings engine;  // what the view's settings were last given
    gulong linkHoverHandler = 0;
    // Built while the environment had an extension controller; views built before the first
    // extension arrived are rebuilt to get one.
    bool withExtensions = false;
    // What the view was last asked to load while its environment's loads were held.
    std::optional<std::string> heldAddress;
    // The extension's page the tab keeps while no extension of its environment shows it (not
    // yet loaded after a start, or gone): it loads once one does.
    std::optional<std::string> waitingExtensionPage;
};

std::string_view WebViewPool::userAgent(DeviceMode mode) {
    // The phone presets differ only in the frame the window draws, never in what sites see.
    return mode == DeviceMode::mobile ? kMobileUserAgent : kDesktopUserAgent;
}

WebViewPool::WebViewPool(std::shared_ptr<PopupTabOpener> popups) : WebViewPool(std::move(popups), Options{}) {}

// alive_ is a shared cell that holds the pool's own address. A coroutine keeps it weakly and,
// after a suspension, takes an expired cell or a null inside it to mean that the pool is gone.
WebViewPool::WebViewPool(std::shared_ptr<PopupTabOpener> popups, Options options)
    : popups_(std::move(popups)),
      options_(options),
      stores_(options.context),
      downloads_(std::make_unique<DownloadTracker>(*this)),
      alive_(std::make_shared<WebViewPool*>(this)) {
    // A pool that could not open a page's window would refuse every one without a word.
    if (!popups_) throw std::invalid_argument("a web view pool needs a pop-up tab opener");
}

// The shared cell is nulled first, so that a coroutine resumed from here on finds no pool. Each
// tearDown() erases its entry, which is what ends the loop; the extension manager is not told of
// these closings.
WebViewPool::~WebViewPool() {
    *alive_ = nullptr;
    while (!webViews_.empty()) tearDown(webViews_.begin()->first);
    runtimeStates_.clear();
    // A followed view can outlive the pool, and its weak notification carries the pool's raw
    // address. It has to be withdrawn, or the view's end would call into a destroyed pool.
    for (const Followed& followed : followed_) g_object_weak_unref(G_OBJECT(followed.view), onFollowedGone, this);
}

// Reads the proxy use and the inspector switch at the moment of the call. A view given the result
// hears of a later proxy change if it is also handed to follow().
ViewEngineSettings WebViewPool::engineSettings(Uuid environmentId, ViewKind kind) const {
    return engineSettingsFor(kind, stores_.usesOwnProxy(environmentId), enableWebInspector_);
}

// Takes on a view that the pool did not build, without holding a reference to it. The weak
// notification removes the record when the view goes, so applyProxy() can use the stored pointers
// without checking them.
void WebViewPool::follow(WebKitWebView* view, Uuid environmentId, ViewEngineSettings settings) {
    applyEngineSettings(webkit_web_view_get_settings(view), settings);
    g_object_weak_ref(G_OBJECT(view), onFollowedGone, this);
    followed_.push_back(Followed{view, environmentId, std::move(settings)});
}

// GObject calls this while the view is being disposed. The address still serves to find the
// record, but the object must not be used as a web view any more.
void WebViewPool::onFollowedGone(gpointer pool, GObject* view) {
    std::erase_if(static_cast<WebViewPool*>(pool)->followed_,
                  [view](const Followed& followed) { return G_OBJECT(followed.view) == view; });
}

// Applies the stored settings as a whole, so callers change the field in entry.engine first and
// then call this.
void WebViewPool::refreshEngineSettings(LiveWebView& entry) {
    applyEngineSettings(webkit_web_view_get_settings(entry.view), entry.engine);
}

// Held weakly: each use locks it and carries on without extensions when the manager is gone.
void WebViewPool::setExtensions(std::weak_ptr<ExtensionManagerInterface> extensions) {
    extensions_ = std::move(extensions);
}

// ---- Settings and state ---------------------------------------------------------------------

int WebViewPool::applySettings(const AppSettings& settings) {
    // Measured against the old default before it is replaced below. A change above 0.001 resets
    // the live tabs to the new default, even those zoomed by hand; saving other settings leaves
    // their zoom alone.
    const double zoomChange = std::abs(defaultPageZoom_ - settings.defaultPageZoom);
    // Revoking unloads views and so changes webViews_, which is why it is done before the loop
    // below walks that map. The number returned is how many tabs lost their view.
    const int revoked = settings.allowSelfSignedLocalCerts ? 0 : revokeCertificateExceptions();
    allowSelfSignedLocalCerts_ = settings.allowSelfSignedLocalCerts;
    enableWebInspector_ = settings.enableWebInspector;
    if (auto extensions = extensions_.lock()) extensions->setInspectable(enableWebInspector_);
    defaultPageZoom_ = settings.defaultPageZoom;
    searchEngine_ = settings.searchEngine;
    for (auto& [tabId, entry] : webViews_) {
        entry->engine.developerExtras = enableWebInspector_;
        refreshEngineSettings(*entry);
        if (zoomChange > 0.001) {
            webkit_web_view_set_zoom_level(entry->view, defaultPageZoom_);
            if (auto state = existingRuntimeState(tabId)) state->pageZoom.set(defaultPageZoom_);
        }
    }
    return revoked;
}

// WebKit keeps the exception on the network session, so it holds for the other views of that
// session too. The environment is noted because revokeCertificateExceptions() undoes the exception
// by dropping the session.
void WebViewPool::allowCertificate(Uuid environmentId, WebKitWebView* view, GTlsCertificate* certificate,
                                   const std::string& host) {
    certificateExceptions_.insert(environmentId);
    webkit_network_session_allow_tls_certificate_for_host(webkit_web_view_get_network_session(view), certificate,
                                                          host.c_str());
}

int WebViewPool::revokeCertificateExceptions() {
    // The ids are gathered first because unload() erases from webViews_, which would invalidate
    // the iterator of a loop over it. The other bulk unloads here do the same.
    std::vector<Uuid> doomed;
    for (const auto& [tabId, entry] : webViews_)
        if (certificateExceptions_.contains(entry->environmentId)) doomed.push_back(tabId);
    // The views go before the stores are dropped: one left alive would go on using the old session
    // and its exceptions.
    for (Uuid tabId : doomed) unload(tabId);
    // Their next web views get a session that knows of no exception (the data stays on disk).
    for (Uuid environmentId : certificateExceptions_) stores_.drop(environmentId);
    certificateExceptions_.clear();
    return static_cast<int>(doomed.size());
}

std::shared_ptr<TabRuntimeState> WebViewPool::runtimeState(Uuid tabId, const TabItem* tab) {
    return runtimeStateFor(runtimeStates_, tabId, tab, defaultPageZoom_);
}

// A lookup that creates nothing. It gives null for a tab without a state, so callers test the
// result.
std::shared_ptr<TabRuntimeState> WebViewPool::existingRuntimeState(Uuid tabId) const {
    auto it = runtimeStates_.find(tabId);
    return it == runtimeStates_.end() ? nullptr : it->second;
}

bool WebViewPool::hasLiveWebView(Uuid tabId) const { return webViews_.contains(tabId); }

// The pointer is borrowed and ends with the tab's tearDown(). Look it up again after a suspension
// or after anything that may unload the tab.
WebViewPool::LiveWebView* WebViewPool::live(Uuid tabId) const {
    auto it = webViews_.find(tabId);
    return it == webViews_.end() ? nullptr : it->second.get();
}

WebKitWebView* WebViewPool::existingWebView(Uuid tabId) const {
    LiveWebView* entry = live(tabId);
    return entry != nullptr ? entry->view : nullptr;
}

// The cast gives null for a null handle and for a handle of another kind, so both come back as no
// view.
WebKitWebView* WebViewPool::widget(WebViewHandle* handle) {
    auto* entry = dynamic_cast<LiveWebView*>(handle);
    return entry != nullptr ? entry->view : nullptr;
}

// ---- Creating web views ---------------------------------------------------------------------

WebViewHandle* WebViewPool::webView(const TabItem& tab, const BrowserEnvironment& environment) {
    // A live view is not loaded again and tab.urlString is ignored. The user agent alone is
    // brought up to date, so repeated calls do not disturb the page.
    if (LiveWebView* entry = live(tab.id)) {
        entry->engine.userAgent = std::string(userAgent(environment.deviceMode));
        refreshEngineSettings(*entry);
        return entry;
    }
    // The environment's own proxy is in force before the first request of its first page, even
    // when a cookie operation created the store earlier without one.
    WebKitNetworkSession* session = stores_.sessionFor(environment.id, environment.proxyConfig);
    // The null opener selects the construction from a session. Either mute is enough: a muted
    // environment silences a tab whose own flag is off.
    LiveWebView& entry = buildWebView(tab.id, environment.id, session, nullptr, environment.deviceMode, &tab,
                                      environment.isMuted || tab.isMuted);
    loadStoredAddress(entry, tab.urlString);
    return &entry;
}

// An address that resolves is loaded. An extension page that nothing can serve yet is put aside
// for loadWaitingExtensionPages(). Other text that does not resolve, the empty string included,
// leaves the view blank.
void WebViewPool::loadStoredAddress(LiveWebView& entry, const std::string& stored) {
    if (auto address = storedAddressTarget(stored, entry.environmentId))
        loadAddress(entry, *address);
    else if (isExtensionPageAddress(stored))
        entry.waitingExtensionPage = stored;
}

// Tries again the pages that loadStoredAddress() put aside. loadAddress() clears
// waitingExtensionPage, so a page that resolves is loaded once; one that still does not resolve
// goes on waiting for the next call.
void WebViewPool::loadWaitingExtensionPages(Uuid environmentId) {
    auto extensions = extensions_.lock();
    if (!extensions) return;
    for (const auto& [tabId, entry] : webViews_) {
        if (entry->environmentId != environmentId || !entry->waitingExtensionPage) continue;
        if (auto page = extensions->typedPageAddress(environmentId, *entry->waitingExtensionPage))
            loadAddress(*entry, *page);
    }
}

std::optional<std::string> WebViewPool::storedAddressTarget(const std::string& stored, Uuid environmentId) const {
    if (stored.empty()) return std::nullopt;
    // A page of an extension loads as a typed one does, only while the extension is there and on
    // in the environment; else the tab keeps its address and asks no server for it.
    if (isExtensionPageAddress(stored)) {
        auto extensions = extensions_.lock();
        return extensions ? extensions->typedPageAddress(environmentId, stored) : std::nullopt;
    }
    // The same resolver and search engine as in load(), so a stored text leads to the same address
    // as the typed one.
    if (auto url = urlFromAddressInput(stored, searchEngine_)) return url->absoluteString();
    return std::nullopt;
}

// Gives null when the request is not a WebKit one or its opener is gone. A tab that already has a
// view gets that view back as it is, without being tied to this opener.
WebViewHandle* WebViewPool::makeWebView(EnvironmentTab target, PopupRequest& request, DeviceMode mode,
                                        const TabItem* tab) {
    const auto [environmentId, tabId] = target;
    auto* popup = dynamic_cast<WebKitPopupRequest*>(&request);
    if (popup == nullptr || popup->opener() == nullptr) return nullptr;
    if (LiveWebView* existing = live(tabId)) return existing;
    // The new window shares the opener's session: WebKit takes it from the related view.
    LiveWebView& entry =
        buildWebView(tabId, environmentId, nullptr, popup->opener(), mode, tab, popup->audioMuted.value_or(false));
    return &entry;
}

// Has to come before makeWebView(), which reads the flag while it builds the view. A request that
// was never given one counts as not muted.
void WebViewPool::addAudioControlScript(PopupRequest& request, bool muted) {
    if (auto* popup = dynamic_cast<WebKitPopupRequest*>(&request)) popup->audioMuted = muted;
}

// The tab must have no live entry: storing the new one would replace the old without releasing its
// WebKit references. With an opener, `session` is not used. Scripts, message handlers and settings
// are in place before the view is made, so they hold from its first document on.
WebViewPool::LiveWebView& WebViewPool::buildWebView(Uuid tabId, Uuid environmentId, WebKitNetworkSession* session,
                                                    WebKitWebView* opener, DeviceMode mode, const TabItem* tab,
                                                    bool muted) {
    std::shared_ptr<TabRuntimeState> state = runtimeState(tabId, tab);
    // A new view starts at the default zoom, so a state kept from an earlier view is brought in
    // line with it. A zoom set by hand does not survive an unload.
    state->pageZoom.set(defaultPageZoom_);
    auto extensions = extensions_.lock();
    const bool withExtensions = extensions && extensions->attachController(environmentId);

    // One content manager per web view, so that every script message names its tab.
    WebKitUserContentManager* contentManager = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(contentManager, page_scripts::touchEmulationScript());
    // Made for each view because the mute state is part of the script, unlike the two added around
    // it. The content manager takes its own reference, so the one held here is released.
    WebKitUserScript* audio = page_scripts::makeAudioControlScript(muted);
    webkit_user_content_manager_add_script(contentManager, audio);
    webkit_user_script_unref(audio);
    webkit_user_content_manager_add_script(contentManager, page_scripts::linkHoverScript());
    // A null world name means the page's main script world. The hover handler has to be registered
    // in the world its script runs in, or the messages would not arrive.
    webkit_user_content_manager_register_script_message_handler(contentManager, page_scripts::kAudioHandler, nullptr);
    webkit_user_content_manager_register_script_message_handler(contentManager, page_scripts::kLinkHoverHandler,
                                                                page_scripts::kLinkHoverWorld);

    // Given to the view at construction, so that its first request already carries the right user
    // agent.
    ViewEngineSettings engine = engineSettingsFor(ViewKind::tab, stores_.usesOwnProxy(environmentId),
                                                  enableWebInspector_, std::string(userAgent(mode)));
    GObjectPtr<WebKitSettings> settings = adoptGObject(makeEngineSettings(engine));

    gpointer created = opener != nullptr
                           ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager",
                                          contentManager, "settings", settings.get(), nullptr)
                           : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", stores_.context(), "network-session",
                                          session, "user-content-manager", contentManager, "settings", settings.get(),
                                          nullptr);
    // A new widget comes with a floating reference. Sinking it makes the reference the pool's own,
    // so the view lives on when a host lets go of it.
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(created));
    webkit_web_view_set_zoom_level(view, defaultPageZoom_);
    // The engine's own mute also holds for documents the tab loads later.
    webkit_web_view_set_is_muted(view, muted);
    // The session is read back from the view because `session` is null for a view made from an
    // opener.
    downloads_->watch(webkit_web_view_get_network_session(view));

    auto entry = std::make_unique<LiveWebView>();
    entry->tabId = tabId;
    entry->environmentId = environmentId;
    entry->view = view;
    entry->contentManager = contentManager;
    entry->engine = std::move(engine);
    entry->coordinator = std::make_unique<TabWebViewCoordinator>(*this, environmentId, tabId, state, view, contentManager);
    // The part after the double colon has to be the name registered as kLinkHoverHandler; with
    // another name the callback would not run.
    entry->linkHoverHandler = g_signal_connect(contentManager, "script-message-received::quorvelLinkHover",
                                               G_CALLBACK(onLinkHoverMessage), this);
    entry->withExtensions = withExtensions;
    if (withExtensions)
        if (auto pageExtensions = pageExtensions_.lock()) pageExtensions->attachView(environmentId, tabId, view);
    // The reference is to the heap object and not to the unique_ptr, so it stays valid when the
    // pointer moves into the map.
    LiveWebView& registered = *entry;
    webViews_[tabId] = std::move(entry);
    // Told last, so that a manager which asks the pool about the tab at once finds its view.
    if (extensions) extensions->didOpenTab({.environmentId = environmentId, .tabId = tabId});
    return registered;
}

// During a hold the newest address wins: asking for A and then B leaves B to be loaded. The
// waiting extension page is forgotten in either case, or loadWaitingExtensionPages() could later
// replace the page asked for here.
void WebViewPool::loadAddress(LiveWebView& entry, const std::string& address) {
    entry.waitingExtensionPage.reset();
    if (heldLoads_.contains(entry.environmentId)) {
        entry.heldAddress = address;
        return;
    }
    // The coordinator hears of the load before WebKit starts it, so it is prepared for the signals
    // that follow. A held load does not reach it until the hold ends.
    entry.coordinator->willLoadRequest();
    webkit_web_view_load_uri(entry.view, address.c_str());
}

// The message says nothing about its tab, so the tab is found by comparing content managers, of
// which each view has its own. Values that are not strings are dropped; an empty string is stored
// and so clears the link shown before.
void WebViewPool::onLinkHoverMessage(WebKitUserContentManager* manager, JSCValue* value, gpointer data) {
    auto* pool = static_cast<WebViewPool*>(data);
    if (!jsc_value_is_string(value)) return;
    for (const auto& [tabId, entry] : pool->webViews_) {
        if (entry->contentManager != manager) continue;
        auto state = pool->existingRuntimeState(tabId);
        if (!state) return;
        g_autofree char* raw = jsc_value_to_string(value);
        state->hoveredLinkURL.set(cutToCharacters(raw != nullptr ? raw : "", kHoveredLinkLimit));
        return;
    }
}

// ---- Tearing down ---------------------------------------------------------------------------

void WebViewPool::tearDown(Uuid tabId, std::vector<WebKitWebView*>* keptViews) {
    // A tab without a live view is left as it is, so callers need not check first.
    auto it = webViews_.find(tabId);
    if (it == webViews_.end()) return;
    // Taken out of the map before WebKit is called, so code that looks the tab up during the
    // teardown finds no view.
    std::unique_ptr<LiveWebView> entry = std::move(it->second);
    webViews_.erase(it);

    webkit_web_view_stop_loading(entry->view);
    // The coordinator is let go while the view and content manager it was built with are still
    // referenced.
    entry->coordinator->invalidate();
    entry->coordinator.reset();
    webkit_user_content_manager_unregister_script_message_handler(entry->contentManager, page_scripts::kAudioHandler,
                                                                  nullptr);
    // The pool may go before a host lets go of the view: nothing may call back into it then.
    g_signal_handler_disconnect(entry->contentManager, entry->linkHoverHandler);
    if (auto pageExtensions = pageExtensions_.lock()) pageExtensions->detachView(entry->contentManager);
    // The host's reference goes with the unparenting. The pool's own keeps the view valid until
    // the end of the method.
    if (gtk_widget_get_parent(GTK_WIDGET(entry->view)) != nullptr) gtk_widget_unparent(GTK_WIDGET(entry->view));
    g_object_unref(entry->contentManager);
    // With `keptViews` the pool's reference passes to the caller, who then has to release it, as
    // unloadEnvironment() does.
    if (keptViews != nullptr)
        keptViews->push_back(entry->view);
    else
        g_object_unref(entry->view);
}

// Kept apart from tearDown() so that rebuildWebViewsForExtensions() can replace a view without the
// tab being reported as closed.
void WebViewPool::tellClosed(Uuid tabId) {
    if (auto extensions = extensions_.lock()) extensions->didCloseTab(tabId);
}

// For a tab that stays open without a view: its runtime state is kept, with loading and sound
// switched off. destroyWebView() erases the state as well.
void WebViewPool::unload(Uuid tabId) {
    tearDown(tabId);
    resetRuntimeState(tabId);
    tellClosed(tabId);
}

// With the view gone, no signal would switch these two off again. The address, error and other
// values are left as they were.
void WebViewPool::resetRuntimeState(Uuid tabId) {
    if (auto state = existingRuntimeState(tabId)) {
        state->isLoading.set(false);
        state->isPlayingAudio.set(false);
    }
}

// For a tab that is gone for good. Someone who shares the runtime state keeps the object, but the
// pool no longer finds it.
void WebViewPool::destroyWebView(Uuid tabId) {
    tearDown(tabId);
    runtimeStates_.erase(tabId);
    tellClosed(tabId);
}

int WebViewPool::unloadEnvironment(const BrowserEnvironment& environment) {
    int count = 0;
    // Keeps the views past their teardown, because ending a web process takes a view to name it.
    std::vector<WebKitWebView*> views;
    for (const TabItem& tab : environment.tabs) {
        // Tabs without a view still go through the steps below but are not counted: three tabs
        // with two live views give 2.
        if (hasLiveWebView(tab.id)) ++count;
        tearDown(tab.id, &views);
        resetRuntimeState(tab.id);
        tellClosed(tab.id);
    }
    // WebKit keeps a page's web process after its last view goes, to start the next page
    // sooner; a sleeping environment is to give its memory back. A web process serves one
    // session only, and every view of this one is gone (their handlers with them), so ending
    // the processes ends no other page.
    for (WebKitWebView* view : views) {
        webkit_web_view_terminate_web_process(view);
        g_object_unref(view);
    }
    return count;
}

int WebViewPool::unloadWebViewsExcept(const std::set<Uuid>& keep) {
    // `keep` names tabs, not environments. An empty set unloads every live view, and ids in it
    // without a view have no effect.
    std::vector<Uuid> doomed;
    for (const auto& [tabId, _] : webViews_)
        if (!keep.contains(tabId)) doomed.push_back(tabId);
    for (Uuid tabId : doomed) unload(tabId);
    return static_cast<int>(doomed.size());
}

int WebViewPool::rebuildWebViewsForExtensions(const std::vector<BrowserEnvironment>& environments) {
    int rebuilt = 0;
    for (const BrowserEnvironment& environment : environments) {
        for (const TabItem& tab : environment.tabs) {
            LiveWebView* entry = live(tab.id);
            // A tab without a view needs no rebuilding, since its next webView() call attaches a
            // controller if there is one by then.
            if (entry == nullptr || entry->withExtensions) continue;
            // The page the view shows now, not the one the tab last stored.
            TabItem copy = tab;
            // A view without an address, as when its load is held or its extension page is
            // waiting, leaves the stored address in the copy.
            if (const char* uri = webkit_web_view_get_uri(entry->view); uri != nullptr && *uri != '\0') copy.urlString = uri;
            // The runtime state stays, and the manager hears of the new view only.
            tearDown(tab.id);
            // The new view starts with an empty back-forward list and at the default zoom.
            webView(copy, environment);
            ++rebuilt;
        }
    }
    return rebuilt;
}

void WebViewPool::reportTabPropertiesChanged(Uuid tabId, unsigned properties) {
    if (auto extensions = extensions_.lock()) extensions->didChangeTabProperties(tabId, properties);
}

// What uses the session goes before it: first the views, then the extension controller, then the
// store. Dropping the store keeps the data on disk; removeDataStore() is the one that removes it.
void WebViewPool::closeEnvironment(const BrowserEnvironment& environment) {
    for (const TabItem& tab : environment.tabs) destroyWebView(tab.id);
    if (auto extensions = extensions_.lock()) extensions->closeEnvironment(environment.id);
    stores_.drop(environment.id);
}

void WebViewPool::tearDownAll() {
    std::vector<Uuid> tabs;
    for (const auto& [tabId, _] : webViews_) tabs.push_back(tabId);
    for (Uuid tabId : tabs) destroyWebView(tabId);
    // The manager is asked for the environments because one can have a controller without having a
    // live view.
    if (auto extensions = extensions_.lock()) {
        for (Uuid environmentId : extensions->environmentsWithControllers()) extensions->closeEnvironment(environmentId);
    }
    stores_.dropAll();
}

// ---- Navigation and page commands -----------------------------------------------------------

void WebViewPool::load(const TabItem& tab, const BrowserEnvironment& environment, std::string_view text) {
    // Text that gives no address is dropped here, leaving the tab's page, error and shown address
    // as they are.
    auto url = urlFromAddressInput(text, searchEngine_);
    if (url) loadResolved(tab, environment, url->absoluteString());
}

// Takes the address as it stands, without sending it through the resolver for typed text.
void WebViewPool::loadExtensionPage(const TabItem& tab, const BrowserEnvironment& environment, const std::string& address) {
    loadResolved(tab, environment, address);
}

void WebViewPool::loadResolved(const TabItem& tab, const BrowserEnvironment& environment, const std::string& address) {
    LiveWebView* entry = live(tab.id);
    if (entry == nullptr) {
        // Built without its stored address: loading that first would only send a request the
        // next line cancels.
        TabItem blank = tab;
        blank.urlString.clear();
        // Both paths of webView() return a LiveWebView, so the static cast holds.
        entry = static_cast<LiveWebView*>(webView(blank, environment));
    }
    // Done after webView(), which sets up the state of a tab that had none. The old error and
    // status would otherwise stand beside the new address. The state gets the address without its
    // password, while loadAddress() gets it whole.
    if (auto state = existingRuntimeState(tab.id)) {
        state->loadError.set(std::nullopt);
        state->httpStatusCode.set(std::nullopt);
        state->urlString.set(addressWithoutPassword(address));
    }
    loadAddress(*entry, address);
}

void WebViewPool::reload(const TabItem& tab) {
    LiveWebView* entry = live(tab.id);
    if (entry == nullptr) return;
    std::string target;
    bool processEnded = false;
    if (auto state = existingRuntimeState(tab.id)) {
        const auto& error = state->loadError.get();
        // After a failure the address that failed is the one to try again. `error` refers into the
        // state, so both values are taken before loadError is cleared below.
        target = error ? error->failedURLString : state->urlString.get();
        processEnded = error && error->kind == PageLoadError::Kind::Case::processTerminated;
        state->loadError.set(std::nullopt);
        state->httpStatusCode.set(std::nullopt);
    }
    // A page whose content process ended has nothing left to reload: load its address anew.
    if (hasCurrentPage(entry->view) && !(processEnded && !target.empty())) {
        webkit_web_view_reload(entry->view);
        return;
    }
    // Reached when there is no history item, as after a first load that failed, or when the
    // content process ended and the address is known. If the process ended but no address is
    // known, a view with a history item is reloaded above instead. The stored-address route lets
    // an extension page wait for its extension.
    loadStoredAddress(*entry, target);
}

void WebViewPool::stopOrReload(const TabItem& tab) {
    LiveWebView* entry = live(tab.id);
    if (entry == nullptr) return;
    // The view's own answer decides, not the isLoading flag in the runtime state.
    if (webkit_web_view_is_loading(entry->view))
        webkit_web_view_stop_loading(entry->view);
    else
        reload(tab);
}

void WebViewPool::goBack(Uuid tabId) {
    // The error belongs to the page being left, so it is cleared before the move; goForward() and
    // goToBackForwardItem() do the same.
    if (auto state = existingRuntimeState(tabId)) state->loadError.set(std::nullopt);
    if (LiveWebView* entry = live(tabId)) webkit_web_view_go_back(entry->view);
}

void WebViewPool::goForward(Uuid tabId) {
    if (auto state = existingRuntimeState(tabId)) state->loadError.set(std::nullopt);
    if (LiveWebView* entry = live(tabId)) webkit_web_view_go_forward(entry->view);
}

double WebViewPool::adjustZoom(Uuid tabId, double step) {
    LiveWebView* entry = live(tabId);
    auto state = existingRuntimeState(tabId);
    double current = defaultPageZoom_;
    if (entry != nullptr)
        current = webkit_web_view_get_zoom_level(entry->view);
    else if (state)
        current = state->pageZoom.get();
    const double zoom = roundedZoom(current + step);
    if (entry != nullptr) webkit_web_view_set_zoom_level(entry->view, zoom);
    if (state) state->pageZoom.set(zoom);
    return zoom;
}

double WebViewPool::resetZoom(Uuid tabId) {
    if (LiveWebView* entry = live(tabId)) webkit_web_view_set_zoom_level(entry->view, defaultPageZoom_);
    if (auto state = existingRuntimeState(tabId)) state->pageZoom.set(defaultPageZoom_);
    return defaultPageZoom_;
}

void WebViewPool::printPage(Uuid tabId) {
    LiveWebView* entry = live(tabId);
    if (entry == nullptr) return;
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(entry->view));
    // Printing needs the window that holds the view, so a view that is in no window is not
    // printed.
    if (root == nullptr || !GTK_IS_WINDOW(root)) return;
    printWebView(entry->view, GTK_WINDOW(root));
}

Task<FindOutcome> WebViewPool::find(Uuid tabId, std::string query, bool backwards, bool caseSensitive) {
    return findInPage(existingWebView(tabId), std::move(query), backwards, caseSensitive);
}

void WebViewPool::clearSelection(Uuid tabId) { clearPageSelection(existingWebView(tabId)); }

std::vector<BackForwardItem> WebViewPool::backForwardItems(Uuid tabId, bool forward, int limit) const {
    // Without the qualifier the name would find this member instead of the free function.
    return qv::backForwardItems(existingWebView(tabId), forward, limit);
}

std::vector<BackForwardEntry> WebViewPool::backForwardEntries(Uuid tabId, bool forward, int limit) const {
    std::vector<BackForwardEntry> entries;
    for (const BackForwardItem& item : backForwardItems(tabId, forward, limit)) entries.push_back({item.title(), item.uri()});
    return entries;
}

void WebViewPool::goToBackForwardEntry(Uuid tabId, bool forward, int index) {
    // Asks for just enough items to reach the index: index 2 needs three. The check below then
    // catches a negative index as well as a list that is too short.
    const auto items = backForwardItems(tabId, forward, index + 1);
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    goToBackForwardItem(tabId, items[static_cast<std::size_t>(index)]);
}

void WebViewPool::goToBackForwardItem(Uuid tabId, const BackForwardItem& item) {
    if (auto state = existingRuntimeState(tabId)) state->loadError.set(std::nullopt);
    if (LiveWebView* entry = live(tabId)) webkit_web_view_go_to_back_forward_list_item(entry->view, item.item());
}

Task<std::vector<SoupCookiePtr>> WebViewPool::cookies(Uuid environmentId) {
    return sortedCookies(stores_.session(environmentId));
}

Task<void> WebViewPool::deleteCookie(SoupCookiePtr cookie, Uuid environmentId) {
    return qv::deleteCookie(stores_.session(environmentId), std::move(cookie));
}

void WebViewPool::setTabMuted(bool muted, Uuid tabId) {
    LiveWebView* entry = live(tabId);
    if (entry == nullptr) return;
    webkit_web_view_set_is_muted(entry->view, muted);
    // The page's audio script was made with the mute state of that time, so the document now
    // loaded is told of the change as well. There is no callback, so a script failure goes
    // unreported.
    const std::string hook = page_scripts::muteHookCall(muted);
    webkit_web_view_evaluate_javascript(entry->view, hook.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

FaviconService& WebViewPool::favicons() const {
    return options_.favicons != nullptr ? *options_.favicons : FaviconService::shared();
}

namespace {

constexpr const char* kDeclaredIcon = "quorvel-declared-icon";

// What a page declared, with the page it belongs to: another page of the view declares its own.
struct DeclaredIcon {
    std::string page;
    std::string icon;
};

}  // namespace

// Gives an icon only for the address the view shows now. After a move from page A to page B, A's
// icon is held back until B reports its own. Empty also means that the page declared none.
std::string WebViewPool::declaredPageIcon(WebKitWebView* view) {
    const auto* declared = static_cast<const DeclaredIcon*>(g_object_get_data(G_OBJECT(view), kDeclaredIcon));
    const char* uri = webkit_web_view_get_uri(view);
    return declared != nullptr && uri != nullptr && declared->page == uri ? declared->icon : std::string();
}

void WebViewPool::reportPageIcon(Uuid environmentId, WebKitWebView* view, const std::string& pageAddress,
                                 std::optional<std::string> icon) {
    const char* uri = webkit_web_view_get_uri(view);
    // The view owns the record: setting a new one frees the last, and the view's end frees the one
    // that remains. It carries the view's address and not `pageAddress`, because
    // declaredPageIcon() compares it with the view's.
    g_object_set_data_full(G_OBJECT(view), kDeclaredIcon,
                           new DeclaredIcon{uri != nullptr ? uri : "", icon.value_or("")},
                           [](gpointer data) { delete static_cast<DeclaredIcon*>(data); });
    if (stores_.usesOwnProxy(environmentId)) {
        // Never fetched from here: the icon WebKit loaded through the proxy, if any, is taken.
        reportLoadedIcon(environmentId, view);
        return;
    }
    favicons().fetch(pageAddress, std::move(icon), FaviconService::Route::direct);
}

// Serves environments with their own proxy; for the others reportPageIcon() has the icon fetched.
// If WebKit has no icon yet, nothing happens and a later call can still take it.
void WebViewPool::reportLoadedIcon(Uuid environmentId, WebKitWebView* view) {
    if (!stores_.usesOwnProxy(environmentId)) return;
    GdkTexture* icon = webkit_web_view_get_favicon(view);
    const char* address = webkit_web_view_get_uri(view);
    if (icon != nullptr && address != nullptr) favicons().adoptPageIcon(addressWithoutPassword(address), icon);
}

// ---- Environment-wide -----------------------------------------------------------------------

void WebViewPool::applyDeviceMode(DeviceMode mode, const BrowserEnvironment& environment) {
    const std::string agent(userAgent(mode));
    for (const TabItem& tab : environment.tabs) {
        LiveWebView* entry = live(tab.id);
        if (entry == nullptr) continue;
        entry->engine.userAgent = agent;
        refreshEngineSettings(*entry);
        // A user agent counts from the next request on, so the active tab is reloaded to show the
        // change at once. The other tabs keep their page until they next load one.
        if (environment.activeTabId && *environment.activeTabId == tab.id && hasAddress(entry->view))
            webkit_web_view_reload(entry->view);
    }
}

void WebViewPool::holdPageLoads(Uuid environmentId, bool hold) {
    if (hold) {
        // Holds do not nest: after two calls with true, one call with false releases the loads.
        heldLoads_.insert(environmentId);
        return;
    }
    // The hold is lifted before the loads are started, or loadAddress() would only park them
    // again. A release without a hold ends here.
    if (!heldLoads_.erase(environmentId)) return;
    for (const auto& [tabId, entry] : webViews_) {
        if (entry->environmentId != environmentId || !entry->heldAddress) continue;
        // Emptying the field as it is read keeps the address from being loaded again at the next
        // release.
        const std::string address = *std::exchange(entry->heldAddress, std::nullopt);
        loadAddress(*entry, address);
    }
}

void WebViewPool::applyProxy(const std::optional<EnvProxyConfig>& proxy, const BrowserEnvironment& environment) {
    // The new proxy has to be in the store first, because usesOwnProxy() on the next line is to
    // answer for it.
    stores_.setProxy(environment.id, proxy);
    // Looking up names ahead of a request is on only while the environment has no proxy of its
    // own, since such lookups could be made outside the proxy.
    const bool prefetch = !stores_.usesOwnProxy(environment.id);
    for (const auto& [tabId, entry] : webViews_) {
        if (entry->environmentId != environment.id) continue;
        entry->engine.namePrefetch = prefetch;
        refreshEngineSettings(*entry);
    }
    // Followed views are not in webViews_, so their settings are changed here. The reload below
    // passes them by.
    for (Followed& followed : followed_) {
        if (followed.environmentId != environment.id) continue;
        followed.settings.namePrefetch = prefetch;
        applyEngineSettings(webkit_web_view_get_settings(followed.view), followed.settings);
    }
    // The reloads come last, so that their requests are made with the new proxy and settings in
    // place.
    for (const TabItem& tab : environment.tabs) {
        LiveWebView* entry = live(tab.id);
        if (entry != nullptr && hasAddress(entry->view)) webkit_web_view_reload(entry->view);
    }
}

// ---- Asynchronous ---------------------------------------------------------------------------

Task<std::expected<void, WebRuntimeFailure>> WebViewPool::clearWebsiteData(BrowserEnvironment environment) {
    // The pool can be destroyed while the data is being cleared. After the co_await, `this` must
    // not be used; `self`, taken from the cell once it is known to be alive, stands in for it.
    std::weak_ptr<WebViewPool*> weak = alive_;
    stores_.sessionFor(environment.id, environment.proxyConfig);
    auto cleared = co_await stores_.clear(environment.id);
    auto alive = weak.lock();
    if (!alive || *alive == nullptr) co_return std::unexpected(WebRuntimeFailure::engine);
    WebViewPool& self = **alive;
    if (auto extensions = self.extensions_.lock()) extensions->removeExtensionData(std::nullopt, {environment.id});
    // Done before the result is looked at, so the pages are reloaded even after a failed clearing,
    // which is reported afterwards. The views are looked up anew because tabs may have been
    // unloaded during the wait.
    for (const TabItem& tab : environment.tabs) {
        LiveWebView* entry = self.live(tab.id);
        if (entry != nullptr && hasAddress(entry->view)) webkit_web_view_reload(entry->view);
    }
    if (!cleared) co_return std::unexpected(WebRuntimeFailure::engine);
    co_return std::expected<void, WebRuntimeFailure>{};
}

Task<std::expected<void, WebRuntimeFailure>> WebViewPool::removeDataStore(BrowserEnvironment environment) {
    // Views and extension data go before the store they belong to. No member is touched after the
    // co_await, which is why alive_ is not needed here.
    for (const TabItem& tab : environment.tabs) destroyWebView(tab.id);
    if (auto extensions = extensions_.lock()) {
        extensions->closeEnvironment(environment.id);
        extensions->removeExtensionData(std::nullopt, {environment.id});
    }
    auto removed = co_await stores_.remove(environment.id);
    if (!removed) co_return std::unexpected(WebRuntimeFailure::engine);
    co_return std::expected<void, WebRuntimeFailure>{};
}

Task<std::expected<std::optional<PageSnapshot>, WebRuntimeFailure>> WebViewPool::snapshot(Uuid tabId) {
    using Result = std::expected<std::optional<PageSnapshot>, WebRuntimeFailure>;
    LiveWebView* entry = live(tabId);
    // An empty result means that there is no picture to take, which is not a failure. The error is
    // kept for a capture that WebKit could not make.
    if (entry == nullptr) co_return Result{std::nullopt};
    WebKitWebView* view = entry->view;
    // A widget that was not laid out yet has a width and height of 0, so this also turns away
    // views that were not shown.
    if (gtk_widget_get_width(GTK_WIDGET(view)) <= 10 || gtk_widget_get_height(GTK_WIDGET(view)) <= 10)
        co_return Result{std::nullopt};
    // The view stays alive until WebKit answers, even when the pool lets go of it meanwhile.
    auto kept = refGObject(view);
    GioResult result = co_await gioAsync([view](GAsyncReadyCallback callback, gpointer data) {
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     callback, data);
    });
    // No error is asked for, so a null texture is the sign of failure. The extra reference is
    // dropped only after this call, which still needs the view.
    const auto texture = adoptGObject(webkit_web_view_get_snapshot_finish(view, result, nullptr));
    kept.reset();
    if (!texture) co_return std::unexpected(WebRuntimeFailure::engine);
    PageSnapshot picture;
    picture.width = gdk_texture_get_width(texture.get());
    picture.height = gdk_texture_get_height(texture.get());
    // Four bytes a pixel and no padding between rows: 800 by 600 gives a stride of 3200 and
    // 1920000 bytes. The sizes are widened before they are multiplied, so that the product cannot
    // overflow an int.
    picture.stride = picture.width * 4;
    picture.pixels.resize(static_cast<std::size_t>(picture.stride) * static_cast<std::size_t>(picture.height));
    // GDK's default memory format is cairo's ARGB32: premultiplied, native-endian words.
    gdk_texture_download(texture.get(), picture.pixels.data(), static_cast<gsize>(picture.stride));
    co_return Result{std::move(picture)};
}

Task<CookiesByEnvironment> WebViewPool::exportCookies(std::vector<Uuid> environmentIds) {
    std::weak_ptr<WebViewPool*> weak = alive_;
    CookiesByEnvironment exported;
    for (Uuid id : environmentIds) {
        // Asked again for each environment, since the pool may go during a wait. The export then
        // ends with the environments gathered so far.
        auto alive = weak.lock();
        if (!alive || *alive == nullptr) break;
        // Holds its own reference because the session may be dropped while WebKit is still
        // answering.
        GObjectPtr<WebKitCookieManager> cookies =
            refGObject(webkit_network_session_get_cookie_manager((*alive)->stores_.session(id)));
        alive.reset();
        GioResult result = co_await gioAsync([cookies = cookies.get()](GAsyncReadyCallback callback, gpointer data) {
            webkit_cookie_manager_get_all_cookies(cookies, nullptr, callback, data);
        });
        // A failure and an empty cookie store both give a null list. The loop then adds nothing
        // and the environment is left out of the result.
        GList* list = webkit_cookie_manager_get_all_cookies_finish(cookies.get(), result, nullptr);
        cookies.reset();
        std::vector<SerializedCookie> records;
        for (GList* item = list; item != nullptr; item = item->next)
            records.push_back(SerializedCookie::fromCookie(static_cast<SoupCookie*>(item->data)));
        // The list and its cookies belong to the caller, so both are freed, after the records have
        // been made from them.
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        if (!records.empty()) exported[id.toString()] = std::move(records);
    }
    co_return exported;
}

namespace {

// One batch of cookies set into one cookie store: every call is made at once, and the batch
// ends, with the last call's result, when all have answered. The network process takes each
// call in turn; waiting for each answer before the next call cost a main-loop turn a cookie.
struct CookieBatch {
    // Borrowed: importCookies() holds the reference while the batch runs.
    WebKitCookieManager* manager = nullptr;
    std::vector<SoupCookiePtr> cookies;
    std::size_t pending = 0;
    std::int64_t added = 0;
    GAsyncReadyCallback done = nullptr;
    gpointer doneData = nullptr;

    // Needs at least one cookie. With none there would be no answer, `done` would not be called
    // and the waiting coroutine would not resume; importCookies() checks for this.
    void start(GAsyncReadyCallback callback, gpointer data) {
        done = callback;
        doneData = data;
        // Set in full before the first call, so that an early answer cannot bring it to zero while
        // calls are still being made.
        pending = cookies.size();
        for (const auto& cookie : cookies)
            webkit_cookie_manager_add_cookie(manager, cookie.get(), nullptr, &CookieBatch::answered, this);
    }

    static void answered(GObject* source, GAsyncResult* result, gpointer data) {
        auto* batch = static_cast<CookieBatch*>(data);
        // A cookie that WebKit refuses is missing from `added` but still counts down `pending`, so
        // one failure cannot stall the batch.
        if (webkit_cookie_manager_add_cookie_finish(batch->manager, result, nullptr)) ++batch->added;
        // The last answer resumes the import, which may free the batch: nothing touches it after.
        if (--batch->pending == 0) batch->done(source, result, batch->doneData);
    }
};

// Enough calls in flight to keep the network process busy; few enough that making them is a
// few milliseconds of the main loop.
constexpr std::size_t kCookiesPerBatch = 200;

}  // namespace

// Progress counts the records dealt with, the unusable ones included, while the result counts the
// cookies WebKit accepted. An environment with 450 records goes in batches of 200, 200 and 50, and
// a document with just these reports 0, 200, 400 and 450 of 450.
Task<std::int64_t> WebViewPool::importCookies(CookiesByEnvironment document, CookieImportProgress progress) {
    std::weak_ptr<WebViewPool*> weak = alive_;
    std::int64_t total = 0, handled = 0, count = 0;
    for (const auto& [key, records] : document) total += static_cast<std::int64_t>(records.size());
    if (progress) progress(0, total);
    for (const auto& [key, records] : document) {
        auto id = Uuid::parse(key);
        // Records under a key that is no id are skipped but counted as handled, which keeps later
        // reports in step with the total.
        if (!id) {
            handled += static_cast<std::int64_t>(records.size());
            continue;
        }
        for (std::size_t from = 0; from < records.size(); from += kCookiesPerBatch) {
            const std::size_t to = std::min(records.size(), from + kCookiesPerBatch);
            CookieBatch batch;
            // A record that gives no cookie is left out, so the batch can be smaller than its
            // slice, or empty.
            for (std::size_t i = from; i < to; ++i)
                if (SoupCookiePtr cookie = records[i].httpCookie()) batch.cookies.push_back(std::move(cookie));
            handled += static_cast<std::int64_t>(to - from);
            if (!batch.cookies.empty()) {
                auto alive = weak.lock();
                // The pool went during an earlier wait: the import stops and returns what was
                // added up to then.
                if (!alive || *alive == nullptr) co_return count;
                GObjectPtr<WebKitCookieManager> manager =
                    refGObject(webkit_network_session_get_cookie_manager((*alive)->stores_.session(*id)));
                batch.manager = manager.get();
                alive.reset();
                // The batch lives in the coroutine's frame, which stays in place during the wait,
                // so WebKit's callbacks can point to it.
                CookieBatch* running = &batch;
                co_await gioAsync([running](GAsyncReadyCallback callback, gpointer data) { running->start(callback, data); });
                count += batch.added;
            }
            if (progress) progress(handled, total);
        }
    }
    co_return count;
}

}  // namespace qv
