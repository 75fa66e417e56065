#pragma once

// The frames of a tab as the extension runtime reaches them. The engine runs the runtime's
// scripts in a tab's top frame only, so every frame of a tab gets a small agent in the
// extension's script world (a user script in all frames, from the document's start) that says
// hello and then waits, over a message handler of that world that pages cannot post to, for work
// to run in its frame. Frame ids are the tab's own (TabFrames: 0 for the top frame, and an id a
// subframe keeps from one document to the next), so that what webNavigation and a message's
// sender name is what executeScript reaches and answers under. The agent says where its frame
// sits in the tab and the tab's frames give the id: a script cannot name a frame it is not in.
// Main thread only.

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class FrameAgents {
public:
    struct Frame {
        int id = 0;
        std::string url;  // as the document said when it started
    };
    // A job's answer: none when the frame went before it answered; else {"result": …} or
    // {"error": text}.
    using Done = std::function<void(std::optional<nlohmann::json>)>;

    // The id of the frame at `path` (see qx::framePathExpression) of the tab of that content
    // manager; none when the tab's frames are not followed.
    using FrameIds = std::function<std::optional<int>(WebKitUserContentManager*, const std::vector<int>& path,
                                                      const std::string& url)>;

    // `world` is the extension's script world.
    FrameAgents(std::string world, FrameIds frameIds);
    ~FrameAgents();
    FrameAgents(const FrameAgents&) = delete;
    FrameAgents& operator=(const FrameAgents&) = delete;

    void addTo(WebKitUserContentManager* manager);
    void removeFrom(WebKitUserContentManager* manager);
    // The tab's top frame loads another document: every frame of the old one is gone.
    void documentGone(WebKitUserContentManager* manager);

    // The frames of the tab whose agents said hello, the top frame first when it did.
    std::vector<Frame> frames(WebKitUserContentManager* manager) const;
    // Runs `job` in the frame (see the agent's script for its kinds); `done` hears the answer.
    void run(WebKitUserContentManager* manager, int frameId, nlohmann::json job, Done done);

private:
    struct Waiting;  // an agent's message waiting for its answer
    struct FrameState {
        std::string url;
        std::string document;  // the agent's key for its document: a late word of one that went is no other's
        Waiting* waiting = nullptr;  // owned
        std::vector<std::pair<std::uint64_t, nlohmann::json>> queued;
        std::map<std::uint64_t, Done> running;
    };
    struct TabState {
        gulong handler = 0;
        std::map<int, FrameState> frames;
    };

    static gboolean onMessage(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data);
    void received(WebKitUserContentManager* manager, const nlohmann::json& message, Waiting* waiting);
    void forget(FrameState& frame);
    void dispatch(FrameState& frame);

    std::string world_;
    std::string handler_;
    FrameIds frameIds_;
    WebKitUserScript* agent_ = nullptr;
    std::map<WebKitUserContentManager*, TabState> tabs_;
    std::uint64_t nextJob_ = 1;
};

}  // namespace qv
