#pragma once

// A list an extension keeps on disk beside its storage areas (its alarms, its menu items, the
// permissions granted while it ran), written away from the main thread one write after the
// other, always with the latest list. A quit right after a change calls finishWrites(), which
// leaves the last list of every one on disk. Main thread only.

#include "extensions/core/ExtensionStorage.hpp"
#include "platform/Task.hpp"
#include "platform/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class KeptList {
public:
    using Write = bool (qx::ExtensionStorage::*)(const std::string& uniqueIdentifier, const nlohmann::json& list);
    using Read = nlohmann::json (qx::ExtensionStorage::*)(const std::string& uniqueIdentifier) const;

    // What an earlier run kept of the list `read` gives, read away from the main thread.
    static Task<nlohmann::json> read(std::filesystem::path storageRoot, Uuid environmentId,
                                     std::string uniqueIdentifier, Read read);

    // `what` names the list in the log line of a write that failed ("its alarms").
    KeptList(std::filesystem::path storageRoot, Uuid environmentId, std::string uniqueIdentifier,
             std::string displayName, std::string what, Write write);

    void keep(nlohmann::json list);

    // At quit, once the main loop no longer runs: waits for the write under way and writes the
    // latest list of every kept list that is not on disk yet. A write still queued finds its list
    // written and does nothing.
    static void finishWrites();

    struct State {
        std::filesystem::path storageRoot;
        Uuid environmentId;
        std::string uniqueIdentifier;
        std::string displayName;
        std::string what;
        Write write = nullptr;
        bool writing = false;
        std::optional<nlohmann::json> pending;
        nlohmann::json latest;   // the last list given to keep()
        std::uint64_t given = 0;  // how many lists keep() was given
        std::uint64_t written = 0;  // the number of the list last on disk; under the writes' lock
    };

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qv
