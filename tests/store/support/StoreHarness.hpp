#pragma once

#include "platform/ManualScheduler.hpp"
#include "platform/MemorySecretStore.hpp"
#include "platform/UserDefaults.hpp"
#include "store/AppStore.hpp"
#include "store/BackgroundPasswordVault.hpp"
#include "store/support/CallLog.hpp"
#include "store/support/FakeExtensionManager.hpp"
#include "store/support/FakeWebViewPool.hpp"
#include "store/support/MemoryClipboard.hpp"
#include "store/KeyringProfile.hpp"
#include "store/support/RecordingPasswordVault.hpp"
#include "support/RecordingDesktopHost.hpp"
#include "support/TempHome.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace qv::test {

// Everything a store under test runs on: a temporary data folder and defaults file, a manual
// clock and scheduler, recording fakes sharing one CallLog, and an in-memory keyring under the
// real password vault that outlives each store so a second store can load what the first saved.
// Hears what the store reports to sync (its local saves and restored backups).
class StoreChangeRecorder final : public StoreChangeObserver {
public:
    StoreChangeRecorder(std::function<void()> saved, std::function<void()> backupRestored)
        : saved_(std::move(saved)), backupRestored_(std::move(backupRestored)) {}
    void localStateSaved() override {
        if (saved_) saved_();
    }
    void backupImported() override {
        if (backupRestored_) backupRestored_();
    }

private:
    std::function<void()> saved_, backupRestored_;
};

class StoreHarness {
public:
    StoreHarness() : dataFolder(dir.path() / "data"), defaults(dir.path() / "defaults.json") {}

    TempDir dir;
    std::filesystem::path dataFolder;
    UserDefaults defaults;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<MemorySecretStore> memoryKeyring = std::make_shared<MemorySecretStore>();
    // What the vault keeps its passwords in: the in-memory keyring unless a test sets another.
    std::shared_ptr<SecretStore> keyring = memoryKeyring;
    bool failKeyringWrites = false;
    // The application's vault, with a thread of its own, instead of the recording one that
    // answers at once; `backgroundVault` is then the last store's. A test on the real main loop
    // sets `mainLoop` to its scheduler.
    bool vaultOnThread = false;
    // Handed to the next store as the state file read since the program started.
    std::shared_ptr<StateFileReadAhead> stateFileReadAhead;
    Scheduler* mainLoop = nullptr;
    BackgroundPasswordVault* backgroundVault = nullptr;  // owned by the store
    std::function<std::string(const AppStore&)> seedFingerprintProvider;
    // What every store made here reports to: hand it to a sync engine, or listen with
    // onStoreChanges.
    std::shared_ptr<StoreChangeRelay> storeChanges = std::make_shared<StoreChangeRelay>();
    std::shared_ptr<StoreChangeRecorder> changeRecorder;

    // Listens to the stores' reports from now on, in place of whatever listened before.
    void onStoreChanges(std::function<void()> saved, std::function<void()> backupRestored = {}) {
        changeRecorder = std::make_shared<StoreChangeRecorder>(std::move(saved), std::move(backupRestored));
        storeChanges->attach(changeRecorder);
    }
    // The desktop around every store made here; it records the appearances applied.
    std::shared_ptr<RecordingDesktopHost> desktop = std::make_shared<RecordingDesktopHost>();
    std::vector<AppAppearance>& appliedAppearances = desktop->appliedAppearances;
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
    std::vector<Uuid> storedDataStores;  // what each new pool finds on disk

    // The fakes of the last store made.
    std::shared_ptr<FakeWebViewPool> pool;
    std::shared_ptr<FakeExtensionManager> extensions;
    RecordingPasswordVault* vault = nullptr;  // owned by the store

    std::filesystem::path stateFile() const { return dataFolder / "state.json"; }

    // The data folder's keyring profile, made as the store makes it.
    std::string profile() const {
        std::filesystem::create_directories(dataFolder);
        return keyringProfile(dataFolder);
    }
    // The password the keyring holds for this folder's environment and kind ("proxy", "login").
    std::optional<std::string> keyringPassword(const Uuid& id, const char* kind) const {
        settle();
        const std::string account = id.toString() + "/" + kind;
        auto ours = keyring->accounts(EnvironmentPasswordVault::service(), ProfileMatch::of(profile()));
        if (!ours || std::find(ours->begin(), ours->end(), account) == ours->end()) return std::nullopt;
        auto value = keyring->read(EnvironmentPasswordVault::service(), account, profile());
        return value ? *value : std::nullopt;
    }
    // An item this folder's earlier runs left in the keyring.
    void putKeyringPassword(const Uuid& id, const char* kind, const std::string& password) const {
        (void)keyring->write(EnvironmentPasswordVault::service(), id.toString() + "/" + kind, password, "seeded",
                             profile());
    }

    void writeStateFile(const std::string& text) const {
        std::filesystem::create_directories(dataFolder);
        std::ofstream(stateFile(), std::ios::binary) << text;
    }

    static std::string readText(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // What the last store made has saved so far: its writes are waited for and their outcomes
    // handled (failure toasts, keyring clean-up) first, then the keyring work they asked for.
    void settle() const {
        auto store = lastStore.lock();
        if (!store) return;
        store->flushSaves();
        store->passwordVault().wait();
    }
    std::string stateFileText() const {
        settle();
        return readText(stateFile());
    }

    static std::filesystem::path fixture(const std::string& name) {
        return std::filesystem::path(QV_SOURCE_DIR) / "tests" / "fixtures" / "store" / name;
    }
    void useFixture(const std::string& name) const { writeStateFile(readText(fixture(name))); }

    std::shared_ptr<AppStore> makeStore() {
        AppStoreDependencies deps;
        deps.makePool = [this](std::shared_ptr<PopupTabOpener> popups) {
            pool = std::make_shared<FakeWebViewPool>(std::move(popups), log);
            pool->storedDataStores = storedDataStores;
            return pool;
        };
        deps.makeExtensionManager = [this](const std::filesystem::path& folder, std::shared_ptr<ExtensionStoreAccess> access) {
            extensions = std::make_shared<FakeExtensionManager>(folder, log, std::move(access));
            return extensions;
        };
        if (failKeyringWrites) memoryKeyring->failAll(SecretOperation::write, SecretError::locked);
        deps.makePasswordVault = [this](const std::string& profile) -> std::unique_ptr<PasswordVaultInterface> {
            if (vaultOnThread) {
                auto made = std::make_unique<BackgroundPasswordVault>(
                    std::make_unique<EnvironmentPasswordVault>(keyring, profile), mainLoop ? *mainLoop : scheduler);
                backgroundVault = made.get();
                return made;
            }
            auto made = std::make_unique<RecordingPasswordVault>(keyring, profile, log);
            vault = made.get();
            return made;
        };
        deps.userDefaults = &defaults;
        deps.scheduler = mainLoop ? mainLoop : &scheduler;
        deps.clock = &clock;
        deps.dataDirectory = dataFolder;
        deps.desktop = desktop;
        deps.seedFingerprintProvider = seedFingerprintProvider;
        deps.changes = storeChanges;
        deps.stateFileReadAhead = stateFileReadAhead;
        deps.clipboard = clipboard;
        auto store = AppStore::create(std::move(deps));
        lastStore = store;
        return store;
    }
    std::weak_ptr<AppStore> lastStore;
};

}  // namespace qv::test
