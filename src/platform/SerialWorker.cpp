#include "platform/SerialWorker.hpp"

#include <utility>

namespace qv {

SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    jobArrived_.notify_all();
    thread_.join();
}

void SerialWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        jobArrived_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, with everything carried out
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        job();
        job = nullptr;  // what the job holds goes before anyone is told it is done
        lock.lock();
        busy_ = false;
        if (jobs_.empty()) becameIdle_.notify_all();
    }
}

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    jobArrived_.notify_one();
}

void SerialWorker::wait() {
    std::unique_lock lock(mutex_);
    becameIdle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

}  // namespace qv
