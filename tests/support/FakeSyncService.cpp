/*
 * Keeps a sync service's state in memory, along with the client-side pieces tests run against it.
 * One counter, version, goes up with each put or removal and is stamped on the record, which lets
 * pull hand out changes in order from a cursor. push and undelete go through put and remove, so
 * they share that numbering and the buried fields that make a deletion reversible.
 * FakeSyncTransport wraps the service with recorded calls, queued failures and hooks, while
 * MemorySyncStore and MemoryMetaStore hold the client's records and sync state.
 */
#include "support/FakeSyncService.hpp"

#include <algorithm>
#include <ostream>

namespace qv::test {

namespace {

FieldMap withoutNulls(FieldMap fields) {
    std::erase_if(fields, [](const auto& entry) { return entry.second.isNull(); });
    return fields;
}

}  // namespace

// Replaces the fields whole; push does its merging before it calls this. Writing to a deleted
// record brings it back, so its buried fields are dropped.
const SyncRemoteRecord& FakeSyncService::put(const std::string& type, const std::string& id, FieldMap data) {
    const SyncKey key = SyncKey::make(type, id);
    buried_.erase(key);
    return records[key] = SyncRemoteRecord{type, key.id, ++version, false, withoutNulls(std::move(data)), {}};
}

const SyncRemoteRecord& FakeSyncService::remove(const std::string& type, const std::string& id) {
    const SyncKey key = SyncKey::make(type, id);
    auto& record = records[key];
    // The fields are set aside for undelete before the tombstone replaces them. Deleting twice
    // keeps the first burial but still takes a new version.
    if (!record.deleted && record.data) buried_[key] = *record.data;
    return record = SyncRemoteRecord{type, key.id, ++version, true, std::nullopt, {}};
}

// version is left to run on, so records written after the reset still get higher numbers than
// those before it.
void FakeSyncService::resetData(std::string newEpoch) {
    epoch = std::move(newEpoch);
    records.clear();
    buried_.clear();
    answeredBatches.clear();
}

SyncRecordSet FakeSyncService::liveRecords() const {
    SyncRecordSet live;
    for (const auto& [key, record] : records)
        if (!record.deleted) live.emplace(key, record.data.value_or(FieldMap{}));
    return live;
}

SyncPullPage FakeSyncService::pull(std::int64_t cursor, std::int64_t limit) const {
    std::vector<SyncRemoteRecord> after;
    for (const auto& [key, record] : records)
        if (record.version > cursor) after.push_back(record);
    // The map is ordered by key, but a cut-off page must hold the lowest versions, or its cursor
    // would skip records.
    std::sort(after.begin(), after.end(), [](const auto& a, const auto& b) { return a.version < b.version; });
    SyncPullPage page{.epoch = epoch, .version = version, .cursor = std::max(cursor, version)};
    const auto take = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    // With versions 3, 5 and 8, cursor 3 and limit 1, the page holds 5, sets hasMore and moves the
    // cursor to 5; a pull from there returns 8. A limit of 0 or less with records waiting leaves
    // the cursor where it was.
    if (after.size() > take) {
        after.resize(take);
        page.hasMore = true;
        page.cursor = after.empty() ? cursor : after.back().version;
    }
    page.records = std::move(after);
    return page;
}

SyncPushResponse FakeSyncService::push(const std::string& batchId, const std::vector<SyncChange>& changes) {
    // A batch is applied once: the same id gets the first answer again, whatever changes come with
    // it.
    if (auto seen = answeredBatches.find(batchId); seen != answeredBatches.end()) return seen->second;
    SyncPushResponse response{.epoch = epoch};
    for (const auto& change : changes) {
        const SyncKey key = SyncKey::make(change.type, change.id);
        if (change.deleted.value_or(false)) {
            response.results.push_back(remove(change.type, change.id));
            continue;
        }
        FieldMap data;
        // For a record deleted at version 7, an edit with baseVersion 5 is ignored and the
        // tombstone becomes its result. With baseVersion 7, or none, the edit goes on and revives
        // the record from its set fields alone.
        auto existing = records.find(key);
        if (existing != records.end() && existing->second.deleted && change.baseVersion &&
            *change.baseVersion < existing->second.version) {
            // An edit made before the record was deleted elsewhere: the deletion stands.
            response.results.push_back(existing->second);
            continue;
        }
        if (existing != records.end() && !existing->second.deleted) data = existing->second.data.value_or(FieldMap{});
        // A null in the change overwrites the old value here and is stripped by put, which is how
        // a push removes a field.
        for (const auto& [name, value] : change.set.value_or(FieldMap{})) data.insert_or_assign(name, value);
        response.results.push_back(put(change.type, change.id, std::move(data)));
    }
    response.version = version;
    ++batchesApplied;
    answeredBatches.emplace(batchId, response);
    return response;
}

SyncPushResponse FakeSyncService::undelete(const std::vector<SyncKey>& keys) {
    SyncPushResponse response{.epoch = epoch};
    for (const auto& requested : keys) {
        const SyncKey key = SyncKey::make(requested.type, requested.id);
        auto record = records.find(key);
        // Unknown and live records are passed over, so results may be shorter than keys, and a key
        // listed twice is restored once.
        if (record == records.end() || !record->second.deleted) continue;
        auto data = buried_.find(key);
        response.results.push_back(put(key.type, key.id, data == buried_.end() ? FieldMap{} : data->second));
    }
    response.version = version;
    return response;
}

nlohmann::json FakeSyncService::toJSON() const {
    nlohmann::json records_ = nlohmann::json::array();
    for (const auto& [key, record] : records) records_.push_back(record);
    nlohmann::json buried = nlohmann::json::array();
    // Buried fields borrow the record's JSON form. fromJSON takes only type, id and data from it,
    // so the version 0 carries no meaning.
    for (const auto& [key, data] : buried_) buried.push_back(SyncRemoteRecord{key.type, key.id, 0, false, data, {}});
    return {{"epoch", epoch},           {"version", version},       {"records", records_},
            {"buried", buried},         {"batches", answeredBatches}, {"batchesApplied", batchesApplied}};
}

// A missing key makes at throw, so an incomplete document fails instead of loading in part.
FakeSyncService FakeSyncService::fromJSON(const nlohmann::json& document) {
    FakeSyncService service;
    service.epoch = document.at("epoch").get<std::string>();
    service.version = document.at("version").get<std::int64_t>();
    for (const auto& element : document.at("records")) {
        auto record = element.get<SyncRemoteRecord>();
        service.records[SyncKey::make(record.type, record.id)] = std::move(record);
    }
    for (const auto& element : document.at("buried")) {
        auto record = element.get<SyncRemoteRecord>();
        service.buried_[SyncKey::make(record.type, record.id)] = record.data.value_or(FieldMap{});
    }
    service.answeredBatches = document.at("batches").get<std::map<std::string, SyncPushResponse>>();
    service.batchesApplied = document.at("batchesApplied").get<int>();
    return service;
}

// ---- Transport -----------------------------------------------------------------------------------

int FakeSyncTransport::count(const std::string& operation) const {
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                          [&](const Request& r) { return r.operation == operation; }));
}

std::optional<SyncTransportError> FakeSyncTransport::takeFailure(const std::string& operation) {
    auto& queue = failNext[operation];
    if (queue.empty()) return std::nullopt;
    SyncTransportError error = queue.front();
    queue.pop_front();
    return error;
}

// The request is recorded before a failure is taken, so failed calls count too. whileUnderWay runs
// after the page is made: what it changes in the service can show up only in a later pull. The
// epoch is recorded but not compared.
Task<SyncTransportResult<SyncPullPage>> FakeSyncTransport::pull(std::optional<std::string> epoch,
                                                                std::int64_t cursor, std::int64_t limit) {
    Request request{.operation = "pull", .epoch = std::move(epoch), .cursor = cursor};
    requests.push_back(request);
    if (auto failure = takeFailure(request.operation)) co_return std::unexpected(*failure);
    SyncPullPage page = service_.pull(cursor, limit);
    if (rewritePage) rewritePage(cursor, page);
    if (whileUnderWay) whileUnderWay(request);
    co_return page;
}

Task<SyncTransportResult<SyncPushResponse>> FakeSyncTransport::push(std::string epoch, std::string batchId,
                                                                    std::vector<SyncChange> changes) {
    Request request{.operation = "push", .epoch = epoch, .batchId = batchId, .changes = changes};
    requests.push_back(request);
    if (auto failure = takeFailure(request.operation)) co_return std::unexpected(*failure);
    // Checked before the service is called, so a push for another epoch changes nothing.
    if (epoch != service_.epoch) co_return std::unexpected(SyncTransportError(SyncResetError{}));
    SyncPushResponse response = service_.push(batchId, changes);
    if (rewritePushAnswer) rewritePushAnswer(response);
    if (whileUnderWay) whileUnderWay(request);
    // The batch has been applied by now, so the caller sees a network error for work that was
    // done.
    if (dropNextPushAnswer) {
        dropNextPushAnswer = false;
        co_return std::unexpected(SyncTransportError(SyncAPIError{SyncAPIFailure::network, {}}));
    }
    co_return response;
}

Task<SyncTransportResult<SyncPushResponse>> FakeSyncTransport::undelete(std::string epoch, std::vector<SyncKey> keys) {
    Request request{.operation = "undelete", .epoch = epoch, .keys = keys};
    requests.push_back(request);
    if (auto failure = takeFailure(request.operation)) co_return std::unexpected(*failure);
    if (epoch != service_.epoch) co_return std::unexpected(SyncTransportError(SyncResetError{}));
    SyncPushResponse response = service_.undelete(keys);
    if (whileUnderWay) whileUnderWay(request);
    co_return response;
}

Task<void> FakeSyncTransport::reportDeleteGuard(std::int64_t deletions, std::int64_t total) {
    Request request{.operation = "report", .deletions = deletions, .total = total};
    requests.push_back(request);
    if (whileUnderWay) whileUnderWay(request);
    co_return;
}

// ---- Store and meta --------------------------------------------------------------------------------

SyncRecordSet MemorySyncStore::localSyncRecords() {
    ++recordReads;
    return records;
}

// A complete record replaces what is stored; a partial one is merged into it. From {a:1, b:2} and
// the fields {a:null, c:3}, complete gives {c:3} and partial gives {b:2, c:3}. An unlisted type
// returns nothing and is not counted. normalise runs only when the record is new or written whole.
std::optional<FieldMap> MemorySyncStore::applySyncUpserts(const std::string& type, const std::string& id,
                                                          const FieldMap& fields, bool complete) {
    if (type != "workspace" && type != "environment" && type != "bookmark" && type != "settings")
        return std::nullopt;
    ++upserts;
    const SyncKey key = SyncKey::make(type, id);
    auto existing = records.find(key);
    if (complete || existing == records.end()) {
        FieldMap stored = withoutNulls(fields);
        if (normalise) normalise(key, stored);
        return records.insert_or_assign(key, std::move(stored)).first->second;
    }
    for (const auto& [name, value] : fields) {
        if (value.isNull())
            existing->second.erase(name);
        else
            existing->second.insert_or_assign(name, value);
    }
    return existing->second;
}

void MemorySyncStore::applySyncDeletions(const std::string& type, const std::string& id) {
    const SyncKey key = SyncKey::make(type, id);
    // Logged even when no such record is stored.
    deletions.push_back(key);
    records.erase(key);
}

bool MemoryMetaStore::save(const std::optional<SyncMeta>& meta) {
    // Failed attempts are logged as well, but leave stored untouched.
    saves.push_back(meta);
    if (failSaves) return false;
    stored = meta;
    return true;
}

}  // namespace qv::test

namespace qv {

// GoogleTest finds PrintTo through the namespace of the argument's type, so these stand in qv, not
// in qv::test.
void PrintTo(const SyncChange& change, std::ostream* out) { *out << nlohmann::json(change).dump(); }
void PrintTo(const JSONValue& value, std::ostream* out) { *out << value.canonicalText(); }

}  // namespace qv
