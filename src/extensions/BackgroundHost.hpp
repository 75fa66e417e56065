#pragma once

// The background of one loaded extension in one environment: the hidden page it runs in (for a
// service worker, the page that runs it as a dedicated worker), opened and closed as its
// BackgroundLifetime decides. Main thread only.

#include "extensions/BackgroundLifetime.hpp"
#include "extensions/core/ExtensionEngine.hpp"
#include "platform/Uuid.hpp"
#include "web/ViewEngineSettings.hpp"

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class BackgroundHost {
public:
    using NetworkSessions = std::function<WebKitNetworkSession*(Uuid environmentId)>;

    using Start = BackgroundLifetime::Start;
    using Settings = BackgroundLifetime::Settings;

    struct Hooks {
        // Gives the background's new view its bridge (with the install events for a worker
        // started for an install or an update).
        std::function<void(WebKitWebView*, bool installing)> attach;
        // Takes the bridge and everything that reaches the view off it before it goes.
        std::function<void(WebKitWebView*)> detach;
        // Whether something still needs the background: a port open to it, a page of its own.
        std::function<bool()> needed;
        // Its scripts ran: what it is told of how it started.
        std::function<void(Start, const std::string& previousVersion)> started;
        // A view of the environment's extensions (another background, or else one of their
        // pages), whose web process a new background shares; null when there is none.
        std::function<WebKitWebView*()> sibling;
    };

    BackgroundHost(const qx::ContextSpec& spec, Uuid environmentId, std::filesystem::path storageRoot,
                   WebKitWebContext* webContext, NetworkSessions sessions,
                   std::weak_ptr<ViewSettingsOwner> viewSettings, std::shared_ptr<const Settings> settings,
                   Hooks hooks);
    ~BackgroundHost();
    BackgroundHost(const BackgroundHost&) = delete;
    BackgroundHost& operator=(const BackgroundHost&) = delete;

    // When it runs, as BackgroundLifetime says.
    void begin() { lifetime_.begin(); }
    void pagesRequested() { lifetime_.pagesRequested(); }
    void deliver(const std::string& event, std::function<void()> work) { lifetime_.deliver(event, std::move(work)); }
    std::shared_ptr<void> hold() { return lifetime_.hold(); }
    void activity() { lifetime_.activity(); }
    void didStart(const std::vector<std::string>& events) { lifetime_.didStart(events); }
    void didListen(const std::vector<std::string>& events) { lifetime_.didListen(events); }

    // The view while the background runs or starts; null while it is stopped.
    WebKitWebView* view() const { return view_; }
    bool running() const { return lifetime_.running(); }
    // Stops the background and lets nothing start it again.
    void shutdown() { lifetime_.shutdown(); }

private:
    bool open(bool installing);
    void close();

    std::string name_;
    std::string baseURL_;
    std::string path_;  // the page the background runs in
    bool inspectable_ = false;
    Uuid environmentId_;
    WebKitWebContext* webContext_;
    NetworkSessions sessions_;
    std::weak_ptr<ViewSettingsOwner> viewSettings_;  // none: the view follows no later change
    Hooks hooks_;
    WebKitWebView* view_ = nullptr;  // holds a reference while open
    BackgroundLifetime lifetime_;
};

}  // namespace qv
