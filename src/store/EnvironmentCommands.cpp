// Commands on one environment as a whole, or on one tab's sound: mute, cookie copies, device
// mode and clearing the website data.
//
// A page is silent when its environment or the tab itself is muted. New web views start with
// that value; the mute commands push a change into the live pages.

#include "store/AppStore.hpp"

#include "platform/L10nPlural.hpp"

#include "model/JsonCoding.hpp"
#include "platform/Log.hpp"
#include "store/Clipboard.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <algorithm>

namespace qv {

void AppStore::toggleEnvironmentMute(Uuid environmentId) {
    const bool found = editEnvironment(
        environmentId, [](BrowserEnvironment& environment) { environment.isMuted = !environment.isMuted; });
    if (!found) return;
    const BrowserEnvironment environment = *environmentById(environmentId);
    // Tabs without a web view get the right value when it is built.
    for (const auto& tab : environment.tabs) {
        if (pool_->hasLiveWebView(tab.id)) pool_->setTabMuted(environment.isMuted || tab.isMuted, tab.id);
    }
    save();
    showToast(environment.isMuted ? trf("Muted audio for \"%@\"", environment.name)
                                  : trf("Unmuted audio for \"%@\"", environment.name));
}

void AppStore::toggleTabMute(EnvironmentTab target) {
    const Uuid environmentId = target.environmentId;
    auto found = findTab(target);
    if (!found) return;
    const bool tabMuted = !found->first.tabs[found->second].isMuted;
    editEnvironment(environmentId, [&](BrowserEnvironment& environment) {
        environment.tabs[found->second].isMuted = tabMuted;
    });
    pool_->setTabMuted(found->first.isMuted || tabMuted, target.tabId);
    save();
}

void AppStore::copyCookiesAsHeader(const std::vector<SerializedCookie>& cookies) {
    if (cookies.empty()) {
        showToast(tr("No cookies to copy"));
        return;
    }
    if (!clipboard_) return;
    // Names and values as they are: the copy is for pasting into a request by hand.
    std::string header;
    for (const auto& cookie : cookies) {
        if (!header.empty()) header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    clipboard_->setText(header);
    const auto n = static_cast<long long>(cookies.size());
    showToast(trnf("Copied %lld cookie as Cookie header", "Copied %lld cookies as Cookie header", n, n));
}

void AppStore::copyCookiesAsJSON(const std::vector<SerializedCookie>& cookies) {
    if (cookies.empty()) {
        showToast(tr("No cookies to copy"));
        return;
    }
    if (!clipboard_) return;
    auto text = encodeCookieList(cookies);
    if (!text) return;
    clipboard_->setText(*text);
    const auto n = static_cast<long long>(cookies.size());
    showToast(trnf("Copied %lld cookie as JSON", "Copied %lld cookies as JSON", n, n));
}

void AppStore::toggleDeviceMode(Uuid environmentId) {
    auto environment = environmentById(environmentId);
    if (!environment) return;
    const DeviceMode mode =
        environment->deviceMode == DeviceMode::desktop ? DeviceMode::mobile : DeviceMode::desktop;
    editEnvironment(environmentId, [&](BrowserEnvironment& record) { record.deviceMode = mode; });
    pool_->applyDeviceMode(mode, *environmentById(environmentId));
    save();
    showToast(trf("\"%@\" switched to %@", environment->name, displayName(mode)));
}

void AppStore::setMobilePreset(MobilePreset preset, Uuid environmentId) {
    auto environment = environmentById(environmentId);
    if (!environment) return;
    const bool switchesMode = environment->deviceMode != DeviceMode::mobile;
    editEnvironment(environmentId, [&](BrowserEnvironment& record) {
        record.mobilePreset = preset;
        record.deviceMode = DeviceMode::mobile;
    });
    // Every preset has the same user agent: only a change of mode reaches the pages; the
    // preset sizes the phone frame the pane draws.
    if (switchesMode) pool_->applyDeviceMode(DeviceMode::mobile, *environmentById(environmentId));
    save();
}

void AppStore::clearEnvironmentData(Uuid environmentId) {
    auto environment = environmentById(environmentId);
    if (!environment) return;
    // The copy keeps the name the user saw when asking, whatever happens meanwhile.
    std::shared_ptr<AppStore> self = shared_from_this();
    scheduler_->post([self, copy = std::move(*environment)]() mutable {
        clearWebsiteDataTask(self, std::move(copy)).detach();
    });
}

Task<void> AppStore::clearWebsiteDataTask(std::shared_ptr<AppStore> self, BrowserEnvironment environment) {
    const std::string name = environment.name;
    auto cleared = co_await self->pool_->clearWebsiteData(std::move(environment));
    if (!cleared) {
        logWarning("store", "Clearing an environment's website data failed");
        self->showToast(trf("Couldn't clear data for \"%@\"", name));
        co_return;
    }
    self->showToast(trf("Cleared cookies & cache for \"%@\"", name));
}

}  // namespace qv
