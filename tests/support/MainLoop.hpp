#pragma once

#include "platform/Task.hpp"

#include <glib.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace qv::test {

// Iterates the default main context until `done` returns true or the timeout passes.
// Returns whether `done` became true. Works without a display. Generous, as it only bounds a
// wait that fails (sanitizers and a busy machine make the others slow).
bool spinMainLoopUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Iterates the default main context for a fixed time so idle and timeout sources can run.
void spinMainLoopFor(std::chrono::milliseconds duration);

namespace detail {

template <typename T>
struct TaskOutcome {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
};

template <typename T>
Task<void> collectOutcome(Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value.emplace();
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
}

template <typename T>
bool spinUntilFinished(Task<T> task, std::chrono::milliseconds timeout,
                       std::shared_ptr<TaskOutcome<T>> outcome) {
    collectOutcome(std::move(task), outcome).detach();
    const bool finished = spinMainLoopUntil([&] { return outcome->value || outcome->error; }, timeout);
    if (outcome->error) std::rethrow_exception(outcome->error);
    return finished;
}

}  // namespace detail

// Runs the main loop until `task` has finished and gives back its result, or throws what the
// task threw; none when the timeout passed first (the task then runs on by itself).
template <typename T>
    requires(!std::is_void_v<T>)
std::optional<T> awaitTask(Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    if (!detail::spinUntilFinished(std::move(task), timeout, outcome)) return std::nullopt;
    return std::move(*outcome->value);
}

// The same for Task<void>: whether it finished in time.
inline bool awaitTask(Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return detail::spinUntilFinished(std::move(task), timeout, std::make_shared<detail::TaskOutcome<void>>());
}

// Collects, while it lives, what is logged as critical through GLib's classic logging (g_critical
// and g_log) under `domain`, by default the application's, instead of printing it. GTK's own
// checks of its arguments log under "Gtk".
class CriticalLog {
public:
    explicit CriticalLog(const char* domain = nullptr);
    ~CriticalLog();
    CriticalLog(const CriticalLog&) = delete;
    CriticalLog& operator=(const CriticalLog&) = delete;

    std::vector<std::string> messages;

private:
    std::string domain_;
    guint handler_ = 0;
};

}  // namespace qv::test
