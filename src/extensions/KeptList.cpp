/*
 * Saves each list as a numbered snapshot: keep() counts the list and leaves it pending, and one
 * coroutine per list takes pending snapshots to disk in the background. The numbers let
 * finishWrites() write directly at quit without a late background write putting an older list over
 * it. The state is shared by pointer, so a write under way can outlive its KeptList.
 */
#include "extensions/KeptList.hpp"

#include "platform/Log.hpp"
#include "platform/Task.hpp"

#include <mutex>
#include <vector>

namespace qv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Every kept list's writes, one at a time, whichever thread makes them.
std::mutex& writesLock() {
    static std::mutex lock;
    return lock;
}

// The lists alive, for finishWrites. Main thread only.
std::vector<std::weak_ptr<KeptList::State>>& liveLists() {
    static std::vector<std::weak_ptr<KeptList::State>> lists;
    return lists;
}

// Writes list number `number` unless a later one is on disk already; under the writes' lock.
bool writeNumbered(KeptList::State& state, const json& list, std::uint64_t number) {
    std::lock_guard hold(writesLock());
    // With list 5 written by finishWrites(), a background write still carrying 4 or 5 stops here
    // and counts as done.
    if (number <= state.written) return true;
    qx::ExtensionStorage storage(state.storageRoot, state.environmentId);
    const bool written = (storage.*state.write)(state.uniqueIdentifier, list);
    if (written) state.written = number;
    return written;
}

// Lists given during a write replace each other: when 2 and 3 arrive while 1 is being written, the
// next round writes 3, and 2 never reaches the disk.
Task<void> writeKept(std::shared_ptr<KeptList::State> state) {
    while (state->pending) {
        json list = *std::exchange(state->pending, std::nullopt);
        // Read before the co_await, while it is still the number of the list just taken; keep()
        // may raise it during the write.
        const std::uint64_t number = state->given;
        const bool written = co_await runInBackground(
            [](std::shared_ptr<KeptList::State> kept, json list, std::uint64_t number) {
                return writeNumbered(*kept, list, number);
            },
            state, std::move(list), number);
        if (!written) logWarning("extensions", "Extension \"" + state->displayName + "\": " + state->what + " couldn't be kept");
    }
    // No co_await lies between the last look at pending and this line, so keep() can't leave a
    // list that nobody writes.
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
{
    state_->storageRoot = std::move(storageRoot);
    state_->environmentId = environmentId;
    state_->uniqueIdentifier = std::move(uniqueIdentifier);
    state_->displayName = std::move(displayName);
    state_->what = std::move(what);
    state_->write = write;
    auto& lists = liveLists();
    std::erase_if(lists, [](const auto& list) { return list.expired(); });
    lists.push_back(state_);
}

void KeptList::keep(json list) {
    state_->latest = list;
    ++state_->given;
    state_->pending = std::move(list);
    if (state_->writing) return;
    state_->writing = true;
    writeKept(state_).detach();
}

void KeptList::finishWrites() {
    for (const auto& weak : liveLists()) {
        const auto state = weak.lock();
        // Without a keep() the latest list is just null, and writing it would replace what an
        // earlier run kept.
        if (!state || state->given == 0) continue;
        if (!writeNumbered(*state, state->latest, state->given))
            logWarning("extensions", "Extension \"" + state->displayName + "\": " + state->what + " couldn't be kept");
        state->pending.reset();
    }
}

}  // namespace qv
