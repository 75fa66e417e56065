#pragma once

// How the runtime reaches documents it cannot run scripts in directly: the content scripts of a
// tab's subframes, and the extension's own pages in a tab (the one the tab shows, or one framed
// into a site). Each such document keeps one bridge call waiting; a delivery answers that call,
// or waits in line until the next one comes. The document's answer to a delivery comes back with
// its next wait. Main thread only.

#include "extensions/RuntimeScripts.hpp"

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace qv {

class FrameReaches {
public:
    // A frame of a tab, by the tab's content manager and the frame's id.
    using Frame = std::pair<WebKitUserContentManager*, int>;
    // Which documents of the frame: the extension's content scripts, or its page framed there.
    enum class Kind { content, page };

    // Whether the frame's documents of that kind wait for deliveries.
    bool reaches(const Frame& frame, Kind kind) const { return of(kind).contains(frame); }
    // The frames of the tab whose documents of that kind wait for deliveries.
    std::vector<int> frames(WebKitUserContentManager* tab, Kind kind) const;
    std::vector<Frame> all(Kind kind) const;
    bool any(Kind kind) const { return !of(kind).empty(); }

    // Hands `kind` and `payload` (see qx::deliveryScript) to the frame's documents; `done` hears
    // their answer, or none when they go first.
    void deliver(const Frame& frame, Kind kind, const std::string& what, const nlohmann::json& payload,
                 ScriptDone done);
    // The frame's documents wait for the next delivery; `answer` is what their previous wait's
    // reply carried back ({id, answer}), if anything.
    void wait(const Frame& frame, Kind kind, const nlohmann::json& answer, Reply reply);
    // The frame's documents went: deliveries they did not answer hear none.
    void gone(const Frame& frame);
    // Everything goes, and nobody hears of it.
    void clear();

private:
    struct Reach {
        Reply waiting;
        std::deque<nlohmann::json> queued;  // deliveries made while no call waited
    };
    struct Awaited {
        Frame frame;
        Kind kind = Kind::content;
        ScriptDone done;
    };

    std::map<Frame, Reach>& of(Kind kind) { return kind == Kind::page ? pages_ : content_; }
    const std::map<Frame, Reach>& of(Kind kind) const { return kind == Kind::page ? pages_ : content_; }

    std::map<Frame, Reach> content_;
    std::map<Frame, Reach> pages_;
    std::map<std::uint64_t, Awaited> awaited_;  // deliveries not answered yet, by their id
    std::uint64_t nextDelivery_ = 1;
};

}  // namespace qv
