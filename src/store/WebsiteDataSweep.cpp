// Website data stores that nothing refers to any more: those left on disk by environments that
// are gone (the start-up sweep), and those of the environments a restored backup does not hold.

#include "store/AppStore.hpp"

#include "platform/Log.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qv {

namespace {

constexpr const char* kLogCategory = "store";

// A state file set aside as unreadable names environments nobody can tell any more; their
// stores stay until the copy is gone, in case it is mended by hand.
bool holdsSetAsideStateFile(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with("state.json.unreadable-")) return true;
    }
    return static_cast<bool>(error);
}

}  // namespace

void AppStore::removeOrphanedDataStores() {
    if (!dataFolder_ || stateFileBlocked_ || holdsSetAsideStateFile(*dataFolder_)) return;
    std::set<Uuid> kept = protectedEnvironmentIds();
    for (const auto& environment : environments.get()) kept.insert(environment.id);
    std::vector<BrowserEnvironment> orphans;
    for (const Uuid& id : pool_->storedDataStoreIds()) {
        if (kept.contains(id)) continue;
        BrowserEnvironment gone;
        gone.id = id;
        orphans.push_back(std::move(gone));
    }
    if (orphans.empty()) return;
    logInfo(kLogCategory, fmt::format("removing the website data of {} environments that no longer exist", orphans.size()));
    removeDataStoresInBackground(std::move(orphans));
}

std::vector<BrowserEnvironment> AppStore::environmentsMissingFrom(const PersistedAppState& state) const {
    std::vector<BrowserEnvironment> missing;
    for (const auto& environment : environments.get()) {
        const bool kept = std::any_of(state.environments.begin(), state.environments.end(),
                                      [&](const BrowserEnvironment& e) { return e.id == environment.id; });
        if (!kept) missing.push_back(environment);
    }
    return missing;
}

}  // namespace qv
