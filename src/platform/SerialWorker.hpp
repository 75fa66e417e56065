#pragma once

// One thread of its own that carries out jobs one after another, in the order they were posted.
// For calls that may block for as long as a person takes to answer (a keyring waiting behind its
// unlock prompt) and whose order matters (a write, then a removal of the same item).

#include "platform/Task.hpp"

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qv {

class SerialWorker {
public:
    // How long the destructor waits for the jobs already posted.
    static constexpr std::chrono::milliseconds kStopWait{3000};

    SerialWorker();
    // Carries out every job already posted, then stops; but a program that is ending must not
    // wait forever for a prompt nobody answers: after `kStopWait` (at once when an earlier
    // `waitFor` ran out) the jobs not begun are dropped, and the one under way finishes on the
    // thread, which then ends on its own. That job must own what it uses.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job);
    // Returns once every job posted so far has been carried out.
    void wait();
    // As `wait`, for at most `bound`; false when jobs are left.
    bool waitFor(std::chrono::milliseconds bound);

private:
    // Shared with the thread, which may outlive the worker.
    struct State {
        std::mutex mutex;
        std::condition_variable jobArrived;
        std::condition_variable becameIdle;
        std::deque<std::function<void()>> jobs;
        bool busy = false;
        bool stopping = false;
        bool ended = false;
        bool waitRanOut = false;
    };
    static void run(State& state);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;  // last: starts once the state exists
};

// `co_await`s `job` on `worker`, after every job posted there before, and resumes the awaiting
// coroutine on the main context; without a worker the job runs in place and nothing suspends.
// The job hands its result back through what it captured by reference from the coroutine's
// frame; name the awaiter in a variable (see the GCC 12 note in Task.hpp).
class WorkerCall {
public:
    WorkerCall(SerialWorker* worker, std::function<void()> job) : worker_(worker), job_(std::move(job)) {}
    WorkerCall(const WorkerCall&) = delete;
    WorkerCall& operator=(const WorkerCall&) = delete;

    bool await_ready() {
        if (worker_) return false;
        job_();
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle) {
        // The frame, and with it this awaiter, stays until the resumption: the worker may use it.
        worker_->post([this, handle] {
            job_();
            detail::resumeOnMainContext(handle);
        });
    }
    void await_resume() const noexcept {}

private:
    SerialWorker* worker_;
    std::function<void()> job_;
};

}  // namespace qv
