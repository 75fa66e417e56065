// Erasing everything the program keeps on this computer before it starts again as on a first
// run. Each step waits for the one before; nothing is reported, and a step that fails leaves
// its part behind and lets the rest go on.

#include "store/AppStore.hpp"

#include "platform/Log.hpp"
#include "platform/Paths.hpp"
#include "platform/UserDefaults.hpp"
#include "store/ExtensionManagerInterface.hpp"
#include "store/PasswordVaultInterface.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qv {

namespace {

constexpr const char* kLogCategory = "erase";

// Removes every entry of `folder` (hidden ones too) and keeps the folder. A link is removed
// as a link: nothing outside the folder is followed.
void deleteContents(const std::filesystem::path& folder) {
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const auto& entry : entries) {
        std::error_code removeError;
        std::filesystem::remove_all(entry, removeError);
        if (removeError) logWarning(kLogCategory, "Couldn't remove " + entry.filename().string());
    }
}

}  // namespace

Task<void> AppStore::eraseAllDataAndRelaunch(EraseSteps steps) { return eraseTask(weak_from_this(), std::move(steps)); }

Task<void> AppStore::eraseTask(std::weak_ptr<AppStore> weak, EraseSteps steps) {
    // Sync first: a run that finished later would write its meta file and backups again.
    if (steps.stopSync) steps.stopSync();
    if (steps.endAccountSession) co_await steps.endAccountSession();

    std::shared_ptr<AppStore> self = weak.lock();
    if (!self) co_return;
    self->beginErase();
    std::vector<BrowserEnvironment> environments = self->environments.get();
    std::vector<Uuid> ids;
    for (const auto& environment : environments) ids.push_back(environment.id);
    if (self->extensions_) self->extensions_->removeExtensionData(std::nullopt, ids);
    Scheduler& scheduler = *self->scheduler_;
    self.reset();
    // The extension controllers get a moment to start removing their records.
    co_await sleepFor(scheduler, 0.3);

    self = weak.lock();
    if (!self) co_return;
    std::shared_ptr<WebViewPoolInterface> pool = self->pool_;
    pool->unloadWebViewsExcept({});
    // Every store on disk, also those of environments no longer listed.
    for (const Uuid& id : pool->storedDataStoreIds())
        if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
    self.reset();
    for (const Uuid& id : ids) {
        BrowserEnvironment environment{.id = id};
        if (co_await pool->removeDataStore(environment)) continue;
        // The network process may still hold a file: once more after a second, then at least
        // empty the store.
        co_await sleepFor(scheduler, 1.0);
        if (co_await pool->removeDataStore(environment)) continue;
        if (!co_await pool->clearWebsiteData(environment))
            logWarning(kLogCategory, "Couldn't empty the website data of environment " + id.toString());
    }

    self = weak.lock();
    if (!self) co_return;
    self->passwordVault_->pruneSecrets({}, {});
    if (self->dataFolder_) deleteContents(*self->dataFolder_);
    if (steps.clearFaviconCache) steps.clearFaviconCache();
    // The user defaults go key by key, then their file; the registered defaults stay.
    UserDefaults& defaults = self->userDefaults();
    for (const std::string& key : defaults.keys()) defaults.remove(key);
    std::error_code ec;
    std::filesystem::remove(defaults.filePath(), ec);
    // The program starts again only once the keyring holds nothing of this data any more.
    if (steps.relaunch) self->passwordVault_->whenIdle(std::move(steps.relaunch));
    self.reset();
}

}  // namespace qv
