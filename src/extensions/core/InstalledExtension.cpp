/*
 * Turns the list of installed extensions into JSON text and back, and checks that a record's file
 * name fits its id. Reading is all or nothing: one bad record rejects the whole text, so a caller
 * never gets a shortened list. The path check is separate, so decoding accepts a record whose file
 * name fails it.
 */
#include "extensions/core/InstalledExtension.hpp"

#include <nlohmann/json.hpp>

namespace qv {
namespace {

using nlohmann::json;

// Null stands for both a missing key and a value of the wrong type. The pointer leads into
// `object`, so it is good only while the parsed array lives.
template <typename Check>
const json* required(const json& object, const char* key, Check check) {
    auto it = object.find(key);
    if (it == object.end() || !check(*it)) return nullptr;
    return &*it;
}

}  // namespace

std::string encodeInstalledExtensions(const std::vector<InstalledExtension>& list) {
    json array = json::array();
    for (const auto& record : list) {
        // The order written here does not reach the file, because this JSON type keeps its keys
        // sorted.
        json object = {{"id", record.id.toString()},
                       {"name", record.name},
                       {"version", record.version},
                       {"isEnabled", record.isEnabled},
                       {"installedAt", toIso8601(record.installedAt)},
                       {"fileName", record.fileName}};
        if (record.isPinned) object["isPinned"] = *record.isPinned;
        if (record.webStoreId) object["webStoreId"] = *record.webStoreId;
        array.push_back(std::move(object));
    }
    return array.dump(2);
}

std::optional<std::vector<InstalledExtension>> decodeInstalledExtensions(std::string_view text) {
    // With exceptions turned off, broken text gives a discarded value, which the next line tests.
    // An empty array is valid and gives an empty list.
    json array = json::parse(text, nullptr, false);
    if (array.is_discarded() || !array.is_array()) return std::nullopt;
    auto isString = [](const json& v) { return v.is_string(); };
    std::vector<InstalledExtension> list;
    for (const auto& object : array) {
        if (!object.is_object()) return std::nullopt;
        const json* id = required(object, "id", isString);
        const json* name = required(object, "name", isString);
        const json* version = required(object, "version", isString);
        const json* enabled = required(object, "isEnabled", [](const json& v) { return v.is_boolean(); });
        const json* installedAt = required(object, "installedAt", isString);
        const json* fileName = required(object, "fileName", isString);
        if (!id || !name || !version || !enabled || !installedAt || !fileName) return std::nullopt;
        auto uuid = Uuid::parse(id->get<std::string>());
        auto date = parseIso8601(installedAt->get<std::string>());
        if (!uuid || !date) return std::nullopt;

        // Filled by position, so the values must keep the order of the struct's fields; swapped
        // strings such as name and version would still compile.
        InstalledExtension record{*uuid, name->get<std::string>(), version->get<std::string>(), enabled->get<bool>(),
                                  *date, fileName->get<std::string>(), std::nullopt, std::nullopt};
        // Null counts as missing, but any other wrong type rejects the list.
        if (auto pinned = object.find("isPinned"); pinned != object.end() && !pinned->is_null()) {
            if (!pinned->is_boolean()) return std::nullopt;
            record.isPinned = pinned->get<bool>();
        }
        if (auto store = object.find("webStoreId"); store != object.end() && !store->is_null()) {
            if (!store->is_string()) return std::nullopt;
            record.webStoreId = store->get<std::string>();
        }
        list.push_back(std::move(record));
    }
    return list;
}

// Compares the exact text, so a lower-case id, a path such as "../other" or another record's id
// all fail.
bool namesOwnFolder(const InstalledExtension& record) {
    const std::string folder = record.id.toString();
    return record.fileName == folder || record.fileName == folder + ".zip";
}

}  // namespace qv
