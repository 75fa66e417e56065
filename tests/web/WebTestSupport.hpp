#pragma once

// Helpers for tests that drive real web views of the pool.

#include "model/BrowserEnvironment.hpp"
#include "support/gui/GtkTest.hpp"

#include <webkit/webkit.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {

inline BrowserEnvironment makeEnvironment(std::vector<std::string> addresses, DeviceMode mode = DeviceMode::desktop) {
    BrowserEnvironment environment;
    environment.name = "Test";
    environment.deviceMode = mode;
    for (auto& address : addresses) {
        TabItem tab;
        tab.title = "New Tab";
        tab.urlString = std::move(address);
        environment.tabs.push_back(std::move(tab));
    }
    if (!environment.tabs.empty()) environment.activeTabId = environment.tabs.front().id;
    return environment;
}

// Counts the loads of one web view that ended, finished or failed, from the moment it is made.
class LoadCounter {
public:
    explicit LoadCounter(WebKitWebView* view) : view_(WEBKIT_WEB_VIEW(g_object_ref(view))) {
        changed_ = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                        if (event == WEBKIT_LOAD_FINISHED) ++static_cast<LoadCounter*>(self)->ended;
                                    }),
                                    this);
    }
    ~LoadCounter() {
        g_signal_handler_disconnect(view_, changed_);
        g_object_unref(view_);
    }
    LoadCounter(const LoadCounter&) = delete;
    LoadCounter& operator=(const LoadCounter&) = delete;

    // Waits until `count` loads have ended in all.
    bool waitFor(int count, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        return runMainLoopUntil([&] { return ended >= count; }, timeout);
    }

    int ended = 0;

private:
    WebKitWebView* view_;
    gulong changed_ = 0;
};

// Runs `script` in the page and gives back its result as text (numbers and Booleans in their
// JavaScript text form); none on a script error or time-out. `asyncBody` is the body of an
// async function instead, for results that come from promises. `world` names a script world
// other than the page's own.
inline std::optional<std::string> evaluate(WebKitWebView* view, const std::string& script, bool asyncBody = false,
                                           const char* world = nullptr) {
    struct Outcome {
        bool done = false;
        std::optional<std::string> text;
    } outcome;
    auto finish = +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = g_object_get_data(source, "qv-async") != nullptr
                              ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)
                              : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
            char* text = jsc_value_to_string(value);
            out->text = text != nullptr ? text : "";
            g_free(text);
            g_object_unref(value);
        }
        g_clear_error(&error);
        out->done = true;
    };
    g_object_set_data(G_OBJECT(view), "qv-async", asyncBody ? GINT_TO_POINTER(1) : nullptr);
    if (asyncBody)
        webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, world, nullptr, nullptr,
                                                       finish, &outcome);
    else
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, world, nullptr, nullptr, finish, &outcome);
    if (!runMainLoopUntil([&] { return outcome.done; }, std::chrono::seconds(10))) {
        // The callback would write into a dead frame: wait it out.
        runMainLoopUntil([&] { return outcome.done; }, std::chrono::seconds(60));
        return std::nullopt;
    }
    return outcome.text;
}

// The web content processes that descend from this test process.
inline std::vector<pid_t> webProcesses() {
    auto parentOf = [](pid_t pid) -> pid_t {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        return parent;
    };
    const pid_t self = getpid();
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("WebKitWebProces", 0) != 0) continue;
        for (pid_t up = parentOf(pid); up > 1; up = parentOf(up)) {
            if (up == self) {
                found.push_back(pid);
                break;
            }
        }
    }
    closedir(proc);
    return found;
}

inline int webProcessCount() { return static_cast<int>(webProcesses().size()); }

}  // namespace qv::test
