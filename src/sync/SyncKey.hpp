#pragma once

// The identity of one sync record: its type and identifier.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qv {

struct SyncKey {
    std::string type;  // "workspace", "environment", "bookmark" or "settings"
    std::string id;    // the record's UUID as lower-case text; "settings" for the settings record

    // The key of a local or received record: the identifier is lower-cased unless the type is
    // exactly "settings".
    static SyncKey make(std::string_view type, std::string_view id);
    // The one settings record.
    static SyncKey settings() { return SyncKey{"settings", "settings"}; }

    // type ":" id; orders keys and names the record's state in the sync meta.
    std::string text() const { return type + ":" + id; }

    // Both fields equal under Unicode canonical equivalence.
    friend bool operator==(const SyncKey& a, const SyncKey& b);
    // By text, comparing composed (NFC) Unicode scalars; keys with equal texts are equivalent.
    friend bool operator<(const SyncKey& a, const SyncKey& b);
};

// JSON {"type": …, "id": …}, both required and taken as they stand.
void to_json(nlohmann::json& j, const SyncKey& key);
void from_json(const nlohmann::json& j, SyncKey& key);

}  // namespace qv

template <>
struct std::hash<qv::SyncKey> {
    std::size_t operator()(const qv::SyncKey& key) const noexcept;
};
