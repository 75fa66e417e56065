#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv {

// Encodes and writes the state file on a thread of its own, so that a save costs the main
// thread only the copy of the records. There is one writer and at most one document waiting:
// a newer document replaces a waiting older one, so an earlier save can never land over a
// later one, and the file always ends up holding the newest. A document whose bytes equal what
// this writer last put in that same file, still there unchanged, is not written again: a page
// that reloads itself every second would otherwise rewrite and flush the file as often.
class StateFileWriter {
public:
    // Turns the copied records into the file's bytes; runs on the writer's thread.
    using Encode = std::function<std::expected<std::string, std::string>()>;

    // What became of a document: `generation` is the submit's number, and it stands for every
    // earlier document it replaced.
    struct Outcome {
        std::uint64_t generation = 0;
        std::expected<void, std::string> result;
    };

    // `finished` is called on the writer's thread after each outcome is ready to take.
    explicit StateFileWriter(std::function<void()> finished);
    // Writes the waiting document, then stops.
    ~StateFileWriter();
    StateFileWriter(const StateFileWriter&) = delete;
    StateFileWriter& operator=(const StateFileWriter&) = delete;

    // Queues a document for `path` and returns its generation (counting from 1).
    std::uint64_t submit(std::filesystem::path path, Encode encode);
    // Blocks until every submitted document is written or has failed.
    void wait();
    // Whether every submitted document is written or has failed, without waiting.
    bool isIdle();
    // The outcomes not yet taken, oldest first.
    std::vector<Outcome> takeOutcomes();

private:
    struct Job {
        std::uint64_t generation = 0;
        std::filesystem::path path;
        Encode encode;
        // The documents this one replaced before they were written: let go of on the writer's
        // thread, as the records they hold may be large.
        std::vector<Encode> replaced;
    };
    // What this writer last wrote, and how the file stood right after, to tell that nobody
    // replaced or removed it since.
    struct Written {
        std::filesystem::path path;
        std::string bytes;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t modifiedNanoseconds = 0;
    };
    void run();
    bool isUnchangedOnDisk(const std::filesystem::path& path, const std::string& bytes) const;
    void remember(const std::filesystem::path& path, std::string bytes);

    std::function<void()> finished_;
    std::mutex mutex_;
    std::condition_variable jobArrived_;
    std::condition_variable becameIdle_;
    std::optional<Job> waiting_;
    bool writing_ = false;
    bool stopping_ = false;
    std::uint64_t lastGeneration_ = 0;
    std::vector<Outcome> outcomes_;
    std::optional<Written> lastWritten_;  // the writer's thread alone touches it
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace qv
