/*
 * Keeps each extension's data as small files in one folder per environment, told apart by file
 * extension: ".json" for the stored object, ".loaded" for the background record and one more for
 * each kept list. The paths to read or write come from fileFor, so an identifier it refuses reads
 * as empty and fails to write. A change to the stored object reads all of it, alters it in memory
 * and writes it back, so changes to one extension must not overlap.
 */
#include "extensions/core/ExtensionStorage.hpp"

#include "platform/AtomicFile.hpp"

#include <algorithm>
#include <system_error>

namespace qv::qx {

namespace fs = std::filesystem;

namespace {

// The lists kept beside an extension's storage areas, each in a file of its own.
constexpr const char* kKeptLists[] = {".alarms", ".menus", ".scripts", ".grants"};

// Expects the leading dot, as path::extension() returns it.
bool isKeptList(const std::string& extension) {
    return std::ranges::any_of(kKeptLists, [&](const char* kept) { return extension == kept; });
}

} // namespace

// Only names the folder; the writing methods create it when they first need it.
ExtensionStorage::ExtensionStorage(fs::path root, Uuid environmentId)
    : folder_(std::move(root) / environmentId.toString()) {}

std::optional<fs::path> ExtensionStorage::fileFor(const std::string& uniqueIdentifier) const {
    auto id = Uuid::parse(uniqueIdentifier);
    // Parsing alone is not enough: the text must also equal the parsed id written back in lower
    // case, so that one extension cannot end up with two files under two spellings.
    if (!id || id->toLowerString() != uniqueIdentifier) return std::nullopt;
    return folder_ / (uniqueIdentifier + ".json");
}

nlohmann::json ExtensionStorage::get(const std::string& uniqueIdentifier) const {
    auto file = fileFor(uniqueIdentifier);
    if (!file) return nlohmann::json::object();
    auto text = readFile(*file);
    if (!text) return nlohmann::json::object();
    // With exceptions turned off, damaged text gives a discarded value, which is not an object and
    // so reads as an empty store.
    auto object = nlohmann::json::parse(*text, nullptr, false);
    return object.is_object() ? object : nlohmann::json::object();
}

bool ExtensionStorage::write(const std::string& uniqueIdentifier, const nlohmann::json& object) {
    auto file = fileFor(uniqueIdentifier);
    if (!file) return false;
    std::error_code ignored;
    // An error here needs no handling of its own: without the folder the write below fails and the
    // caller gets false.
    fs::create_directories(folder_, ignored);
    return writeFileAtomically(*file, object.dump(), 0600).has_value();
}

bool ExtensionStorage::set(const std::string& uniqueIdentifier, const nlohmann::json& values) {
    if (!values.is_object()) return false;
    auto object = get(uniqueIdentifier);
    // The merge is shallow: with {"a": {"x": 1}, "b": 2} stored, setting {"a": {"y": 3}} leaves
    // {"a": {"y": 3}, "b": 2}.
    for (auto it = values.begin(); it != values.end(); ++it) object[it.key()] = it.value();
    return write(uniqueIdentifier, object);
}

bool ExtensionStorage::remove(const std::string& uniqueIdentifier, const std::vector<std::string>& keys) {
    auto object = get(uniqueIdentifier);
    // Erasing an absent key does nothing. The file is written even when no key is left, so the
    // extension still shows up in records().
    for (const auto& key : keys) object.erase(key);
    return write(uniqueIdentifier, object);
}

bool ExtensionStorage::markLoaded(const std::string& uniqueIdentifier) {
    auto file = fileFor(uniqueIdentifier);
    if (!file) return false;
    file->replace_extension(".loaded");
    std::error_code code;
    // The file's existence is the mark, whatever it holds, so a record written by setBackground
    // counts too.
    if (fs::exists(*file, code)) return false;
    fs::create_directories(folder_, code);
    return writeFileAtomically(*file, "", 0600).has_value();
}

// Kept in the file that marks the extension as loaded here; an empty one (as earlier versions
// wrote it) knows neither version nor events.
ExtensionStorage::BackgroundRecord ExtensionStorage::background(const std::string& uniqueIdentifier) const {
    BackgroundRecord record;
    auto file = fileFor(uniqueIdentifier);
    if (!file) return record;
    file->replace_extension(".loaded");
    auto text = readFile(*file);
    if (!text) return record;
    record.loaded = true;
    const auto object = nlohmann::json::parse(*text, nullptr, false);
    if (!object.is_object()) return record;
    if (auto version = object.find("version"); version != object.end() && version->is_string())
        record.version = version->get<std::string>();
    if (auto events = object.find("events"); events != object.end() && events->is_array()) {
        // Set before the loop so that a stored empty array comes back as an empty list, which
        // differs from none.
        record.events.emplace();
        for (const auto& name : *events)
            if (name.is_string()) record.events->push_back(name.get<std::string>());
    }
    return record;
}

bool ExtensionStorage::setBackground(const std::string& uniqueIdentifier, const BackgroundRecord& record) {
    auto file = fileFor(uniqueIdentifier);
    if (!file) return false;
    file->replace_extension(".loaded");
    // `loaded` is not written, as background() derives it from the file being there.
    nlohmann::json object = {{"version", record.version}};
    if (record.events) object["events"] = *record.events;
    std::error_code ignored;
    fs::create_directories(folder_, ignored);
    return writeFileAtomically(*file, object.dump(), 0600).has_value();
}

nlohmann::json ExtensionStorage::list(const std::string& uniqueIdentifier, const char* extension) const {
    auto file = fileFor(uniqueIdentifier);
    if (!file) return nlohmann::json::array();
    auto text = readFile(file->replace_extension(extension));
    if (!text) return nlohmann::json::array();
    auto list = nlohmann::json::parse(*text, nullptr, false);
    return list.is_array() ? list : nlohmann::json::array();
}

bool ExtensionStorage::setList(const std::string& uniqueIdentifier, const char* extension, const nlohmann::json& list) {
    auto file = fileFor(uniqueIdentifier);
    if (!file || !list.is_array()) return false;
    file->replace_extension(extension);
    std::error_code code;
    if (list.empty()) {
        // Removing a file that does not exist is no error, so clearing an empty list succeeds.
        fs::remove(*file, code);
        return !code;
    }
    fs::create_directories(folder_, code);
    return writeFileAtomically(*file, list.dump(), 0600).has_value();
}

std::vector<std::string> ExtensionStorage::records() const {
    std::vector<std::string> ids;
    std::error_code code;
    // A folder that does not exist sets `code` at once, and the result is an empty list.
    for (fs::directory_iterator it(folder_, code), end; !code && it != end; it.increment(code)) {
        const fs::path& path = it->path();
        if (path.extension() != ".json" && !isKeptList(path.extension().string())) continue;
        const std::string id = path.stem().string();
        // symlink_status does not follow links, so a link is never taken for a record. The search
        // in `ids` keeps an extension with both a ".json" and a ".menus" file from being listed
        // twice.
        if (fileFor(id) && fs::is_regular_file(it->symlink_status(code)) && std::ranges::find(ids, id) == ids.end())
            ids.push_back(id);
    }
    return ids;
}

void ExtensionStorage::removeRecords(const std::vector<std::string>& uniqueIdentifiers) {
    for (const auto& id : uniqueIdentifiers) {
        if (auto file = fileFor(id)) {
            std::error_code ignored;
            // The ".json" file has to go first, because each replace_extension below changes
            // `file` itself. With ".loaded" gone as well, markLoaded answers true again.
            fs::remove(*file, ignored);
            fs::remove(file->replace_extension(".loaded"), ignored);
            for (const char* kept : kKeptLists) fs::remove(file->replace_extension(kept), ignored);
        }
    }
}

}  // namespace qv::qx
