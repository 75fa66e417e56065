// Saving the store to "state.json" in the data folder, and loading it back with the migrations
// that older files need.

#include "store/AppStore.hpp"

#include "sync/SyncMetaFile.hpp"
#include "sync/SyncPayloadCodec.hpp"

#include "model/AddressHelpers.hpp"
#include "model/JsonCoding.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/L10n.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"
#include "platform/UserDefaults.hpp"
#include "store/EnvironmentPasswordVault.hpp"
#include "store/PasswordVaultInterface.hpp"
#include "store/StateFileReadAhead.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "sync/SyncPayloadCodec.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace qv {

namespace {

constexpr const char* kLogCategory = "store";
constexpr const char* kStateFileName = "state.json";
constexpr double kSaveDelaySeconds = 0.4;
constexpr double kTombstoneLifetimeSeconds = 2'592'000;  // 30 days
constexpr std::size_t kUuidTextLength = 36;
constexpr auto kKeyringWaitBeforeFile = std::chrono::seconds(2);
constexpr auto kKeyringWaitAtExit = std::chrono::seconds(3);

// What the keyring's items of `state` belong to: each environment's identifier, name, proxy and
// login, without its tabs.
std::vector<BrowserEnvironment> passwordRecordsOf(const SharedAppState& state) {
    std::vector<BrowserEnvironment> records;
    records.reserve(state.environments.size());
    for (const auto& environment : state.environments) {
        records.push_back(BrowserEnvironment{.id = environment->id,
                                             .name = environment->name,
                                             .proxyConfig = environment->proxyConfig,
                                             .credential = environment->credential});
    }
    return records;
}

}  // namespace

std::expected<std::filesystem::path, std::string> AppStore::appSupportDirectory() { return dataDirectory(); }

std::shared_ptr<StateFileReadAhead> AppStore::startReadingDefaultStateFile() {
    auto folder = appSupportDirectory();
    if (!folder) return nullptr;
    return StateFileReadAhead::start(*folder / kStateFileName);
}

std::optional<std::filesystem::path> AppStore::stateFilePath() const {
    if (!dataFolder_) return std::nullopt;
    return *dataFolder_ / kStateFileName;
}

std::set<Uuid> AppStore::protectedEnvironmentIds() const {
    std::set<Uuid> ids = keptAsideIds_;
    for (const auto& removed : removedEnvironments.get()) ids.insert(removed.id);
    return ids;
}

void AppStore::collectKeptAsideIds() {
    keptAsideIds_.clear();
    if (!dataFolder_) return;
    const std::string prefix = std::string(kStateFileName) + ".unreadable-";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(*dataFolder_, error)) {
        if (!entry.path().filename().string().starts_with(prefix)) continue;
        auto bytes = readFile(entry.path());
        if (!bytes) continue;
        // The copy does not decode, so any identifier in its text may be one of its
        // environments: keeping a few passwords too many costs nothing.
        const std::string_view text = *bytes;
        for (std::size_t at = 0; at + kUuidTextLength <= text.size(); ++at) {
            if (text[at + 8] != '-' || text[at + 13] != '-') continue;
            if (auto id = Uuid::parse(text.substr(at, kUuidTextLength))) {
                keptAsideIds_.insert(*id);
                at += kUuidTextLength - 1;
            }
        }
    }
}

void AppStore::save() { saveInOrder(false); }

bool AppStore::saveAndWait() {
    if (!saveInOrder(false)) return false;
    return flushSaves();
}

bool AppStore::flushSaves() {
    if (stateFileWriter_) stateFileWriter_->wait();
    handleWriteOutcomes();
    return lastWriteSucceeded_;
}

void AppStore::saveBeforeExit() { saveInOrder(true); }

bool AppStore::saveInOrder(bool stateFileFirst) {
    saveWorkItem_.cancel();
    if (isErasing.get()) return false;
    captureLayout();
    // Copying what changed is all the main thread pays for; the keyring and the file are
    // written elsewhere.
    auto snapshot = std::make_shared<const SharedAppState>(shareState());
    auto passwordRecords = std::make_shared<const std::vector<BrowserEnvironment>>(passwordRecordsOf(*snapshot));

    auto writePasswords = [&] {
        std::weak_ptr<AppStore> weak = weak_from_this();
        return passwordVault_->persistSecrets(
            passwordRecords, protectedEnvironmentIds(), [weak](bool writeFailed) {
                auto self = weak.lock();
                if (!self || !writeFailed || self->didWarnKeychainFailure) return;
                self->didWarnKeychainFailure = true;
                self->showToast(tr("Couldn't save a password to the keyring. Please re-enter it later."));
            });
    };
    // New passwords are in the keyring before the file names them (the writer waits for them,
    // for a while), unless the program is ending: then the file must not wait for a keyring that
    // may ask to be unlocked.
    std::shared_future<void> passwordsStored;
    if (!stateFileFirst) passwordsStored = writePasswords();
    const bool submitted = submitStateFile(std::move(snapshot), passwordRecords, std::move(passwordsStored));
    if (stateFileFirst) {
        if (stateFileWriter_) stateFileWriter_->wait();
        writePasswords();
        // The file is complete without the passwords; what the keyring has not taken by now is
        // lost (the items it held before stay as they were).
        if (!passwordVault_->waitFor(kKeyringWaitAtExit))
            logWarning(kLogCategory,
                       "The keyring did not answer before the program ended: passwords changed since it last "
                       "answered were not stored");
        handleWriteOutcomes();
    }

    if (!applyingSync_ && changes_) changes_->localStateSaved();
    return submitted;
}

bool AppStore::submitStateFile(std::shared_ptr<const SharedAppState> snapshot,
                               std::shared_ptr<const std::vector<BrowserEnvironment>> passwordRecords,
                               std::shared_future<void> passwordsStored) {
    const auto path = stateFilePath();
    if (stateFileBlocked_ || !path || !stateFileWriter_) {
        lastWriteSucceeded_ = false;
        reportSaveFailure(stateFileBlocked_ ? "an unreadable state file could not be moved aside"
                                            : "there is no data folder");
        return false;
    }
    // The job holds the only strong reference: the records go on the writer's thread.
    const std::uint64_t generation = stateFileWriter_->submit(
        *path, [snapshot = std::move(snapshot), passwordsStored]() -> std::expected<std::string, std::string> {
            // A keyring waiting for its user to unlock it must not hold up the file for long:
            // after a while the file goes first, as it does when the program ends.
            if (passwordsStored.valid()) passwordsStored.wait_for(kKeyringWaitBeforeFile);
            auto text = encodeStateDocument(*snapshot);
            if (!text) return std::unexpected(text.error().message);
            return std::move(*text);
        });
    submittedStates_.push_back(SubmittedState{.generation = generation,
                                              .passwordRecords = std::move(passwordRecords),
                                              .protectedIds = protectedEnvironmentIds()});
    return true;
}

void AppStore::handleWriteOutcomes() {
    if (!stateFileWriter_) return;
    for (auto& outcome : stateFileWriter_->takeOutcomes()) {
        // An outcome stands for the documents it replaced as well.
        std::optional<SubmittedState> written;
        while (!submittedStates_.empty() && submittedStates_.front().generation <= outcome.generation) {
            written = std::move(submittedStates_.front());
            submittedStates_.pop_front();
        }
        lastWriteSucceeded_ = outcome.result.has_value();
        if (!outcome.result) {
            reportSaveFailure(outcome.result.error());
            continue;
        }
        // A password goes only when neither this file, a newer one still waiting, nor the live
        // records name it: a kill before the next write must not find a file naming it without it.
        if (!written || isErasing.get()) continue;
        // Every version of an environment counts: a newer one may carry a password the older lacks.
        std::set<std::string> wanted = EnvironmentPasswordVault::wantedAccounts(*written->passwordRecords);
        std::set<Uuid> protectedIds = std::move(written->protectedIds);
        auto keep = [&](const std::vector<BrowserEnvironment>& list) {
            wanted.merge(EnvironmentPasswordVault::wantedAccounts(list));
        };
        for (const auto& waiting : submittedStates_) {
            keep(*waiting.passwordRecords);
            protectedIds.insert(waiting.protectedIds.begin(), waiting.protectedIds.end());
        }
        keep(environments.get());
        const std::set<Uuid> liveProtected = protectedEnvironmentIds();
        protectedIds.insert(liveProtected.begin(), liveProtected.end());
        passwordVault_->removeUnwantedAccounts(std::move(wanted), std::move(protectedIds));
    }
}

// A failed write keeps the previous file; the user hears of it once per run.
void AppStore::reportSaveFailure(const std::string& message) {
    logError(kLogCategory, "Couldn't save the state file: " + message);
    if (!didWarnSaveFailure_) {
        didWarnSaveFailure_ = true;
        showToast(tr("Couldn't save your data. Changes may be lost."));
    }
}

void AppStore::scheduleSave() {
    saveWorkItem_.cancel();
    if (isErasing.get()) return;
    std::weak_ptr<AppStore> weak = weak_from_this();
    saveWorkItem_ = scheduler_->schedule(kSaveDelaySeconds, [weak] {
        if (auto self = weak.lock()) self->save();
    });
    saveWorkItemChanged_.emit();
}

void AppStore::beginErase() {
    saveWorkItem_.cancel();
    isErasing.set(true);
    // Nothing may be written once the data is going.
    flushSaves();
}

void AppStore::loadState(std::shared_ptr<StateFileReadAhead> readAhead) {
    // Only a first run without any state file may clean the keyring up: the passwords of an
    // unreadable file's environments must survive this start, and later ones while the copy
    // kept aside exists.
    collectKeptAsideIds();
    bool isFirstRun = false;
    if (const auto path = stateFilePath()) {
        std::optional<StateFileReadAhead::Outcome> read;
        if (readAhead && readAhead->file() == *path) read = readAhead->take();
        if (!read) read = StateFileReadAhead::readNow(*path);
        const auto& bytes = read->bytes;
        if (bytes) {
            const auto& document = *read->document;
            if (document) {
                applyPersistedState(*document);
                return;
            }
            logError(kLogCategory, "The state file could not be decoded: " + document.error().message);
            setAsideUnreadableStateFile(*path);
        } else if (bytes.error().failure == ReadFailure::notFound) {
            isFirstRun = true;
        } else {
            logError(kLogCategory, "The state file could not be read: " + bytes.error().message);
            setAsideUnreadableStateFile(*path);
        }
    }
    // Whatever sync knew described records that are not here now: with it, the next sync would
    // push the deletion of every one of them. Without it the next sync is a first sync, which
    // merges instead.
    if (const auto path = stateFilePath()) {
        std::error_code ignored;
        std::filesystem::remove(path->parent_path() / kSyncMetaFileName, ignored);
    }
    createDefaultState();
    if (isFirstRun) readPasswordsFromKeyring();
}

void AppStore::readPasswordsFromKeyring() {
    // Only the environments with a proxy or a login have passwords, and only those fields count:
    // the copy handed to the vault leaves the tabs behind.
    std::vector<BrowserEnvironment> wanting;
    for (const auto& environment : environments.get()) {
        if (!environment.proxyConfig && !environment.credential) continue;
        wanting.push_back(BrowserEnvironment{.id = environment.id,
                                             .name = environment.name,
                                             .proxyConfig = environment.proxyConfig,
                                             .credential = environment.credential});
        // A page behind the environment's proxy must not ask it anything before the password is
        // there: its loads wait for the keyring's answer.
        if (environment.proxyConfig && environment.proxyConfig->password.empty() &&
            awaitingProxyPasswords_.insert(environment.id).second)
            pool_->holdPageLoads(environment.id, true);
    }
    std::set<Uuid> onScreen;
    for (PaneSlot slot : visibleSlots(layoutMode.get()))
        if (auto id = environmentIdInPane(slot)) onScreen.insert(*id);
    std::weak_ptr<AppStore> weak = weak_from_this();
    passwordVault_->hydrateSecrets(std::move(wanting), protectedEnvironmentIds(), std::move(onScreen),
                                   [weak](std::vector<BrowserEnvironment> filled, bool complete) {
                                       if (auto self = weak.lock()) self->takeKeyringPasswords(std::move(filled), complete);
                                   });
}

void AppStore::takeKeyringPasswords(std::vector<BrowserEnvironment> filled, bool complete) {
    // A password the record holds by now (typed in meanwhile) wins over the keyring's.
    std::vector<Uuid> proxied;
    auto fill = [](std::string& live, const std::string& found) {
        if (!live.empty() || found.empty()) return false;
        live = found;
        return true;
    };
    auto list = environments.get();
    bool changed = false;
    for (const auto& found : filled) {
        auto live = std::find_if(list.begin(), list.end(), [&](const BrowserEnvironment& e) { return e.id == found.id; });
        if (live == list.end()) continue;
        // A password belongs to the proxy and user name it was asked for: one changed meanwhile
        // (by sync, or typed in) gets none.
        BrowserEnvironment offered{.proxyConfig = live->proxyConfig, .credential = live->credential};
        carryOverLocalPasswords(offered, &found);
        if (live->proxyConfig && fill(live->proxyConfig->password, offered.proxyConfig->password)) {
            // Only a held environment can have a session that went without the password.
            if (awaitingProxyPasswords_.contains(live->id)) proxied.push_back(live->id);
            changed = true;
        }
        if (live->credential && fill(live->credential->password, offered.credential->password)) changed = true;
    }
    if (changed) environments.set(std::move(list));
    for (const Uuid& id : proxied) {
        if (auto environment = environmentById(id)) pool_->applyProxy(environment->proxyConfig, *environment);
    }

    std::vector<Uuid> answered;
    if (complete) {
        answered.assign(awaitingProxyPasswords_.begin(), awaitingProxyPasswords_.end());
    } else {
        for (const auto& found : filled)
            if (awaitingProxyPasswords_.contains(found.id)) answered.push_back(found.id);
    }
    for (const Uuid& id : answered) {
        awaitingProxyPasswords_.erase(id);
        pool_->holdPageLoads(id, false);
    }
}

void AppStore::setAsideUnreadableStateFile(const std::filesystem::path& file) {
    if (auto aside = setAsideUnreadableFile(file, fileStamp(clock_->now()))) {
        logWarning(kLogCategory, "The unreadable state file was kept as " + aside->filename().string());
        showToast(trf("Your earlier data couldn't be read and was kept as %@.", aside->filename().string()));
    } else {
        stateFileBlocked_ = true;
        logError(kLogCategory, "The unreadable state file could not be moved aside: " + aside.error() +
                                   "; nothing is saved in this run");
    }
    collectKeptAsideIds();
}

void AppStore::applyPersistedState(const PersistedAppState& state, bool passwordsFromKeyring) {
    const bool migrated = applyPersistedFields(state);
    if (passwordsFromKeyring)
        readPasswordsFromKeyring();
    else
        passwordVault_->pruneSecrets(environments.get(), protectedEnvironmentIds());
    if (migrated) save();
}

bool AppStore::applyPersistedFields(const PersistedAppState& state) {
    removedEnvironments.set(state.removedEnvironments.value_or(std::vector<RemovedEnvironment>{}));
    environments.set(state.environments);

    isSidebarVisible.set(state.isSidebarVisible);
    recentURLs.set(state.recentURLs);

    if (state.history) {
        history.set(*state.history);
    } else {
        // Files from before the history existed: one entry per recent address.
        std::vector<HistoryEntry> entries;
        const Date now = clock_->now();
        for (const auto& address : state.recentURLs) {
            entries.push_back(HistoryEntry{
                .id = Uuid::random(),
                .urlString = address,
                .title = displayHost(address),
                .lastVisitedAt = now,
                .visitCount = 1,
                .environmentId = std::nullopt,
            });
        }
        history.set(std::move(entries));
    }

    bookmarks.set(state.bookmarks.value_or(std::vector<BookmarkItem>{}));
    settings.set(state.settings.value_or(AppSettings{}));
    setInterfaceLanguage(interfaceLanguageOf(settings.get().language));

    allViewPrimaryId.set(state.primaryEnvironmentId);
    allViewSecondaryId.set(state.secondaryEnvironmentId);
    allViewTertiaryId.set(state.tertiaryEnvironmentId);
    allViewQuaternaryId.set(state.quaternaryEnvironmentId);
    allViewLayoutMode.set(state.layoutMode);

    auto takePanes = [this](std::optional<Uuid> primary, std::optional<Uuid> secondary, std::optional<Uuid> tertiary,
                            std::optional<Uuid> quaternary, SplitLayoutMode layout) {
        primaryEnvironmentId.set(primary);
        secondaryEnvironmentId.set(secondary);
        tertiaryEnvironmentId.set(tertiary);
        quaternaryEnvironmentId.set(quaternary);
        layoutMode.set(layout);
    };

    if (state.workspaces && !state.workspaces->empty()) {
        const auto& list = *state.workspaces;
        workspaces.set(list);
        auto find = [&](const std::optional<Uuid>& id) {
            return std::find_if(list.begin(), list.end(), [&](const EnvWorkspace& w) { return id && w.id == *id; });
        };
        if (!state.activeWorkspaceId)
            activeWorkspaceId.set(std::nullopt);
        else if (find(state.activeWorkspaceId) != list.end())
            activeWorkspaceId.set(state.activeWorkspaceId);
        else
            activeWorkspaceId.set(list.front().id);

        const Uuid first = list.front().id;
        editField(environments, [&](std::vector<BrowserEnvironment>& all) {
            for (auto& environment : all) {
                if (find(environment.workspaceId) == list.end()) environment.workspaceId = first;
            }
        });

        if (auto active = find(activeWorkspaceId.get()); active != list.end()) {
            takePanes(active->primaryEnvironmentId, active->secondaryEnvironmentId, active->tertiaryEnvironmentId,
                      active->quaternaryEnvironmentId, active->layoutMode);
        } else {
            takePanes(state.primaryEnvironmentId, state.secondaryEnvironmentId, state.tertiaryEnvironmentId,
                      state.quaternaryEnvironmentId, state.layoutMode);
        }
        return false;
    }

    // Files from before workspaces existed: every environment goes into one new workspace.
    EnvWorkspace workspace{
        .id = Uuid::random(),
        .name = tr("Default Workspace"),
        .icon = WorkspaceIcon::workflow,
        .color = EnvColor::blue,
        .primaryEnvironmentId = state.primaryEnvironmentId,
        .secondaryEnvironmentId = state.secondaryEnvironmentId,
        .tertiaryEnvironmentId = state.tertiaryEnvironmentId,
        .quaternaryEnvironmentId = state.quaternaryEnvironmentId,
        .layoutMode = state.layoutMode,
        .sortKey = std::nullopt,
    };
    const Uuid workspaceId = workspace.id;
    workspaces.set({std::move(workspace)});
    activeWorkspaceId.set(workspaceId);
    editField(environments, [&](std::vector<BrowserEnvironment>& all) {
        for (auto& environment : all) environment.workspaceId = workspaceId;
    });
    takePanes(state.primaryEnvironmentId, state.secondaryEnvironmentId, state.tertiaryEnvironmentId,
              state.quaternaryEnvironmentId, state.layoutMode);
    return true;
}

// The fields both forms of the document hold as values.
template <class State>
State AppStore::withViewFields(State state) const {
    state.activeWorkspaceId = activeWorkspaceId.get();
    state.primaryEnvironmentId = primaryEnvironmentId.get();
    state.secondaryEnvironmentId = secondaryEnvironmentId.get();
    state.tertiaryEnvironmentId = tertiaryEnvironmentId.get();
    state.quaternaryEnvironmentId = quaternaryEnvironmentId.get();
    state.layoutMode = activeWorkspaceId.get() ? layoutMode.get() : allViewLayoutMode.get();
    state.isSidebarVisible = isSidebarVisible.get();
    return state;
}

PersistedAppState AppStore::makePersistedState() const {
    return withViewFields(PersistedAppState{
        .workspaces = workspaces.get(),
        .environments = environments.get(),
        .recentURLs = recentURLs.get(),
        .bookmarks = bookmarks.get(),
        .settings = settings.get(),
        .history = history.get(),
        .removedEnvironments = removedEnvironments.get(),
    });
}

namespace {

// The part of `field`: the last save's while the writer holds it and the field is unchanged,
// else a copy.
template <class T>
SharedAppState::Part<T> sharedPart(const Observable<T>& field, std::weak_ptr<const T>& seen) {
    if (auto part = seen.lock()) return part;
    auto part = std::make_shared<const T>(field.get());
    seen = part;
    return part;
}

}  // namespace

void AppStore::forgetSavedPartsOnChange() {
    auto forget = [](auto& field, auto& seen) { field.signalChanged().connect([&seen] { seen.reset(); }); };
    forget(workspaces, savedParts_.workspaces);
    forget(recentURLs, savedParts_.recentURLs);
    forget(bookmarks, savedParts_.bookmarks);
    forget(settings, savedParts_.settings);
    forget(history, savedParts_.history);
    forget(removedEnvironments, savedParts_.removedEnvironments);
}

std::vector<SharedAppState::Part<BrowserEnvironment>> AppStore::shareEnvironments() {
    // An environment is shared again when the last save's one at its place, or else the one of
    // its identifier, is still held and equals it: comparing costs a small part of copying its
    // tabs.
    const auto& live = environments.get();
    std::vector<SharedAppState::Part<BrowserEnvironment>> earlier;
    earlier.reserve(savedParts_.environments.size());
    for (const auto& seen : savedParts_.environments)
        if (auto part = seen.lock()) earlier.push_back(std::move(part));
    std::vector<SharedAppState::Part<BrowserEnvironment>> parts;
    parts.reserve(live.size());
    savedParts_.environments.clear();
    for (std::size_t index = 0; index < live.size(); ++index) {
        const BrowserEnvironment& environment = live[index];
        const SharedAppState::Part<BrowserEnvironment>* found = nullptr;
        if (index < earlier.size() && earlier[index]->id == environment.id) {
            found = &earlier[index];
        } else {
            auto at = std::find_if(earlier.begin(), earlier.end(), [&](const auto& part) { return part->id == environment.id; });
            if (at != earlier.end()) found = &*at;
        }
        parts.push_back(found && **found == environment ? *found
                                                        : std::make_shared<const BrowserEnvironment>(environment));
        savedParts_.environments.push_back(parts.back());
    }
    return parts;
}

SharedAppState AppStore::shareState() {
    return withViewFields(SharedAppState{
        .workspaces = sharedPart(workspaces, savedParts_.workspaces),
        .environments = shareEnvironments(),
        .recentURLs = sharedPart(recentURLs, savedParts_.recentURLs),
        .bookmarks = sharedPart(bookmarks, savedParts_.bookmarks),
        .settings = sharedPart(settings, savedParts_.settings),
        .history = sharedPart(history, savedParts_.history),
        .removedEnvironments = sharedPart(removedEnvironments, savedParts_.removedEnvironments),
    });
}

void AppStore::createDefaultState() {
    // The language setting is not applied yet: these names follow the system's language.
    EnvWorkspace workspace{
        .id = Uuid::random(),
        .name = tr("Personal"),
        .icon = WorkspaceIcon::sparkle,
        .color = EnvColor::blue,
    };
    TabItem tab{.id = Uuid::random()};
    BrowserEnvironment environment{
        .id = Uuid::random(),
        .name = tr("Personal Account"),
        .color = EnvColor::blue,
        .deviceMode = DeviceMode::desktop,
        .mobilePreset = MobilePreset::iphone15,
        .tabs = {tab},
        .activeTabId = tab.id,
        .workspaceId = workspace.id,
    };
    workspace.primaryEnvironmentId = environment.id;

    const Uuid workspaceId = workspace.id;
    const Uuid environmentId = environment.id;
    workspaces.set({std::move(workspace)});
    activeWorkspaceId.set(workspaceId);
    environments.set({std::move(environment)});
    primaryEnvironmentId.set(environmentId);
    secondaryEnvironmentId.set(std::nullopt);
    tertiaryEnvironmentId.set(std::nullopt);
    quaternaryEnvironmentId.set(std::nullopt);
    layoutMode.set(SplitLayoutMode::single);
    isSidebarVisible.set(true);
    recentURLs.set({});
    bookmarks.set({});
    settings.set(AppSettings{});

    onboarding.set(OnboardingState{.welcomePending = true, .checklistActive = true});
    // The fingerprint lets the first sync tell an untouched first-run state from the user's own.
    userDefaults_->setString("sync.seedFingerprint", seedFingerprintProvider_
                                                         ? seedFingerprintProvider_(*this)
                                                         : canonicalRecordsText(workspaceAndEnvironmentRecords()));
    save();
}

SyncRecordSet AppStore::workspaceAndEnvironmentRecords() const {
    return qv::workspaceAndEnvironmentRecords(workspaces.get(), environments.get());
}

void AppStore::pruneRemovedEnvironments(Date now) {
    const auto& stored = removedEnvironments.get();
    const Date oldestKept = now.plusSeconds(-kTombstoneLifetimeSeconds);
    std::vector<RemovedEnvironment> kept;
    std::vector<BrowserEnvironment> expired;
    for (const auto& tombstone : stored) {
        const auto& all = environments.get();
        // An environment that exists again keeps its data store.
        if (std::any_of(all.begin(), all.end(), [&](const BrowserEnvironment& e) { return e.id == tombstone.id; }))
            continue;
        if (tombstone.removedAt < oldestKept) {
            BrowserEnvironment gone;
            gone.id = tombstone.id;
            gone.name = tombstone.name;
            expired.push_back(std::move(gone));
            continue;
        }
        kept.push_back(tombstone);
    }
    if (kept == stored) return;
    removedEnvironments.set(std::move(kept));
    save();
    removeDataStoresInBackground(std::move(expired));
}

void AppStore::removeDataStoresInBackground(std::vector<BrowserEnvironment> list) {
    if (list.empty()) return;
    std::weak_ptr<AppStore> weak = weak_from_this();
    scheduler_->post([weak, list = std::move(list)]() mutable { removeDataStores(weak, std::move(list)).detach(); });
}

Task<void> AppStore::removeDataStores(std::weak_ptr<AppStore> weak, std::vector<BrowserEnvironment> list) {
    for (auto& environment : list) {
        std::shared_ptr<WebViewPoolInterface> pool;
        if (auto self = weak.lock()) pool = self->pool_;
        if (!pool) co_return;
        // The pool is held across the wait; a failure leaves that store behind and goes on.
        const Uuid id = environment.id;
        if (!co_await pool->removeDataStore(std::move(environment)))
            logWarning(kLogCategory, "Couldn't remove the website data of environment " + id.toString());
    }
}

}  // namespace qv
