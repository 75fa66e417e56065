// Installing, moving and removing extensions: the operations that change the installed list
// after the start-up load.

#include "extensions/core/ExtensionManager.hpp"
#include "extensions/core/PackageStaging.hpp"
#include "platform/L10n.hpp"

#include <algorithm>
#include <system_error>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Parameters by value give the background call paths of its own, independent of the coroutine that
// started it.
ExtensionPackage::StageResult stageAway(fs::path source, fs::path destination) {
    return ExtensionPackage::stage(source, destination);
}

// For cleanup whose failure must not stop the caller: an error leaves files behind but is neither
// thrown nor reported. A path that doesn't exist counts as done.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

}  // namespace

// First half of an install: files are staged and the bundle is read, but the installed list stays
// unchanged until confirmInstall. cancelInstall is the other way to end it.
Task<std::expected<ExtensionManager::PendingInstall, std::string>> ExtensionManager::prepareInstall(fs::path source) {
    return prepare(engine_, std::move(source), directory_);
}

// Works on its own copies of the engine pointer and the paths and touches no member, so the
// manager need not outlive the waits.
Task<std::expected<ExtensionManager::PendingInstall, std::string>> ExtensionManager::prepare(
    std::shared_ptr<qx::ExtensionEngine> engine, fs::path source, fs::path directory) {
    const Uuid id = Uuid::random();
    // The folder is named after the new id, and the same text becomes fileName, so directory_ /
    // fileName leads back to it later.
    const fs::path destination = directory / id.toString();
    ExtensionPackage::StageResult staged = co_await runInBackground(stageAway, std::move(source), destination);
    if (!staged) co_return std::unexpected(staged.error().userMessage());
    auto bundle = co_await engine->loadBundle(destination);
    if (!bundle) {
        // Staging has succeeded by now, so the folder exists and no record will ever name it; it
        // has to go before the error is returned.
        removeQuietly(destination);
        co_return std::unexpected(bundle.error());
    }
    co_return PendingInstall{id, id.toString(), std::move(*bundle)};
}

// Takes the first name that isn't empty: full, short, then the translated “Extension”. The text is
// stored unfiltered, and displayText is applied where it is shown.
std::string ExtensionManager::recordedName(const qx::Bundle& bundle) {
    if (!bundle.displayName().empty()) return bundle.displayName();
    if (!bundle.displayShortName().empty()) return bundle.displayShortName();
    return tr("Extension");
}

// Second half of an install. Returns whether this was the first extension in the list, in which
// case the pages were rebuilt.
bool ExtensionManager::confirmInstall(const PendingInstall& pending, std::optional<std::string> webStoreId) {
    const bool wasEmpty = installed.get().empty();
    const qx::Bundle& bundle = *pending.webExtension;
    InstalledExtension record;
    record.id = pending.id;
    record.name = recordedName(bundle);
    record.version = !bundle.displayVersion().empty() ? bundle.displayVersion() : bundle.version();
    record.isEnabled = true;
    record.installedAt = Date::now();
    record.fileName = pending.fileName;
    record.isPinned = true;
    record.webStoreId = std::move(webStoreId);
    auto list = installed.get();
    list.push_back(record);
    // The record and the bundle must both be in place before the loop below: loadContext looks up
    // each of them and returns without loading if either is missing.
    installed.set(std::move(list));
    extensions_[pending.id] = pending.webExtension;
    save();
    for (Uuid environmentId : environmentsWithControllers()) loadContext(pending.id, environmentId);
    // While the list is empty controller() hands out null, so pages built in that time may have
    // none. Rebuilding comes after the record is set, so that the new pages can get one.
    if (wasEmpty) store_->rebuildPages();
    raiseActionRevision();
    return wasEmpty;
}

// Nothing has been recorded for a pending install, so its staged folder is all there is to undo.
void ExtensionManager::cancelInstall(const PendingInstall& pending) {
    // The name came from this manager, but a pending install is a plain value: never follow
    // one out of the Extensions folder.
    if (pending.fileName.empty() || fs::path(pending.fileName).filename() != fs::path(pending.fileName)) return;
    removeQuietly(directory_ / pending.fileName);
}

void ExtensionManager::setPinned(Uuid extensionId, bool pinned) {
    auto list = installed.get();
    auto record = std::find_if(list.begin(), list.end(), [&](const InstalledExtension& r) { return r.id == extensionId; });
    if (record == list.end()) return;
    record->isPinned = pinned;
    installed.set(std::move(list));
    save();
    raiseActionRevision();
}

// `destination` is a gap in the list as it was before the move. Moving offsets 1 and 3 of A B C D
// E to 4 gives A C B D E: two moved items lay before the gap, so the insertion point in A C E
// becomes 2. The moved items keep their relative order.
void ExtensionManager::moveExtensions(std::vector<std::size_t> sources, std::size_t destination) {
    auto list = installed.get();
    // Sorting comes first because unique drops only neighbouring repeats, and the erasing below
    // relies on ascending offsets. Offsets past the end are ignored.
    std::ranges::sort(sources);
    auto [first, last] = std::ranges::unique(sources);
    sources.erase(first, last);
    std::erase_if(sources, [&](std::size_t offset) { return offset >= list.size(); });
    std::vector<InstalledExtension> moved;
    for (std::size_t offset : sources) moved.push_back(list[offset]);
    const auto before = static_cast<std::size_t>(std::ranges::count_if(sources, [&](std::size_t o) { return o < destination; }));
    destination = destination >= before ? destination - before : 0;
    // Erasing from the back keeps the smaller offsets still to come valid.
    for (auto it = sources.rbegin(); it != sources.rend(); ++it) list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
    destination = std::min(destination, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(destination), moved.begin(), moved.end());
    installed.set(std::move(list));
    save();
    raiseActionRevision();
}

void ExtensionManager::removeExtension(Uuid extensionId) {
    auto list = installed.get();
    auto record = std::find_if(list.begin(), list.end(), [&](const InstalledExtension& r) { return r.id == extensionId; });
    if (record == list.end()) return;
    // A copy, because erasing the record and replacing the list ends the life of what the iterator
    // points to, and the file name is needed further down.
    const InstalledExtension removed = *record;
    list.erase(record);
    installed.set(std::move(list));
    // Contexts are unloaded while the bundle and its files are still there; the folder and the
    // stored data go afterwards.
    for (Uuid environmentId : environmentsWithControllers()) unloadContext(extensionId, environmentId);
    extensions_.erase(extensionId);
    if (loadErrors.get().contains(extensionId)) setLoadError(extensionId, std::nullopt);
    // The list is written before the folder is deleted, so a stop between the two leaves a stray
    // folder and not a record without files.
    save();
    if (legacyAddresses_.erase(extensionId) > 0) saveAddresses();
    // A record that names another extension's folder must not take that folder with it.
    if (namesOwnFolder(removed)) removeQuietly(directory_ / removed.fileName);
    // Every environment the store has (an environment's data stays while no page of it is open),
    // and any other that has a controller.
    std::vector<Uuid> environments = store_->environmentIds();
    for (Uuid environmentId : environmentsWithControllers())
        if (std::find(environments.begin(), environments.end(), environmentId) == environments.end())
            environments.push_back(environmentId);
    removeExtensionData(uniqueIdentifier(extensionId), std::move(environments));
    raiseActionRevision();
}

// Also false while the bundle isn't loaded, for example after a load error.
bool ExtensionManager::hasOptionsPage(Uuid extensionId) const {
    auto bundle = webExtension(extensionId);
    return bundle && bundle->hasOptionsPage();
}

// Lists the environments where the extension has a context now, which is narrower than being
// enabled: a failed load leaves no entry.
std::vector<Uuid> ExtensionManager::loadedEnvironmentIds(Uuid extensionId) const {
    std::vector<Uuid> ids;
    for (const auto& [environmentId, loaded] : contexts_)
        if (loaded.contains(extensionId)) ids.push_back(environmentId);
    return ids;
}

}  // namespace qv
