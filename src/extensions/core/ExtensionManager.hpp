#pragma once

// The one extension manager of the program: the installed-extension list and its file, the
// extensions read from their folders, and per environment the controller with one context per
// enabled extension, the window and the tabs the controller knows of. Main thread only.

#include "extensions/core/ExtensionEngine.hpp"
#include "extensions/core/ExtensionPageOpener.hpp"
#include "extensions/core/ExtensionToolbarItems.hpp"
#include "extensions/core/InstalledExtension.hpp"
#include "extensions/core/WebStore.hpp"
#include "platform/Observable.hpp"
#include "store/ExtensionManagerInterface.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class ExtensionManager final : public ExtensionManagerInterface,
                               public std::enable_shared_from_this<ExtensionManager> {
public:
    // Reads "extensions.json" in `directory` (made when missing). A file that cannot be decoded
    // gives an empty list and is moved aside before the first save replaces it.
    // `store` answers for the environments and acts on their tabs.
    ExtensionManager(std::filesystem::path directory, std::shared_ptr<qx::ExtensionEngine> engine,
                     std::shared_ptr<ExtensionStoreAccess> store);

    ExtensionStoreAccess& store() const { return *store_; }

    Observable<std::vector<InstalledExtension>> installed;
    // Why an extension could not be read or loaded, by extension id.
    Observable<std::map<Uuid, std::string>> loadErrors;
    // Raised whenever what the extension toolbar shows may have changed.
    Observable<long long> actionRevision{0};

    const std::filesystem::path& directory() const { return directory_; }

    // Writes the list file atomically; failures are logged, never reported.
    void save();

    std::shared_ptr<const qx::Bundle> webExtension(Uuid extensionId) const;

    // Turns an extension on or off in every environment with a controller. Saves and raises
    // the revision every time, also when nothing changed; an unknown id does nothing.
    void setEnabled(Uuid extensionId, bool enabled);

    // A package staged into the Extensions folder and read, not yet in the list: the caller
    // confirms or cancels it, once.
    struct PendingInstall {
        Uuid id;
        std::string fileName;
        std::shared_ptr<const qx::Bundle> webExtension;
    };
    // Stages a folder, ".zip" or ".crx" away from the main thread and reads the result; the
    // error is a text for the user. Nothing is left behind when it fails.
    Task<std::expected<PendingInstall, std::string>> prepareInstall(std::filesystem::path source);
    // Appends the extension, enabled and pinned, and loads it in every controller. True when
    // the list was empty before, in which case the open pages were rebuilt to get a controller.
    bool confirmInstall(const PendingInstall& pending, std::optional<std::string> webStoreId = std::nullopt);
    void cancelInstall(const PendingInstall& pending);
    // The name an extension is listed under: its display name, else its short name, else
    // "Extension".
    static std::string recordedName(const qx::Bundle& bundle);

    // Asks the user whether to add a staged extension; `answer` is called once, on the main
    // thread. An answer that is dropped uncalled counts as a no.
    using ConfirmInstall = std::function<void(std::shared_ptr<const qx::Bundle>, std::function<void(bool)> answer)>;

    // ---- Installs from the Chrome Web Store
    struct WebStoreInstallState {
        enum class Kind { failed, downloading };
        Kind kind = Kind::downloading;
        std::string failure;  // the user text of a failed install
        bool operator==(const WebStoreInstallState&) const = default;
    };
    // By store id; no entry means idle. Kept in memory only.
    Observable<std::map<std::string, WebStoreInstallState>> webStoreStates;
    // "<TAB UUID>/<store id>" for every store banner the user closed.
    Observable<std::set<std::string>> dismissedWebStoreBanners;
    WebStoreSettings webStore = WebStoreSettings::standard();

    std::optional<std::string> webStoreExtensionId(std::string_view address) const {
        return qv::webStoreExtensionId(address, webStore);
    }
    std::optional<InstalledExtension> installedExtensionWithWebStoreId(const std::string& webStoreId) const;
    void dismissWebStoreBanner(Uuid tabId, const std::string& webStoreId);
    void clearDismissedWebStoreBanners(Uuid tabId);
    bool isWebStoreBannerDismissed(Uuid tabId, const std::string& webStoreId) const;

    struct WebStoreInstallResult {
        std::string name;
        bool pagesReloaded = false;  // what confirmInstall answered
    };
    // Downloads the store's package of `webStoreId`, checks that the store signed it for that
    // id, stages it and asks `confirm`; records it with its store id on a yes. Nothing when it
    // was not installed: an invalid id, a download already running, an extension already there,
    // a refusal, or a failure (then kept as the id's failed state).
    Task<std::optional<WebStoreInstallResult>> installFromWebStore(std::string webStoreId, ConfirmInstall confirm);

    void setPinned(Uuid extensionId, bool pinned);
    // Moves the records at `sources` (positions in the list) before the one at `destination`
    // (up to the list's count), keeping their order; positions past the list are ignored.
    void moveExtensions(std::vector<std::size_t> sources, std::size_t destination);
    // Takes the extension out of every environment, the list and its folder, and removes the
    // data it stored in every environment (without waiting for that). Unknown ids do nothing.
    void removeExtension(Uuid extensionId);
    bool hasOptionsPage(Uuid extensionId) const;
    // The environments in which the extension has a context, in no defined order.
    std::vector<Uuid> loadedEnvironmentIds(Uuid extensionId) const;

    // ---- The toolbar, extension pages and reloading

    using ToolbarItem = ExtensionToolbarItem;
    // One item per enabled extension loaded in the environment, in list order, describing its
    // action for the tab (its default action without a tab or for a tab with no live page).
    std::vector<ToolbarItem> toolbarItems(Uuid environmentId, std::optional<Uuid> tabId) const;
    // A click on the extension's button: the address of its pop-up when the action has one
    // (the caller shows it), else the click goes to the extension and the answer is none. No
    // context in the environment: nothing happens.
    std::optional<std::string> performAction(Uuid extensionId, Uuid environmentId, std::optional<Uuid> tabId);
    // The extension's own items for the context menu of its button over the tab; none when
    // it has none there.
    std::optional<qx::ActionMenu> actionMenu(Uuid extensionId, Uuid environmentId, std::optional<Uuid> tabId);
    // Opens the options page of the extension's context in the environment through `pages`;
    // nothing without a context or an options page.
    void openOptionsPage(Uuid extensionId, Uuid environmentId, ExtensionPageOpener& pages);
    // Reads the extension's folder again and loads it anew wherever it was loaded; a failure
    // becomes its load error and leaves it unloaded.
    Task<void> reloadExtension(Uuid extensionId);
    // Emitted after an extension's context left an environment (turned off, removed, reloaded,
    // the environment closed): its pages there lost their extension.
    sigc::signal<void(Uuid extensionId, Uuid environmentId)>& signalContextUnloaded() { return contextUnloaded_; }
    // The address of the pop-up the extension's action shows over the tab; none when it shows
    // none or is turned off.
    std::optional<std::string> popupAddress(Uuid extensionId, Uuid environmentId, std::optional<Uuid> tabId) const;
    // action.openPopup: the first toolbar that shows the environment opens the extension's pop-up
    // and sets `shown`. True when one did.
    bool openPopup(Uuid extensionId, Uuid environmentId);
    sigc::signal<void(Uuid extensionId, Uuid environmentId, bool& shown)>& signalOpenPopup() { return openPopup_; }

    // The environment's controller, made on first request while an extension is installed.
    qx::EngineController* controller(Uuid environmentId);
    void loadContext(Uuid extensionId, Uuid environmentId);
    // The loaded context of an extension in an environment, or null.
    const qx::ContextSpec* context(Uuid extensionId, Uuid environmentId) const;
    // The integer id extensions see for a tab, or none when the tab is not known.
    std::optional<int> extensionTabId(Uuid tabId) const;

    // Loaded contexts never follow a change of the setting; only later ones do.
    void setInspectable(bool inspectable) override { inspectable_ = inspectable; }

    static std::string uniqueIdentifier(Uuid extensionId);
    // The address of the extension's pages in an environment, "webkit-extension://" then the
    // short form of the extension id, "-" and a random value kept for the environment (made and
    // saved on first use), so that no site the extension shows a file to learns which
    // environment it is in. Extensions installed before these values existed keep the address
    // they had, made from the environment's id, so that what they stored under it stays theirs.
    std::string baseURL(Uuid extensionId, Uuid environmentId);
    // What an extension is granted when it loads: everything it asks for, and the active tab
    // when it asks for menus (menu clicks then reach the page they were made on).
    static std::set<std::string> grantedPermissions(const qx::Bundle& bundle);

    // ---- ExtensionManagerInterface
    void setPool(std::weak_ptr<WebViewPoolInterface> pool) override { pool_ = std::move(pool); }
    Task<void> loadInstalledExtensions() override;
    bool attachController(Uuid environmentId) override { return controller(environmentId) != nullptr; }
    std::vector<Uuid> environmentsWithControllers() const override;
    bool hasController(Uuid environmentId) const { return controllers_.contains(environmentId); }
    void didActivateTab(EnvironmentTab tab) override;
    void didOpenTab(EnvironmentTab tab) override;
    void didCloseTab(Uuid tabId) override;
    void didChangeTabProperties(Uuid tabId, unsigned properties) override;
    void closeEnvironment(Uuid environmentId) override;
    void removeExtensionData(std::optional<std::string> uniqueIdentifier, std::vector<Uuid> environmentIds) override;
    std::optional<std::string> typedPageAddress(Uuid environmentId, std::string_view text) const override;

private:
    struct TabEntry {
        Uuid environmentId;
        int extensionTabId = 0;
    };

    static Task<std::expected<PendingInstall, std::string>> prepare(std::shared_ptr<qx::ExtensionEngine> engine,
                                                                     std::filesystem::path source,
                                                                     std::filesystem::path directory);
    static Task<std::optional<WebStoreInstallResult>> installFromStore(std::weak_ptr<ExtensionManager> weak,
                                                                      std::string webStoreId, ConfirmInstall confirm);
    void setWebStoreState(const std::string& webStoreId, std::optional<WebStoreInstallState> state);
    static Task<void> loadAll(std::weak_ptr<ExtensionManager> weak, std::vector<InstalledExtension> records);
    static Task<void> removeData(std::shared_ptr<qx::EngineController> controller,
                                 std::optional<std::string> uniqueIdentifier);
    void setLoadError(Uuid extensionId, std::optional<std::string> text);
    void unloadContext(Uuid extensionId, Uuid environmentId);
    static Task<void> reload(std::weak_ptr<ExtensionManager> weak, Uuid extensionId);
    void raiseActionRevision() { actionRevision.set(actionRevision.get() + 1); }

    std::filesystem::path directory_;
    std::shared_ptr<qx::ExtensionEngine> engine_;
    std::shared_ptr<ExtensionStoreAccess> store_;
    std::weak_ptr<WebViewPoolInterface> pool_;
    bool inspectable_ = true;
    // The list file could not be decoded: it is moved aside before anything is saved over it.
    bool setAsideBeforeSave_ = false;
    // The random value of each environment's extension addresses, and the extensions that keep
    // the address made from the environment's id; kept in "addresses.json".
    std::map<Uuid, std::string> addressValues_;
    std::set<Uuid> legacyAddresses_;
    void readAddresses();
    void saveAddresses() const;

    std::map<Uuid, std::shared_ptr<const qx::Bundle>> extensions_;
    std::map<Uuid, std::shared_ptr<qx::EngineController>> controllers_;
    std::map<Uuid, std::map<Uuid, qx::ContextSpec>> contexts_;
    std::map<Uuid, TabEntry> tabs_;
    std::set<Uuid> windows_;
    std::map<Uuid, Uuid> lastActiveTab_;
    int nextTabId_ = 1;
    sigc::signal<void(Uuid, Uuid)> contextUnloaded_;
    sigc::signal<void(Uuid, Uuid, bool&)> openPopup_;
    // The id extensions see for the tab when it is a known tab of the environment.
    std::optional<int> tabIn(Uuid environmentId, std::optional<Uuid> tabId) const;
};

}  // namespace qv
