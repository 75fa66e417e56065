#include "store/StateFileWriter.hpp"

#include "platform/AtomicFile.hpp"

#include <utility>

namespace qv {

StateFileWriter::StateFileWriter(std::function<void()> finished)
    : finished_(std::move(finished)), thread_([this] { run(); }) {}

StateFileWriter::~StateFileWriter() {
    {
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
        waiting_ = Job{.generation = generation, .path = std::move(path), .encode = std::move(encode)};
    }
    jobArrived_.notify_one();
    return generation;
}

void StateFileWriter::wait() {
    std::unique_lock lock(mutex_);
    becameIdle_.wait(lock, [this] { return !waiting_ && !writing_; });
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

        Outcome outcome{.generation = job.generation, .result = {}};
        auto bytes = job.encode();
        if (bytes)
            outcome.result = writeFileAtomically(job.path, *bytes, 0600);
        else
            outcome.result = std::unexpected(std::move(bytes.error()));

        lock.lock();
        outcomes_.push_back(std::move(outcome));
        writing_ = false;
        const bool idle = !waiting_;
        lock.unlock();
        if (idle) becameIdle_.notify_all();
        if (finished_) finished_();
        lock.lock();
    }
}

}  // namespace qv
