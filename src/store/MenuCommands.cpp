// The commands of the menus, the keyboard and the toolbar that act on the focused pane: requests
// to its views (address field, find bar, bookmark popover) and page commands for its active tab.

#include "store/AppStore.hpp"

#include "platform/L10n.hpp"
#include "platform/L10nPlural.hpp"
#include "store/Clipboard.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <cmath>

namespace qv {

namespace {

constexpr double kZoomStep = 0.1;

// A zoom factor as a whole percentage, halves away from zero.
long long zoomPercent(double zoom) { return std::llround(zoom * 100.0); }

// The next request to the focused pane: a new token, so that the view reacts even to a request
// equal to the previous one.
void issue(Observable<PaneRequest>& field, PaneSlot pane) { field.set({pane, field.get().token + 1}); }

}  // namespace

std::optional<AppStore::FocusedTab> AppStore::focusedTab() const {
    auto environment = focusedEnvironment();
    if (!environment) return std::nullopt;
    const TabItem* tab = environment->activeTab();
    if (tab == nullptr) return std::nullopt;
    TabItem copy = *tab;
    return FocusedTab{std::move(*environment), std::move(copy)};
}

void AppStore::presentNewEnvironmentSheet() { showNewEnvironmentSheet.set(true); }

void AppStore::newTabInFocusedEnvironment() {
    const auto environment = focusedEnvironment();
    if (!environment) return;
    newTab(environment->id, std::nullopt, true);
    if (settings.get().newTabBehavior == NewTabBehavior::startPage) requestURLBarFocus();
}

void AppStore::closeCurrentTab() {
    if (auto focused = focusedTab()) closeTab({.environmentId = focused->environment.id, .tabId = focused->tab.id});
}

void AppStore::requestURLBarFocus() { issue(urlBarFocusRequest, focusedPane.get()); }

void AppStore::requestFindBar() { issue(findBarRequest, focusedPane.get()); }

void AppStore::requestBookmarkPopover() { issue(bookmarkPopoverRequest, focusedPane.get()); }

void AppStore::requestFindStep(bool backwards) {
    findStepRequest.set({focusedPane.get(), backwards, findStepRequest.get().token + 1});
}

void AppStore::reloadCurrentPage() {
    if (auto focused = focusedTab()) pool_->stopOrReload(focused->tab);
}

void AppStore::reloadVisiblePanes() {
    long long reloaded = 0;
    for (PaneSlot slot : visibleSlots(layoutMode.get())) {
        const auto environment = environmentById(environmentIdInPane(slot));
        if (!environment) continue;
        const TabItem* tab = environment->activeTab();
        if (tab == nullptr || tab->urlString.empty()) continue;
        pool_->reload(*tab);
        ++reloaded;
    }
    if (reloaded > 0)
        showToast(trnf("Reloaded %lld visible pane", "Reloaded %lld visible panes", static_cast<long long>(reloaded),
                       reloaded));
}

void AppStore::copyCurrentURL() {
    const auto focused = focusedTab();
    if (!focused) return;
    std::string address = pool_->runtimeState(focused->tab.id, &focused->tab)->urlString.get();
    if (address.empty()) address = focused->tab.urlString;
    if (address.empty()) {
        showToast(tr("No URL to copy"));
        return;
    }
    // Without a clipboard (no display) nothing can be copied, so nothing is claimed.
    if (clipboard_ == nullptr) return;
    clipboard_->setText(address);
    showToast(tr("Copied URL to clipboard"));
}

void AppStore::goBackInFocusedPane() {
    if (auto focused = focusedTab()) pool_->goBack(focused->tab.id);
}

void AppStore::goForwardInFocusedPane() {
    if (auto focused = focusedTab()) pool_->goForward(focused->tab.id);
}

void AppStore::zoomIn() { stepZoom(kZoomStep); }

void AppStore::zoomOut() { stepZoom(-kZoomStep); }

void AppStore::stepZoom(double step) {
    const auto focused = focusedTab();
    if (!focused) return;
    const double zoom = pool_->adjustZoom(focused->tab.id, step);
    showToast(trf("Page zoom: %lld%", zoomPercent(zoom)));
}

void AppStore::resetZoom() {
    const auto focused = focusedTab();
    if (!focused) return;
    const double zoom = pool_->resetZoom(focused->tab.id);
    showToast(trf("Zoom reset: %lld%", zoomPercent(zoom)));
}

void AppStore::printCurrentPage() {
    if (auto focused = focusedTab()) pool_->printPage(focused->tab.id);
}

}  // namespace qv
