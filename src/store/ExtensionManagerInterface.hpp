#pragma once

// What the store needs of the extension manager. The extension subsystem implements it; the
// store holds the only strong reference. Everything here runs on the main thread.

#include "model/BrowserEnvironment.hpp"
#include "platform/Task.hpp"
#include "platform/Uuid.hpp"
#include "store/TabEvents.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class WebViewPoolInterface;

// What changed about a tab, as flags of didChangeTabProperties.
enum TabPropertyChange : unsigned { kTabTitleChanged = 1u << 0, kTabURLChanged = 1u << 1, kTabLoadingChanged = 1u << 2 };

class ExtensionManagerInterface {
public:
    virtual ~ExtensionManagerInterface() = default;

    // ---- Set once at start-up by the store; each holds the store weakly and answers none or
    // an empty list once the store is gone.

    std::function<std::optional<BrowserEnvironment>(Uuid)> environmentProvider;
    std::function<std::vector<Uuid>()> allEnvironmentIds;
    // (environment, address or none, activate)
    std::function<void(Uuid, std::optional<std::string>, bool)> openTabHandler;
    std::function<void(EnvironmentTab)> selectTabHandler;
    std::function<void(EnvironmentTab)> closeTabHandler;
    std::function<void()> rebuildPagesHandler;

    // The web view pool, held weakly (the two refer to each other weakly).
    virtual void setPool(std::weak_ptr<WebViewPoolInterface> pool) = 0;

    // Builds every installed extension and loads the enabled ones; failures are recorded per
    // extension, never thrown.
    virtual Task<void> loadInstalledExtensions() = 0;

    // Asked while a web view of the environment is built: whether the view gets extensions.
    // Creates the environment's controller when at least one extension is installed; a view
    // built while this answered false is rebuilt once extensions arrive.
    virtual bool attachController(Uuid environmentId) = 0;
    // The environments that have a controller now.
    virtual std::vector<Uuid> environmentsWithControllers() const = 0;

    virtual void didActivateTab(Uuid tabId, Uuid environmentId) = 0;
    virtual void didOpenTab(Uuid tabId, Uuid environmentId) = 0;
    virtual void didCloseTab(Uuid tabId) = 0;
    // `properties`: TabPropertyChange flags.
    virtual void didChangeTabProperties(Uuid tabId, unsigned properties) = 0;
    // Drops the environment's controller, its contexts, window and tabs.
    virtual void closeEnvironment(Uuid environmentId) = 0;
    // Whether extension contexts loaded from now on can be inspected.
    virtual void setInspectable(bool inspectable) = 0;
    // Removes the data of one extension (every extension's with none) from each environment.
    virtual void removeExtensionData(std::optional<std::string> extensionId, std::vector<Uuid> environmentIds) = 0;
};

}  // namespace qv
