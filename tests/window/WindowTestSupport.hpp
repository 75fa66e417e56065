#pragma once

// A store on the real web view pool, for tests of the browser window with real pages.

#include "extensions/ExtensionHost.hpp"
#include "extensions/WebKitExtensionEngine.hpp"
#include "extensions/core/ExtensionManager.hpp"
#include "platform/MemorySecretStore.hpp"
#include "platform/Scheduler.hpp"
#include "platform/UserDefaults.hpp"
#include "store/AppStore.hpp"
#include "store/EnvironmentPasswordVault.hpp"
#include "store/NullExtensionManager.hpp"
#include "support/RecordingDesktopHost.hpp"
#include "support/TempHome.hpp"
#include "web/WebViewPool.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

class RealPoolStore {
public:
    RealPoolStore() : defaults(dir.path() / "defaults.json") {}

    TempDir dir;
    UserDefaults defaults;
    std::shared_ptr<AppStore> store;
    // The clipboard the store's copy commands write to; none unless a test sets one.
    std::shared_ptr<Clipboard> clipboard;
    // The desktop around the store: records the appearances applied, answers as set.
    std::shared_ptr<RecordingDesktopHost> desktop = std::make_shared<RecordingDesktopHost>();
    // The program's own extension manager and engine in place of the null one.
    bool realExtensions = false;
    // The pool of the last store made, and its extension engine when `realExtensions`.
    std::shared_ptr<WebViewPool> pool;
    std::shared_ptr<WebKitExtensionEngine> engine;
    // The last store's extension runtime as the program hands it to its windows; empty unless
    // `realExtensions`.
    ExtensionHost extensions;
    // How long backgrounds that start when needed stay idle; the program's own time if none.
    std::optional<double> backgroundIdleSeconds;
    // The shortest alarm; the program's own if none.
    std::optional<double> alarmMinimumMinutes;
    // What the stores made here report to sync: hand it to a sync engine.
    std::shared_ptr<StoreChangeRelay> storeChanges = std::make_shared<StoreChangeRelay>();

    std::filesystem::path stateFile() const { return dir.path() / "data" / "state.json"; }

    // A first run, except that the welcome sheet has been answered: tests of the window are about
    // everything else, and those of the sheet ask for it (`welcome`).
    std::shared_ptr<AppStore> make(bool welcome = false) {
        AppStoreDependencies deps;
        deps.makePool = [this](std::shared_ptr<PopupTabOpener> popups) {
            pool = std::make_shared<WebViewPool>(std::move(popups));
            return pool;
        };
        deps.makeExtensionManager = [this, real = realExtensions](const std::filesystem::path& folder,
                                                                  std::shared_ptr<ExtensionStoreAccess> access)
            -> std::shared_ptr<ExtensionManagerInterface> {
            if (!real || folder.empty()) return std::make_shared<NullExtensionManager>();
            engine = makeExtensionEngine(pool, folder.parent_path() / "ExtensionStorage");
            if (backgroundIdleSeconds) engine->setBackgroundIdleSeconds(*backgroundIdleSeconds);
            if (alarmMinimumMinutes) engine->setAlarmMinimumMinutes(*alarmMinimumMinutes);
            extensions.manager = std::make_shared<ExtensionManager>(folder, engine, std::move(access));
            return extensions.manager;
        };
        deps.makePasswordVault = [](const std::string& profile) {
            return std::make_unique<EnvironmentPasswordVault>(std::make_shared<MemorySecretStore>(), profile);
        };
        deps.userDefaults = &defaults;
        deps.scheduler = &GLibScheduler::shared();
        deps.clock = &SystemClock::shared();
        deps.dataDirectory = dir.path() / "data";
        deps.clipboard = clipboard;
        deps.desktop = desktop;
        deps.changes = storeChanges;
        extensions = {};
        store = AppStore::create(std::move(deps));
        extensions = makeExtensionHost(*store, *pool, std::move(extensions.manager));
        if (!welcome) store->isShowingWelcome.set(false);
        return store;
    }

    // Replaces the first-run environments by one per address, each with one tab on it, and
    // shows them from the primary slot on in `layout`.
    std::vector<BrowserEnvironment> showEnvironments(const std::vector<std::string>& addresses, SplitLayoutMode layout) {
        std::vector<BrowserEnvironment> made;
        const auto workspace = store->activeWorkspaceId.get();
        int index = 0;
        for (const auto& address : addresses) {
            BrowserEnvironment environment;
            environment.name = "Environment " + std::to_string(++index);
            environment.workspaceId = workspace;
            environment.color = index % 2 ? EnvColor::blue : EnvColor::orange;
            TabItem tab;
            tab.title = "New Tab";
            tab.urlString = address;
            environment.activeTabId = tab.id;
            environment.tabs.push_back(tab);
            made.push_back(environment);
        }
        store->environments.set(made);
        store->setLayoutMode(layout);
        const PaneSlot slots[] = {PaneSlot::primary, PaneSlot::secondary, PaneSlot::tertiary, PaneSlot::quaternary};
        for (std::size_t i = 0; i < 4; ++i) {
            store->setEnvironmentIdInPane(i < made.size() ? std::optional<Uuid>(made[i].id) : std::nullopt, slots[i]);
        }
        return made;
    }
};

}  // namespace qv::test
