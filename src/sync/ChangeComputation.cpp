#include "sync/ChangeComputation.hpp"

#include <fmt/format.h>

#include <utility>

namespace qv {

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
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
