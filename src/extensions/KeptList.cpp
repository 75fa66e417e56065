#include "extensions/KeptList.hpp"

#include "platform/Log.hpp"
#include "platform/Task.hpp"

namespace qv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

Task<void> writeKept(std::shared_ptr<KeptList::State> state, fs::path root, Uuid environmentId, std::string id,
                     std::string name, std::string what, KeptList::Write write) {
    while (state->pending) {
        json list = *std::exchange(state->pending, std::nullopt);
        const bool written = co_await runInBackground(
            [](fs::path folder, Uuid environment, std::string extension, json kept, KeptList::Write writer) {
                qx::ExtensionStorage storage(std::move(folder), environment);
                return (storage.*writer)(extension, kept);
            },
            root, environmentId, id, std::move(list), write);
        if (!written) logWarning("extensions", "Extension \"" + name + "\": " + what + " couldn't be kept");
    }
    state->writing = false;
}

}  // namespace

Task<json> KeptList::read(fs::path storageRoot, Uuid environmentId, std::string uniqueIdentifier, Read read) {
    co_return co_await runInBackground(
        [](fs::path folder, Uuid environment, std::string extension, Read reader) {
            const qx::ExtensionStorage storage(std::move(folder), environment);
            return (storage.*reader)(extension);
        },
        std::move(storageRoot), environmentId, std::move(uniqueIdentifier), read);
}

KeptList::KeptList(fs::path storageRoot, Uuid environmentId, std::string uniqueIdentifier, std::string displayName,
                   std::string what, Write write)
    : storageRoot_(std::move(storageRoot)), environmentId_(environmentId), uniqueIdentifier_(std::move(uniqueIdentifier)),
      displayName_(std::move(displayName)), what_(std::move(what)), write_(write) {}

void KeptList::keep(json list) {
    state_->pending = std::move(list);
    if (state_->writing) return;
    state_->writing = true;
    writeKept(state_, storageRoot_, environmentId_, uniqueIdentifier_, displayName_, what_, write_).detach();
}

}  // namespace qv
