#pragma once

// Coroutines on the GLib main loop.
//
// A function returning Task<T> is a coroutine that starts running as soon as it is called (it
// is eager) and runs on the caller's thread until its first suspension; from then on it is
// resumed on the main context each time what it awaits is ready. The caller may
//   - co_await it from another Task (the result, or the exception, passes to the awaiter),
//   - keep it and look at done(), or
//   - drop it or call detach(): the coroutine keeps running to its end on its own ("fire and
//     forget"), and an exception nobody received is logged as critical and dropped, never
//     thrown into a GLib callback.
// Destroying a Task never destroys a coroutine that is still suspended; a coroutine frame is
// freed when it has finished and nobody can read its result any more. So everything a
// coroutine waits for must eventually resume it: GIO operations always call back (with
// G_IO_ERROR_CANCELLED when cancelled), timeouts always fire, background jobs always end.
//
// Threads: everything here is for the main thread (the thread that iterates the
// default GMainContext). sleepFor and runInBackground resume on the default main context;
// GIO and libsoup operations call back on the thread-default context of the thread that
// started them, which on the main thread is the default one.
//
// Outliving the owner. A coroutine that belongs to an object may resume after that object is
// gone. Such a coroutine must not use `this` (or references to the owner) across a
// suspension; it takes a weak reference as a parameter and checks it after every co_await:
//
//     static Task<void> hideToastLater(std::weak_ptr<AppStore> weak, Scheduler& scheduler) {
//         co_await sleepFor(scheduler, 2.4);
//         auto self = weak.lock();
//         if (!self) co_return;  // the store is gone: abandon the rest
//         self->toast.set(std::nullopt);
//     }
//
// Two C++ rules to keep in mind: parameters are copied into the coroutine frame, so take them
// by value (a `const std::string&` parameter dangles once the caller moves on), and a lambda
// that is a coroutine must not capture anything (its captures live in the lambda object,
// which is usually a temporary); pass what it needs as parameters instead.
//
// GCC 12 miscompiles a lambda or an aggregate (`Point{...}`) written as a temporary inside a
// co_await expression when one of its members has a destructor (a captured std::string,
// shared_ptr, ...): the member is destroyed twice. Name such a value in a variable before the
// co_await. gioAsync and runInBackground refuse, at compile time, lambdas that could hit this.

#include "platform/Scheduler.hpp"

#include <gio/gio.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace qv {

namespace detail {

// Logs an exception that nothing could receive, as critical, under the application's log
// domain. `where` says what dropped it ("a detached task", "a timer callback"). Only the
// exception's type is logged: its message may quote data.
void logUnhandledException(std::exception_ptr error, const char* where) noexcept;
// Calls `callback`, logging and dropping what it throws (for callbacks run from the main loop).
void invokeGuarded(const std::function<void()>& callback, const char* where) noexcept;

class PromiseBase {
public:
    std::suspend_never initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept {
            PromiseBase& promise = handle.promise();
            if (promise.detached_) {
                if (promise.error_) logUnhandledException(promise.error_, "a detached task");
                handle.destroy();
                return std::noop_coroutine();
            }
            if (promise.continuation_) return promise.continuation_;
            return std::noop_coroutine();
        }
        void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }

    void unhandled_exception() noexcept { error_ = std::current_exception(); }

    std::coroutine_handle<> continuation_;
    std::exception_ptr error_;
    bool detached_ = false;  // no Task refers to the frame any more: it frees itself at the end
    bool observed_ = false;  // an awaiter has taken the result
};

template <typename T>
class TaskPromise;

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;

    Task() = default;
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { release(); }

    // Whether the coroutine has finished (an empty Task counts as finished).
    bool done() const { return !handle_ || handle_.done(); }

    // Lets the coroutine run on by itself; the Task becomes empty.
    void detach() { release(); }

    class Awaiter {
    public:
        explicit Awaiter(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
        bool await_ready() const noexcept { return handle_.done(); }
        void await_suspend(std::coroutine_handle<> awaiting) noexcept {
            handle_.promise().continuation_ = awaiting;
        }
        T await_resume() {
            handle_.promise().observed_ = true;
            return handle_.promise().take();
        }

    private:
        std::coroutine_handle<promise_type> handle_;
    };

    // Await a Task you own, once: `co_await makeTask()` or `co_await std::move(task)`.
    Awaiter operator co_await() && noexcept { return Awaiter(handle_); }

private:
    void release() noexcept {
        if (!handle_) return;
        auto handle = std::exchange(handle_, {});
        if (handle.done()) {
            auto& promise = handle.promise();
            if (promise.error_ && !promise.observed_)
                detail::logUnhandledException(promise.error_, "a dropped task");
            handle.destroy();
        } else {
            handle.promise().detached_ = true;
        }
    }
    std::coroutine_handle<promise_type> handle_;
};

namespace detail {

template <typename T>
class TaskPromise final : public PromiseBase {
public:
    static_assert(!std::is_reference_v<T>, "Task<T&> is not supported; return a value or a pointer");

    Task<T> get_return_object() noexcept {
        return Task<T>(std::coroutine_handle<TaskPromise>::from_promise(*this));
    }

    template <typename U = T>
        requires std::is_constructible_v<T, U&&>
    void return_value(U&& value) {
        value_.emplace(std::forward<U>(value));
    }

    T take() {
        if (error_) std::rethrow_exception(error_);
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
};

template <>
class TaskPromise<void> final : public PromiseBase {
public:
    Task<void> get_return_object() noexcept {
        return Task<void>(std::coroutine_handle<TaskPromise>::from_promise(*this));
    }
    void return_void() noexcept {}
    void take() {
        if (error_) std::rethrow_exception(error_);
    }
};

}  // namespace detail

// ---- GIO-style asynchronous calls ------------------------------------------------------------

// The GAsyncResult of a finished GIO operation, with a reference held so it stays valid until
// the coroutine has passed it to the matching *_finish function. Converts to GAsyncResult*.
class GioResult {
public:
    GioResult() = default;
    explicit GioResult(GAsyncResult* adopted) : result_(adopted) {}
    GioResult(GioResult&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
    GioResult& operator=(GioResult&& other) noexcept {
        if (this != &other) {
            reset();
            result_ = std::exchange(other.result_, nullptr);
        }
        return *this;
    }
    GioResult(const GioResult&) = delete;
    GioResult& operator=(const GioResult&) = delete;
    ~GioResult() { reset(); }

    GAsyncResult* get() const { return result_; }
    operator GAsyncResult*() const { return result_; }

private:
    void reset() {
        if (result_ != nullptr) g_object_unref(std::exchange(result_, nullptr));
    }
    GAsyncResult* result_ = nullptr;
};

namespace detail {

template <typename Start>
class GioAwaiter {
public:
    GioAwaiter(Start start, GCancellable* cancellable)
        : start_(std::move(start)),
          cancellable_(cancellable != nullptr ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr) {}
    GioAwaiter(const GioAwaiter&) = delete;
    GioAwaiter& operator=(const GioAwaiter&) = delete;
    ~GioAwaiter() {
        if (cancellable_ != nullptr) g_object_unref(cancellable_);
    }

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle) {
        handle_ = handle;
        state_ = State::starting;
        if constexpr (std::is_invocable_v<Start&, GCancellable*, GAsyncReadyCallback, gpointer>)
            start_(cancellable_, &GioAwaiter::onReady, this);
        else
            start_(&GioAwaiter::onReady, this);
        // GIO never calls back from inside the *_async call, but a hand-written start function
        // might: then carry on without suspending.
        if (state_ == State::finished) return false;
        state_ = State::waiting;
        return true;
    }

    GioResult await_resume() noexcept { return std::move(result_); }

private:
    enum class State { idle, starting, waiting, finished };

    static void onReady(GObject*, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<GioAwaiter*>(data);
        self->result_ = GioResult(G_ASYNC_RESULT(g_object_ref(result)));
        const bool resume = self->state_ == State::waiting;
        self->state_ = State::finished;
        // Resuming may finish the coroutine and free this awaiter: nothing may touch it after.
        if (resume) {
            const std::coroutine_handle<> handle = self->handle_;
            handle.resume();
        }
    }

    Start start_;
    GCancellable* cancellable_;
    std::coroutine_handle<> handle_;
    State state_ = State::idle;
    GioResult result_;
};

}  // namespace detail

// Awaits one `*_async(..., cancellable, callback, user_data)` call and gives back its
// GAsyncResult for the matching `*_finish`. `start` receives the callback and user data:
//
//     GioResult result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
//         g_file_load_contents_async(file, nullptr, cb, data);
//     });
//     g_file_load_contents_finish(file, result, &contents, &length, nullptr, &error);
//
// libsoup 3 uses the same pattern (soup_session_send_and_read_async and friends).
template <typename Start>
    requires std::is_invocable_v<Start&, GAsyncReadyCallback, gpointer>
detail::GioAwaiter<std::decay_t<Start>> gioAsync(Start&& start) {
    static_assert(std::is_trivially_copyable_v<std::decay_t<Start>>,
                  "gioAsync: capture only pointers and references (see the GCC 12 note above)");
    return detail::GioAwaiter<std::decay_t<Start>>(std::forward<Start>(start), nullptr);
}

// The same with a cancellable (may be null), which is kept alive while the call runs and
// handed to `start` to pass on. Cancelling makes the *_finish call fail with
// G_IO_ERROR_CANCELLED; the coroutine still resumes.
template <typename Start>
    requires std::is_invocable_v<Start&, GCancellable*, GAsyncReadyCallback, gpointer>
detail::GioAwaiter<std::decay_t<Start>> gioAsync(GCancellable* cancellable, Start&& start) {
    static_assert(std::is_trivially_copyable_v<std::decay_t<Start>>,
                  "gioAsync: capture only pointers and references (see the GCC 12 note above)");
    return detail::GioAwaiter<std::decay_t<Start>>(std::forward<Start>(start), cancellable);
}

// ---- Waiting -------------------------------------------------------------------------------

namespace detail {

// Resumes `handle` from a timeout on the default main context after `milliseconds`.
void resumeAfter(unsigned milliseconds, std::coroutine_handle<> handle);
// Resumes `handle` from the default main context soon; callable from any thread.
void resumeOnMainContext(std::coroutine_handle<> handle);
unsigned secondsToMilliseconds(double seconds);

class SleepAwaiter {
public:
    explicit SleepAwaiter(double seconds) : milliseconds_(secondsToMilliseconds(seconds)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { resumeAfter(milliseconds_, handle); }
    void await_resume() const noexcept {}

private:
    unsigned milliseconds_;
};

class SchedulerSleepAwaiter {
public:
    SchedulerSleepAwaiter(Scheduler& scheduler, double seconds) : scheduler_(scheduler), seconds_(seconds) {}
    SchedulerSleepAwaiter(const SchedulerSleepAwaiter&) = delete;
    SchedulerSleepAwaiter& operator=(const SchedulerSleepAwaiter&) = delete;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // The timer's callback resumes the coroutine, which then drops this awaiter and with it
        // the handle of the very timer that is calling: schedulers allow that.
        timer_ = scheduler_.schedule(seconds_, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}

private:
    Scheduler& scheduler_;
    double seconds_;
    TimerHandle timer_;
};

}  // namespace detail

// Suspends for `seconds` on the default main context; sleepFor(0) lets the main loop run once
// before carrying on.
inline detail::SleepAwaiter sleepFor(double seconds) { return detail::SleepAwaiter(seconds); }

// Suspends for `seconds` of the scheduler's time, so tests can drive it with ManualScheduler.
// The scheduler must outlive the wait.
inline detail::SchedulerSleepAwaiter sleepFor(Scheduler& scheduler, double seconds) {
    return detail::SchedulerSleepAwaiter(scheduler, seconds);
}

// ---- Background work -----------------------------------------------------------------------

namespace detail {

class BackgroundWork {
public:
    virtual void run() noexcept = 0;

protected:
    ~BackgroundWork() = default;
};

// Runs `work->run()` on a worker thread of a shared pool.
void runOnWorker(BackgroundWork* work);

template <typename Job, typename... Args>
class BackgroundAwaiter final : BackgroundWork {
public:
    using Result = std::invoke_result_t<Job&, Args...>;

    template <typename J, typename... A>
    explicit BackgroundAwaiter(J&& job, A&&... args)
        : job_(std::forward<J>(job)), args_(std::forward<A>(args)...) {}
    BackgroundAwaiter(const BackgroundAwaiter&) = delete;
    BackgroundAwaiter& operator=(const BackgroundAwaiter&) = delete;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        handle_ = handle;
        runOnWorker(this);
    }
    Result await_resume() {
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<Result>) return std::move(*result_);
    }

private:
    // On the worker thread. The main thread does not touch the awaiter until it is resumed, and
    // the worker does not touch it after asking for the resumption.
    void run() noexcept override {
        const std::coroutine_handle<> handle = handle_;
        try {
            if constexpr (std::is_void_v<Result>)
                std::apply(job_, std::move(args_));
            else
                result_.emplace(std::apply(job_, std::move(args_)));
        } catch (...) {
            error_ = std::current_exception();
        }
        resumeOnMainContext(handle);
    }

    struct Nothing {};
    Job job_;
    std::tuple<Args...> args_;
    std::coroutine_handle<> handle_;
    std::conditional_t<std::is_void_v<Result>, Nothing, std::optional<Result>> result_;
    std::exception_ptr error_;
};

}  // namespace detail

// Runs `job(args...)` on a worker thread and resumes the awaiting coroutine on the main context
// with its result (or its exception):
//
//     std::string sealed = co_await runInBackground(
//         [](std::string plain, std::string password) { return seal(plain, password); },
//         std::move(plain), password);
//
// The arguments are copied (or moved) into the awaiter, handed to the job as rvalues, and
// whatever is left of them is destroyed on the main thread. The job itself must be trivially
// copyable: a function or a lambda that captures nothing, or only numbers and pointers; pass
// the data it works on as arguments (values, never pointers or references to main-thread
// objects). See the GCC 12 note at the top of this file for why lambdas with captured strings
// and the like cannot be written here.
template <typename Job, typename... Args>
    requires std::is_invocable_v<std::decay_t<Job>&, std::decay_t<Args>...>
detail::BackgroundAwaiter<std::decay_t<Job>, std::decay_t<Args>...> runInBackground(Job&& job,
                                                                                    Args&&... args) {
    static_assert(std::is_trivially_copyable_v<std::decay_t<Job>>,
                  "runInBackground: pass the job's data as arguments instead of capturing it");
    return detail::BackgroundAwaiter<std::decay_t<Job>, std::decay_t<Args>...>(std::forward<Job>(job),
                                                                                std::forward<Args>(args)...);
}

}  // namespace qv
