#pragma once

// When the background of one loaded extension in one environment runs; BackgroundHost opens and
// closes the page it runs in. Main thread only.
//
// A persistent background (a version 2 page or scripts without "persistent": false) starts once
// the environment's pages were asked for and runs as long as its extension is loaded. Any other
// (a service worker, an event page) starts when it must hear how it was installed, updated or
// started, or for the first event it listens to, and stops once it was idle for a while with no
// port open to it, no answer owed to or by it and no page of its own open. Which events it listens
// to is kept between runs, so that a background that was stopped is started for them alone.

#include "extensions/core/ExtensionEngine.hpp"
#include "platform/Scheduler.hpp"
#include "platform/Task.hpp"
#include "platform/Uuid.hpp"

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

class BackgroundLifetime {
public:
    // How a start came about: the background hears runtime.onInstalled after an install or an
    // update and runtime.onStartup at its first start of a run; a start for an event hears
    // neither.
    enum class Start { install, update, startup, wake };

    struct Settings {
        // How long an on-demand background may stay idle before it stops.
        double idleSeconds = 30;
        // The longest a start waits for the environment's pages to be asked for.
        double pagesWaitSeconds = 5;
        // The longest a started background may take to say its scripts ran; queued work then
        // goes on without it.
        double startSeconds = 30;
    };

    struct Hooks {
        // Opens the page the background runs in (hearing the install events when `installing`);
        // false when it cannot be opened.
        std::function<bool(bool installing)> open;
        // Closes that page.
        std::function<void()> close;
        // Whether something still needs the background: a port open to it, a page of its own.
        std::function<bool()> needed;
        // Its scripts ran: what it is told of how it started.
        std::function<void(Start, const std::string& previousVersion)> started;
    };

    BackgroundLifetime(const qx::ContextSpec& spec, Uuid environmentId, std::filesystem::path storageRoot,
                       std::shared_ptr<const Settings> settings, Hooks hooks);
    ~BackgroundLifetime();
    BackgroundLifetime(const BackgroundLifetime&) = delete;
    BackgroundLifetime& operator=(const BackgroundLifetime&) = delete;

    // Reads what the last run kept and starts the background when it must run now (once the
    // environment's pages were asked for). Calls before that are queued.
    void begin();
    // The environment's pages were asked for: starts may go ahead.
    void pagesRequested();

    // Runs `work` when the background can hear `event`: at once while it runs, and when it is
    // stopped and does not listen to `event`; after its start when it is stopped and listens.
    void deliver(const std::string& event, std::function<void()> work);
    // Keeps the background from stopping while the handle lives: an answer owed to it or by it.
    std::shared_ptr<void> hold();
    // Something reached the background or came from it: its idle time begins again.
    void activity();

    // What the background's bridge reports: its scripts ran (with the events it listens to), and
    // later the events it listens to now.
    void didStart(const std::vector<std::string>& events);
    void didListen(const std::vector<std::string>& events);

    bool running() const { return state_ == State::running; }
    // Stops the background and lets nothing start it again.
    void shutdown();

private:
    enum class State { reading, stopped, waitingForPages, starting, running, shutDown };
    struct Queued {
        std::string event;
        std::function<void()> work;
    };

    static Task<void> read(std::weak_ptr<bool> alive, BackgroundLifetime* self);
    bool listensTo(const std::string& event) const;
    void requestStart(Start start);
    void open();
    void stop();
    void becameReady();
    void flush();
    void armIdle();
    void remember();

    std::string id_;
    std::string name_;
    std::string version_;
    bool onDemand_ = false;
    Uuid environmentId_;
    std::filesystem::path storageRoot_;
    std::shared_ptr<const Settings> settings_;
    Hooks hooks_;

    State state_ = State::reading;
    Start start_ = Start::wake;
    std::string previousVersion_;
    bool pagesRequested_ = false;
    bool firstStartDone_ = false;
    std::optional<std::set<std::string>> events_;  // none while unknown
    std::deque<Queued> queue_;
    int holds_ = 0;
    TimerHandle idle_;
    TimerHandle pagesWait_;
    TimerHandle startWait_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
