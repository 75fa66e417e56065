#pragma once

// A list an extension keeps on disk beside its storage areas (its alarms, its menu items),
// written away from the main thread one write after the other, always with the latest list, so
// that a quit right after a change still leaves the last one on disk. Main thread only.

#include "extensions/core/ExtensionStorage.hpp"
#include "platform/Task.hpp"
#include "platform/Uuid.hpp"

#include <nlohmann/json.hpp>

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

    struct State {
        bool writing = false;
        std::optional<nlohmann::json> pending;
    };

private:
    std::filesystem::path storageRoot_;
    Uuid environmentId_;
    std::string uniqueIdentifier_;
    std::string displayName_;
    std::string what_;
    Write write_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qv
