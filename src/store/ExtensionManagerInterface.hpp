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
#include <string_view>
#include <vector>

namespace qv {

class WebViewPoolInterface;

// What changed about a tab, as flags of didChangeTabProperties.
enum TabPropertyChange : unsigned { kTabTitleChanged = 1u << 0, kTabURLChanged = 1u << 1, kTabLoadingChanged = 1u << 2 };

// What the extension manager asks of the store, handed to the manager when the store makes it.
// The store's side holds the store weakly: once it is gone every answer is none or empty and
// every request does nothing.
class ExtensionStoreAccess {
public:
    virtual ~ExtensionStoreAccess() = default;
    virtual std::optional<BrowserEnvironment> environment(Uuid environmentId) const = 0;
    virtual std::vector<Uuid> environmentIds() const = 0;
    // A new tab on `address` (an empty address: a blank tab), or on the new-tab page without
    // one; its page is built at once. Gives the new tab, none when the environment is gone.
    virtual std::optional<Uuid> openTab(Uuid environmentId, std::optional<std::string> address, bool activate) = 0;
    virtual void selectTab(EnvironmentTab tab) = 0;
    virtual void closeTab(EnvironmentTab tab) = 0;
    // Builds the open pages again, so that they get the extensions installed since.
    virtual void rebuildPages() = 0;
};

class ExtensionManagerInterface {
public:
    virtual ~ExtensionManagerInterface() = default;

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

    virtual void didActivateTab(EnvironmentTab tab) = 0;
    virtual void didOpenTab(EnvironmentTab tab) = 0;
    virtual void didCloseTab(Uuid tabId) = 0;
    // `properties`: TabPropertyChange flags.
    virtual void didChangeTabProperties(Uuid tabId, unsigned properties) = 0;
    // Drops the environment's controller, its contexts, window and tabs.
    virtual void closeEnvironment(Uuid environmentId) = 0;
    // Whether extension contexts loaded from now on can be inspected.
    virtual void setInspectable(bool inspectable) = 0;
    // Removes the data of one extension (every extension's with none) from each environment.
    virtual void removeExtensionData(std::optional<std::string> extensionId, std::vector<Uuid> environmentIds) = 0;
    // What a person typed into the address bar of a tab of the environment as an extension's
    // page, "chrome-extension://<its id>/…" or the page's own address: that page of an extension
    // installed and turned on there. None for every other text (read as any other typed text).
    virtual std::optional<std::string> typedPageAddress(Uuid environmentId, std::string_view text) const {
        (void)environmentId;
        (void)text;
        return std::nullopt;
    }
};

}  // namespace qv
