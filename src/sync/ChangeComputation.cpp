/*
 * Works out what sync has to push and condenses a record set into a short fingerprint.
 * pendingSyncChanges first walks the local records, using fieldDiff where a live shadow exists,
 * and then walks the meta states to find records that are gone. The fingerprint is made
 * separately: canonicalRecordsSource writes the text, fnv1a64 hashes it and canonicalRecordsText
 * prints the hash. Results depend on the arguments alone, and neither the records nor the meta are
 * changed.
 */
#include "sync/ChangeComputation.hpp"

#include <fmt/format.h>

#include <utility>

namespace qv {

namespace {

// Lives as long as the program, so fieldOrNull can return a reference to it.
const JSONValue kNull;

const JSONValue& fieldOrNull(const FieldMap& fields, const std::string& key) {
    auto it = fields.find(key);
    return it == fields.end() ? kNull : it->second;
}

}  // namespace

// The first pass finds changed and added fields, the second removed ones. Current {a: 1, b: 2}
// against shadow {a: 1, c: 3} gives {b: 2, c: null}.
FieldMap fieldDiff(const FieldMap& current, const std::optional<FieldMap>& shadow) {
    FieldMap diff;
    for (const auto& [key, value] : current) {
        const JSONValue& base = shadow ? fieldOrNull(*shadow, key) : kNull;
        if (!(value == base)) diff.emplace(key, value);
    }
    if (shadow) {
        for (const auto& [key, value] : *shadow) {
            if (current.contains(key)) continue;
            // A field that was already null in the shadow counts as absent, so its removal is no
            // change.
            if (!(kNull == value)) diff.emplace(key, kNull);
        }
    }
    return diff;
}

std::vector<SyncChange> pendingSyncChanges(const SyncRecordSet& records, const SyncMeta& meta) {
    std::vector<SyncChange> changes;
    // The record set is a map ordered by SyncKey already.
    for (const auto& [key, fields] : records) {
        const SyncRecordState* state = meta.state(key);
        if (state != nullptr && !state->deleted && state->shadow) {
            FieldMap diff = fieldDiff(fields, state->shadow);
            if (!diff.empty()) changes.push_back(SyncChange{key.type, key.id, state->version, std::move(diff), {}});
            continue;
        }
        FieldMap full;
        for (const auto& [name, value] : fields)
            if (!value.isNull()) full.emplace(name, value);
        // A record whose fields are all null has nothing to send.
        if (full.empty()) continue;
        std::optional<std::int64_t> base;
        // A tombstone or a state without a shadow still passes on its version; only a record
        // without any state goes out without a base.
        if (state != nullptr) base = state->version;
        changes.push_back(SyncChange{key.type, key.id, base, std::move(full), {}});
    }
    // Meta keys are ASCII and the map holds them in byte order, which is code-point order.
    for (const auto& [metaKey, state] : meta.records) {
        if (state.deleted || !state.shadow) continue;
        // Splits at the first colon, so later ones stay in the id. A key without a colon cannot be
        // split and is skipped.
        const auto colon = metaKey.find(':');
        if (colon == std::string::npos) continue;
        const SyncKey key = SyncKey::make(std::string_view(metaKey).substr(0, colon),
                                          std::string_view(metaKey).substr(colon + 1));
        if (records.contains(key)) continue;
        changes.push_back(SyncChange{key.type, key.id, state.version, std::nullopt, true});
    }
    return changes;
}

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Read as unsigned so that bytes from 0x80 up are not sign-extended into the upper bits of the
    // hash.
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string canonicalRecordsSource(const SyncRecordSet& records) {
    // The map is already in key order; a record's fields are written as one object would be.
    std::string out;
    for (const auto& [key, fields] : records) {
        // An empty output marks the first record, since each record adds at least the equals sign.
        if (!out.empty()) out.push_back('\n');
        JSONValue::Object withoutOrderKey = fields;
        withoutOrderKey.erase("sortKey");
        out += key.text();
        out.push_back('=');
        out += JSONValue(std::move(withoutOrderKey)).canonicalText();
    }
    return out;
}

std::string canonicalRecordsText(const SyncRecordSet& records) {
    return fmt::format("{:x}", fnv1a64(canonicalRecordsSource(records)));
}

}  // namespace qv
