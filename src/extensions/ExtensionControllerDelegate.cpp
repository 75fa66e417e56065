/*
 * Answers the tab and window calls that extensions make by turning them into work on the store,
 * the web view pool and the main window. Most calls start from an environment and an integer tab
 * id: tabUuid maps that pair to the store's tab, and liveView goes on to the web view in the pool.
 * The manager and the pool are held weakly, so each call locks them and does nothing, or gives an
 * empty result, once they are gone. Access requests take a longer path: promptForAccess gathers
 * the texts, an idle callback calls showPrompt, and openPrompts_ keeps the closer of each alert
 * until it is answered.
 */
#include "extensions/ExtensionControllerDelegate.hpp"

#include "extensions/WebKitExtensionEngine.hpp"
#include "extensions/core/ExtensionManager.hpp"
#include "platform/L10n.hpp"
#include "platform/Log.hpp"
#include "web/WebViewPool.hpp"

#include <glibmm/main.h>

namespace qv {

ExtensionControllerDelegate::ExtensionControllerDelegate(std::weak_ptr<ExtensionManager> manager,
                                                         std::weak_ptr<WebViewPool> pool,
                                                         std::function<Gtk::Window*()> mainWindow,
                                                         std::shared_ptr<ExtensionPageOpener> pages)
    : manager_(std::move(manager)), pool_(std::move(pool)), mainWindow_(std::move(mainWindow)), pages_(std::move(pages)) {}

// The closers are moved out first, so the loop runs over a local map. Weak pointers to this object
// have expired by now, so an alert's callback skips its erase from openPrompts_ and only passes
// the answer on.
ExtensionControllerDelegate::~ExtensionControllerDelegate() {
    // Each closer answers its alert's request as refused.
    auto open = std::move(openPrompts_);
    for (auto& [number, close] : open) close();
}

// Starts from what the store holds for each tab and overrides it with what the web view reports,
// when there is one. A gone manager or an unknown environment gives an empty list.
std::vector<qx::TabState> ExtensionControllerDelegate::tabs(Uuid environmentId) const {
    std::vector<qx::TabState> result;
    auto manager = manager_.lock();
    if (!manager) return result;
    auto environment = manager->store().environment(environmentId);
    if (!environment) return result;
    auto pool = pool_.lock();
    for (const TabItem& tab : environment->tabs) {
        // Only tabs whose page is live are known to extensions, and only they count in indexes.
        auto id = manager->extensionTabId(tab.id);
        if (!id) continue;
        qx::TabState state;
        state.id = *id;
        // The index is the number of tabs already listed, so skipped tabs leave no gap: with A and
        // C live and B between them not, A gets 0 and C gets 1.
        state.index = static_cast<int>(result.size());
        state.url = tab.urlString;
        state.title = tab.title;
        state.active = environment->activeTabId == tab.id;
        state.pinned = tab.isPinned;
        state.muted = tab.isMuted;
        // Without a view the state keeps the stored address and title, and the loading flag and
        // icon keep their defaults.
        if (WebKitWebView* view = pool ? pool->existingWebView(tab.id) : nullptr) {
            if (const char* uri = webkit_web_view_get_uri(view)) state.url = uri;
            // A live page with an empty title has an empty title, not the tab's placeholder.
            if (const char* title = webkit_web_view_get_title(view)) state.title = title;
            state.loading = webkit_web_view_is_loading(view);
            state.favIconUrl = WebViewPool::declaredPageIcon(view);
        }
        result.push_back(std::move(state));
    }
    return result;
}

// Searches only the given environment, so an id that belongs to a tab of another environment gives
// nothing. A tab without an extension id compares unequal to every number and is passed over.
std::optional<Uuid> ExtensionControllerDelegate::tabUuid(Uuid environmentId, int tabId) const {
    auto manager = manager_.lock();
    if (!manager) return std::nullopt;
    auto environment = manager->store().environment(environmentId);
    if (!environment) return std::nullopt;
    for (const TabItem& tab : environment->tabs) {
        if (manager->extensionTabId(tab.id) == tabId) return tab.id;
    }
    return std::nullopt;
}

WebKitWebView* ExtensionControllerDelegate::liveView(Uuid environmentId, int tabId) const {
    auto tab = tabUuid(environmentId, tabId);
    auto pool = pool_.lock();
    return tab && pool ? pool->existingWebView(*tab) : nullptr;
}

std::optional<int> ExtensionControllerDelegate::openTab(Uuid environmentId, std::optional<std::string> url, bool active) {
    auto manager = manager_.lock();
    if (!manager) return std::nullopt;
    // The store reads the address of a new tab as typed, which an extension's page is not: its
    // tab opens blank and is sent there as tabs.update sends a tab.
    const bool extensionPage = url && url->starts_with(std::string(WebKitExtensionEngine::kScheme) + "://");
    std::optional<std::string> page;
    // The exchange moves the address into page and leaves url set but empty, so the store never
    // sees the extension address.
    if (extensionPage) page = std::exchange(url, std::string());
    auto tab = manager->store().openTab(environmentId, std::move(url), active);
    const std::optional<int> id = tab ? manager->extensionTabId(*tab) : std::nullopt;
    // The load goes through the tab's extension id, so it can only follow once the store has made
    // the tab and the manager knows it.
    if (id && page) loadURL(environmentId, *id, *page);
    return id;
}

void ExtensionControllerDelegate::openExtensionPage(Uuid environmentId, Uuid extensionId, std::string url) {
    pages_->openPageWindow(environmentId, extensionId, std::move(url));
}

// The extension's number is turned back into the store's own tab key, and an id that matches no
// tab is ignored without a report.
void ExtensionControllerDelegate::activateTab(Uuid environmentId, int tabId) {
    auto manager = manager_.lock();
    auto tab = tabUuid(environmentId, tabId);
    if (manager && tab) manager->store().selectTab(EnvironmentTab{environmentId, *tab});
}

void ExtensionControllerDelegate::closeTab(Uuid environmentId, int tabId) {
    auto manager = manager_.lock();
    auto tab = tabUuid(environmentId, tabId);
    if (manager && tab) manager->store().closeTab(EnvironmentTab{environmentId, *tab});
}

void ExtensionControllerDelegate::loadURL(Uuid environmentId, int tabId, std::string url) {
    if (WebKitWebView* view = liveView(environmentId, tabId)) webkit_web_view_load_uri(view, url.c_str());
}

void ExtensionControllerDelegate::reload(Uuid environmentId, int tabId, bool bypassCache) {
    WebKitWebView* view = liveView(environmentId, tabId);
    if (!view) return;
    if (bypassCache)
        webkit_web_view_reload_bypass_cache(view);
    else
        webkit_web_view_reload(view);
}

void ExtensionControllerDelegate::goBack(Uuid environmentId, int tabId) {
    if (WebKitWebView* view = liveView(environmentId, tabId)) webkit_web_view_go_back(view);
}

void ExtensionControllerDelegate::goForward(Uuid environmentId, int tabId) {
    if (WebKitWebView* view = liveView(environmentId, tabId)) webkit_web_view_go_forward(view);
}

// Numbers are given out on first request and kept as long as this object lives. The first
// environment asked about gets 1, the next gets 2, and asking about the first again still gives 1,
// because the counter moves only when an entry was added.
int ExtensionControllerDelegate::windowId(Uuid environmentId) {
    auto [it, added] = windowIds_.try_emplace(environmentId, nextWindowId_);
    if (added) ++nextWindowId_;
    return it->second;
}

qx::WindowFrame ExtensionControllerDelegate::windowFrame() const {
    Gtk::Window* window = mainWindow_ ? mainWindow_() : nullptr;
    if (!window) return {};
    // The desktop does not tell a window where it stands, so every frame starts at the origin.
    return qx::WindowFrame{0, 0, window->get_width(), window->get_height(), window->is_active()};
}

// The environment is not looked at: they all share the one main window.
void ExtensionControllerDelegate::focusWindow(Uuid) {
    if (Gtk::Window* window = mainWindow_ ? mainWindow_() : nullptr) window->present();
}

bool ExtensionControllerDelegate::openPopup(Uuid environmentId, Uuid extensionId) {
    auto manager = manager_.lock();
    return manager && manager->openPopup(extensionId, environmentId);
}

// The names shown in the alert are read here, before the idle callback, and stay empty when the
// manager, extension or environment cannot be found. The request goes on even then, so that answer
// is still called.
void ExtensionControllerDelegate::promptForAccess(Uuid environmentId, Uuid extensionId, std::vector<std::string> lines,
                                                  std::function<void(bool)> answer) {
    AccessPrompt prompt;
    prompt.lines = std::move(lines);
    if (auto manager = manager_.lock()) {
        if (auto bundle = manager->webExtension(extensionId)) prompt.extensionName = bundle->displayName();
        auto environment = manager->store().environment(environmentId);
        if (environment) prompt.environmentName = environment->name;
    }
    // The alert comes after the request has returned, so the extension's call is never answered
    // from inside itself.
    std::weak_ptr<ExtensionControllerDelegate> weak = weak_from_this();
    // The callback holds only a weak pointer, so a waiting request does not keep the delegate
    // alive. If the delegate is gone by then, the request is refused rather than left without an
    // answer. The lambda is mutable so that it can move its captures on.
    Glib::signal_idle().connect_once([weak, prompt = std::move(prompt), answer = std::move(answer)]() mutable {
        auto self = weak.lock();
        if (!self) {
            answer(false);
            return;
        }
        self->showPrompt(std::move(prompt), std::move(answer));
    });
}

void ExtensionControllerDelegate::showPrompt(AccessPrompt prompt, std::function<void(bool)> answer) {
    Gtk::Window* window = mainWindow_ ? mainWindow_() : nullptr;
    if (!window) {
        logWarning("extensions", "an access request was refused: there is no window to ask in");
        answer(false);
        return;
    }
    // The number is taken before the alert is made because the callback needs it to find its own
    // entry in openPrompts_.
    const int number = nextPrompt_++;
    std::weak_ptr<ExtensionControllerDelegate> weak = weak_from_this();
    auto close = presentAccessPrompt(*window, prompt, [weak, number, answer = std::move(answer)](bool allowed) {
        // The entry goes before the answer is passed on, so the destructor will not close an alert
        // that has already been answered.
        if (auto self = weak.lock()) self->openPrompts_.erase(number);
        answer(allowed);
    });
    openPrompts_.emplace(number, std::move(close));
}

}  // namespace qv
