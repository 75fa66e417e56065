#pragma once

// When sync runs and what the window shows of it. The engine owns the runner, the service client
// and the meta file; it starts a run on the application's requests (window shown, activation,
// a change of the signed-in user), 2 seconds after the last local change that has something to
// push, every 300 seconds, after a restored backup and when sync is turned on. One run at a time:
// a request during a run leads to exactly one more run after it. It reports through `status` and
// the questions below and never shows anything itself.
//
// The session token is read from the keyring off the main thread, when the account changes, and
// kept in memory for the client's requests; the main thread never waits for the keyring.
//
// Lifetime: one engine per process on the main thread, held by a std::shared_ptr; everything it
// starts holds it weakly and does nothing once it is gone.

#include "account/SyncEngineInterface.hpp"
#include "platform/Date.hpp"
#include "platform/Observable.hpp"
#include "platform/Scheduler.hpp"
#include "platform/Task.hpp"
#include "store/StoreChangeObserver.hpp"
#include "sync/SyncRunner.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class AccountManager;
class AppStore;
class SecretStore;
class SyncAPI;
class SyncMetaFile;
class UserDefaults;

// A pulled page held back because it would delete most of this machine's environments, or, in
// a first sync (after a backup was restored, say), any of its workspaces, environments and
// bookmarks.
struct SyncDeleteGuard {
    std::int64_t deletions = 0;
    std::int64_t total = 0;
    bool firstSync = false;
    friend bool operator==(const SyncDeleteGuard&, const SyncDeleteGuard&) = default;
};

class SyncEngine : public SyncEngineInterface,
                   public std::enable_shared_from_this<SyncEngine>,
                   private StoreChangeObserver {
    struct Passkey {};

public:
    static constexpr double kDebounceSeconds = 2;
    static constexpr double kTimerSeconds = 300;
    static constexpr const char* kEnabledKey = "sync.enabled";
    static constexpr const char* kLastSyncedKey = "sync.lastSyncedAt";  // seconds since 2001-01-01

    struct Services {
        std::shared_ptr<AppStore> store;
        std::shared_ptr<AccountManager> account;
        // Read only by the engine, on a worker thread, one read at a time: a store of its own, not
        // the one the account manager uses on the main thread.
        std::shared_ptr<SecretStore> tokenReader;
        UserDefaults& defaults;
        Scheduler& scheduler;
        const Clock& clock;
        // The relay the store was made with: the engine listens to the store's saves and
        // restored backups through it from start() on.
        std::shared_ptr<StoreChangeRelay> storeChanges;
    };

    // Reads the stored switch and last-synced date, loads the meta, listens to the store's relay
    // and starts the timer; it starts no run.
    static std::shared_ptr<SyncEngine> create(Services services);
    SyncEngine(Passkey, Services services);
    ~SyncEngine() override;
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // status, lastSyncedAt, isEnabled and firstSyncPostponed ("Not Now" was chosen: no run
    // until a "Sync Now" button, turning sync on or the next launch) are the interface's.
    Observable<bool> showFirstSyncChoice{false};
    Observable<std::optional<SyncDeleteGuard>> deleteGuard;
    Observable<bool> showResetNotice{false};
    // A run when sync can run and no question waits; returns at once.
    Task<void> syncNow() override;
    void setEnabled(bool on) override;
    void chooseFirstSync(SyncRunner::FirstSyncChoice choice);
    void postponeFirstSync();
    // The delete guard's answer: true deletes the records, false keeps them (and revives them
    // on the service).
    void resolveDeleteGuard(bool deleteEnvironments);
    void dismissResetNotice() { showResetNotice.set(false); }
    // Before all data is erased: ends the requests under way, forgets the sync state and starts
    // nothing any more, so no run can write the old data back or push deletions later.
    void stopForErase() override;

    bool isRunning() const { return isRunning_; }
    const SyncRunner& runner() const { return *runner_; }

private:
    struct Work {
        enum class Kind { run, firstSync, deleteGuard };
        Kind kind = Kind::run;
        std::string userId;
        bool flag = false;  // run: skip the first-sync question; deleteGuard: allow
        SyncRunner::FirstSyncChoice choice = SyncRunner::FirstSyncChoice::merge;
    };

    // The store's reports, through the relay.
    void localStateSaved() override;
    void backupImported() override;
    void start();
    void requestRun();
    bool canSync() const;
    void run(Work work);
    void handleOutcome(const SyncRunner::Outcome& outcome);
    void handleError(const SyncRunError& error);
    void scheduleDebouncedSync();
    void handleBackupImported();
    void accountChanged();
    void scheduleSyncNowSoon();
    static Task<void> perform(std::weak_ptr<SyncEngine> weak, Work work);
    // Reads the session token into memory until the read matches the current account.
    static Task<void> readToken(std::weak_ptr<SyncEngine> weak);
    static Task<void> refuseSession(std::weak_ptr<AccountManager> account);

    Services services_;
    std::optional<std::string> token_;
    std::uint64_t tokenGeneration_ = 0;
    bool tokenRead_ = false;
    bool readingToken_ = false;
    std::optional<std::string> syncedUserId_;
    std::unique_ptr<SyncAPI> api_;
    std::unique_ptr<SyncMetaStore> metaStore_;
    std::unique_ptr<SyncRunner> runner_;
    bool isRunning_ = false;
    bool runAgain_ = false;
    bool stopped_ = false;
    TimerHandle debounce_;
    TimerHandle timer_;
    TimerHandle soon_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
