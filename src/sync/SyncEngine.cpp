/*
 * Decides when a sync run starts and turns its result into status, questions and stored dates.
 * Timers, local saves, account signals and callers end up in requestRun(), which checks the gates
 * and hands a Work to run(); perform() waits for the token, awaits the runner's flow and passes
 * the result to handleOutcome() or handleError(). The answers to the two questions skip
 * requestRun() and go straight to run(). Coroutines and timers hold the engine weakly and lock it
 * again after each wait. Once stopped_ is set by stopForErase(), no new run starts.
 */
#include "sync/SyncEngine.hpp"

#include "account/AccountManager.hpp"
#include "account/SessionToken.hpp"
#include "platform/L10n.hpp"
#include "platform/UserDefaults.hpp"
#include "store/AppStore.hpp"
#include "sync/SyncAPI.hpp"
#include "sync/SyncMetaFile.hpp"

#include <type_traits>
#include <variant>

namespace qv {

namespace {

// The meta file, silenced once an erase began: a run that ends after it must not write the old
// sync state back.
class ErasableMetaStore final : public SyncMetaStore {
public:
    ErasableMetaStore(std::shared_ptr<AppStore> store, std::filesystem::path folder)
        : store_(std::move(store)), file_(std::move(folder)) {}

    std::optional<SyncMeta> load() override { return file_.load(); }
    bool save(const std::optional<SyncMeta>& meta) override {
        // Just real state is refused during an erase; clearing, which passes no meta, still
        // reaches the file and removes it.
        if (meta && store_->isErasing.get()) return false;
        return file_.save(meta);
    }

private:
    std::shared_ptr<AppStore> store_;
    SyncMetaFile file_;
};

// A meta store for a store without a data folder: nothing is kept.
class NoMetaStore final : public SyncMetaStore {
public:
    // Without a folder the runner begins each launch with no meta, the same as a machine that has
    // not synced yet.
    std::optional<SyncMeta> load() override { return std::nullopt; }
    bool save(const std::optional<SyncMeta>&) override { return false; }
};

std::string retryLaterText() { return tr("Couldn't reach Quorvel. Will retry automatically."); }

}  // namespace

std::shared_ptr<SyncEngine> SyncEngine::create(Services services) {
    auto engine = std::make_shared<SyncEngine>(Passkey{}, std::move(services));
    // start() is a separate step because weak_from_this() and shared_from_this() work only once a
    // shared_ptr owns the engine, which is not yet so inside the constructor.
    engine->start();
    return engine;
}

SyncEngine::SyncEngine(Passkey, Services services) : services_(std::move(services)) {
    const auto enabled = services_.defaults.getBool(kEnabledKey);
    // With no stored switch, sync counts as on. A missing last-synced date simply leaves
    // lastSyncedAt as it is.
    isEnabled.set(enabled.value_or(true));
    if (const auto seconds = services_.defaults.getDouble(kLastSyncedKey)) lastSyncedAt.set(Date{*seconds});

    // The callback reads token_ when it is called, so a token loaded or dropped later takes effect
    // without rebuilding the client. Capturing this is fine here as the engine owns the client.
    api_ = std::make_unique<SyncAPI>(services_.account->api().baseURL(), [this] { return token_; });
    if (const auto& folder = services_.store->dataFolder())
        metaStore_ = std::make_unique<ErasableMetaStore>(services_.store, *folder);
    else
        metaStore_ = std::make_unique<NoMetaStore>();
    // The runner keeps working with the client and the meta store built above, so both must exist
    // before it and outlive it.
    runner_ = std::make_unique<SyncRunner>(*services_.store, *api_, *metaStore_, metaStore_->load());
    status.set(SyncStatus::of(isEnabled.get() ? SyncStatus::Kind::idle : SyncStatus::Kind::off));
}

SyncEngine::~SyncEngine() {
    // The account handlers capture a plain this, and the account manager can outlive the engine,
    // so they are cut off before anything else is torn down.
    for (auto& connection : connections_) connection.disconnect();
    // The runner refers to the client: it goes first, abandoning its flows.
    runner_.reset();
}

void SyncEngine::start() {
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    // The relay holds the engine weakly, as the observer it is only to the store.
    if (services_.storeChanges) {
        // This pointer shares ownership with the engine's own shared_ptr but points at the
        // observer base, so a weak reference to it expires together with the engine. The base is
        // private, so the cast has to be made inside the class.
        const std::shared_ptr<StoreChangeObserver> observer(shared_from_this(), static_cast<StoreChangeObserver*>(this));
        services_.storeChanges->attach(observer);
    }
    // The handle is stored because stopForErase() cancels the timer through it.
    timer_ = services_.scheduler.scheduleRepeating(kTimerSeconds, [weak] {
        if (auto self = weak.lock()) self->requestRun();
    });
    connections_.push_back(services_.account->phase.signalChanged().connect([this] { accountChanged(); }));
    connections_.push_back(services_.account->user.signalChanged().connect([this] { accountChanged(); }));
    readToken(weak).detach();
}

bool SyncEngine::canSync() const {
    // Phase and user are separate observables that signal one at a time, so both are checked: a
    // signed-in phase without a user is not enough, as requestRun() reads the user's id.
    return !stopped_ && isEnabled.get() && services_.account->phase.get().kind == AccountPhase::Kind::signedIn &&
           services_.account->user.get().has_value();
}

Task<void> SyncEngine::syncNow() {
    requestRun();
    co_return;
}

void SyncEngine::requestRun() {
    if (stopped_) return;
    if (canSync()) {
        // An open question, or a page the runner still holds for one, blocks ordinary runs until
        // chooseFirstSync(), postponeFirstSync() or resolveDeleteGuard() is called, or sync is
        // turned off.
        if (showFirstSyncChoice.get() || deleteGuard.get() || runner_->pendingFirstSync() || runner_->pendingGuarded())
            return;
        // Without meta the next run would be a first sync and could raise the postponed question
        // again. Once meta exists, the postponement no longer matters.
        if (firstSyncPostponed && !runner_->meta()) return;
        Work work;
        work.userId = services_.account->user.get()->id;
        work.flag = services_.store->isUntouchedSeedState();
        run(std::move(work));
    } else if (isEnabled.get() && !stopped_) {
        // An unanswered question keeps its waiting status even while the account cannot sync;
        // otherwise the window would lose the reason for the wait.
        if (status.get().kind != SyncStatus::Kind::waitingForUser)
            status.set(SyncStatus::of(SyncStatus::Kind::unavailable));
    } else {
        status.set(SyncStatus::of(SyncStatus::Kind::off));
    }
}

void SyncEngine::run(Work work) {
    if (isRunning_) {
        // Requests collapse into one flag: five of them during a run lead to a single requestRun()
        // afterwards, which builds its Work from the state at that time.
        runAgain_ = true;
        return;
    }
    // Set before the coroutine starts, so a second call cannot start another flow while this one
    // waits for the token.
    isRunning_ = true;
    status.set(SyncStatus::of(SyncStatus::Kind::syncing));
    perform(weak_from_this(), std::move(work)).detach();
}

Task<void> SyncEngine::perform(std::weak_ptr<SyncEngine> weak, Work work) {
    // The first run after start or an account change waits for the keyring's answer.
    for (int waited = 0; waited < 400; ++waited) {
        auto self = weak.lock();
        if (!self) co_return;
        if (self->tokenRead_) break;
        // After an unauthorized answer tokenRead_ is false with no read under way, so the run
        // starts the read itself.
        if (!self->readingToken_) readToken(weak).detach();
        // The strong reference is dropped before sleeping; keeping it would hold the engine alive
        // through the wait.
        self.reset();
        co_await sleepFor(0.05);
    }
    auto self = weak.lock();
    if (!self) co_return;
    Task<SyncRunner::Result> flow;
    switch (work.kind) {
        case Work::Kind::run: flow = self->runner_->run(work.userId, work.flag); break;
        case Work::Kind::firstSync: flow = self->runner_->resolveFirstSync(work.choice); break;
        case Work::Kind::deleteGuard: flow = self->runner_->resolveDeleteGuard(work.flag); break;
    }
    // The flow is created while the engine is locked, then awaited without a strong reference, so
    // the engine can be destroyed during a long request. The second lock below notices that.
    self.reset();
    const SyncRunner::Result result = co_await std::move(flow);
    self = weak.lock();
    if (!self) co_return;
    if (result)
        self->handleOutcome(*result);
    else
        self->handleError(result.error());
    // Cleared only after the result was handled and before the repeat, since run() would otherwise
    // just set runAgain_ again. If the result opened a question, the repeated request stops at the
    // gates in requestRun().
    self->isRunning_ = false;
    if (self->runAgain_) {
        self->runAgain_ = false;
        self->requestRun();
    }
}

void SyncEngine::handleOutcome(const SyncRunner::Outcome& outcome) {
    using Kind = SyncRunner::Outcome::Kind;
    switch (outcome.kind) {
        case Kind::done:
            // A run that began before sync was turned off (or the data erased) reports nothing.
            if (!isEnabled.get() || stopped_) {
                status.set(SyncStatus::of(SyncStatus::Kind::off));
                return;
            }
            status.set(SyncStatus::of(SyncStatus::Kind::idle));
            lastSyncedAt.set(services_.clock.now());
            // Stored as plain seconds, the form the constructor reads back at the next launch.
            services_.defaults.setDouble(kLastSyncedKey, lastSyncedAt.get()->secondsSinceReferenceDate);
            break;
        case Kind::needsFirstSyncChoice:
            status.set(SyncStatus::of(SyncStatus::Kind::waitingForUser));
            showFirstSyncChoice.set(true);
            break;
        case Kind::serverReset:
            // Goes through setEnabled() so that the stored switch, the runner's state and open
            // questions are all reset together; the notice follows once sync is off.
            setEnabled(false);
            showResetNotice.set(true);
            break;
        case Kind::deleteGuard:
            status.set(SyncStatus::of(SyncStatus::Kind::waitingForUser));
            deleteGuard.set(SyncDeleteGuard{outcome.deletions, outcome.total, outcome.firstSync});
            break;
    }
}

void SyncEngine::handleError(const SyncRunError& error) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SyncAPIError>) {
                switch (e.failure) {
                    case SyncAPIFailure::unauthorized:
                        status.set(SyncStatus::of(SyncStatus::Kind::unavailable));
                        // The token in memory may be stale: read it again for the next run.
                        tokenRead_ = false;
                        // Detached, so the handler does not wait for the account manager. It gets
                        // a weak pointer and does nothing if the manager is gone by then.
                        refuseSession(services_.account).detach();
                        break;
                    case SyncAPIFailure::disabled:
                        status.set(SyncStatus::paused(tr("Sync is temporarily paused by Quorvel. Your data on this computer is safe.")));
                        break;
                    case SyncAPIFailure::upgradeRequired:
                        status.set(SyncStatus::paused(tr("Update Quorvel to keep syncing.")));
                        break;
                    case SyncAPIFailure::network:
                        // Nothing is scheduled here: the retry comes from the repeating timer, at
                        // the latest 300 seconds on, or from an earlier request.
                        status.set(SyncStatus::failed(retryLaterText()));
                        break;
                    case SyncAPIFailure::rejected:
                        // Of the failures handled here, this one also changes the runner's state,
                        // before the service's message is shown.
                        runner_->discardInflightBatch();
                        status.set(SyncStatus::failed(trf("Sync failed: %@", e.message)));
                        break;
                }
            } else if constexpr (std::is_same_v<E, SyncCancelled> || std::is_same_v<E, SyncAbandoned>) {
                // Cancelled or overtaken by a clear: the status follows the switch as it is now.
                status.set(SyncStatus::of(isEnabled.get() && !stopped_ ? SyncStatus::Kind::idle : SyncStatus::Kind::off));
            } else {
                status.set(SyncStatus::failed(retryLaterText()));
            }
        },
        error);
}

Task<void> SyncEngine::refuseSession(std::weak_ptr<AccountManager> weak) {
    auto account = weak.lock();
    if (!account) co_return;
    // The local shared_ptr lives in the coroutine frame and keeps the manager alive until its call
    // has finished.
    co_await account->handleSessionRefused();
}

void SyncEngine::localStateSaved() { scheduleDebouncedSync(); }

void SyncEngine::backupImported() { handleBackupImported(); }

void SyncEngine::scheduleDebouncedSync() {
    if (stopped_) return;
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    // A later save replaces the pending check: saves at 0, 1 and 1.5 seconds lead to one check at
    // 3.5 seconds.
    debounce_ = services_.scheduler.schedule(kDebounceSeconds, [weak] {
        auto self = weak.lock();
        if (!self) return;
        const auto& meta = self->runner_->meta();
        // With meta, the local records are compared against it, so a save that touched nothing
        // synced starts no run. Without meta there is nothing to compare with, and requestRun()
        // decides.
        if (!meta || !pendingSyncChanges(self->services_.store->localSyncRecords(), *meta).empty()) self->requestRun();
    });
}

void SyncEngine::scheduleSyncNowSoon() {
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    // A delay of zero still goes through the scheduler, so the caller finishes its own state
    // changes before the run looks at them.
    soon_ = services_.scheduler.schedule(0, [weak] {
        if (auto self = weak.lock()) self->requestRun();
    });
}

void SyncEngine::handleBackupImported() {
    if (stopped_) return;
    // The old sync state describes the records from before the restore. Clearing it first makes
    // the run that follows a first sync.
    runner_->clearState();
    scheduleSyncNowSoon();
}

void SyncEngine::accountChanged() {
    // Another user, or none: the token in memory is no longer the one to send.
    const auto& user = services_.account->user.get();
    const auto& phase = services_.account->phase.get();
    std::optional<std::string> userId;
    if (phase.kind == AccountPhase::Kind::signedIn && user) userId = user->id;
    // Marks a read already under way as outdated. If it began at generation 4 and this makes it 5,
    // readToken() throws its result away and reads again.
    ++tokenGeneration_;
    tokenRead_ = false;
    token_.reset();
    readToken(weak_from_this()).detach();
    // A phase change that leaves the same user signed in starts no run. Signing out does count as
    // a change, and the request then updates the status.
    if (userId != syncedUserId_) {
        syncedUserId_ = userId;
        scheduleSyncNowSoon();
    }
}

Task<void> SyncEngine::readToken(std::weak_ptr<SyncEngine> weak) {
    auto self = weak.lock();
    // One reader at a time. A caller that finds a read under way can leave, because the loop below
    // repeats until the generation matches.
    if (!self || self->readingToken_) co_return;
    self->readingToken_ = true;
    for (;;) {
        const std::uint64_t generation = self->tokenGeneration_;
        // The coroutine's own reference keeps the store alive for the worker thread, which gets a
        // raw pointer, even if the engine goes away meanwhile.
        std::shared_ptr<SecretStore> reader = self->services_.tokenReader;
        self.reset();
        std::optional<std::string> token =
            co_await runInBackground([](SecretStore* store) { return loadSessionToken(*store); }, reader.get());
        self = weak.lock();
        if (!self) co_return;
        if (generation == self->tokenGeneration_) {
            self->token_ = std::move(token);
            self->tokenRead_ = true;
            break;
        }
    }
    self->readingToken_ = false;
}

void SyncEngine::setEnabled(bool on) {
    if (on == isEnabled.get() || stopped_) return;
    isEnabled.set(on);
    services_.defaults.setBool(kEnabledKey, on);
    if (on) {
        status.set(SyncStatus::of(SyncStatus::Kind::idle));
        // Turning sync on withdraws an earlier postponement, so the first-sync question may be
        // asked again.
        firstSyncPostponed = false;
        scheduleSyncNowSoon();
        return;
    }
    // Forgetting the state means that turning sync on again begins with a first sync instead of
    // pushing deletions made in between.
    runner_->clearState();
    showFirstSyncChoice.set(false);
    deleteGuard.set(std::nullopt);
    status.set(SyncStatus::of(SyncStatus::Kind::off));
}

void SyncEngine::chooseFirstSync(SyncRunner::FirstSyncChoice choice) {
    showFirstSyncChoice.set(false);
    if (stopped_) return;
    Work work;
    work.kind = Work::Kind::firstSync;
    work.choice = choice;
    run(std::move(work));
}

void SyncEngine::postponeFirstSync() {
    showFirstSyncChoice.set(false);
    // The flag works together with the cleared state: with no meta left, requestRun() returns
    // early and timers or saves do not bring the question back.
    firstSyncPostponed = true;
    runner_->clearState();
    if (!stopped_) status.set(SyncStatus::of(SyncStatus::Kind::idle));
}

void SyncEngine::resolveDeleteGuard(bool deleteEnvironments) {
    deleteGuard.set(std::nullopt);
    if (stopped_) return;
    Work work;
    work.kind = Work::Kind::deleteGuard;
    // The flag means something else here than in an ordinary run: true lets the held deletions go
    // ahead.
    work.flag = deleteEnvironments;
    run(std::move(work));
}

void SyncEngine::stopForErase() {
    // Set first, so whatever the cancellations below set off already sees a stopped engine and
    // reports sync as off. Nothing in the engine sets it back.
    stopped_ = true;
    debounce_.cancel();
    timer_.cancel();
    soon_.cancel();
    api_->cancelAll();
    runner_->clearState();
    showFirstSyncChoice.set(false);
    deleteGuard.set(std::nullopt);
    status.set(SyncStatus::of(SyncStatus::Kind::off));
}

}  // namespace qv
