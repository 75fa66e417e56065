#pragma once

// The frames of a tab as extensions know them: an id that stays with a frame while it shows one
// document after another (0 for the top frame), its parent's id (-1 for the top frame) and its
// address, and each frame's navigation events (webNavigation). The top frame's events come from
// the engine's load signals. The engine tells the program nothing of subframes, so a script in
// a world of its own, in every frame, reports its document as it starts, its DOMContentLoaded,
// its load and its going; the page's own scripts cannot see or reach that world. Main thread only.

#include "extensions/WorldScript.hpp"

#include <webkit/webkit.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

enum class NavigationEvent { beforeNavigate, committed, domContentLoaded, completed, errorOccurred };
// "webNavigation.onCommitted" and the like.
const char* navigationEventName(NavigationEvent event);

struct FrameInfo {
    int id = 0;
    int parentId = -1;
    std::string url;
    bool errorOccurred = false;
};

struct NavigationDetails {
    NavigationEvent event = NavigationEvent::committed;
    FrameInfo frame;
    double timeStamp = 0;  // milliseconds since the epoch
    std::string error;     // for errorOccurred: "net::ERR_CONNECTION_REFUSED" and the like
};

// The position of a frame in its tab: the index of each frame among its parent's frames, from
// the top (the top frame's is empty).
using FramePath = std::vector<int>;

// The details an event listener gets, for the tab the extension knows by `tabId`.
nlohmann::json navigationDetailsJson(int tabId, const NavigationDetails& details);
// A frame as webNavigation.getFrame answers it, or as getAllFrames lists it (with its id).
nlohmann::json frameJson(const FrameInfo& frame, bool withId);

// Chrome's name of a failed load's error.
std::string navigationErrorText(const GError* error);

class TabFrames {
public:
    struct Hooks {
        std::function<void(const NavigationDetails&)> navigated;
        // The document of the frame went (another took its place, or the frame was removed):
        // what it held open goes with it. Not called for the top frame, whose documents the
        // tab's own load signals follow.
        std::function<void(int frameId)> documentGone;
    };

    TabFrames(WebKitWebView* view, Hooks hooks);
    ~TabFrames();
    TabFrames(const TabFrames&) = delete;
    TabFrames& operator=(const TabFrames&) = delete;

    // The id of the frame at `path`; a frame that did not report yet is made known now.
    int frameIdForPath(const FramePath& path, const std::string& url);
    std::optional<FrameInfo> frame(int frameId) const;
    // The top frame first, then the others in the order they came.
    std::vector<FrameInfo> frames() const;

    // The top frame's load failed (heard through an emission hook: another handler of the
    // tab answers load-failed and so ends its emission).
    static void failedHook(TabFrames& frames, const char* uri, const GError* error);

private:
    struct Frame {
        FrameInfo info;
        FramePath path;
        std::string document;  // the key of the document it shows, from the frames script
        std::uint64_t order = 0;
    };

    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    void report(const nlohmann::json& message);
    void emit(NavigationEvent event, const FrameInfo& frame, std::string error = {});
    Frame* byPath(const FramePath& path);
    Frame* byDocument(const std::string& document);
    Frame& add(const FramePath& path, const std::string& url);
    void removeSubframes();

    WebKitWebView* view_;
    WorldScript script_;
    Hooks hooks_;
    gulong loadChanged_ = 0;
    std::map<int, Frame> frames_;
    int nextId_ = 1;
    std::uint64_t nextOrder_ = 1;
    bool topFailed_ = false;
};

}  // namespace qv
