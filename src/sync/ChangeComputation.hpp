#pragma once

// Computations over the whole local record set of sync.

#include "sync/JSONValue.hpp"
#include "sync/SyncKey.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qv {

// Every local record: key → fields.
using SyncRecordSet = std::map<SyncKey, FieldMap>;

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
