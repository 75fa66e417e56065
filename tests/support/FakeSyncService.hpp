#pragma once

// The sync service's data as the tests' fake service keeps it: one user's records with versions,
// tombstones, epochs and idempotent batches. The in-memory transport below and the loopback HTTP
// fake both answer from it.

#include "sync/SyncRunner.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

class FakeSyncService {
public:
    std::string epoch = "epoch-1";
    std::int64_t version = 0;                   // of the whole data set; every write takes the next one
    std::map<SyncKey, SyncRemoteRecord> records;  // the newest version of each record
    std::map<std::string, SyncPushResponse> answeredBatches;  // by batch id
    int batchesApplied = 0;                       // batches applied, a resent id not counted again

    // Records from outside (another client): a live record or a tombstone with the next version.
    const SyncRemoteRecord& put(const std::string& type, const std::string& id, FieldMap data);
    const SyncRemoteRecord& remove(const std::string& type, const std::string& id);
    // The service's data was reset: nothing kept, a new epoch.
    void resetData(std::string newEpoch);

    // The live records' data, keyed as the clients key their records.
    SyncRecordSet liveRecords() const;

    // The records after `cursor` in version order, at most `limit`; the cursor of the page is the
    // version of its last record (or the data set's version when nothing follows).
    SyncPullPage pull(std::int64_t cursor, std::int64_t limit) const;
    // Applies a batch once: a batch id seen before gets the answer it got then. A field update
    // merges into a live record (a null removes the field); a change to a tombstone on an older
    // version is refused (the deletion stands); any other change to a tombstone or to nothing
    // writes the given fields; a deletion leaves a tombstone that remembers the data for undelete.
    SyncPushResponse push(const std::string& batchId, const std::vector<SyncChange>& changes);
    // Revives tombstones with their last data under a new version.
    SyncPushResponse undelete(const std::vector<SyncKey>& keys);

    // Everything above (the tombstones' buried data too) as JSON, and back: the service program
    // keeps its data across restarts. fromJSON throws on a document toJSON did not write.
    nlohmann::json toJSON() const;
    static FakeSyncService fromJSON(const nlohmann::json& document);

private:
    std::map<SyncKey, FieldMap> buried_;  // the data of tombstones, for undelete
};

// A SyncTransport straight onto a FakeSyncService, with controls for tests.
class FakeSyncTransport : public SyncTransport {
public:
    explicit FakeSyncTransport(FakeSyncService& service) : service_(service) {}

    struct Request {
        std::string operation;  // "pull", "push", "undelete", "report"
        std::optional<std::string> epoch;
        std::int64_t cursor = 0;
        std::string batchId;
        std::vector<SyncChange> changes;
        std::vector<SyncKey> keys;
        std::int64_t deletions = 0;
        std::int64_t total = 0;
    };
    std::vector<Request> requests;

    // Runs before a request is answered (after a push was applied): what the user or the engine
    // does while the request is under way.
    std::function<void(const Request&)> whileUnderWay;
    // The next requests of an operation ("pull", "push", "undelete") fail with these errors
    // instead of being answered (a push is not applied).
    std::map<std::string, std::deque<SyncTransportError>> failNext;
    // The next push is applied but its answer is lost on the way (a dropped connection).
    bool dropNextPushAnswer = false;
    // Changes each pulled page before it is answered (a stale cursor, a claim of more pages),
    // given the cursor it was asked for.
    std::function<void(std::int64_t cursor, SyncPullPage&)> rewritePage;
    // Changes each push answer before it is answered.
    std::function<void(SyncPushResponse&)> rewritePushAnswer;

    int count(const std::string& operation) const;

    Task<SyncTransportResult<SyncPullPage>> pull(std::optional<std::string> epoch, std::int64_t cursor,
                                                 std::int64_t limit) override;
    Task<SyncTransportResult<SyncPushResponse>> push(std::string epoch, std::string batchId,
                                                     std::vector<SyncChange> changes) override;
    Task<SyncTransportResult<SyncPushResponse>> undelete(std::string epoch, std::vector<SyncKey> keys) override;
    Task<void> reportDeleteGuard(std::int64_t deletions, std::int64_t total) override;

private:
    std::optional<SyncTransportError> takeFailure(const std::string& operation);
    FakeSyncService& service_;
};

// A SyncLocalStore over a plain record set. It takes the four record types of this system and
// refuses every other one, as the real store does.
class MemorySyncStore : public SyncLocalStore {
public:
    SyncRecordSet records;
    int backups = 0;
    int commits = 0;
    int recordReads = 0;
    int upserts = 0;
    std::vector<SyncKey> deletions;
    // Runs on the fields a complete upsert is about to store (the store's own normalisation).
    std::function<void(const SyncKey&, FieldMap&)> normalise;

    SyncRecordSet localSyncRecords() override;
    std::optional<FieldMap> applySyncUpserts(const std::string& type, const std::string& id, const FieldMap& fields,
                                             bool complete) override;
    void applySyncDeletions(const std::string& type, const std::string& id) override;
    void writeSyncBackup() override { ++backups; }
    void commitSyncChanges() override { ++commits; }
};

// A SyncMetaStore in memory that remembers every save.
class MemoryMetaStore : public SyncMetaStore {
public:
    std::optional<SyncMeta> stored;
    std::vector<std::optional<SyncMeta>> saves;
    bool failSaves = false;

    std::optional<SyncMeta> load() override { return stored; }
    bool save(const std::optional<SyncMeta>& meta) override;
};

// One machine: a runner over an in-memory store and meta store, talking to the service.
struct FakeSyncMachine {
    explicit FakeSyncMachine(FakeSyncService& service,
                             std::function<std::string()> makeBatchId = &SyncRunner::randomBatchId)
        : transport(service), runner(store, transport, metaStore, std::nullopt, std::move(makeBatchId)) {}

    MemorySyncStore store;
    FakeSyncTransport transport;
    MemoryMetaStore metaStore;
    SyncRunner runner;
};

}  // namespace qv::test

namespace qv {
// Readable test failures.
void PrintTo(const SyncChange& change, std::ostream* out);
void PrintTo(const JSONValue& value, std::ostream* out);
}  // namespace qv
