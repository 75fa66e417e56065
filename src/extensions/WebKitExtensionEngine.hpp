#pragma once

// The extension runtime on WebKitGTK: extension pages and files served from the
// "webkit-extension" scheme of the program's web context, one site per extension and
// environment; content scripts and styles in the pages of each environment, every extension's in
// a script world of its own; the chrome.* bridge in those worlds and in the extension's own
// pages; a hidden background page per loaded extension; and the extension data of each
// environment kept apart.

#include "extensions/core/ExtensionEngine.hpp"
#include "web/PageExtensions.hpp"
#include "web/WebViewPool.hpp"

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace qv {

class WebKitExtensionEngine final : public qx::ExtensionEngine, public PageExtensions {
public:
    static constexpr const char* kScheme = "webkit-extension";

    // Registers the scheme on `context` (once per context). Extension data goes below
    // `storageRoot`, one folder per environment.
    // The settings of background views come from `viewSettings` and follow its changes.
    WebKitExtensionEngine(WebKitWebContext* context, std::filesystem::path storageRoot,
                          std::weak_ptr<ViewSettingsOwner> viewSettings = {});
    ~WebKitExtensionEngine() override;

    // Where background pages find an environment's network session (the one its tabs use);
    // without it, or when it gives none, no background page runs.
    using NetworkSessions = std::function<WebKitNetworkSession*(Uuid environmentId)>;
    void setNetworkSessions(NetworkSessions sessions);

    Task<std::expected<std::shared_ptr<const qx::Bundle>, std::string>> loadBundle(std::filesystem::path root) override;
    std::shared_ptr<qx::EngineController> makeController(Uuid environmentId) override;
    void setTabs(std::shared_ptr<qx::ExtensionTabs> tabs) override;

    void attachView(Uuid environmentId, Uuid tabId, WebKitWebView* view) override;
    void detachView(WebKitUserContentManager* contentManager) override;
    void attachExtensionPage(Uuid environmentId, const std::string& uniqueIdentifier, WebKitWebView* view) override;
    WebKitWebView* extensionProcessView(Uuid environmentId) const override;

    // The script world of an extension's content scripts in every page.
    static std::string worldName(const std::string& uniqueIdentifier);
    // The hidden page that runs an extension's background in an environment; null when it has
    // none or the extension is not loaded there. For tests and the web inspector.
    WebKitWebView* backgroundView(Uuid environmentId, const std::string& uniqueIdentifier) const;
    // Whether that background runs now; one that starts when needed is stopped while idle.
    bool backgroundRunning(Uuid environmentId, const std::string& uniqueIdentifier) const;
    // How long a background that starts when needed may stay idle before it stops (30 s).
    void setBackgroundIdleSeconds(double seconds);
    // The shortest delay and period of an alarm (half a minute).
    void setAlarmMinimumMinutes(double minutes);

    // A loaded extension as its pages reach it.
    struct Site {
        std::filesystem::path root;
        std::shared_ptr<const qx::Bundle> bundle;
        std::string uniqueIdentifier;
        std::string baseURL;
        std::string dynamicBaseURL;
        bool isDynamic = false;  // the site is the load's dynamic address, not the extension's own
    };
    // The sites of loaded contexts by host ("<16 hex>-<16 hex>"); shared with the controllers.
    using Sites = std::map<std::string, Site>;
    // What loaded contexts add to the views of each environment; shared with the controllers.
    struct PageRuntime;

private:
    static void handleRequest(WebKitURISchemeRequest* request, gpointer sites);

    std::shared_ptr<Sites> sites_;
    std::shared_ptr<PageRuntime> pages_;
    std::filesystem::path storageRoot_;
};

// The engine as the program runs it: on `pool`'s web context, its content scripts in the pool's
// views, and background pages in the network session their environment's tabs use (so with its
// proxy), for as long as the pool lives. Extension data goes below `storageRoot`.
std::shared_ptr<WebKitExtensionEngine> makeExtensionEngine(const std::shared_ptr<WebViewPool>& pool,
                                                           std::filesystem::path storageRoot);

}  // namespace qv
