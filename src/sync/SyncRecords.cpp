/*
 * Turns the sync records into JSON values and back, for the exchange with the service and for the
 * meta file. Writing builds an object from the required fields, then adds the optional ones that
 * hold a value. Reading goes through requiredKey and optionalKey, which pair a key lookup with a
 * reader for one JSON type and run it inside `within`, so that a failure deep down is tied to its
 * key. The readers throw and do not catch; decodeSyncMeta relies on decodeSyncRecord to turn the
 * exception into an error value. Both directions must use the same key names.
 */
#include "sync/SyncRecords.hpp"

#include <utility>

namespace qv {

namespace {

using coding::DecodingError;
using coding::within;
using coding::withinIndex;

// The object check comes first, so that a list or a text standing where a record belongs is
// reported as a wrong type and not as a missing key.
const nlohmann::json* present(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) coding::throwWrongType("an object", object.type_name());
    return coding::findKey(object, key);
}

// Returns a reference into `object`, which therefore has to outlive its use.
const nlohmann::json& requiredValue(const nlohmann::json& object, std::string_view key) {
    const auto* value = present(object, key);
    if (value == nullptr) throw DecodingError("missing", std::string(key));
    return *value;
}

std::string readText(const nlohmann::json& value) {
    if (!value.is_string()) coding::throwWrongType("a string", value.type_name());
    return value.get_ref<const std::string&>();
}

bool readFlag(const nlohmann::json& value) {
    if (!value.is_boolean()) coding::throwWrongType("a boolean", value.type_name());
    return value.get<bool>();
}

// Keys are taken as they come, without a list of known names, so a field this version does not
// know does not fail the record.
FieldMap readFields(const nlohmann::json& value) {
    if (!value.is_object()) coding::throwWrongType("an object", value.type_name());
    FieldMap fields;
    for (const auto& [key, element] : value.items()) fields.emplace(key, element.get<JSONValue>());
    return fields;
}

// The lookup stays outside `within` because its own failure already carries the key.
template <class Read>
auto requiredKey(const nlohmann::json& object, std::string_view key, Read read) {
    const auto& value = requiredValue(object, key);
    return within(key, [&] { return read(value); });
}

// The result type comes from `read` applied to a JSON value; decltype does not run it. Only
// absence gives an empty result, a wrong type still throws: {"baseVersion": "7"} fails where {}
// passes.
template <class Read>
auto optionalKey(const nlohmann::json& object, std::string_view key, Read read)
    -> std::optional<decltype(read(object))> {
    const auto* value = present(object, key);
    if (value == nullptr) return std::nullopt;
    return within(key, [&] { return read(*value); });
}

std::string requiredText(const nlohmann::json& o, std::string_view key) { return requiredKey(o, key, readText); }
std::int64_t requiredInteger(const nlohmann::json& o, std::string_view key) {
    return requiredKey(o, key, [](const nlohmann::json& v) { return coding::readInt64(v); });
}
bool requiredFlag(const nlohmann::json& o, std::string_view key) { return requiredKey(o, key, readFlag); }

// The index counts from 0, so a bad third element is reported under index 2. One bad element fails
// the whole list; none is skipped.
template <class T>
std::vector<T> readList(const nlohmann::json& value) {
    if (!value.is_array()) coding::throwWrongType("an array", value.type_name());
    std::vector<T> list;
    list.reserve(value.size());
    std::size_t index = 0;
    for (const auto& element : value) withinIndex(index++, [&] { list.push_back(element.get<T>()); });
    return list;
}

// Starts from object() because a default JSON value is null: an empty map has to come out as {},
// which readFields accepts.
nlohmann::json fieldsJson(const FieldMap& fields) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : fields) object[key] = nlohmann::json(value);
    return object;
}

// An empty list has to come out as [] for the same reason, or readList would refuse it.
template <class T>
nlohmann::json listJson(const std::vector<T>& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& element : list) array.push_back(nlohmann::json(element));
    return array;
}

}  // namespace

// The pointer leads into `records`: it stays good while other entries are added, but not once this
// entry is erased or the meta is replaced. Null means nothing is remembered of the record, which
// is not the same as a remembered tombstone.
const SyncRecordState* SyncMeta::state(const SyncKey& key) const {
    auto it = records.find(key.text());
    return it == records.end() ? nullptr : &it->second;
}

void to_json(nlohmann::json& j, const SyncChange& value) {
    // A braced list becomes a JSON object only while each entry is a pair that starts with a text;
    // an entry of another shape would turn the whole into an array.
    j = nlohmann::json{{"type", value.type}, {"id", value.id}};
    if (value.baseVersion) j["baseVersion"] = *value.baseVersion;
    // An empty map still writes "set": {}, so a change that sets no fields stays distinct from one
    // without `set`.
    if (value.set) j["set"] = fieldsJson(*value.set);
    if (value.deleted.value_or(false)) j["delete"] = true;
}

// A throw midway leaves `value` half filled. get<T>() hides this, since it fills a fresh object
// and hands it out only on success.
void from_json(const nlohmann::json& j, SyncChange& value) {
    value.type = requiredText(j, "type");
    value.id = requiredText(j, "id");
    value.baseVersion = optionalKey(j, "baseVersion", [](const nlohmann::json& v) { return coding::readInt64(v); });
    value.set = optionalKey(j, "set", readFields);
    value.deleted = optionalKey(j, "delete", readFlag);
}

void to_json(nlohmann::json& j, const SyncRemoteRecord& value) {
    j = nlohmann::json{{"type", value.type}, {"id", value.id}, {"version", value.version}, {"deleted", value.deleted}};
    if (value.data) j["data"] = fieldsJson(*value.data);
    if (value.status) j["status"] = *value.status;
}

void from_json(const nlohmann::json& j, SyncRemoteRecord& value) {
    value.type = requiredText(j, "type");
    value.id = requiredText(j, "id");
    value.version = requiredInteger(j, "version");
    value.deleted = requiredFlag(j, "deleted");
    value.data = optionalKey(j, "data", readFields);
    value.status = optionalKey(j, "status", readText);
}

void to_json(nlohmann::json& j, const SyncPullPage& value) {
    j = nlohmann::json{{"epoch", value.epoch},
                       {"version", value.version},
                       {"records", listJson(value.records)},
                       {"cursor", value.cursor},
                       {"hasMore", value.hasMore}};
}

// One bad record fails the page, so its cursor is not handed on with part of the records lost.
void from_json(const nlohmann::json& j, SyncPullPage& value) {
    value.epoch = requiredText(j, "epoch");
    value.version = requiredInteger(j, "version");
    value.records = requiredKey(j, "records", readList<SyncRemoteRecord>);
    value.cursor = requiredInteger(j, "cursor");
    value.hasMore = requiredFlag(j, "hasMore");
}

void to_json(nlohmann::json& j, const SyncPushResponse& value) {
    j = nlohmann::json{{"epoch", value.epoch}, {"version", value.version}, {"results", listJson(value.results)}};
}

void from_json(const nlohmann::json& j, SyncPushResponse& value) {
    value.epoch = requiredText(j, "epoch");
    value.version = requiredInteger(j, "version");
    value.results = requiredKey(j, "results", readList<SyncRemoteRecord>);
}

void to_json(nlohmann::json& j, const SyncRecordState& value) {
    j = nlohmann::json{{"version", value.version}, {"deleted", value.deleted}, {"server", fieldsJson(value.server)}};
    // Left out rather than written as {}: a missing shadow and an empty one differ, since
    // SyncRunner compares the local record with the shadow.
    if (value.shadow) j["shadow"] = fieldsJson(*value.shadow);
}

void from_json(const nlohmann::json& j, SyncRecordState& value) {
    value.version = requiredInteger(j, "version");
    value.deleted = requiredFlag(j, "deleted");
    value.server = requiredKey(j, "server", readFields);
    value.shadow = optionalKey(j, "shadow", readFields);
}

// The list keeps its order, since the batch has to be repeated as it was sent.
void to_json(nlohmann::json& j, const SyncInflightBatch& value) {
    j = nlohmann::json{{"batchId", value.batchId}, {"changes", listJson(value.changes)}};
}

void from_json(const nlohmann::json& j, SyncInflightBatch& value) {
    value.batchId = requiredText(j, "batchId");
    value.changes = requiredKey(j, "changes", readList<SyncChange>);
}

void to_json(nlohmann::json& j, const SyncMeta& value) {
    nlohmann::json records = nlohmann::json::object();
    // The map's keys are written as they stand; state() finds a record again only if that text
    // comes back unchanged.
    for (const auto& [key, state] : value.records) records[key] = nlohmann::json(state);
    j = nlohmann::json{
        {"userId", value.userId}, {"epoch", value.epoch}, {"cursor", value.cursor}, {"records", std::move(records)}};
    if (value.inflight) j["inflight"] = nlohmann::json(*value.inflight);
}

void from_json(const nlohmann::json& j, SyncMeta& value) {
    value.userId = requiredText(j, "userId");
    value.epoch = requiredText(j, "epoch");
    value.cursor = requiredInteger(j, "cursor");
    value.records = requiredKey(j, "records", [](const nlohmann::json& records) {
        if (!records.is_object()) coding::throwWrongType("an object", records.type_name());
        std::map<std::string, SyncRecordState> states;
        // An entry that cannot be read fails the whole meta, so that no record quietly loses its
        // version or shadow.
        for (const auto& [key, state] : records.items())
            within("{}", [&] { states.emplace(key, state.get<SyncRecordState>()); });
        return states;
    });
    value.inflight = optionalKey(j, "inflight", [](const nlohmann::json& v) { return v.get<SyncInflightBatch>(); });
}

std::string encodeSyncMeta(const SyncMeta& meta) {
    // Texts that are not UTF-8 (nothing of ours makes them) are written with U+FFFD rather than
    // failing the save.
    return nlohmann::json(meta).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Text that is not JSON returns the parser's error; JSON of the wrong shape returns invalidData
// with the message of the exception.
std::expected<SyncMeta, DecodeError> decodeSyncMeta(std::string_view text) {
    auto parsed = parseJsonText(text);
    if (!parsed) return std::unexpected(parsed.error());
    return decodeSyncRecord<SyncMeta>(*parsed);
}

}  // namespace qv
