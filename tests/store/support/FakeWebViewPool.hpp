/*
 * Plays the web view pool for a store under test, with no engine behind it. A tab is live while
 * its identifier is in a set: asking for a view or loading text adds it, destroying or unloading
 * removes it, and unload counts come from what was really removed. Zoom lives in per-tab runtime
 * states, with one default taken from the last settings applied. Cookies, snapshots and failures
 * are public fields that a test fills before the store calls in.
 */
#pragma once

#include "store/support/CallLog.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

namespace qv::test {

// A pool that records each call in a CallLog as "pool.<operation>" (some with the identifier
// they were given: "pool.removeDataStore <UUID>") and answers from what the test set up.
class FakeWebViewPool : public WebViewPoolInterface {
public:
    FakeWebViewPool(std::shared_ptr<PopupTabOpener> popupTabs, std::shared_ptr<CallLog> sharedLog)
        : log(std::move(sharedLog)), popups(std::move(popupTabs)) {
        log->add("pool.init");
    }

    std::shared_ptr<CallLog> log;
    // What the store handed in to open the windows pages ask for: tests call it as the engine would.
    std::shared_ptr<PopupTabOpener> popups;

    // Set up by tests.
    std::set<Uuid> liveTabs;          // tabs that count as having a live web view
    int rebuildResult = 0;            // what rebuildWebViewsForExtensions answers
    bool failRemoveDataStore = false;
    bool failClearWebsiteData = false;
    std::map<Uuid, PageSnapshot> snapshots;
    CookiesByEnvironment cookies;

    // Seen by tests.
    std::weak_ptr<ExtensionManagerInterface> extensions;
    std::vector<AppSettings> appliedSettings;
    // What the next applySettings answers: the live web views the settings made it tear down.
    int viewsTornDownBySettings = 0;
    // Filled even when failRemoveDataStore makes the removal fail, since it lists requests and not
    // successes.
    std::vector<Uuid> removedDataStores;  // environments whose data store removal was asked for
    std::vector<Uuid> storedDataStores;   // what storedDataStoreIds() answers
    std::vector<std::string> loads;       // texts given to load()
    TabRuntimeStates runtimeStates;
    double defaultPageZoom = 1.0;

    void setExtensions(std::weak_ptr<ExtensionManagerInterface> manager) override {
        log->add("pool.setExtensions");
        extensions = std::move(manager);
    }

    int applySettings(const AppSettings& settings) override {
        log->add("pool.applySettings");
        appliedSettings.push_back(settings);
        // Tabs that already have a runtime state keep their zoom. The new default serves
        // resetZoom, tabs without a state and later runtimeState calls.
        defaultPageZoom = settings.defaultPageZoom;
        // Answers the prepared count once and puts it back to 0: with 2 set up, the first call
        // returns 2 and the next returns 0.
        return std::exchange(viewsTornDownBySettings, 0);
    }

    std::shared_ptr<TabRuntimeState> runtimeState(Uuid tabId, const TabItem* tab) override {
        return runtimeStateFor(runtimeStates, tabId, tab, defaultPageZoom);
    }

    bool hasLiveWebView(Uuid tabId) const override { return liveTabs.contains(tabId); }

    WebViewHandle* webView(const TabItem& tab, const BrowserEnvironment&) override {
        log->add("pool.webView " + tab.id.toString());
        liveTabs.insert(tab.id);
        // Every tab gets the same handle, so tests can tell tabs apart by liveTabs and the log but
        // not by the pointer. It is valid as long as the pool.
        return &view_;
    }
    WebViewHandle* makeWebView(EnvironmentTab target, PopupRequest&, DeviceMode, const TabItem*) override {
        const Uuid tabId = target.tabId;
        log->add("pool.makeWebView " + tabId.toString());
        liveTabs.insert(tabId);
        return &view_;
    }
    void addAudioControlScript(PopupRequest&, bool muted) override {
        log->add(std::string("pool.addAudioControlScript ") + (muted ? "true" : "false"));
    }
    void destroyWebView(Uuid tabId) override {
        log->add("pool.destroyWebView " + tabId.toString());
        liveTabs.erase(tabId);
        // Destroying also forgets the tab's zoom and other runtime state. The two unload methods
        // leave runtimeStates alone, so an unloaded tab keeps them.
        runtimeStates.erase(tabId);
    }
    int unloadEnvironment(const BrowserEnvironment& environment) override {
        log->add("pool.unloadEnvironment " + environment.id.toString());
        int count = 0;
        // Erasing from a set returns 1 or 0, so only tabs that were live are counted: three tabs
        // of which two are live give 2, and a second call gives 0.
        for (const auto& tab : environment.tabs) count += static_cast<int>(liveTabs.erase(tab.id));
        return count;
    }
    int unloadWebViewsExcept(const std::set<Uuid>& keep) override {
        log->add("pool.unloadWebViewsExcept");
        int count = 0;
        for (auto it = liveTabs.begin(); it != liveTabs.end();) {
            if (keep.contains(*it)) {
                ++it;
            } else {
                // Erasing invalidates the iterator, so the loop goes on from the one erase returns
                // and increments only past tabs it keeps.
                it = liveTabs.erase(it);
                ++count;
            }
        }
        return count;
    }
    int rebuildWebViewsForExtensions(const std::vector<BrowserEnvironment>& environments) override {
        // Logs how many environments were passed, not which: two of them give
        // "pool.rebuildWebViewsForExtensions 2".
        log->add("pool.rebuildWebViewsForExtensions " + std::to_string(environments.size()));
        return rebuildResult;
    }

    void load(const TabItem& tab, const BrowserEnvironment&, std::string_view text) override {
        log->add("pool.load " + tab.id.toString());
        loads.emplace_back(text);
        liveTabs.insert(tab.id);
    }
    void reload(const TabItem& tab) override { log->add("pool.reload " + tab.id.toString()); }
    void stopOrReload(const TabItem& tab) override { log->add("pool.stopOrReload " + tab.id.toString()); }
    void goBack(Uuid tabId) override { log->add("pool.goBack " + tabId.toString()); }
    void goForward(Uuid tabId) override { log->add("pool.goForward " + tabId.toString()); }
    double adjustZoom(Uuid tabId, double step) override {
        log->add("pool.adjustZoom " + tabId.toString());
        auto it = runtimeStates.find(tabId);
        // A tab without a runtime state starts from the default, and its new zoom is returned but
        // not stored, so repeating the same step gives the same answer again.
        const double current = it != runtimeStates.end() ? it->second->pageZoom.get() : defaultPageZoom;
        // Rounds to hundredths so that repeated steps don't gather floating-point drift, then
        // limits the result to 0.5 through 2.0. From 1.0 a step of 0.1 gives 1.1; from 1.95 it
        // gives 2.05, cut to 2.0.
        const double zoom = std::clamp(std::round((current + step) * 100.0) / 100.0, 0.5, 2.0);
        if (it != runtimeStates.end()) it->second->pageZoom.set(zoom);
        return zoom;
    }
    double resetZoom(Uuid tabId) override {
        log->add("pool.resetZoom " + tabId.toString());
        if (auto it = runtimeStates.find(tabId); it != runtimeStates.end()) it->second->pageZoom.set(defaultPageZoom);
        return defaultPageZoom;
    }
    void printPage(Uuid tabId) override { log->add("pool.printPage " + tabId.toString()); }
    void setTabMuted(bool muted, Uuid tabId) override {
        log->add(std::string("pool.setTabMuted ") + (muted ? "true " : "false ") + tabId.toString());
    }

    void applyDeviceMode(DeviceMode mode, const BrowserEnvironment& environment) override {
        log->add("pool.applyDeviceMode " + rawValue(mode) + " " + environment.id.toString());
    }
    // The environments whose loads are held now.
    std::set<Uuid> heldLoads;
    // Not logged; tests look at heldLoads instead. As it is a set, holds don't nest: one release
    // ends any number of holds on the same environment.
    void holdPageLoads(Uuid environmentId, bool hold) override {
        if (hold)
            heldLoads.insert(environmentId);
        else
            heldLoads.erase(environmentId);
    }
    void applyProxy(const std::optional<EnvProxyConfig>&, const BrowserEnvironment& environment) override {
        log->add("pool.applyProxy " + environment.id.toString());
    }

    // The environment comes by value because a coroutine's frame keeps its own copy, while a
    // reference could outlive the caller's object. The call is logged even when it is set to fail.
    Task<std::expected<void, WebRuntimeFailure>> clearWebsiteData(BrowserEnvironment environment) override {
        log->add("pool.clearWebsiteData " + environment.id.toString());
        if (failClearWebsiteData) co_return std::unexpected(WebRuntimeFailure::engine);
        co_return std::expected<void, WebRuntimeFailure>{};
    }
    Task<std::expected<void, WebRuntimeFailure>> removeDataStore(BrowserEnvironment environment) override {
        log->add("pool.removeDataStore " + environment.id.toString());
        removedDataStores.push_back(environment.id);
        if (failRemoveDataStore) co_return std::unexpected(WebRuntimeFailure::engine);
        co_return std::expected<void, WebRuntimeFailure>{};
    }
    std::vector<Uuid> storedDataStoreIds() const override { return storedDataStores; }
    Task<std::expected<std::optional<PageSnapshot>, WebRuntimeFailure>> snapshot(Uuid tabId) override {
        log->add("pool.snapshot " + tabId.toString());
        auto it = snapshots.find(tabId);
        // A tab without a snapshot is a success holding an empty optional, not a failure. The type
        // is spelled out to keep those two levels apart.
        if (it == snapshots.end()) co_return std::optional<PageSnapshot>{};
        co_return std::optional<PageSnapshot>{it->second};
    }
    Task<FindOutcome> find(Uuid, std::string, bool, bool) override { co_return FindOutcome{}; }
    void clearSelection(Uuid) override {}
    std::vector<BackForwardEntry> backForwardEntries(Uuid, bool, int) const override { return {}; }
    void goToBackForwardEntry(Uuid, bool, int) override {}
    Task<std::vector<SoupCookiePtr>> listCookies(Uuid) override { co_return std::vector<SoupCookiePtr>{}; }
    Task<void> deleteCookie(SoupCookiePtr, Uuid) override { co_return; }

    // Returns the whole cookie map, whichever environments are asked for.
    Task<CookiesByEnvironment> exportCookies(std::vector<Uuid>) override {
        log->add("pool.exportCookies");
        co_return cookies;
    }
    // Appends to what is already stored, without looking for duplicates, and returns only the
    // number brought in: two cookies imported over three leave five and return 2. A later
    // exportCookies includes them. The progress callback is not called.
    Task<std::int64_t> importCookies(CookiesByEnvironment imported, CookieImportProgress = {}) override {
        log->add("pool.importCookies");
        std::int64_t count = 0;
        for (auto& [key, list] : imported) {
            count += static_cast<std::int64_t>(list.size());
            auto& target = cookies[key];
            target.insert(target.end(), list.begin(), list.end());
        }
        co_return count;
    }

private:
    WebViewHandle view_;
};

}  // namespace qv::test
