#pragma once

// What the store needs of the web view pool, which owns every web view, website data store,
// tab coordinator and tab runtime state. The web runtime implements it; the store holds the
// only strong reference. Everything here runs on the main thread.

#include "model/BrowserEnvironment.hpp"
#include "model/PersistedAppState.hpp"
#include "model/Records.hpp"
#include "platform/Task.hpp"
#include "platform/Uuid.hpp"
#include "store/TabEvents.hpp"
#include "store/TabRuntimeState.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class ExtensionManagerInterface;

// A web view of the pool. The store passes it back to the web engine (a pop-up window) but
// never looks into it; the pool keeps ownership.
class WebViewHandle {
public:
    virtual ~WebViewHandle() = default;
};

// What the web engine hands over when a page opens a window: everything the new web view must
// share with the page that opened it (session, settings, content scripts). Opaque to the store.
class PopupRequest {
public:
    virtual ~PopupRequest() = default;
};

// A picture of a page at its size in logical pixels: premultiplied ARGB, one native-endian
// 32-bit word per pixel (cairo's ARGB32), `stride` bytes per row.
struct PageSnapshot {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> pixels;

    friend bool operator==(const PageSnapshot&, const PageSnapshot&) = default;
};

// What a search in a page found.
struct FindOutcome {
    bool found = false;
    // How many matches the page holds; 0 when nothing was found.
    unsigned matchCount = 0;
};

// One entry of a tab's back or forward history.
struct BackForwardEntry {
    std::string title;
    std::string uri;
};

enum class WebRuntimeFailure {
    engine,  // the web engine reported an error
};

// Cookies by environment: keys are environment identifiers as upper-case UUID text.
using CookiesByEnvironment = std::map<std::string, std::vector<SerializedCookie>>;

// Opens the tab a page's request for a new window asks for. The store implements it and hands
// it to the pool when it makes the pool, so that a pool never exists without one.
class PopupTabOpener {
public:
    virtual ~PopupTabOpener() = default;
    // The web view for the new window, built from `request`, or null when no window may open.
    virtual WebViewHandle* openPopupTab(EnvironmentTab opener, PopupRequest& request,
                                        std::optional<std::string> requestedAddress) = 0;
};

class WebViewPoolInterface {
public:
    virtual ~WebViewPoolInterface() = default;

    // ---- Set once at start-up by the store; each holds the store weakly. Called on the main
    // thread. A callback that is unset is not called.

    std::function<void(TabMetadataChange)> onTabMetadataChanged;
    // A page closed its own window.
    std::function<void(EnvironmentTab)> onTabCloseRequested;
    // (environment, address, activate)
    std::function<void(Uuid, std::string, bool)> onOpenLinkInNewTab;
    std::function<void(DownloadFile)> onDownloadStarted;
    // (download, fraction from 0 to 1)
    std::function<void(Uuid, double)> onDownloadProgress;
    std::function<void(DownloadFile)> onDownloadFinished;
    // (download, message)
    std::function<void(Uuid, std::string)> onDownloadFailed;

    // The extension manager, held weakly (the two refer to each other weakly).
    virtual void setExtensions(std::weak_ptr<ExtensionManagerInterface> extensions) = 0;

    // ---- Settings and page state

    // Copies the web-related settings and applies them to live web views. Returns how many live
    // web views had to be torn down for them (their tabs get new ones when shown).
    virtual int applySettings(const AppSettings& settings) = 0;
    // The tab's runtime state, created on first request (from `tab` when given).
    virtual std::shared_ptr<TabRuntimeState> runtimeState(Uuid tabId, const TabItem* tab) = 0;
    // Whether the tab has a live web view now.
    virtual bool hasLiveWebView(Uuid tabId) const = 0;

    // ---- Web views

    // The tab's web view, created (and loading the tab's address) when it has none.
    virtual WebViewHandle* webView(const TabItem& tab, const BrowserEnvironment& environment) = 0;
    // Builds the web view of a pop-up window from the engine's request; loads nothing.
    virtual WebViewHandle* makeWebView(EnvironmentTab target, PopupRequest& request, DeviceMode mode,
                                       const TabItem* tab) = 0;
    // Puts the audio control script, starting muted or not, into the pop-up's content scripts.
    virtual void addAudioControlScript(PopupRequest& request, bool muted) = 0;
    virtual void destroyWebView(Uuid tabId) = 0;
    // Tears down the environment's live web views (runtime states stay); returns how many.
    virtual int unloadEnvironment(const BrowserEnvironment& environment) = 0;
    // Tears down every live web view whose tab is not in `keep`; returns how many.
    virtual int unloadWebViewsExcept(const std::set<Uuid>& keep) = 0;
    // Rebuilds live web views that lack their environment's extension controller; returns how many.
    virtual int rebuildWebViewsForExtensions(const std::vector<BrowserEnvironment>& environments) = 0;
    // An extension's pages can now be shown in the environment: its tabs kept on such a page
    // that could not load it before load it now.
    virtual void loadWaitingExtensionPages(Uuid environmentId) { (void)environmentId; }

    // ---- Navigation and page commands

    // Resolves `text` to an address (or a search) and loads it into the tab's web view.
    virtual void load(const TabItem& tab, const BrowserEnvironment& environment, std::string_view text) = 0;
    // Loads the address of an extension's page, which the extensions checked, as it is.
    virtual void loadExtensionPage(const TabItem& tab, const BrowserEnvironment& environment, const std::string& address) {
        load(tab, environment, address);
    }
    virtual void reload(const TabItem& tab) = 0;
    virtual void stopOrReload(const TabItem& tab) = 0;
    virtual void goBack(Uuid tabId) = 0;
    virtual void goForward(Uuid tabId) = 0;
    // Returns the new zoom: (current + step) rounded to hundredths, limited to 0.5 ... 2.0.
    virtual double adjustZoom(Uuid tabId, double step) = 0;
    // Returns the default zoom.
    virtual double resetZoom(Uuid tabId) = 0;
    virtual void printPage(Uuid tabId) = 0;
    virtual void setTabMuted(bool muted, Uuid tabId) = 0;

    // ---- Environment-wide

    virtual void applyDeviceMode(DeviceMode mode, const BrowserEnvironment& environment) = 0;
    virtual void applyProxy(const std::optional<EnvProxyConfig>& proxy, const BrowserEnvironment& environment) = 0;
    // While held, the environment's web views are made but load nothing; released, each loads
    // the last address it was asked to. For an environment whose proxy password is still being
    // read: its first request must carry it.
    virtual void holdPageLoads(Uuid environmentId, bool hold) = 0;

    // ---- What the views ask of a tab's page; a pool without pages finds and lists nothing.

    // Finds `query` in the tab's page; a tab without a web view finds nothing.
    virtual Task<FindOutcome> find(Uuid tabId, std::string query, bool backwards, bool caseSensitive) = 0;
    // Removes the page's selection and find highlighting (the find bar closed).
    virtual void clearSelection(Uuid tabId) = 0;
    // The tab's history behind (`forward` false) or ahead of its page, nearest first, at most
    // `limit` entries; none without a live web view.
    virtual std::vector<BackForwardEntry> backForwardEntries(Uuid tabId, bool forward, int limit) const = 0;
    // Goes to the entry at `index` of backForwardEntries(tabId, forward, …) as it is now, clearing
    // the tab's load error; an index past its end does nothing.
    virtual void goToBackForwardEntry(Uuid tabId, bool forward, int index) = 0;
    // The environment's cookies in the cookie inspector's order.
    virtual Task<std::vector<SoupCookiePtr>> listCookies(Uuid environmentId) = 0;
    virtual Task<void> deleteCookie(SoupCookiePtr cookie, Uuid environmentId) = 0;

    // ---- Asynchronous; arguments are taken by value because the work outlives the call.

    // Removes every kind of website data of the environment, then reloads its live pages.
    virtual Task<std::expected<void, WebRuntimeFailure>> clearWebsiteData(BrowserEnvironment environment) = 0;
    // Tears down the environment's web views and removes its website data store for good.
    virtual Task<std::expected<void, WebRuntimeFailure>> removeDataStore(BrowserEnvironment environment) = 0;
    // The identifiers with a website data store on disk: a data or cache folder named by the
    // identifier's canonical text (other names are never listed).
    virtual std::vector<Uuid> storedDataStoreIds() const = 0;
    // The tab's page as shown; none without a live web view or when it is 10 points or less.
    virtual Task<std::expected<std::optional<PageSnapshot>, WebRuntimeFailure>> snapshot(Uuid tabId) = 0;
    // Every cookie of each environment that has any.
    virtual Task<CookiesByEnvironment> exportCookies(std::vector<Uuid> environmentIds) = 0;
    // Sets the cookies into their environments' cookie stores; returns how many were set.
    // `progress` hears how many of them have been handled, of how many, as the work goes on.
    virtual Task<std::int64_t> importCookies(CookiesByEnvironment cookies, CookieImportProgress progress = {}) = 0;
};

}  // namespace qv
