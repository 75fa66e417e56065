#include "platform/Task.hpp"

#include "platform/BuildConfig.hpp"

#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <string>
#include <typeinfo>

namespace qv::detail {

namespace {

std::string exceptionTypeName(std::exception_ptr error) {
    const std::type_info* type = nullptr;
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        type = &typeid(e);
    } catch (...) {
        type = abi::__cxa_current_exception_type();
    }
    if (type == nullptr) return "unknown";
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled != nullptr) ? demangled : type->name();
    std::free(demangled);
    return name;
}

gboolean resumeCoroutine(gpointer address) {
    std::coroutine_handle<>::from_address(address).resume();
    return G_SOURCE_REMOVE;
}

void attachToMainContext(GSource* source, void* address) {
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &resumeCoroutine, address, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void runWork(gpointer work, gpointer) { static_cast<BackgroundWork*>(work)->run(); }

}  // namespace

void logUnhandledException(std::exception_ptr error, const char* where) noexcept {
    try {
        const std::string type = exceptionTypeName(std::move(error));
        g_log(qv::build::kAppId, G_LOG_LEVEL_CRITICAL, "Unhandled exception of type %s in %s; dropped",
              type.c_str(), where);
    } catch (...) {
        g_log(qv::build::kAppId, G_LOG_LEVEL_CRITICAL, "Unhandled exception in %s; dropped", where);
    }
}

void invokeGuarded(const std::function<void()>& callback, const char* where) noexcept {
    try {
        callback();
    } catch (...) {
        logUnhandledException(std::current_exception(), where);
    }
}

unsigned secondsToMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0;  // also catches NaN
    const double ms = std::round(seconds * 1000.0);
    return ms >= static_cast<double>(G_MAXUINT) ? G_MAXUINT : static_cast<unsigned>(ms);
}

void resumeAfter(unsigned milliseconds, std::coroutine_handle<> handle) {
    attachToMainContext(g_timeout_source_new(milliseconds), handle.address());
}

void resumeOnMainContext(std::coroutine_handle<> handle) {
    // An idle source attached from another thread wakes the main context up.
    attachToMainContext(g_idle_source_new(), handle.address());
}

void runOnWorker(BackgroundWork* work) {
    // Shared (non-exclusive) threads without a limit: a job that blocks (waiting for a child
    // process, say) never holds up another one. The pool lives as long as the process.
    static GThreadPool* const pool = g_thread_pool_new(&runWork, nullptr, -1, FALSE, nullptr);
    // A failure to start a new thread leaves the job queued for the next free one.
    g_thread_pool_push(pool, work, nullptr);
}

}  // namespace qv::detail
