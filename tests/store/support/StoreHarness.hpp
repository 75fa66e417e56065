#pragma once

#include "platform/ManualScheduler.hpp"
#include "platform/UserDefaults.hpp"
#include "store/AppStore.hpp"
#include "store/support/CallLog.hpp"
#include "store/support/FakeExtensionManager.hpp"
#include "store/support/FakeWebViewPool.hpp"
#include "store/support/MemoryClipboard.hpp"
#include "store/support/MemoryPasswordVault.hpp"
#include "support/TempHome.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace qv::test {

// Everything a store under test runs on: a temporary data folder and defaults file, a manual
// clock and scheduler, recording fakes sharing one CallLog, and a keyring map that outlives
// each store so a second store can load what the first saved.
class StoreHarness {
public:
    StoreHarness() : dataFolder(dir.path() / "data"), defaults(dir.path() / "defaults.json") {}

    TempDir dir;
    std::filesystem::path dataFolder;
    UserDefaults defaults;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<MemoryPasswordVault::Keyring> keyring = std::make_shared<MemoryPasswordVault::Keyring>();
    bool failKeyringWrites = false;
    std::function<std::string(const AppStore&)> seedFingerprintProvider;
    std::vector<AppAppearance> appliedAppearances;
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
    std::vector<Uuid> storedDataStores;  // what each new pool finds on disk

    // The fakes of the last store made.
    std::shared_ptr<FakeWebViewPool> pool;
    std::shared_ptr<FakeExtensionManager> extensions;
    MemoryPasswordVault* vault = nullptr;  // owned by the store

    std::filesystem::path stateFile() const { return dataFolder / "state.json"; }

    void writeStateFile(const std::string& text) const {
        std::filesystem::create_directories(dataFolder);
        std::ofstream(stateFile(), std::ios::binary) << text;
    }

    static std::string readText(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string stateFileText() const { return readText(stateFile()); }

    static std::filesystem::path fixture(const std::string& name) {
        return std::filesystem::path(QV_SOURCE_DIR) / "tests" / "fixtures" / "store" / name;
    }
    void useFixture(const std::string& name) const { writeStateFile(readText(fixture(name))); }

    std::shared_ptr<AppStore> makeStore() {
        AppStoreDependencies deps;
        deps.makePool = [this] {
            pool = std::make_shared<FakeWebViewPool>(log);
            pool->storedDataStores = storedDataStores;
            return pool;
        };
        deps.makeExtensionManager = [this](const std::filesystem::path& folder) {
            extensions = std::make_shared<FakeExtensionManager>(folder, log);
            return extensions;
        };
        deps.makePasswordVault = [this] {
            auto made = std::make_unique<MemoryPasswordVault>(log, keyring);
            made->failWrites = failKeyringWrites;
            vault = made.get();
            return made;
        };
        deps.userDefaults = &defaults;
        deps.scheduler = &scheduler;
        deps.clock = &clock;
        deps.dataDirectory = dataFolder;
        deps.applyAppearance = [this](AppAppearance appearance) { appliedAppearances.push_back(appearance); };
        deps.seedFingerprintProvider = seedFingerprintProvider;
        deps.clipboard = clipboard;
        return AppStore::create(std::move(deps));
    }
};

}  // namespace qv::test
