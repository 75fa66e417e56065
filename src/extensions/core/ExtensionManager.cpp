/*
 * Keeps the installed extensions and connects them to one engine controller per environment. The
 * constructor reads the list and the addresses, loadInstalledExtensions then reads the bundles,
 * and controller() makes a controller when an environment first needs one. Both of these end in
 * loadContext, so an enabled extension gets loaded whether its bundle or the controller comes
 * first. Tab events are passed on under integer ids handed out here. Changes go to the observable
 * list first, then to disk and to the loaded contexts.
 */
#include "extensions/core/ExtensionManager.hpp"

#include "platform/AtomicFile.hpp"
#include "platform/L10n.hpp"
#include "platform/Log.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace qv {
namespace {

namespace fs = std::filesystem;

// The list and the addresses are separate files beside the extension folders, so recording a new
// address doesn't rewrite the list.
constexpr const char* kListFileName = "extensions.json";
constexpr const char* kAddressesFileName = "addresses.json";
constexpr const char* kLogCategory = "extensions";

// Gives 32 lowercase digits, the form in which ids are cut up for addresses.
std::string hexDigits(Uuid id) {
    std::string text = id.toLowerString();
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

std::string shortForm(Uuid id) { return hexDigits(id).substr(0, 16); }

// 16 hexadecimal digits of a new random UUID, past its version digit.
std::string randomAddressValue() { return hexDigits(Uuid::random()).substr(16); }

// Accepts exactly the form randomAddressValue produces, as a stored value goes unchanged into the
// host part of an address. Uppercase digits are refused.
bool isAddressValue(const std::string& text) {
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

// Reads the records only. Bundles are loaded later by loadInstalledExtensions, which needs
// weak_from_this and so can't run before a shared_ptr owns the manager.
ExtensionManager::ExtensionManager(fs::path directory, std::shared_ptr<qx::ExtensionEngine> engine,
                                   std::shared_ptr<ExtensionStoreAccess> store)
    : directory_(std::move(directory)), engine_(std::move(engine)), store_(std::move(store)) {
    std::error_code ignored;
    fs::create_directories(directory_, ignored);
    // A write of the list cut short by a kill or a crash leaves its temporary file behind.
    removeLeftoverTemporaryFiles(directory_);
    auto text = readFile(directory_ / kListFileName);
    if (!text) {
        // A file that is there but cannot be read is kept too: it may hold the only list.
        setAsideBeforeSave_ = text.error().failure == ReadFailure::unreadable;
        return;
    }
    if (auto list = decodeInstalledExtensions(*text)) {
        installed.set(std::move(*list));
    } else {
        // Starting empty must not cost the old file: the flag makes the first save() move it aside
        // before writing a new one.
        setAsideBeforeSave_ = true;
        logWarning(kLogCategory, "extensions.json could not be decoded; the list starts empty");
    }
    readAddresses();
}

// Fills the two sets baseURL chooses from: random values per environment, and the extensions that
// keep the older form of address.
void ExtensionManager::readAddresses() {
    auto text = readFile(directory_ / kAddressesFileName);
    // With exceptions turned off, text that can't be parsed gives a discarded value. That and the
    // null used when there is no text both fail the is_object test.
    nlohmann::json stored = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (!stored.is_object()) {
        // Without the file every extension listed now was installed with the address made from
        // the environment's id, and keeps it.
        if (text) logWarning(kLogCategory, "addresses.json could not be decoded; installed extensions keep their addresses");
        for (const InstalledExtension& record : installed.get()) legacyAddresses_.insert(record.id);
        // Written at once so that the choice is made a single time. Without the file, the next
        // start would also count extensions added since then as old ones.
        if (!installed.get().empty() || text) saveAddresses();
        return;
    }
    if (auto values = stored.find("environments"); values != stored.end() && values->is_object()) {
        // Each entry is checked by itself, so a bad one is skipped without losing the rest. An
        // environment left without a value gets a new one from baseURL.
        for (const auto& [key, value] : values->items())
            if (auto id = Uuid::parse(key); id && value.is_string() && isAddressValue(value.get<std::string>()))
                addressValues_[*id] = value.get<std::string>();
    }
    if (auto legacy = stored.find("legacy"); legacy != stored.end() && legacy->is_array()) {
        for (const auto& value : *legacy)
            if (auto id = value.is_string() ? Uuid::parse(value.get<std::string>()) : std::nullopt)
                legacyAddresses_.insert(*id);
    }
}

// Writes both sets in full each time. A failure is only logged: the values stay in use for this
// run, and the next call writes them again.
void ExtensionManager::saveAddresses() const {
    nlohmann::json stored = {{"environments", nlohmann::json::object()}, {"legacy", nlohmann::json::array()}};
    for (const auto& [id, value] : addressValues_) stored["environments"][id.toString()] = value;
    for (Uuid id : legacyAddresses_) stored["legacy"].push_back(id.toString());
    if (auto written = writeFileAtomically(directory_ / kAddressesFileName, stored.dump(2) + "\n", 0600); !written)
        logError(kLogCategory, "addresses.json could not be saved: " + written.error());
}

// Called after each change to the list, once the new list is set, since it encodes what
// `installed` holds at that moment.
void ExtensionManager::save() {
    const fs::path file = directory_ / kListFileName;
    if (setAsideBeforeSave_) {
        auto aside = setAsideUnreadableFile(file, fileStamp(Date::now()));
        if (!aside) {
            // Without its copy aside the old file must not be replaced.
            logError(kLogCategory, "extensions.json could not be moved aside: " + aside.error());
            // The flag stays set, so the next save tries the move again. Until one succeeds,
            // changes live in memory only.
            return;
        }
        setAsideBeforeSave_ = false;
    }
    if (auto written = writeFileAtomically(file, encodeInstalledExtensions(installed.get()), 0600); !written)
        logError(kLogCategory, "extensions.json could not be saved: " + written.error());
}

// Null when the bundle hasn't been loaded or couldn't be. A record in the list is no proof that
// there is a bundle.
std::shared_ptr<const qx::Bundle> ExtensionManager::webExtension(Uuid extensionId) const {
    auto it = extensions_.find(extensionId);
    return it == extensions_.end() ? nullptr : it->second;
}

void ExtensionManager::setEnabled(Uuid extensionId, bool enabled) {
    auto list = installed.get();
    auto record = std::find_if(list.begin(), list.end(), [&](const InstalledExtension& r) { return r.id == extensionId; });
    if (record == list.end()) return;
    record->isEnabled = enabled;
    // Set before the loop, because loadContext reads the record from `installed`. The bundle stays
    // in extensions_ when disabling, so enabling again needs no new read.
    installed.set(std::move(list));
    save();
    for (Uuid environmentId : environmentsWithControllers()) {
        if (enabled) {
            loadContext(extensionId, environmentId);
        } else {
            unloadContext(extensionId, environmentId);
        }
    }
    raiseActionRevision();
}

// Does nothing unless both the controller and the context exist, so it can be called for every
// environment without checking first.
void ExtensionManager::unloadContext(Uuid extensionId, Uuid environmentId) {
    auto loaded = contexts_.find(environmentId);
    auto controllerIt = controllers_.find(environmentId);
    if (loaded == contexts_.end() || controllerIt == controllers_.end()) return;
    auto context = loaded->second.find(extensionId);
    if (context == loaded->second.end()) return;
    // The controller goes first, as it needs the identifier held in the entry erased next. The
    // signal comes last, so listeners that ask context() already find it gone.
    controllerIt->second->unloadContext(context->second.uniqueIdentifier);
    loaded->second.erase(context);
    contextUnloaded_.emit(extensionId, environmentId);
}

// Keeps one text per extension, whichever environment it came from; nullopt clears it. The map is
// copied and set as a whole, so the change goes through the observable.
void ExtensionManager::setLoadError(Uuid extensionId, std::optional<std::string> text) {
    auto errors = loadErrors.get();
    if (text) {
        errors[extensionId] = std::move(*text);
    } else {
        errors.erase(extensionId);
    }
    loadErrors.set(std::move(errors));
}

// Hands over a copy of the records and a weak pointer, so the running load neither iterates a list
// that may change nor keeps the manager alive.
Task<void> ExtensionManager::loadInstalledExtensions() { return loadAll(weak_from_this(), installed.get()); }

// Loads one bundle after the other. A record that can't be loaded gets an error text and the loop
// goes on, so one broken extension doesn't hold up the rest.
Task<void> ExtensionManager::loadAll(std::weak_ptr<ExtensionManager> weak, std::vector<InstalledExtension> records) {
    for (const InstalledExtension& record : records) {
        std::shared_ptr<ExtensionManager> self = weak.lock();
        if (!self) co_return;
        if (!namesOwnFolder(record)) {
            self->setLoadError(record.id, tr("The extension's entry in extensions.json names a folder of another "
                                             "extension, so it isn't loaded."));
            continue;
        }
        if (record.fileName.ends_with(".zip")) {
            self->setLoadError(record.id, tr("This extension was installed as an archive, which Quorvel can't load. "
                                             "Remove it and add it again."));
            continue;
        }
        const fs::path root = self->directory_ / record.fileName;
        std::shared_ptr<qx::ExtensionEngine> engine = self->engine_;
        // The strong reference is dropped before the wait, or the suspended load would hold the
        // manager. The engine has its own pointer for that time, and the manager is looked up
        // again afterwards.
        self.reset();
        auto bundle = co_await engine->loadBundle(root);
        self = weak.lock();
        if (!self) co_return;
        if (!bundle) {
            self->setLoadError(record.id, bundle.error());
            continue;
        }
        self->extensions_[record.id] = *bundle;
        if (record.isEnabled) {
            // Controllers made before this bundle arrived had to skip the extension in
            // loadContext, so it is loaded into them now. The ids are copied first because loading
            // calls out to the engine and the page pool, and a change to controllers_ would break
            // a loop over it.
            std::vector<Uuid> environments;
            for (const auto& [environmentId, _] : self->controllers_) environments.push_back(environmentId);
            for (Uuid environmentId : environments) self->loadContext(record.id, environmentId);
        }
    }
    if (auto self = weak.lock()) self->raiseActionRevision();
}

// Makes the controller on first use. Null means the list is empty or the engine couldn't make one.
// The pointer is owned by controllers_ and must not be kept past closeEnvironment.
qx::EngineController* ExtensionManager::controller(Uuid environmentId) {
    if (installed.get().empty()) return nullptr;
    if (auto it = controllers_.find(environmentId); it != controllers_.end()) return it->second.get();
    auto made = engine_->makeController(environmentId);
    if (!made) return nullptr;
    // Stored before anything is loaded, since loadContext finds the controller through this map.
    controllers_[environmentId] = made;
    // The callback holds a weak pointer: the manager owns the controller, and a strong one would
    // keep both alive in a cycle.
    made->observeActions([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->raiseActionRevision();
    });
    // Each environment counts as one window, opened before its extensions load. closeEnvironment
    // uses the entry to close it just once.
    windows_.insert(environmentId);
    made->didOpenWindow();
    for (const InstalledExtension& record : installed.get())
        if (record.isEnabled) loadContext(record.id, environmentId);
    return made.get();
}

// Returns a copy of the ids, so callers can load and unload in their loop even if a listener adds
// or removes a controller meanwhile.
std::vector<Uuid> ExtensionManager::environmentsWithControllers() const {
    std::vector<Uuid> ids;
    for (const auto& [environmentId, _] : controllers_) ids.push_back(environmentId);
    return ids;
}

// This text names the extension to the engine and is what removeData compares stored records with.
// A different form would no longer match data already stored.
std::string ExtensionManager::uniqueIdentifier(Uuid extensionId) { return extensionId.toLowerString(); }

std::string ExtensionManager::baseURL(Uuid extensionId, Uuid environmentId) {
    if (legacyAddresses_.contains(extensionId))
        return "webkit-extension://" + shortForm(extensionId) + "-" + shortForm(environmentId);
    auto value = addressValues_.find(environmentId);
    if (value == addressValues_.end()) {
        value = addressValues_.emplace(environmentId, randomAddressValue()).first;
        // Saved as soon as it is made, so that the address is the same after a restart.
        saveAddresses();
    }
    return "webkit-extension://" + shortForm(extensionId) + "-" + value->second;
}

// Works on a copy, so the bundle's own set stays as requested. A request for [contextMenus,
// storage] is granted as those two plus activeTab.
std::set<std::string> ExtensionManager::grantedPermissions(const qx::Bundle& bundle) {
    std::set<std::string> granted = bundle.requestedPermissions();
    if ((granted.contains("contextMenus") || granted.contains("menus")) && !granted.contains("activeTab"))
        granted.insert("activeTab");
    return granted;
}

// Loads an extension into one environment, or returns quietly if the bundle, the controller or the
// record is missing or it is loaded already. It doesn't look at isEnabled: callers check that
// first.
void ExtensionManager::loadContext(Uuid extensionId, Uuid environmentId) {
    auto bundle = webExtension(extensionId);
    auto controllerIt = controllers_.find(environmentId);
    if (!bundle || controllerIt == controllers_.end()) return;
    if (auto loaded = contexts_.find(environmentId);
        loaded != contexts_.end() && loaded->second.contains(extensionId))
        return;
    auto record = std::find_if(installed.get().begin(), installed.get().end(),
                               [&](const InstalledExtension& r) { return r.id == extensionId; });
    if (record == installed.get().end() || !namesOwnFolder(*record)) return;

    qx::ContextSpec context;
    context.extensionId = extensionId;
    context.uniqueIdentifier = uniqueIdentifier(extensionId);
    context.baseURL = baseURL(extensionId, environmentId);
    // Made anew for every load and not saved, unlike baseURL, so it differs each time the
    // extension is loaded.
    context.dynamicBaseURL = "webkit-extension://" + randomAddressValue() + "-" + randomAddressValue();
    context.inspectable = inspectable_;
    context.root = directory_ / record->fileName;
    context.bundle = bundle;
    context.grantedPermissions = grantedPermissions(*bundle);
    context.grantedMatchPatterns = bundle->allRequestedMatchPatterns();

    auto loaded = controllerIt->second->loadContext(context);
    if (!loaded) {
        setLoadError(extensionId, loaded.error());
        return;
    }
    // Recorded only once the controller has accepted it, so contexts_ holds no failed loads and a
    // later call can try again.
    contexts_[environmentId].emplace(extensionId, std::move(context));
    setLoadError(extensionId, std::nullopt);
    // Comes after the entry is stored, so that pages let go here can find their context.
    if (auto pool = pool_.lock()) pool->loadWaitingExtensionPages(environmentId);
}

// The pointer leads into contexts_ and is valid only until that context is unloaded; callers
// should look it up again and not store it.
const qx::ContextSpec* ExtensionManager::context(Uuid extensionId, Uuid environmentId) const {
    auto environment = contexts_.find(environmentId);
    if (environment == contexts_.end()) return nullptr;
    auto it = environment->second.find(extensionId);
    return it == environment->second.end() ? nullptr : &it->second;
}

std::optional<int> ExtensionManager::extensionTabId(Uuid tabId) const {
    auto it = tabs_.find(tabId);
    if (it == tabs_.end()) return std::nullopt;
    return it->second.extensionTabId;
}

// Needs the environment's controller. A tab reported before there is one isn't registered, so its
// later events are ignored until it is reported again. A second report of the same tab changes
// nothing.
void ExtensionManager::didOpenTab(EnvironmentTab tab) {
    const auto [environmentId, tabId] = tab;
    auto controllerIt = controllers_.find(environmentId);
    if (controllerIt == controllers_.end() || tabs_.contains(tabId)) return;
    const int extensionTab = nextTabId_++;
    // Registered before the controller is told, so a lookup through extensionTabId during that
    // call already succeeds.
    tabs_[tabId] = TabEntry{environmentId, extensionTab};
    controllerIt->second->didOpenTab(extensionTab, tabId);
    auto environment = store_->environment(environmentId);
    if (environment && environment->activeTabId == tabId) didActivateTab(tab);
}

// Reports a change only when the tab differs from the last one in its environment. Going from the
// tab with id 4 to the one with id 7 sends didActivateTab(7, 4); with no earlier tab the second
// value is nullopt.
void ExtensionManager::didActivateTab(EnvironmentTab activated) {
    const auto [environmentId, tabId] = activated;
    auto controllerIt = controllers_.find(environmentId);
    auto tab = tabs_.find(tabId);
    if (controllerIt == controllers_.end() || tab == tabs_.end()) return;
    auto last = lastActiveTab_.find(environmentId);
    if (last != lastActiveTab_.end() && last->second == tabId) return;
    std::optional<int> previous;
    if (last != lastActiveTab_.end()) previous = extensionTabId(last->second);
    lastActiveTab_[environmentId] = tabId;
    controllerIt->second->didActivateTab(tab->second.extensionTabId, previous);
    raiseActionRevision();
}

void ExtensionManager::didCloseTab(Uuid tabId) {
    auto tab = tabs_.find(tabId);
    if (tab == tabs_.end()) return;
    // Copied because the erase below destroys the entry, while its ids are still needed.
    const TabEntry entry = tab->second;
    tabs_.erase(tab);
    if (auto controllerIt = controllers_.find(entry.environmentId); controllerIt != controllers_.end())
        controllerIt->second->didCloseTab(entry.extensionTabId, false);
    // Forgotten so that the next activation doesn't name a closed tab as the previous one.
    if (auto last = lastActiveTab_.find(entry.environmentId); last != lastActiveTab_.end() && last->second == tabId)
        lastActiveTab_.erase(last);
}

void ExtensionManager::didChangeTabProperties(Uuid tabId, unsigned properties) {
    auto tab = tabs_.find(tabId);
    if (tab == tabs_.end()) return;
    auto controllerIt = controllers_.find(tab->second.environmentId);
    if (controllerIt == controllers_.end()) return;
    controllerIt->second->didChangeTabProperties(tab->second.extensionTabId, properties);
}

// Shuts down the environment's side of the extensions. Records, bundles and stored data stay, so a
// later call to controller() can build it up again.
void ExtensionManager::closeEnvironment(Uuid environmentId) {
    auto controllerIt = controllers_.find(environmentId);
    if (controllerIt == controllers_.end()) return;
    // Keeps the controller alive after it leaves the map, until its contexts and window are
    // closed. Taking it and the contexts out first means listeners no longer find them.
    std::shared_ptr<qx::EngineController> closing = controllerIt->second;
    controllers_.erase(controllerIt);
    if (auto loaded = contexts_.find(environmentId); loaded != contexts_.end()) {
        auto contexts = std::move(loaded->second);
        contexts_.erase(loaded);
        for (const auto& [_, context] : contexts) closing->unloadContext(context.uniqueIdentifier);
        for (const auto& [extensionId, _] : contexts) contextUnloaded_.emit(extensionId, environmentId);
    }
    if (windows_.erase(environmentId) > 0) closing->didCloseWindow();
    // The tabs go with the window, without a didCloseTab for each one.
    std::erase_if(tabs_, [&](const auto& item) { return item.second.environmentId == environmentId; });
    lastActiveTab_.erase(environmentId);
    raiseActionRevision();
}

// An identifier limits the removal to one extension; nullopt clears the data of all of them in the
// given environments. The work is detached, so it may still be running when this returns.
void ExtensionManager::removeExtensionData(std::optional<std::string> uniqueIdentifier,
                                           std::vector<Uuid> environmentIds) {
    for (Uuid environmentId : environmentIds) {
        auto it = controllers_.find(environmentId);
        // A controller made for the same environment reaches the same stored data.
        std::shared_ptr<qx::EngineController> controller =
            it != controllers_.end() ? it->second : engine_->makeController(environmentId);
        if (controller) removeData(std::move(controller), uniqueIdentifier).detach();
    }
}

// Takes the controller by value: one made just for this removal is in no map, and this reference
// keeps it alive across the waits.
Task<void> ExtensionManager::removeData(std::shared_ptr<qx::EngineController> controller,
                                        std::optional<std::string> uniqueIdentifier) {
    std::vector<std::string> records = co_await controller->fetchDataRecords();
    // Drops what should be kept. With records a and b and the identifier b, only b is left to
    // remove; without an identifier nothing is dropped and both go.
    std::erase_if(records, [&](const std::string& record) { return uniqueIdentifier && record != *uniqueIdentifier; });
    if (!records.empty()) co_await controller->removeData(std::move(records));
}

}  // namespace qv
