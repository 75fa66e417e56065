/*
 * Implements the pool interface with one map of tab states and one default zoom as its whole
 * memory. Callers get a tab's state through runtimeState(), and the zoom and history calls look it
 * up again by the same tab id. Web view pointers come back null, and snapshots, cookies and
 * history entries come back empty, so callers have to be ready for those answers.
 */
#pragma once

#include "store/WebViewPoolInterface.hpp"

#include <map>

namespace qv {

// A pool without a web engine: it keeps runtime states and zoom values, creates no web view and
// stores no website data. The application uses it until the web runtime is wired in; the
// store behaves as if no tab had been shown yet.
class NullWebViewPool : public WebViewPoolInterface {
public:
    void setExtensions(std::weak_ptr<ExtensionManagerInterface> extensions) override;

    int applySettings(const AppSettings& settings) override;
    std::shared_ptr<TabRuntimeState> runtimeState(Uuid tabId, const TabItem* tab) override;
    bool hasLiveWebView(Uuid tabId) const override;

    // Null for any tab, as is makeWebView(); check the result before using it.
    WebViewHandle* webView(const TabItem& tab, const BrowserEnvironment& environment) override;
    WebViewHandle* makeWebView(EnvironmentTab target, PopupRequest& request, DeviceMode mode,
                               const TabItem* tab) override;
    void addAudioControlScript(PopupRequest& request, bool muted) override;
    void destroyWebView(Uuid tabId) override;
    int unloadEnvironment(const BrowserEnvironment& environment) override;
    int unloadWebViewsExcept(const std::set<Uuid>& keep) override;
    int rebuildWebViewsForExtensions(const std::vector<BrowserEnvironment>& environments) override;

    void load(const TabItem& tab, const BrowserEnvironment& environment, std::string_view text) override;
    void reload(const TabItem& tab) override;
    void stopOrReload(const TabItem& tab) override;
    void goBack(Uuid tabId) override;
    void goForward(Uuid tabId) override;
    // Returns the zoom in effect afterwards, between 0.5 and 2.0, even when the tab has no state
    // to store it in.
    double adjustZoom(Uuid tabId, double step) override;
    double resetZoom(Uuid tabId) override;
    void printPage(Uuid tabId) override;
    void setTabMuted(bool muted, Uuid tabId) override;

    void applyDeviceMode(DeviceMode mode, const BrowserEnvironment& environment) override;
    void applyProxy(const std::optional<EnvProxyConfig>& proxy, const BrowserEnvironment& environment) override;
    void holdPageLoads(Uuid, bool) override {}

    Task<FindOutcome> find(Uuid tabId, std::string query, bool backwards, bool caseSensitive) override;
    void clearSelection(Uuid) override {}
    std::vector<BackForwardEntry> backForwardEntries(Uuid, bool, int) const override { return {}; }
    void goToBackForwardEntry(Uuid, bool, int) override {}
    Task<std::vector<SoupCookiePtr>> listCookies(Uuid environmentId) override;
    Task<void> deleteCookie(SoupCookiePtr cookie, Uuid environmentId) override;

    Task<std::expected<void, WebRuntimeFailure>> clearWebsiteData(BrowserEnvironment environment) override;
    // Unlike clearWebsiteData(), this also forgets the runtime states of the tabs listed in
    // `environment`.
    Task<std::expected<void, WebRuntimeFailure>> removeDataStore(BrowserEnvironment environment) override;
    std::vector<Uuid> storedDataStoreIds() const override { return {}; }
    Task<std::expected<std::optional<PageSnapshot>, WebRuntimeFailure>> snapshot(Uuid tabId) override;
    Task<CookiesByEnvironment> exportCookies(std::vector<Uuid> environmentIds) override;
    // Answers 0 imported cookies and does not call `progress`.
    Task<std::int64_t> importCookies(CookiesByEnvironment cookies, CookieImportProgress progress = {}) override;

protected:
    // Looked up by tab id. Entries go away only through destroyWebView() and removeDataStore().
    TabRuntimeStates runtimeStates_;
    // A factor, not a percentage: 1.0 until applySettings() replaces it.
    double defaultPageZoom_ = 1.0;
};

}  // namespace qv
