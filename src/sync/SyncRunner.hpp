#pragma once

// The sync protocol for the signed-in user: pull pages of records, lay them over the local
// records keeping unpushed local edits, push what changed locally, and keep the per-record state
// that makes the next run incremental. It knows nothing of the store, of HTTP or of files; it
// works through the three interfaces below.
//
// Lifetime: the runner's flows are coroutines that suspend only at transport calls. Clearing the
// state (sync turned off, a backup restored, the data erased, the first-sync question put off)
// abandons a flow under way: it stops at its next step and writes nothing after the clear, so a
// run that started against the old state can neither recreate the meta nor apply a page with
// choices made for data that is gone. Destroying the runner abandons its flows the same way.

#include "platform/Task.hpp"
#include "sync/ChangeComputation.hpp"
#include "sync/SyncRecords.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv {

// ---- Errors ----------------------------------------------------------------------------------

enum class SyncAPIFailure {
    rejected,         // a code this client does not know; `message` is the service's
    unauthorized,     // no session token, or HTTP 401
    disabled,         // the service has paused sync
    upgradeRequired,  // the service needs a newer application
    network,          // the transfer failed, the reply was unreadable, or the service is failing
};

struct SyncAPIError {
    SyncAPIFailure failure = SyncAPIFailure::network;
    std::string message;  // only for `rejected`

    friend bool operator==(const SyncAPIError&, const SyncAPIError&) = default;
};

// The service's data epoch changed: the runner clears its state (never reaches the engine).
struct SyncResetError {
    friend bool operator==(const SyncResetError&, const SyncResetError&) = default;
};

// The request was cancelled.
struct SyncCancelled {
    friend bool operator==(const SyncCancelled&, const SyncCancelled&) = default;
};

using SyncTransportError = std::variant<SyncAPIError, SyncResetError, SyncCancelled>;
template <class T>
using SyncTransportResult = std::expected<T, SyncTransportError>;

// The state was cleared while the flow was under way; it stopped without writing anything.
struct SyncAbandoned {
    friend bool operator==(const SyncAbandoned&, const SyncAbandoned&) = default;
};

// The meta could not be saved ahead of a push, so the batch was not sent: sending it would risk
// a batch the next run cannot recognise as already applied.
struct SyncStateNotSaved {
    friend bool operator==(const SyncStateNotSaved&, const SyncStateNotSaved&) = default;
};

// What a flow hands the engine when it does not finish.
using SyncRunError = std::variant<SyncAPIError, SyncCancelled, SyncAbandoned, SyncStateNotSaved>;

// ---- Interfaces --------------------------------------------------------------------------------

// The local records (the central store). None of the operations fails.
class SyncLocalStore {
public:
    virtual ~SyncLocalStore() = default;

    // Every local workspace, environment, bookmark and the settings record.
    virtual SyncRecordSet localSyncRecords() = 0;
    // Creates or updates the record (`complete`: the fields are the whole record, missing ones
    // take their defaults; otherwise only the given fields change) and returns its fields as they
    // now read. None when the store does not take such a record at all (a type it does not know,
    // an identifier it cannot use): nothing was changed.
    virtual std::optional<FieldMap> applySyncUpserts(const std::string& type, const std::string& id,
                                                     const FieldMap& fields, bool complete) = 0;
    // Removes the record; nothing happens when there is none.
    virtual void applySyncDeletions(const std::string& type, const std::string& id) = 0;
    // A safety copy of the whole local state, before a risky page is applied.
    virtual void writeSyncBackup() = 0;
    // Finishes an applied page: repairs, settings, save (which does not count as a local change).
    virtual void commitSyncChanges() = 0;
};

// The sync service. Only the main thread calls it, one request at a time.
class SyncTransport {
public:
    virtual ~SyncTransport() = default;

    virtual Task<SyncTransportResult<SyncPullPage>> pull(std::optional<std::string> epoch, std::int64_t cursor,
                                                         std::int64_t limit) = 0;
    virtual Task<SyncTransportResult<SyncPushResponse>> push(std::string epoch, std::string batchId,
                                                             std::vector<SyncChange> changes) = 0;
    virtual Task<SyncTransportResult<SyncPushResponse>> undelete(std::string epoch, std::vector<SyncKey> keys) = 0;
    // Tells the service that the delete guard held a page back; never fails.
    virtual Task<void> reportDeleteGuard(std::int64_t deletions, std::int64_t total) = 0;
};

// Where the meta is kept ("sync.json").
class SyncMetaStore {
public:
    virtual ~SyncMetaStore() = default;

    // The stored meta; none when there is none or it cannot be read.
    virtual std::optional<SyncMeta> load() = 0;
    // Stores the meta, or removes it for none. False when it could not be stored: before a push
    // the batch is not sent, after records were applied the run fails.
    virtual bool save(const std::optional<SyncMeta>& meta) = 0;
};

// ---- The runner --------------------------------------------------------------------------------

class SyncRunner {
public:
    static constexpr std::int64_t kPageLimit = 500;
    static constexpr std::size_t kBatchLimit = 500;
    static constexpr int kPushCyclesPerRun = 8;
    static constexpr std::size_t kUndeleteChunk = 100;
    static constexpr std::size_t kConflictsForBackup = 10;

    enum class FirstSyncChoice { merge, useCloud };

    struct Outcome {
        enum class Kind { done, needsFirstSyncChoice, serverReset, deleteGuard };
        Kind kind = Kind::done;
        // For deleteGuard: the local records the page would delete and how many there are of
        // their kind: environments, or for a first sync workspaces, environments and bookmarks.
        std::int64_t deletions = 0;
        std::int64_t total = 0;
        // For deleteGuard: a first sync's page, whose tombstones name records this machine has
        // (restored from a backup, say). Any such tombstone asks, not only a large deletion.
        bool firstSync = false;

        static Outcome done() { return {}; }
        static Outcome needsFirstSyncChoice() { return {Kind::needsFirstSyncChoice}; }
        static Outcome serverReset() { return {Kind::serverReset}; }
        static Outcome deleteGuard(std::int64_t deletions, std::int64_t total) {
            return {Kind::deleteGuard, deletions, total};
        }
        static Outcome firstSyncDeletions(std::int64_t deletions, std::int64_t total) {
            return {Kind::deleteGuard, deletions, total, true};
        }
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };
    using Result = std::expected<Outcome, SyncRunError>;

    struct PendingFirstSync {
        std::string userId;
        SyncPullPage page;
    };
    struct PendingGuarded {
        SyncPullPage page;
        std::vector<SyncKey> deletedKeys;  // the local records the page's tombstones name, in page order
        // A first sync's page (its meta is made once the question is answered), for this user.
        bool firstSync = false;
        std::string userId;
    };

    // A random UUID without hyphens, in upper case (32 hexadecimal characters).
    static std::string randomBatchId();

    // The store, transport and meta store must outlive the runner.
    SyncRunner(SyncLocalStore& local, SyncTransport& transport, SyncMetaStore& metaStore,
               std::optional<SyncMeta> meta, std::function<std::string()> makeBatchId = &randomBatchId);
    ~SyncRunner();
    SyncRunner(const SyncRunner&) = delete;
    SyncRunner& operator=(const SyncRunner&) = delete;

    // One sync run for the signed-in user: resend an unanswered batch, pull, then push in cycles;
    // a first sync when there is no meta for this user. `skipChoice`: the local state is still
    // the untouched first-run state, so cloud data replaces it without a question.
    Task<Result> run(std::string userId, bool skipChoice);
    // The answer to the first-sync question.
    Task<Result> resolveFirstSync(FirstSyncChoice choice);
    // The answer to the delete guard: apply the held deletions, or revive them on the service.
    // A first sync's page (its tombstones name local records) is answered the same way, and is
    // then applied as the first sync it is.
    Task<Result> resolveDeleteGuard(bool allow);

    // Drops the unanswered batch so it is not sent again (the service rejected it).
    void discardInflightBatch();
    // Forgets everything, removes the stored meta and abandons any flow under way.
    void clearState();

    const std::optional<SyncMeta>& meta() const { return meta_; }
    const std::optional<PendingFirstSync>& pendingFirstSync() const { return pendingFirstSync_; }
    const std::optional<PendingGuarded>& pendingGuarded() const { return pendingGuarded_; }

private:
    // Why a flow stopped early, inside the runner (the reset is turned into an outcome).
    using Stop = std::variant<SyncAPIError, SyncResetError, SyncCancelled, SyncAbandoned, SyncStateNotSaved>;
    template <class T>
    using Step = std::expected<T, Stop>;
    // A flow's token: the runner is alive and its state was not cleared since the flow began.
    struct Ticket {
        std::weak_ptr<const int> alive;
        std::uint64_t generation = 0;
    };

    struct ApplyFlags {
        bool keepLocalEdits = false;
        bool firstSync = false;
        bool replaceLocal = false;
        bool fromPush = false;
        // For push results: the batch they answer.
        const std::vector<SyncChange>* pushed = nullptr;
    };

    Ticket ticket() const { return Ticket{alive_, generation_}; }
    bool stillCurrent(const Ticket& ticket) const;
    static Stop fromTransport(const SyncTransportError& error);
    Task<Result> finish(Ticket ticket, Task<Step<Outcome>> flow);

    Task<Step<Outcome>> runFlow(Ticket ticket, std::string userId, bool skipChoice);
    Task<Step<Outcome>> firstSyncFlow(Ticket ticket, std::string userId, bool skipChoice);
    Task<Step<Outcome>> resolveFirstSyncFlow(Ticket ticket, FirstSyncChoice choice);
    Task<Step<Outcome>> resolveDeleteGuardFlow(Ticket ticket, bool allow);

    // A merging first sync's page whose tombstones name local records: held for the question.
    std::optional<Outcome> holdDeletionsOfLocalRecords(std::string& userId, SyncPullPage& page);
    Task<Step<Outcome>> applyFirstSync(Ticket ticket, std::string userId, SyncPullPage page, bool replaceLocal);
    Task<Step<Outcome>> resolveFirstSyncDeletions(Ticket ticket, PendingGuarded held, bool allow);
    // Revives the records on the service, in chunks.
    Task<Step<bool>> undelete(Ticket ticket, std::string epoch, std::vector<SyncKey> keys);

    Task<Step<SyncPullPage>> pullAll(Ticket ticket, std::optional<std::string> epoch, std::int64_t cursor);
    // An outcome that ends the flow (the delete guard), or none to go on.
    Task<Step<std::optional<Outcome>>> pullIncremental(Ticket ticket);
    Task<Step<Outcome>> pushPending(Ticket ticket);
    // An incremental pull, then the push cycles unless the pull ends the flow.
    Task<Step<Outcome>> pullAndPush(Ticket ticket);

    void apply(const std::vector<SyncRemoteRecord>& records, ApplyFlags flags);
    bool conflictsWithLocal(const SyncRemoteRecord& record, const SyncRecordSet& working) const;
    void saveMeta();

    SyncLocalStore& local_;
    SyncTransport& transport_;
    SyncMetaStore& metaStore_;
    std::optional<SyncMeta> meta_;
    std::optional<PendingFirstSync> pendingFirstSync_;
    std::optional<PendingGuarded> pendingGuarded_;
    std::function<std::string()> makeBatchId_;

    bool backupWrittenInFlow_ = false;
    // A save of the meta failed in the flow under way.
    bool metaNotSaved_ = false;
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
    std::uint64_t generation_ = 0;
};

}  // namespace qv
