#pragma once

// The storage.local and storage.sync calls of one environment's extensions, run one after the
// other in the background so that each sees what the one before stored. A call of a context
// unloaded meanwhile is refused (by its reply), not run. Main thread only.

#include "extensions/RuntimeScripts.hpp"
#include "platform/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class StorageQueue {
public:
    struct Job {
        // The extension's id while its context is loaded, else none.
        std::function<std::optional<std::string>()> owner;
        std::string verb;
        nlohmann::json args;
        Reply reply;
        // Hears what the call changed, after its reply went (only while the context is loaded).
        std::function<void(const nlohmann::json& changes)> changed;
    };

    StorageQueue(std::filesystem::path root, Uuid environmentId);
    ~StorageQueue();
    StorageQueue(const StorageQueue&) = delete;
    StorageQueue& operator=(const StorageQueue&) = delete;

    void push(Job job);

private:
    struct State {
        std::deque<Job> jobs;
        bool busy = false;
        bool closed = false;
    };
    static Task<void> run(std::shared_ptr<State> state, std::filesystem::path root, Uuid environmentId);

    std::filesystem::path root_;
    Uuid environmentId_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qv
