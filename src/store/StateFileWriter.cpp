/*
 * Passes documents from callers to one writer thread through a single slot, waiting_. The writer
 * moves the job out under mutex_, encodes and writes with the lock free, then locks again to queue
 * the outcome before calling finished_.
 */
#include "store/StateFileWriter.hpp"

#include "platform/AtomicFile.hpp"

#include <sys/stat.h>

#include <utility>

namespace qv {

StateFileWriter::StateFileWriter(std::function<void()> finished)
    : finished_(std::move(finished)), thread_([this] { run(); }) {}

StateFileWriter::~StateFileWriter() {
    {
        // Set under the lock so the writer cannot miss it between testing its condition and going
        // to sleep.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    jobArrived_.notify_one();
    thread_.join();
}

std::uint64_t StateFileWriter::submit(std::filesystem::path path, Encode encode) {
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        generation = ++lastGeneration_;
        Job job{.generation = generation, .path = std::move(path), .encode = std::move(encode)};
        if (waiting_) {
            // With 1 being written and 2 waiting, submitting 3 moves 2's encoder here; submitting
            // 4 then carries both along, and only generations 1 and 4 get outcomes.
            job.replaced = std::move(waiting_->replaced);
            job.replaced.push_back(std::move(waiting_->encode));
        }
        waiting_ = std::move(job);
    }
    jobArrived_.notify_one();
    return generation;
}

void StateFileWriter::wait() {
    std::unique_lock lock(mutex_);
    becameIdle_.wait(lock, [this] { return !waiting_ && !writing_; });
}

bool StateFileWriter::isIdle() {
    const std::lock_guard lock(mutex_);
    return !waiting_ && !writing_;
}

std::vector<StateFileWriter::Outcome> StateFileWriter::takeOutcomes() {
    const std::lock_guard lock(mutex_);
    return std::exchange(outcomes_, {});
}

void StateFileWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        jobArrived_.wait(lock, [this] { return waiting_ || stopping_; });
        if (!waiting_) return;  // stopping with nothing left to write
        Job job = std::move(*waiting_);
        waiting_.reset();
        writing_ = true;
        lock.unlock();

        // The empty result means success, so a document skipped as unchanged counts as written.
        Outcome outcome{.generation = job.generation, .result = {}};
        auto bytes = job.encode();
        if (!bytes) {
            outcome.result = std::unexpected(std::move(bytes.error()));
        } else if (!isUnchangedOnDisk(job.path, *bytes)) {
            // Forgotten before the write: if that fails, the next document is written even when
            // its bytes match the old ones.
            lastWritten_.reset();
            outcome.result = writeFileAtomically(job.path, *bytes, 0600);
            if (outcome.result) remember(job.path, std::move(*bytes));
        }

        lock.lock();
        outcomes_.push_back(std::move(outcome));
        // Cleared in the same locked step that queues the outcome, so wait() cannot return before
        // the outcome is there.
        writing_ = false;
        const bool idle = !waiting_;
        lock.unlock();
        if (idle) becameIdle_.notify_all();
        // Called unlocked, so the callback can call takeOutcomes() without a deadlock.
        if (finished_) finished_();
        // The job's records and bytes go with the lock free: a large state takes a while to
        // free, and the main thread takes the lock to hand over a document or take outcomes.
        job = Job{};
        bytes = std::string();
        lock.lock();
    }
}

namespace {

std::int64_t modifiedNanoseconds(const struct stat& status) {
    // 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

}  // namespace

bool StateFileWriter::isUnchangedOnDisk(const std::filesystem::path& path, const std::string& bytes) const {
    // Comparing in memory first spares a changed document the stat; a failed stat counts as
    // changed, so the file is written again.
    if (!lastWritten_ || lastWritten_->path != path || lastWritten_->bytes != bytes) return false;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    return static_cast<std::uint64_t>(status.st_dev) == lastWritten_->device &&
           static_cast<std::uint64_t>(status.st_ino) == lastWritten_->inode &&
           static_cast<std::uint64_t>(status.st_size) == lastWritten_->bytes.size() &&
           modifiedNanoseconds(status) == lastWritten_->modifiedNanoseconds;
}

void StateFileWriter::remember(const std::filesystem::path& path, std::string bytes) {
    struct stat status {};
    // On failure lastWritten_ stays empty, as run() reset it, and the next document is written
    // whatever its bytes.
    if (::stat(path.c_str(), &status) != 0) return;
    lastWritten_ = Written{.path = path,
                           .bytes = std::move(bytes),
                           .device = static_cast<std::uint64_t>(status.st_dev),
                           .inode = static_cast<std::uint64_t>(status.st_ino),
                           .modifiedNanoseconds = modifiedNanoseconds(status)};
}

}  // namespace qv
