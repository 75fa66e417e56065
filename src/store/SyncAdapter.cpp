// The store as the local side of sync: its records as field maps, pulled records laid over them,
// and the commit that repairs and saves what a pulled page changed.
//
// A pulled page is applied within one turn of the main loop (backup, deletions, upserts, then the
// commit), so no save and no user action comes between; until the commit the changes exist only
// in memory. Identifiers from the service are used only once they parse as UUIDs: they name
// website data folders and keyring items.

#include "store/AppStore.hpp"

#include "model/JsonCoding.hpp"
#include "platform/L10n.hpp"
#include "platform/ScopedFlag.hpp"
#include "platform/UserDefaults.hpp"
#include "store/OperationSupport.hpp"
#include "store/PasswordVaultInterface.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "sync/OrderKeys.hpp"
#include "sync/SafetyBackups.hpp"
#include "sync/SyncPayloadCodec.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace qv {

namespace {

constexpr const char* kSettingsKey = "settings";

// Gives every record of the list a valid, increasing order key in the list's order; records
// whose key is already right are not written. Records added at the end since the last sync
// count on from the last key, which keeps keys short however many are appended one by one.
template <class T>
void rebalanceSortKeys(Observable<std::vector<T>>& field) {
    const auto& list = field.get();
    std::vector<std::optional<std::string>> keys;
    keys.reserve(list.size());
    for (const auto& item : list) keys.push_back(item.sortKey);
    std::size_t appended = keys.size();
    while (appended > 0 && !keys[appended - 1]) --appended;
    if (appended > 0 && appended < keys.size() && isValidOrderKey(keys[appended - 1])) {
        for (std::size_t i = appended; i < keys.size(); ++i) keys[i] = orderKeyAfter(*keys[i - 1]);
    }
    const auto wanted = rebalanceOrderKeys(keys);
    bool differs = false;
    for (std::size_t i = 0; i < list.size() && !differs; ++i) differs = list[i].sortKey != wanted[i];
    if (!differs) return;
    editField(field, [&](std::vector<T>& items) {
        for (std::size_t i = 0; i < items.size(); ++i) items[i].sortKey = wanted[i];
    });
}

template <class T>
T* findById(std::vector<T>& list, const Uuid& id) {
    auto found = std::find_if(list.begin(), list.end(), [&](const T& item) { return item.id == id; });
    return found == list.end() ? nullptr : &*found;
}

// What of an environment the keyring's passwords were refused for, as the vault's discard takes it.
BrowserEnvironment refusedPart(const Uuid& id, RefusedPasswords refused) {
    BrowserEnvironment part{.id = id};
    if (refused.proxy) part.proxyConfig = EnvProxyConfig{};
    if (refused.login) part.credential = EnvCredential{};
    return part;
}

template <class T>
void sortBySyncOrder(Observable<std::vector<T>>& field) {
    editField(field, [](std::vector<T>& list) {
        std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return syncOrder(a, b); });
    });
}

}  // namespace

SyncRecordSet AppStore::localSyncRecords() {
    rebalanceSortKeys(workspaces);
    rebalanceSortKeys(environments);
    rebalanceSortKeys(bookmarks);
    SyncRecordSet records = workspaceAndEnvironmentRecords();
    for (const auto& bookmark : bookmarks.get())
        records.insert_or_assign(SyncKey::make("bookmark", bookmark.id.toLowerString()), syncFields(bookmark));
    records.insert_or_assign(SyncKey::settings(), syncFields(settings.get()));
    return records;
}

std::optional<FieldMap> AppStore::applySyncUpserts(const std::string& type, const std::string& id,
                                                   const FieldMap& fields, bool complete) {
    if (type == kSettingsKey && id == kSettingsKey) {
        AppSettings changed = settings.get();
        applySyncFields(fields, changed, complete);
        if (changed != settings.get()) syncSettingsChanged_ = true;
        settings.set(changed);
        return syncFields(changed);
    }
    const auto parsed = Uuid::parse(id);
    if (!parsed) return std::nullopt;

    if (type == "workspace") {
        FieldMap result;
        editField(workspaces, [&](std::vector<EnvWorkspace>& list) {
            if (auto* found = findById(list, *parsed)) {
                applySyncFields(fields, *found, complete);
                result = syncFields(*found);
                return;
            }
            EnvWorkspace created;
            created.id = *parsed;
            created.name = tr("Workspace");
            applySyncFields(fields, created, true);
            result = syncFields(created);
            list.push_back(std::move(created));
        });
        return result;
    }

    if (type == "environment") {
        auto list = environments.get();
        if (auto* found = findById(list, *parsed)) {
            const BrowserEnvironment before = *found;
            const RefusedPasswords refused = applySyncFields(fields, *found, complete);
            const BrowserEnvironment after = *found;
            environments.set(std::move(list));
            if (refused.proxy || refused.login) refusedSyncPasswords_.push_back(refusedPart(after.id, refused));
            if (after.proxyConfig != before.proxyConfig) pool().applyProxy(after.proxyConfig, after);
            if (after.deviceMode != before.deviceMode) pool().applyDeviceMode(after.deviceMode, after);
            return syncFields(after);
        }
        BrowserEnvironment created;
        created.id = *parsed;
        created.name = tr("Environment");
        created.tabs = {store::firstTab(newTabURLString())};
        created.activeTabId = created.tabs.front().id;
        applySyncFields(fields, created, true);
        // An environment that comes back under a tombstone's identifier finds its passwords in
        // the keyring, each only for the proxy or user name it was stored for; any other arrives
        // without them, to be entered again on this machine.
        std::optional<BrowserEnvironment> remembered;
        editField(removedEnvironments, [&](std::vector<RemovedEnvironment>& tombstones) {
            for (const auto& tombstone : tombstones)
                if (tombstone.id == created.id)
                    remembered = BrowserEnvironment{.proxyConfig = tombstone.proxyConfig,
                                                    .credential = tombstone.credential};
            std::erase_if(tombstones, [&](const RemovedEnvironment& t) { return t.id == created.id; });
        });
        BrowserEnvironment probe{.proxyConfig = created.proxyConfig, .credential = created.credential};
        const RefusedPasswords refused = carryOverLocalPasswords(probe, remembered ? &*remembered : nullptr);
        if (refused.proxy || refused.login) refusedSyncPasswords_.push_back(refusedPart(created.id, refused));
        FieldMap result = syncFields(created);
        std::optional<BrowserEnvironment> asked;
        if ((created.proxyConfig && !refused.proxy) || (created.credential && !refused.login))
            asked = BrowserEnvironment{.id = created.id,
                                       .name = created.name,
                                       .proxyConfig = refused.proxy ? std::nullopt : created.proxyConfig,
                                       .credential = refused.login ? std::nullopt : created.credential};
        list.push_back(std::move(created));
        environments.set(std::move(list));
        if (asked) {
            if (asked->proxyConfig && asked->proxyConfig->password.empty() &&
                awaitingProxyPasswords_.insert(asked->id).second)
                pool().holdPageLoads(asked->id, true);
            std::weak_ptr<AppStore> weak = weak_from_this();
            passwordVault().hydrateEnvironmentSecrets(std::move(*asked), [weak](BrowserEnvironment filled) {
                if (auto self = weak.lock()) self->takeKeyringPasswords({std::move(filled)}, false);
            });
        }
        return result;
    }

    if (type == "bookmark") {
        FieldMap result;
        editField(bookmarks, [&](std::vector<BookmarkItem>& list) {
            if (auto* found = findById(list, *parsed)) {
                applySyncFields(fields, *found, complete);
                result = syncFields(*found);
                return;
            }
            BookmarkItem created;
            created.id = *parsed;
            applySyncFields(fields, created, true);
            result = syncFields(created);
            list.push_back(std::move(created));
        });
        return result;
    }
    return std::nullopt;
}

void AppStore::applySyncDeletions(const std::string& type, const std::string& id) {
    const auto parsed = Uuid::parse(id);
    if (!parsed) return;
    if (type == "workspace") {
        editField(workspaces, [&](std::vector<EnvWorkspace>& list) {
            std::erase_if(list, [&](const EnvWorkspace& w) { return w.id == *parsed; });
        });
    } else if (type == "environment") {
        const auto removed = environmentById(*parsed);
        if (!removed) return;
        editField(environments, [&](std::vector<BrowserEnvironment>& list) {
            std::erase_if(list, [&](const BrowserEnvironment& e) { return e.id == *parsed; });
        });
        // The tombstone keeps the website data and the passwords in case the environment comes
        // back under the same identifier.
        editField(removedEnvironments, [&](std::vector<RemovedEnvironment>& tombstones) {
            std::erase_if(tombstones, [&](const RemovedEnvironment& t) { return t.id == *parsed; });
            RemovedEnvironment tombstone{removed->id, removed->name, clock().now(), removed->proxyConfig,
                                         removed->credential};
            if (tombstone.proxyConfig) tombstone.proxyConfig->password.clear();
            if (tombstone.credential) tombstone.credential->password.clear();
            tombstones.push_back(std::move(tombstone));
        });
        pool().unloadEnvironment(*removed);
        editField(sleepingEnvironmentIds, [&](std::set<Uuid>& ids) { ids.erase(*parsed); });
        if (const auto& editing = editingEnvironment.get(); editing && editing->id == *parsed)
            editingEnvironment.set(std::nullopt);
        if (const auto& inspected = inspectingCookiesEnvironment.get(); inspected && inspected->id == *parsed)
            inspectingCookiesEnvironment.set(std::nullopt);
    } else if (type == "bookmark") {
        editField(bookmarks, [&](std::vector<BookmarkItem>& list) {
            std::erase_if(list, [&](const BookmarkItem& b) { return b.id == *parsed; });
        });
    }
}

void AppStore::writeSyncBackup() {
    // After an erase began, nothing may bring the old data back onto the disk.
    if (isErasing.get() || !dataFolder()) return;
    captureLayout();
    const auto text = encodeStateDocument(makePersistedState());
    if (!text) return;
    (void)writeSafetyBackup(*dataFolder() / "Backups", *text, clock().now());
}

void AppStore::commitSyncChanges() {
    const ScopedFlag applying(applyingSync_);
    if (workspaces.get().empty()) {
        EnvWorkspace fallback;
        fallback.name = tr("Default Workspace");
        fallback.icon = WorkspaceIcon::workflow;
        editField(workspaces, [&](std::vector<EnvWorkspace>& list) { list.push_back(std::move(fallback)); });
    }
    std::set<Uuid> workspaceIds;
    for (const auto& workspace : workspaces.get()) workspaceIds.insert(workspace.id);
    const Uuid firstWorkspace = workspaces.get().front().id;

    editField(environments, [&](std::vector<BrowserEnvironment>& list) {
        for (auto& environment : list)
            if (!environment.workspaceId || !workspaceIds.contains(*environment.workspaceId))
                environment.workspaceId = firstWorkspace;
    });
    editField(bookmarks, [&](std::vector<BookmarkItem>& list) {
        for (auto& bookmark : list)
            if (bookmark.workspaceId && !workspaceIds.contains(*bookmark.workspaceId)) bookmark.workspaceId.reset();
    });
    std::set<Uuid> environmentIds;
    for (const auto& environment : environments.get()) environmentIds.insert(environment.id);
    editField(workspaces, [&](std::vector<EnvWorkspace>& list) {
        for (auto& workspace : list) {
            for (auto* pane : {&workspace.primaryEnvironmentId, &workspace.secondaryEnvironmentId,
                               &workspace.tertiaryEnvironmentId, &workspace.quaternaryEnvironmentId})
                if (*pane && !environmentIds.contains(**pane)) pane->reset();
        }
    });

    sortBySyncOrder(workspaces);
    sortBySyncOrder(environments);
    sortBySyncOrder(bookmarks);

    if (const auto active = activeWorkspaceId.get(); active && !workspaceIds.contains(*active)) {
        const EnvWorkspace first = workspaces.get().front();
        activeWorkspaceId.set(first.id);
        primaryEnvironmentId.set(first.primaryEnvironmentId);
        secondaryEnvironmentId.set(first.secondaryEnvironmentId);
        tertiaryEnvironmentId.set(first.tertiaryEnvironmentId);
        quaternaryEnvironmentId.set(first.quaternaryEnvironmentId);
        layoutMode.set(first.layoutMode);
    }
    if (std::exchange(syncSettingsChanged_, false)) {
        applySettings();
    }
    normalizePanes();
    // The runner writes its shadows of these records right after this returns; were the state
    // file still in flight then, a kill could leave shadows of records the file never held, and
    // the next run would push their absence as deletions.
    saveAndWait();
    // The refused passwords go from the keyring whatever the save's outcome: kept, they would be
    // filled into the new proxy or user name at the next start. An older file still naming the
    // old ones then only asks for the password again.
    if (!refusedSyncPasswords_.empty()) passwordVault().discardSecrets(std::exchange(refusedSyncPasswords_, {}));
}

bool AppStore::isUntouchedSeedState() const {
    const auto stored = userDefaults().getString("sync.seedFingerprint");
    if (!stored) return false;
    if (!bookmarks.get().empty() || !history.get().empty()) return false;
    return canonicalRecordsText(workspaceAndEnvironmentRecords()) == *stored;
}

}  // namespace qv
