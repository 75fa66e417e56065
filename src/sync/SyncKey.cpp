/*
 * Builds, compares, stores and hashes record keys so that one record has one key however its
 * identifier was written. Equality, order and hash all work on canonically equivalent text and
 * have to change together.
 */
#include "sync/SyncKey.hpp"

#include "sync/JSONValue.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

namespace qv {

SyncKey SyncKey::make(std::string_view type, std::string_view id) {
    if (type == "settings") return SyncKey{std::string(type), std::string(id)};
    std::string lowered;
    // g_utf8_strdown() needs valid UTF-8; other input gets ASCII lower-casing only, its remaining
    // bytes unchanged.
    if (g_utf8_validate_len(id.data(), static_cast<gsize>(id.size()), nullptr)) {
        g_autofree char* down = g_utf8_strdown(id.data(), static_cast<gssize>(id.size()));
        lowered = down;
    } else {
        lowered = std::string(id);
        for (char& c : lowered) c = g_ascii_tolower(c);
    }
    return SyncKey{std::string(type), std::move(lowered)};
}

bool operator==(const SyncKey& a, const SyncKey& b) {
    return canonicallyEqual(a.type, b.type) && canonicallyEqual(a.id, b.id);
}

bool operator<(const SyncKey& a, const SyncKey& b) { return canonicalTextLess(a.text(), b.text()); }

void to_json(nlohmann::json& j, const SyncKey& key) { j = nlohmann::json{{"type", key.type}, {"id", key.id}}; }

void from_json(const nlohmann::json& j, SyncKey& key) {
    // A missing or non-string field throws.
    key.type = j.at("type").get<std::string>();
    key.id = j.at("id").get<std::string>();
}

}  // namespace qv

std::size_t std::hash<qv::SyncKey>::operator()(const qv::SyncKey& key) const noexcept {
    // Composed text is hashed because equal keys, such as a composed and a decomposed "é", must
    // hash alike.
    const std::size_t type = std::hash<std::string>{}(qv::composedText(key.type));
    const std::size_t id = std::hash<std::string>{}(qv::composedText(key.id));
    return type ^ (id + 0x9e3779b97f4a7c15ULL + (type << 6) + (type >> 2));
}
