#pragma once

// What the extension manager asks of the extension runtime. The runtime on WebKit implements
// it in the GUI library; unit tests use a recording fake. Main thread only.

#include "extensions/core/Bundle.hpp"
#include "extensions/core/ExtensionContextMenus.hpp"
#include "platform/Task.hpp"
#include "platform/Uuid.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv::qx {

class ExtensionTabs;

// One extension as loaded into one environment.
struct ContextSpec {
    Uuid extensionId;
    std::string uniqueIdentifier;  // the extension id in lower case, the same in every environment
    std::string baseURL;           // "webkit-extension://<16 hex>-<16 hex>", one per extension and environment
    bool inspectable = true;
    std::filesystem::path root;  // the extension's folder
    std::shared_ptr<const Bundle> bundle;
    std::set<std::string> grantedPermissions;
    std::vector<MatchPattern> grantedMatchPatterns;
    // The form of `baseURL`, random for each load: the only address of the resources that ask
    // for one.
    std::string dynamicBaseURL;
};

// What an extension's toolbar button shows for one tab, as the extension last set it through its
// action API (or its manifest's defaults).
struct ExtensionAction {
    std::string label;
    std::string iconPath;  // relative to the extension's folder; empty when the action sets none
    std::string badgeText;
    std::string badgeBackgroundColor;  // CSS text; empty for the toolbar's own colour
    bool isEnabled = true;
    std::string popupPath;  // relative to the extension's folder; empty: a click goes to the extension
};

// The extension's own items in the menu of its toolbar button (contextMenus made for the
// button), as they show for one tab; `choose` is a click on the item of a key.
struct ActionMenu {
    std::vector<ContextMenuSet::Shown> items;
    std::function<void(const std::string& key)> choose;
};

// The runtime of one environment: its contexts, its one window, its tabs (by the integer ids
// extensions see) and the extension data it keeps for that environment alone.
class EngineController {
public:
    virtual ~EngineController() = default;

    // The error is a text for the user.
    virtual std::expected<void, std::string> loadContext(const ContextSpec& context) = 0;
    virtual void unloadContext(const std::string& uniqueIdentifier) = 0;

    virtual void didOpenWindow() = 0;
    virtual void didCloseWindow() = 0;
    // `tab` is the tab's own identifier, as the pool names the tab's view.
    virtual void didOpenTab(int tabId, Uuid tab) = 0;
    virtual void didActivateTab(int tabId, std::optional<int> previousTabId) = 0;
    virtual void didCloseTab(int tabId, bool windowIsClosing) = 0;
    // `properties`: TabPropertyChange flags.
    virtual void didChangeTabProperties(int tabId, unsigned properties) = 0;

    // The action of a loaded extension for the tab, or its default action without a tab; none
    // when the extension declares no action or is not loaded here.
    virtual std::optional<ExtensionAction> actionForTab(const std::string& uniqueIdentifier, std::optional<int> tabId) const {
        (void)uniqueIdentifier;
        (void)tabId;
        return std::nullopt;
    }
    // A click on an action that has no pop-up: the extension hears it as its action's onClicked.
    virtual void performAction(const std::string& uniqueIdentifier, std::optional<int> tabId) {
        (void)uniqueIdentifier;
        (void)tabId;
    }

    // What the menu of the extension's button shows of its items for the tab; none when it
    // shows none.
    virtual std::optional<ActionMenu> actionMenu(const std::string& uniqueIdentifier, std::optional<int> tabId) {
        (void)uniqueIdentifier;
        (void)tabId;
        return std::nullopt;
    }

    // The user opened the extension's pop-up over the tab: the extension may reach the tab
    // (activeTab) as after a click on an action without one.
    virtual void didOpenPopup(const std::string& uniqueIdentifier, std::optional<int> tabId) {
        (void)uniqueIdentifier;
        (void)tabId;
    }

    // Called whenever an extension changed what its action shows.
    virtual void observeActions(std::function<void()> changed) { (void)changed; }

    // The unique identifiers of the extensions that keep data in this environment.
    virtual Task<std::vector<std::string>> fetchDataRecords() = 0;
    virtual Task<void> removeData(std::vector<std::string> uniqueIdentifiers) = 0;
};

class ExtensionEngine {
public:
    virtual ~ExtensionEngine() = default;
    // Reads the extension in `root`; the error is a text for the user.
    virtual Task<std::expected<std::shared_ptr<const Bundle>, std::string>> loadBundle(std::filesystem::path root) = 0;
    // A controller for the environment; two for the same environment share its stored data.
    virtual std::shared_ptr<EngineController> makeController(Uuid environmentId) = 0;
    // How the browser answers extensions' tabs, windows and permission requests; given once,
    // when the browser side exists.
    virtual void setTabs(std::shared_ptr<ExtensionTabs> tabs) { (void)tabs; }
};

}  // namespace qv::qx
