#pragma once

// What the store needs of the extension manager. The extension subsystem implements it; the
// store holds the only strong reference. Everything here runs on the main thread.

#include "model/BrowserEnvironment.hpp"
#include "platform/Task.hpp"
#include "platform/Uuid.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class WebViewPoolInterface;

class ExtensionManagerInterface {
public:
    virtual ~ExtensionManagerInterface() = default;

    // ---- Set once at start-up by the store; each holds the store weakly and answers none or
    // an empty list once the store is gone.

    std::function<std::optional<BrowserEnvironment>(Uuid)> environmentProvider;
    std::function<std::vector<Uuid>()> allEnvironmentIds;
    // (environment, address or none, activate)
    std::function<void(Uuid, std::optional<std::string>, bool)> openTabHandler;
    // (environment, tab)
    std::function<void(Uuid, Uuid)> selectTabHandler;
    // (environment, tab)
    std::function<void(Uuid, Uuid)> closeTabHandler;
    std::function<void()> rebuildPagesHandler;

    // The web view pool, held weakly (the two refer to each other weakly).
    virtual void setPool(std::weak_ptr<WebViewPoolInterface> pool) = 0;

    // Builds every installed extension and loads the enabled ones; failures are recorded per
    // extension, never thrown.
    virtual Task<void> loadInstalledExtensions() = 0;

    virtual void didActivateTab(Uuid tabId, Uuid environmentId) = 0;
    virtual void didOpenTab(Uuid tabId, Uuid environmentId) = 0;
    virtual void didCloseTab(Uuid tabId) = 0;
    // Removes the data of one extension (every extension's with none) from each environment.
    virtual void removeExtensionData(std::optional<std::string> extensionId, std::vector<Uuid> environmentIds) = 0;
};

}  // namespace qv
