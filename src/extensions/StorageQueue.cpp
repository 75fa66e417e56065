/*
 * Works through storage calls in one coroutine per queue: push starts it when none is busy, and it
 * takes jobs from the front until the deque is empty. The coroutine shares the state by pointer
 * and holds its own root and id, so it can outlive the queue. The destructor only marks that state
 * closed, and the loop then ends.
 */
#include "extensions/StorageQueue.hpp"

#include "extensions/core/ExtensionBridge.hpp"
#include "extensions/core/ExtensionStorage.hpp"

namespace qv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

qx::StorageOutcome runStorageCall(fs::path root, Uuid environmentId, std::string id, std::string verb, json args) {
    qx::ExtensionStorage storage(std::move(root), environmentId);
    json stored = storage.get(id);
    qx::StorageOutcome outcome = qx::applyStorageCall(verb, args, stored);
    // A call that changes nothing writes nothing.
    if (!outcome.changes.empty() && !storage.replace(id, stored)) {
        outcome.error = "The extension's storage couldn't be written.";
        outcome.changes = json::object();
    }
    return outcome;
}

}  // namespace

StorageQueue::StorageQueue(fs::path root, Uuid environmentId) : root_(std::move(root)), environmentId_(environmentId) {}

StorageQueue::~StorageQueue() {
    state_->closed = true;
    // What is still queued is refused by its reply now, not when the last call comes back.
    state_->jobs.clear();
}

void StorageQueue::push(Job job) {
    state_->jobs.push_back(std::move(job));
    // The running loop will reach this job; a second loop could read stored data before the first
    // has written.
    if (state_->busy) return;
    state_->busy = true;
    run(state_, root_, environmentId_).detach();
}

Task<void> StorageQueue::run(std::shared_ptr<State> state, fs::path root, Uuid environmentId) {
    while (!state->closed) {
        if (state->jobs.empty()) {
            state->busy = false;
            co_return;
        }
        Job job = std::move(state->jobs.front());
        state->jobs.pop_front();
        std::optional<std::string> id = job.owner();
        if (!id) continue;
        qx::StorageOutcome outcome =
            co_await runInBackground(runStorageCall, root, environmentId, *id, job.verb, job.args);
        // Asked again because the context may have been unloaded during the wait.
        if (state->closed || !job.owner()) continue;
        if (outcome.error) {
            job.reply->error(*outcome.error);
            continue;
        }
        job.reply->result(outcome.result);
        job.changed(outcome.changes);
    }
}

}  // namespace qv
