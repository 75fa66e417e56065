#pragma once

// Computations over the whole local record set of sync.

#include "sync/JSONValue.hpp"
#include "sync/SyncKey.hpp"
#include "sync/SyncRecords.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Every local record: key → fields.
using SyncRecordSet = std::map<SyncKey, FieldMap>;

// The fields of `current` that differ from `shadow` (a field missing on one side counts as
// null), valued as they are now: null for a field removed locally. Against no shadow, every
// non-null field.
FieldMap fieldDiff(const FieldMap& current, const std::optional<FieldMap>& shadow);

// What to push, in push order: for each local record in key order a field update (against its
// shadow) or a full record (no state, a tombstone or no shadow), then a deletion for each shadowed
// live state whose record is gone, in meta-key order. A state without a shadow never yields a
// deletion: it names a record this machine never held (one it could not take, among them those
// of a newer client), so it has nothing to delete.
std::vector<SyncChange> pendingSyncChanges(const SyncRecordSet& records, const SyncMeta& meta);

// The fingerprint of a record set: the 64-bit FNV-1a hash of canonicalRecordsSource, in
// lower-case hexadecimal without leading zeros. It does not depend on the order of records or
// fields, nor on the records' order keys.
std::string canonicalRecordsText(const SyncRecordSet& records);

// What the fingerprint hashes: one line per record in key order,
// `type:id={"field":value,…}` with the fields other than "sortKey" sorted by name and every value
// in its canonical text; lines joined by a line feed, none after the last.
std::string canonicalRecordsSource(const SyncRecordSet& records);

// 64-bit FNV-1a over the bytes.
std::uint64_t fnv1a64(std::string_view bytes);

}  // namespace qv
