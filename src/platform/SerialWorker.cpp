#include "platform/SerialWorker.hpp"

#include <utility>

namespace qv {

SerialWorker::SerialWorker() : thread_([state = state_] { run(*state); }) {}

SerialWorker::~SerialWorker() {
    std::deque<std::function<void()>> dropped;
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->jobArrived.notify_all();
    const auto bound = state_->waitRanOut ? std::chrono::milliseconds(0) : kStopWait;
    if (state_->becameIdle.wait_for(lock, bound, [this] { return state_->ended; })) {
        lock.unlock();
        thread_.join();
        return;
    }
    dropped.swap(state_->jobs);
    lock.unlock();
    // What the dropped jobs hold goes here, on the thread that posted them; the job under way
    // keeps the state and ends the thread once it returns.
    dropped.clear();
    thread_.detach();
}

void SerialWorker::run(State& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
        state.jobArrived.wait(lock, [&state] { return state.stopping || !state.jobs.empty(); });
        if (state.jobs.empty()) break;  // stopping, with everything carried out or dropped
        std::function<void()> job = std::move(state.jobs.front());
        state.jobs.pop_front();
        state.busy = true;
        lock.unlock();
        job();
        job = nullptr;  // what the job holds goes before anyone is told it is done
        lock.lock();
        state.busy = false;
        if (state.jobs.empty()) state.becameIdle.notify_all();
    }
    state.ended = true;
    state.becameIdle.notify_all();
}

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
    }
    state_->jobArrived.notify_one();
}

void SerialWorker::wait() {
    std::unique_lock lock(state_->mutex);
    state_->becameIdle.wait(lock, [this] { return state_->jobs.empty() && !state_->busy; });
}

bool SerialWorker::waitFor(std::chrono::milliseconds bound) {
    std::unique_lock lock(state_->mutex);
    const bool idle = state_->becameIdle.wait_for(lock, bound, [this] { return state_->jobs.empty() && !state_->busy; });
    if (!idle) state_->waitRanOut = true;
    return idle;
}

}  // namespace qv
