/*
 * Answers the pool's calls without any web view, so the only things it changes are the per-tab
 * runtime states and the default zoom. States are obtained through runtimeState(); the history and
 * zoom calls look them up and leave a tab without one alone, while destroyWebView() and
 * removeDataStore() drop them. The remaining calls do nothing or give back a null, false, zero or
 * empty answer.
 */
#include "store/NullWebViewPool.hpp"

#include <algorithm>
#include <cmath>

namespace qv {

void NullWebViewPool::setExtensions(std::weak_ptr<ExtensionManagerInterface>) {}

// Later runtimeState(), adjustZoom() and resetZoom() calls use the new default; zoom values of
// states already held are not changed here.
int NullWebViewPool::applySettings(const AppSettings& settings) {
    defaultPageZoom_ = settings.defaultPageZoom;
    return 0;
}

std::shared_ptr<TabRuntimeState> NullWebViewPool::runtimeState(Uuid tabId, const TabItem* tab) {
    return runtimeStateFor(runtimeStates_, tabId, tab, defaultPageZoom_);
}

bool NullWebViewPool::hasLiveWebView(Uuid) const { return false; }

WebViewHandle* NullWebViewPool::webView(const TabItem&, const BrowserEnvironment&) { return nullptr; }

WebViewHandle* NullWebViewPool::makeWebView(EnvironmentTab, PopupRequest&, DeviceMode, const TabItem*) {
    return nullptr;
}

void NullWebViewPool::addAudioControlScript(PopupRequest&, bool) {}

// Later history and zoom calls for this tab find no state. An id that is not held is ignored.
void NullWebViewPool::destroyWebView(Uuid tabId) { runtimeStates_.erase(tabId); }

int NullWebViewPool::unloadEnvironment(const BrowserEnvironment&) { return 0; }

int NullWebViewPool::unloadWebViewsExcept(const std::set<Uuid>&) { return 0; }

int NullWebViewPool::rebuildWebViewsForExtensions(const std::vector<BrowserEnvironment>&) { return 0; }

void NullWebViewPool::load(const TabItem&, const BrowserEnvironment&, std::string_view) {}
void NullWebViewPool::reload(const TabItem&) {}
void NullWebViewPool::stopOrReload(const TabItem&) {}

// There is no history to move through, so clearing the tab's load error is the whole effect, here
// and in goForward().
void NullWebViewPool::goBack(Uuid tabId) {
    if (auto it = runtimeStates_.find(tabId); it != runtimeStates_.end()) it->second->loadError.set(std::nullopt);
}

void NullWebViewPool::goForward(Uuid tabId) { goBack(tabId); }

double NullWebViewPool::adjustZoom(Uuid tabId, double step) {
    auto it = runtimeStates_.find(tabId);
    // Rounding to hundredths keeps repeated steps exact: 1.1 + 0.1 gives 1.2000000000000002,
    // stored as 1.2. The clamp comes last, so 1.95 + 0.1 ends at 2.0. A tab without a state starts
    // from the default and gets an answer, but nothing is remembered.
    const double current = it != runtimeStates_.end() ? it->second->pageZoom.get() : defaultPageZoom_;
    // std::round rounds halves away from zero, as the zoom steps require.
    const double zoom = std::clamp(std::round((current + step) * 100.0) / 100.0, 0.5, 2.0);
    if (it != runtimeStates_.end()) it->second->pageZoom.set(zoom);
    return zoom;
}

double NullWebViewPool::resetZoom(Uuid tabId) {
    if (auto it = runtimeStates_.find(tabId); it != runtimeStates_.end()) it->second->pageZoom.set(defaultPageZoom_);
    return defaultPageZoom_;
}

void NullWebViewPool::printPage(Uuid) {}
void NullWebViewPool::setTabMuted(bool, Uuid) {}
void NullWebViewPool::applyDeviceMode(DeviceMode, const BrowserEnvironment&) {}
void NullWebViewPool::applyProxy(const std::optional<EnvProxyConfig>&, const BrowserEnvironment&) {}

Task<std::expected<void, WebRuntimeFailure>> NullWebViewPool::clearWebsiteData(BrowserEnvironment) {
    co_return std::expected<void, WebRuntimeFailure>{};
}

// The record is taken by value, so its tab list lives in the coroutine for as long as the task
// does.
Task<std::expected<void, WebRuntimeFailure>> NullWebViewPool::removeDataStore(BrowserEnvironment environment) {
    for (const auto& tab : environment.tabs) runtimeStates_.erase(tab.id);
    co_return std::expected<void, WebRuntimeFailure>{};
}

// Success with an empty optional inside: no picture, yet no failure either.
Task<std::expected<std::optional<PageSnapshot>, WebRuntimeFailure>> NullWebViewPool::snapshot(Uuid) {
    co_return std::optional<PageSnapshot>{};
}

Task<FindOutcome> NullWebViewPool::find(Uuid, std::string, bool, bool) { co_return FindOutcome{}; }

Task<std::vector<SoupCookiePtr>> NullWebViewPool::listCookies(Uuid) { co_return std::vector<SoupCookiePtr>{}; }

Task<void> NullWebViewPool::deleteCookie(SoupCookiePtr, Uuid) { co_return; }

Task<CookiesByEnvironment> NullWebViewPool::exportCookies(std::vector<Uuid>) { co_return CookiesByEnvironment{}; }

Task<std::int64_t> NullWebViewPool::importCookies(CookiesByEnvironment, CookieImportProgress) { co_return std::int64_t{0}; }

}  // namespace qv
