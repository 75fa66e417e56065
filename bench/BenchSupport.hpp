#pragma once

// What several benchmarks stand on: a temporary folder of their own, and a store on it.

#include "platform/ManualScheduler.hpp"
#include "platform/UserDefaults.hpp"
#include "store/AppStore.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace qv::bench {

// A new folder below the temporary folder, removed with everything in it at the end.
struct BenchFolder {
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    std::filesystem::path path;
};

// A store on an empty data folder of its own and a clock that stands still, for the benchmarks
// to fill with records.
struct BenchStore {
    BenchStore() : defaults(folder.path / "defaults.json") {
        AppStoreDependencies deps;
        deps.userDefaults = &defaults;
        deps.scheduler = &scheduler;
        deps.clock = &clock;
        deps.dataDirectory = folder.path / "data";
        store = AppStore::create(std::move(deps));
    }
    // The store goes before the folder it writes into.
    ~BenchStore() { store.reset(); }

    BenchFolder folder;
    UserDefaults defaults;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    std::shared_ptr<AppStore> store;
};

}  // namespace qv::bench
