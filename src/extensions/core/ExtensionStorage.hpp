#pragma once

// The data extensions keep (their storage areas), one file per extension and environment, so
// that an extension in one environment never sees what it stored in another. Blocking file
// work: call it away from the main thread.

#include "platform/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::qx {

class ExtensionStorage {
public:
    // Files live in `root`/<environment id>/<extension unique identifier>.json.
    ExtensionStorage(std::filesystem::path root, Uuid environmentId);

    // The stored object of an extension (empty when it stored nothing).
    nlohmann::json get(const std::string& uniqueIdentifier) const;
    // Sets the keys of `values` (an object); false when it could not be written.
    bool set(const std::string& uniqueIdentifier, const nlohmann::json& values);
    bool remove(const std::string& uniqueIdentifier, const std::vector<std::string>& keys);
    // Stores `object` in place of everything the extension stored.
    bool replace(const std::string& uniqueIdentifier, const nlohmann::json& object) {
        return object.is_object() && write(uniqueIdentifier, object);
    }

    // True the first time it is asked for an extension in this environment (or after its data
    // was removed): the extension is then being installed here, else it is starting up.
    bool markLoaded(const std::string& uniqueIdentifier);

    // What is kept of an extension's background between runs: the version it last ran as and
    // the events it listens to. `loaded` is false until it first ran here (or after its data was
    // removed); `events` is none until it said which it listens to.
    struct BackgroundRecord {
        bool loaded = false;
        std::string version;
        std::optional<std::vector<std::string>> events;
    };
    BackgroundRecord background(const std::string& uniqueIdentifier) const;
    bool setBackground(const std::string& uniqueIdentifier, const BackgroundRecord& record);

    // The alarms an extension set (what AlarmSet::toJson wrote), kept apart from its storage
    // areas; an empty list when it has none.
    nlohmann::json alarms(const std::string& uniqueIdentifier) const { return list(uniqueIdentifier, ".alarms"); }
    bool setAlarms(const std::string& uniqueIdentifier, const nlohmann::json& alarms) {
        return setList(uniqueIdentifier, ".alarms", alarms);
    }
    // The items an extension added to the page's context menu (what ContextMenuSet::toJson
    // wrote), the same way.
    nlohmann::json menus(const std::string& uniqueIdentifier) const { return list(uniqueIdentifier, ".menus"); }
    bool setMenus(const std::string& uniqueIdentifier, const nlohmann::json& menus) {
        return setList(uniqueIdentifier, ".menus", menus);
    }
    // The content scripts it registered to last between runs (what RegisteredScripts::kept
    // wrote), likewise.
    nlohmann::json registeredScripts(const std::string& uniqueIdentifier) const {
        return list(uniqueIdentifier, ".scripts");
    }
    bool setRegisteredScripts(const std::string& uniqueIdentifier, const nlohmann::json& scripts) {
        return setList(uniqueIdentifier, ".scripts", scripts);
    }
    // The optional permissions and host patterns the user granted it while it ran, likewise.
    nlohmann::json grants(const std::string& uniqueIdentifier) const { return list(uniqueIdentifier, ".grants"); }
    bool setGrants(const std::string& uniqueIdentifier, const nlohmann::json& grants) {
        return setList(uniqueIdentifier, ".grants", grants);
    }
    // The extensions that stored something in this environment.
    std::vector<std::string> records() const;
    void removeRecords(const std::vector<std::string>& uniqueIdentifiers);

private:
    // Nothing for a text that is not a lower-case UUID, so no name can point elsewhere.
    std::optional<std::filesystem::path> fileFor(const std::string& uniqueIdentifier) const;
    bool write(const std::string& uniqueIdentifier, const nlohmann::json& object);
    // A list kept in the file of the extension's id with `extension` in place of ".json";
    // removed when empty.
    nlohmann::json list(const std::string& uniqueIdentifier, const char* extension) const;
    bool setList(const std::string& uniqueIdentifier, const char* extension, const nlohmann::json& list);

    std::filesystem::path folder_;
};

}  // namespace qv::qx
