#pragma once

// The browser's side of what extensions ask of tabs and windows: every answer is read afresh
// from the store's environments (through the store access the manager was made with), the
// manager's tab table and the pool's live web views; nothing is cached. Acting on a tab goes
// through the store's own tab operations, so a pinned tab stays open and activation is saved and
// reported like a click.

#include "extensions/ExtensionPrompts.hpp"
#include "extensions/core/ExtensionPageOpener.hpp"
#include "extensions/core/ExtensionTabs.hpp"

#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>

namespace qv {

class ExtensionManager;
class WebViewPool;

class ExtensionControllerDelegate final : public qx::ControllerDelegate,
                                          public std::enable_shared_from_this<ExtensionControllerDelegate> {
public:
    // `mainWindow` gives the browser window (or null) for the window frame, focus and prompts;
    // `pages` (not null) opens an extension's own pages in windows of their own.
    ExtensionControllerDelegate(std::weak_ptr<ExtensionManager> manager, std::weak_ptr<WebViewPool> pool,
                                std::function<Gtk::Window*()> mainWindow, std::shared_ptr<ExtensionPageOpener> pages);
    ~ExtensionControllerDelegate() override;

    std::vector<qx::TabState> tabs(Uuid environmentId) const override;
    std::optional<int> openTab(Uuid environmentId, std::optional<std::string> url, bool active) override;
    void openExtensionPage(Uuid environmentId, Uuid extensionId, std::string url) override;
    void activateTab(Uuid environmentId, int tabId) override;
    void closeTab(Uuid environmentId, int tabId) override;
    void loadURL(Uuid environmentId, int tabId, std::string url) override;
    void reload(Uuid environmentId, int tabId, bool bypassCache) override;
    void goBack(Uuid environmentId, int tabId) override;
    void goForward(Uuid environmentId, int tabId) override;
    int windowId(Uuid environmentId) override;
    qx::WindowFrame windowFrame() const override;
    void focusWindow(Uuid environmentId) override;
    bool openPopup(Uuid environmentId, Uuid extensionId) override;
    void promptForAccess(Uuid environmentId, Uuid extensionId, std::vector<std::string> lines,
                         std::function<void(bool)> answer) override;

private:
    // The store's tab behind an extension's tab id, when it is a live tab of the environment.
    std::optional<Uuid> tabUuid(Uuid environmentId, int tabId) const;
    WebKitWebView* liveView(Uuid environmentId, int tabId) const;
    void showPrompt(AccessPrompt prompt, std::function<void(bool)> answer);

    std::weak_ptr<ExtensionManager> manager_;
    std::weak_ptr<WebViewPool> pool_;
    std::function<Gtk::Window*()> mainWindow_;
    std::shared_ptr<ExtensionPageOpener> pages_;
    std::map<Uuid, int> windowIds_;
    int nextWindowId_ = 1;
    // Alerts still open by number, closed as refusals when the delegate goes first.
    std::map<int, std::function<void()>> openPrompts_;
    int nextPrompt_ = 0;
};

}  // namespace qv
