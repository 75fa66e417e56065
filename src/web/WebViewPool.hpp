#pragma once

// The owner of every web view, website data store, tab coordinator and tab runtime state of the
// program. Web views are created lazily, one per tab, in the website data store of the tab's
// environment. Main thread only.

#include "store/WebViewPoolInterface.hpp"
#include "web/BackForwardList.hpp"
#include "web/FindInPage.hpp"
#include "web/PageExtensions.hpp"
#include "web/ViewEngineSettings.hpp"
#include "web/WebsiteDataStores.hpp"

#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace qv {

class DownloadTracker;
class FaviconService;
class TabWebViewCoordinator;

// What a page's request for a new window carries on this engine: the web view that asked, whose
// session, settings and process the new one shares.
class WebKitPopupRequest final : public PopupRequest {
public:
    explicit WebKitPopupRequest(WebKitWebView* opener) : opener_(opener) {}
    WebKitWebView* opener() const { return opener_; }
    // Set by addAudioControlScript: whether the new window's pages start muted.
    std::optional<bool> audioMuted;

private:
    WebKitWebView* opener_;
};

class WebViewPool final : public WebViewPoolInterface, public ViewSettingsOwner {
public:
    static constexpr std::string_view kDesktopUserAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/18.4 Safari/605.1.15";
    static constexpr std::string_view kMobileUserAgent =
        "Mozilla/5.0 (iPhone; CPU iPhone OS 18_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/18.4 Mobile/15E148 Safari/604.1";
    static std::string_view userAgent(DeviceMode mode);

    struct Options {
        // How long a page load the browser asked for may wait for the server's answer.
        double loadTimeoutSeconds = 60.0;
        // Where site icons go; null for the program's shared service.
        FaviconService* favicons = nullptr;
        // What every web view shares through the one web context.
        WebsiteDataStores::ContextSettings context;
    };

    // `popups` opens the tabs of the windows pages ask for; never null.
    explicit WebViewPool(std::shared_ptr<PopupTabOpener> popups);
    WebViewPool(std::shared_ptr<PopupTabOpener> popups, Options options);
    ~WebViewPool() override;
    WebViewPool(const WebViewPool&) = delete;
    WebViewPool& operator=(const WebViewPool&) = delete;

    // ---- WebViewPoolInterface

    void setExtensions(std::weak_ptr<ExtensionManagerInterface> extensions) override;
    int applySettings(const AppSettings& settings) override;
    std::shared_ptr<TabRuntimeState> runtimeState(Uuid tabId, const TabItem* tab) override;
    bool hasLiveWebView(Uuid tabId) const override;

    WebViewHandle* webView(const TabItem& tab, const BrowserEnvironment& environment) override;
    WebViewHandle* makeWebView(EnvironmentTab target, PopupRequest& request, DeviceMode mode,
                               const TabItem* tab) override;
    void addAudioControlScript(PopupRequest& request, bool muted) override;
    void destroyWebView(Uuid tabId) override;
    int unloadEnvironment(const BrowserEnvironment& environment) override;
    int unloadWebViewsExcept(const std::set<Uuid>& keep) override;
    int rebuildWebViewsForExtensions(const std::vector<BrowserEnvironment>& environments) override;
    void loadWaitingExtensionPages(Uuid environmentId) override;

    void load(const TabItem& tab, const BrowserEnvironment& environment, std::string_view text) override;
    void loadExtensionPage(const TabItem& tab, const BrowserEnvironment& environment, const std::string& address) override;
    void reload(const TabItem& tab) override;
    void stopOrReload(const TabItem& tab) override;
    void goBack(Uuid tabId) override;
    void goForward(Uuid tabId) override;
    double adjustZoom(Uuid tabId, double step) override;
    double resetZoom(Uuid tabId) override;
    void printPage(Uuid tabId) override;
    void setTabMuted(bool muted, Uuid tabId) override;

    void applyDeviceMode(DeviceMode mode, const BrowserEnvironment& environment) override;
    void applyProxy(const std::optional<EnvProxyConfig>& proxy, const BrowserEnvironment& environment) override;
    void holdPageLoads(Uuid environmentId, bool hold) override;

    Task<std::expected<void, WebRuntimeFailure>> clearWebsiteData(BrowserEnvironment environment) override;
    Task<std::expected<void, WebRuntimeFailure>> removeDataStore(BrowserEnvironment environment) override;
    std::vector<Uuid> storedDataStoreIds() const override { return WebsiteDataStores::storedIdentifiers(); }
    Task<std::expected<std::optional<PageSnapshot>, WebRuntimeFailure>> snapshot(Uuid tabId) override;
    Task<CookiesByEnvironment> exportCookies(std::vector<Uuid> environmentIds) override;
    Task<std::int64_t> importCookies(CookiesByEnvironment cookies, CookieImportProgress progress = {}) override;

    // ---- ViewSettingsOwner: extension views of an environment

    ViewEngineSettings engineSettings(Uuid environmentId, ViewKind kind) const override;
    void follow(WebKitWebView* view, Uuid environmentId, ViewEngineSettings settings) override;

    // ---- Beyond what the store needs

    // The web view widget of a handle this pool gave out.
    static WebKitWebView* widget(WebViewHandle* handle);
    // The tab's live web view, or null; never creates one.
    WebKitWebView* existingWebView(Uuid tabId) const;
    std::shared_ptr<TabRuntimeState> existingRuntimeState(Uuid tabId) const;

    Task<FindOutcome> find(Uuid tabId, std::string query, bool backwards, bool caseSensitive) override;
    void clearSelection(Uuid tabId) override;
    std::vector<BackForwardEntry> backForwardEntries(Uuid tabId, bool forward, int limit) const override;
    void goToBackForwardEntry(Uuid tabId, bool forward, int index) override;
    Task<std::vector<SoupCookiePtr>> listCookies(Uuid environmentId) override { return cookies(environmentId); }
    Task<void> deleteCookie(SoupCookiePtr cookie, Uuid environmentId) override;
    // The tab's history behind (`forward` false) or ahead of its page, nearest first.
    std::vector<BackForwardItem> backForwardItems(Uuid tabId, bool forward, int limit) const;
    void goToBackForwardItem(Uuid tabId, const BackForwardItem& item);
    // The environment's cookies in the cookie inspector's order.
    Task<std::vector<SoupCookiePtr>> cookies(Uuid environmentId);

    // A tab's title and address (or its loading state) changed: TabPropertyChange flags.
    void reportTabPropertiesChanged(Uuid tabId, unsigned properties);

    // Tears the environment's web views down and forgets its store (which stays on disk).
    void closeEnvironment(const BrowserEnvironment& environment);
    // Tears down every web view, forgets every runtime state and store (before erasing data).
    void tearDownAll();

    // The runtime that adds extension scripts to views built with extensions; held weakly.
    void setPageExtensions(std::weak_ptr<PageExtensions> pageExtensions) { pageExtensions_ = std::move(pageExtensions); }
    std::weak_ptr<PageExtensions> pageExtensions() const { return pageExtensions_; }

    WebsiteDataStores& dataStores() { return stores_; }
    std::weak_ptr<ExtensionManagerInterface> extensions() const { return extensions_; }
    bool allowSelfSignedLocalCerts() const { return allowSelfSignedLocalCerts_; }
    bool enableWebInspector() const { return enableWebInspector_; }
    double defaultPageZoom() const { return defaultPageZoom_; }
    SearchEngine searchEngine() const { return searchEngine_; }
    double loadTimeoutSeconds() const { return options_.loadTimeoutSeconds; }
    PopupTabOpener& popupTabs() const { return *popups_; }

    // Lets the page's session take `certificate` for `host` from now on, until the setting that
    // allows self-signed local certificates goes off.
    void allowCertificate(Uuid environmentId, WebKitWebView* view, GTlsCertificate* certificate,
                          const std::string& host);

    // A page of the environment finished loading and declares `icon` (none: it declares none).
    void reportPageIcon(Uuid environmentId, WebKitWebView* view, const std::string& pageAddress,
                        std::optional<std::string> icon);
    // WebKit loaded the icon of the page the view shows, through the environment's session.
    void reportLoadedIcon(Uuid environmentId, WebKitWebView* view);
    // The address of the icon the view's page declares, as it reported it once loaded; empty
    // when it declares none or did not finish loading.
    static std::string declaredPageIcon(WebKitWebView* view);

private:
    struct LiveWebView;

    FaviconService& favicons() const;

    // Builds, configures and registers a tab's web view. `opener` is the page that asked for a
    // pop-up window (the new view shares its session), else null.
    LiveWebView& buildWebView(Uuid tabId, Uuid environmentId, WebKitNetworkSession* session,
                              WebKitWebView* opener, DeviceMode mode, const TabItem* tab, bool muted);
    LiveWebView* live(Uuid tabId) const;
    // Forgets every certificate taken while self-signed local certificates were allowed: the
    // environments that took one lose their sessions and live web views; returns how many views.
    int revokeCertificateExceptions();
    void loadAddress(LiveWebView& entry, const std::string& address);
    // What a tab's kept address loads when its view is built or reloaded; none for nothing.
    std::optional<std::string> storedAddressTarget(const std::string& stored, Uuid environmentId) const;
    void loadStoredAddress(LiveWebView& entry, const std::string& stored);
    // load once the text is an address: builds the tab's view when it has none.
    void loadResolved(const TabItem& tab, const BrowserEnvironment& environment, const std::string& address);
    // The steps every teardown shares; the runtime state is left to the caller. With
    // `keptViews` the pool's reference to the view goes there instead of being dropped.
    void tearDown(Uuid tabId, std::vector<WebKitWebView*>* keptViews = nullptr);
    void tellClosed(Uuid tabId);
    void unload(Uuid tabId);
    // A torn-down tab's state: no longer loading or playing.
    void resetRuntimeState(Uuid tabId);

    void refreshEngineSettings(LiveWebView& entry);
    static void onFollowedGone(gpointer pool, GObject* view);

    static void onLinkHoverMessage(WebKitUserContentManager* manager, JSCValue* value, gpointer pool);

    std::shared_ptr<PopupTabOpener> popups_;
    Options options_;
    WebsiteDataStores stores_;
    // Follows downloads per session, so closing the tab that started one does not strand it.
    std::unique_ptr<DownloadTracker> downloads_;
    std::map<Uuid, std::unique_ptr<LiveWebView>> webViews_;
    // Views made elsewhere (an extension's background, pop-ups, options pages) whose settings
    // follow their environment's, each until it is finalized.
    struct Followed {
        WebKitWebView* view;
        Uuid environmentId;
        ViewEngineSettings settings;
    };
    std::vector<Followed> followed_;
    TabRuntimeStates runtimeStates_;

    // Until the store applies the settings, the pool works with their defaults, the ones a fresh
    // install has: nothing looser (self-signed certificates, the inspector) is on before it asks.
    bool allowSelfSignedLocalCerts_ = AppSettings{}.allowSelfSignedLocalCerts;
    bool enableWebInspector_ = AppSettings{}.enableWebInspector;
    double defaultPageZoom_ = AppSettings{}.defaultPageZoom;
    SearchEngine searchEngine_ = AppSettings{}.searchEngine;

    // Environments whose session took a certificate the engine itself refused. The engine cannot
    // forget one again: revoking means a new session, so new web views.
    std::set<Uuid> certificateExceptions_;
    // Environments whose page loads wait (see holdPageLoads).
    std::set<Uuid> heldLoads_;

    std::weak_ptr<ExtensionManagerInterface> extensions_;
    std::weak_ptr<PageExtensions> pageExtensions_;
    // Held weakly by tasks that outlive a call: gone means the pool is gone.
    std::shared_ptr<WebViewPool*> alive_;
};

}  // namespace qv
