#pragma once

// The records that sync exchanges with the service and keeps in its meta file.
//
// Reading is strict: a required key that is missing or null, or a value of the wrong JSON type
// (a text or a fraction where an integer belongs), fails the record and the document holding it.
// Optional keys may be missing or null; writing leaves absent optional fields out.

#include "model/JsonCoding.hpp"
#include "sync/JSONValue.hpp"
#include "sync/SyncKey.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One change pushed to the service.
struct SyncChange {
    std::string type;
    std::string id;
    std::optional<std::int64_t> baseVersion;  // the service version the change was computed against
    std::optional<FieldMap> set;              // the fields to write
    std::optional<bool> deleted;              // "delete": written only when true

    friend bool operator==(const SyncChange&, const SyncChange&) = default;
};

// One record as the service holds it.
struct SyncRemoteRecord {
    std::string type;
    std::string id;
    std::int64_t version = 0;
    bool deleted = false;  // a tombstone
    std::optional<FieldMap> data;
    std::optional<std::string> status;

    friend bool operator==(const SyncRemoteRecord&, const SyncRemoteRecord&) = default;
};

struct SyncPullPage {
    std::string epoch;
    std::int64_t version = 0;
    std::vector<SyncRemoteRecord> records;
    std::int64_t cursor = 0;
    bool hasMore = false;
};

struct SyncPushResponse {
    std::string epoch;
    std::int64_t version = 0;
    std::vector<SyncRemoteRecord> results;
};

// What the meta remembers of one record.
struct SyncRecordState {
    std::int64_t version = 0;
    bool deleted = false;
    FieldMap server;                // the fields as the service last returned them
    std::optional<FieldMap> shadow;  // the local fields right after the last remote version was applied

    friend bool operator==(const SyncRecordState&, const SyncRecordState&) = default;
};

// A push batch, saved before it is sent so that it can be sent again unchanged.
struct SyncInflightBatch {
    std::string batchId;
    std::vector<SyncChange> changes;

    friend bool operator==(const SyncInflightBatch&, const SyncInflightBatch&) = default;
};

// The sync state of this machine for one user: the content of "sync.json".
struct SyncMeta {
    std::string userId;
    std::string epoch;
    std::int64_t cursor = 0;
    std::map<std::string, SyncRecordState> records;  // under SyncKey::text()
    std::optional<SyncInflightBatch> inflight;

    const SyncRecordState* state(const SyncKey& key) const;

    friend bool operator==(const SyncMeta&, const SyncMeta&) = default;
};

void to_json(nlohmann::json& j, const SyncChange& value);
void from_json(const nlohmann::json& j, SyncChange& value);
void to_json(nlohmann::json& j, const SyncRemoteRecord& value);
void from_json(const nlohmann::json& j, SyncRemoteRecord& value);
void to_json(nlohmann::json& j, const SyncPullPage& value);
void from_json(const nlohmann::json& j, SyncPullPage& value);
void to_json(nlohmann::json& j, const SyncPushResponse& value);
void from_json(const nlohmann::json& j, SyncPushResponse& value);
void to_json(nlohmann::json& j, const SyncRecordState& value);
void from_json(const nlohmann::json& j, SyncRecordState& value);
void to_json(nlohmann::json& j, const SyncInflightBatch& value);
void from_json(const nlohmann::json& j, SyncInflightBatch& value);
void to_json(nlohmann::json& j, const SyncMeta& value);
void from_json(const nlohmann::json& j, SyncMeta& value);

// Decodes one record of type T from a JSON value, catching every coding failure.
template <class T>
std::expected<T, DecodeError> decodeSyncRecord(const nlohmann::json& value) {
    try {
        return value.get<T>();
    } catch (const std::exception& error) {
        return std::unexpected(DecodeError{DecodeFailure::invalidData, error.what()});
    }
}

// "sync.json": compact JSON of the meta, and its strict reading.
std::string encodeSyncMeta(const SyncMeta& meta);
std::expected<SyncMeta, DecodeError> decodeSyncMeta(std::string_view text);

}  // namespace qv
