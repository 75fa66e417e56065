/*
 * Keeps a table of the frames in one web view and turns page loads into navigation events for
 * extensions. Two sources feed it: the view's load signals drive the top frame, which has id 0,
 * while a script in the frames posts messages to report, which adds, renews and removes the
 * subframes. The exception is the top frame's DOM-ready event, which also comes from the script.
 * Events leave through hooks_.navigated, and hooks_.documentGone tells that a subframe's document
 * went, after the table has been changed where the frame itself is removed. The JSON and error
 * text functions put the results into the form extensions read.
 */
#include "extensions/ExtensionFrames.hpp"

#include "extensions/core/ExtensionBridge.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>

namespace qv {

using nlohmann::json;

namespace {

constexpr const char* kWorld = "quorvel-frames";
constexpr const char* kHandler = "quorvelFrames";
constexpr const char* kViewKey = "quorvel-tab-frames";

// Each document reports itself under a random key of its own, so that a late report of a
// document that went is never taken for the one that came after it.
std::string framesScript() {
    // The script gives up when the message handler is missing or when the marker property shows
    // that it already ran in this global object, so a document does not report under two keys. The
    // key is 12 random bytes written as 24 hex digits. The handler name and the path expression
    // are spliced in between the raw string pieces.
    return std::string(R"JS((() => {
  'use strict';
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const handler = handlers && handlers.)JS") +
           kHandler + R"JS(;
  if (!handler || Object.prototype.hasOwnProperty.call(globalThis, '__quorvelFrame')) return;
  Object.defineProperty(globalThis, '__quorvelFrame', {value: true});
  const path = )JS" + qx::framePathExpression() +
           R"JS(;
  const key = Array.from(crypto.getRandomValues(new Uint8Array(12)), byte => byte.toString(16).padStart(2, '0')).join('');
  const post = type => {
    try {
      handler.postMessage(JSON.stringify({type, document: key, path, url: String(location.href)}));
    } catch (error) {
    }
  };
  post('document');
  document.addEventListener('DOMContentLoaded', () => post('ready'), {once: true});
  addEventListener('load', () => post('loaded'), {once: true});
  addEventListener('pagehide', () => post('gone'));
})();)JS";
}

double millisecondsNow() {
    using namespace std::chrono;
    // Wall clock time since the epoch, cut to whole milliseconds.
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string uriOf(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    // The view has a null address before its first load, and a std::string must not be built from
    // null.
    return uri != nullptr ? uri : "";
}

// True only for paths strictly below the prefix: a path of three steps starts with its own first
// two, but no path starts with itself. Callers rely on this to collect the frames under a frame
// without the frame itself.
bool startsWith(const FramePath& path, const FramePath& prefix) {
    return path.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Another handler of the tab answers load-failed and so ends its emission; a hook hears every
// emission, before any handler.
gboolean loadFailedHook(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    // The values are the view, the load event, the failing address and the error, in that order.
    // Returning TRUE keeps the hook installed; FALSE would remove it for every view.
    if (count < 4) return TRUE;
    GObject* view = static_cast<GObject*>(g_value_get_object(&values[0]));
    // The hook hears failures of all web views in the process, so a view with no TabFrames
    // attached is passed over here.
    if (auto* frames = view != nullptr ? static_cast<TabFrames*>(g_object_get_data(view, kViewKey)) : nullptr) {
        const char* uri = g_value_get_string(&values[2]);
        auto* error = static_cast<GError*>(g_value_get_boxed(&values[3]));
        TabFrames::failedHook(*frames, uri, error);
    }
    return TRUE;
}

}  // namespace

const char* navigationEventName(NavigationEvent event) {
    switch (event) {
    case NavigationEvent::beforeNavigate: return "webNavigation.onBeforeNavigate";
    case NavigationEvent::committed: return "webNavigation.onCommitted";
    case NavigationEvent::domContentLoaded: return "webNavigation.onDOMContentLoaded";
    case NavigationEvent::completed: return "webNavigation.onCompleted";
    case NavigationEvent::errorOccurred: return "webNavigation.onErrorOccurred";
    }
    return "";
}

// Frame id 0 marks the outermost frame, and its parent id is -1. The error key is present only for
// errorOccurred events.
json navigationDetailsJson(int tabId, const NavigationDetails& details) {
    // There is no process id to give: the engine does not tell which process a frame is in.
    json object = {{"tabId", tabId},
                   {"frameId", details.frame.id},
                   {"parentFrameId", details.frame.parentId},
                   {"url", details.frame.url},
                   {"processId", -1},
                   {"frameType", details.frame.id == 0 ? "outermost_frame" : "sub_frame"},
                   {"timeStamp", details.timeStamp}};
    if (details.event == NavigationEvent::errorOccurred) object["error"] = details.error;
    return object;
}

json frameJson(const FrameInfo& frame, bool withId) {
    json object = {{"errorOccurred", frame.errorOccurred},
                   {"url", frame.url},
                   {"parentFrameId", frame.parentId},
                   {"processId", -1},
                   {"frameType", frame.id == 0 ? "outermost_frame" : "sub_frame"}};
    if (withId) object["frameId"] = frame.id;
    return object;
}

// Error codes are unique only within their domain, so each test looks at the domain first. What
// matches no case, a null error included, ends as net::ERR_FAILED.
std::string navigationErrorText(const GError* error) {
    if (error == nullptr) return "net::ERR_FAILED";
    // Cancellation is tested before the general G_IO_ERROR switch, which has no case for it: a
    // cancelled load would otherwise come out as net::ERR_FAILED instead of net::ERR_ABORTED.
    if ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
        (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) ||
        (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return "net::ERR_ABORTED";
    if (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)
        return "net::ERR_UNKNOWN_URL_SCHEME";
    if (error->domain == G_RESOLVER_ERROR) return "net::ERR_NAME_NOT_RESOLVED";
    if (error->domain == G_TLS_ERROR) return "net::ERR_CERT_INVALID";
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CONNECTION_REFUSED: return "net::ERR_CONNECTION_REFUSED";
        case G_IO_ERROR_TIMED_OUT: return "net::ERR_TIMED_OUT";
        case G_IO_ERROR_HOST_NOT_FOUND: return "net::ERR_NAME_NOT_RESOLVED";
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE: return "net::ERR_ADDRESS_UNREACHABLE";
        case G_IO_ERROR_CONNECTION_CLOSED: return "net::ERR_CONNECTION_CLOSED";
        case G_IO_ERROR_PROXY_FAILED:
        case G_IO_ERROR_PROXY_AUTH_FAILED:
        case G_IO_ERROR_PROXY_NEED_AUTH:
        case G_IO_ERROR_PROXY_NOT_ALLOWED: return "net::ERR_PROXY_CONNECTION_FAILED";
        default: break;
        }
    }
    return "net::ERR_FAILED";
}

// Takes its own reference on the view, so the signal connection and the attached pointer stay
// usable until the destructor has undone them.
TabFrames::TabFrames(WebKitWebView* view, Hooks hooks)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      script_(view, kWorld, kHandler, framesScript(), [this](const json& message) { report(message); }),
      hooks_(std::move(hooks)) {
    // The static makes this run once per process, however many tabs are made, since a second hook
    // would report each failure twice. The signal can be looked up here because a view already
    // exists, and so its class is set up.
    static const gulong hook = g_signal_add_emission_hook(g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW), 0,
                                                          loadFailedHook, nullptr, nullptr);
    (void)hook;
    g_object_set_data(G_OBJECT(view_), kViewKey, this);
    // The top frame is entered at once with an empty path, so id 0 can be used before any page has
    // loaded.
    frames_[0] = Frame{FrameInfo{0, -1, uriOf(view_), false}, {}, {}, 0};
    loadChanged_ = g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
}

TabFrames::~TabFrames() {
    g_signal_handler_disconnect(view_, loadChanged_);
    // The pointer is cleared only if it is still this object's, so that a newer TabFrames attached
    // to the same view keeps its own.
    if (g_object_get_data(G_OBJECT(view_), kViewKey) == this) g_object_set_data(G_OBJECT(view_), kViewKey, nullptr);
    g_object_unref(view_);
}

void TabFrames::emit(NavigationEvent event, const FrameInfo& frame, std::string error) {
    if (hooks_.navigated) hooks_.navigated(NavigationDetails{event, frame, millisecondsNow(), std::move(error)});
}

// Reports the top frame's start, commit and finish; redirects fall to the default case and give no
// event. The reference to the top frame stays good through removeSubframes, which leaves id 0 in
// place.
void TabFrames::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<TabFrames*>(data);
    Frame& top = self->frames_[0];
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        self->topFailed_ = false;
        top.info.url = uriOf(view);
        top.info.errorOccurred = false;
        self->emit(NavigationEvent::beforeNavigate, top.info);
        break;
    case WEBKIT_LOAD_COMMITTED:
        // The frames of the document that went went with it.
        self->removeSubframes();
        top.info.url = uriOf(view);
        self->emit(NavigationEvent::committed, self->frames_[0].info);
        break;
    case WEBKIT_LOAD_FINISHED:
        // WebKit reports a load as finished after a failure too. A failed load therefore gives
        // beforeNavigate, then errorOccurred, and the flag set by failedHook holds back completed;
        // the exchange clears it for the next load.
        if (!std::exchange(self->topFailed_, false)) self->emit(NavigationEvent::completed, self->frames_[0].info);
        break;
    default:
        break;
    }
}

// Called from the emission hook. Without an address from the signal, the frame keeps the one it
// had.
void TabFrames::failedHook(TabFrames& self, const char* uri, const GError* error) {
    self.topFailed_ = true;
    Frame& top = self.frames_[0];
    if (uri != nullptr) top.info.url = uri;
    top.info.errorOccurred = true;
    self.emit(NavigationEvent::errorOccurred, top.info, navigationErrorText(error));
}

// Handles one message of the frame script. A message without a string key or a readable path is
// dropped, and an address that is not a string counts as empty.
void TabFrames::report(const json& message) {
    const std::string type = message.value("type", "");
    const json documentValue = message.value("document", json());
    auto path = qx::readFramePath(message.value("path", json()));
    if (!documentValue.is_string() || !path) return;
    const std::string document = documentValue.get<std::string>();
    std::string url = message.value("url", json()).is_string() ? message["url"].get<std::string>() : "";
    if (type == "document") {
        if (path->empty()) {
            // For the top frame only the key is kept, so that its later ready message can be
            // matched. Its navigation events come from onLoadChanged.
            frames_[0].document = document;
            return;
        }
        Frame* frame = byPath(*path);
        // A repeat of the document already known at this path must not announce a second
        // navigation.
        if (frame != nullptr && frame->document == document) return;
        // An empty key means the frame was entered by frameIdForPath before its script reported.
        // Nothing has gone in that case, so it is just filled in below and keeps its id.
        if (frame != nullptr && !frame->document.empty()) {
            // The same frame shows another document: the old one's frames and holdings went.
            const int id = frame->info.id;
            // Ids are collected first, because erasing from the map while looping over it would
            // break the loop.
            std::vector<int> below;
            for (const auto& [known, other] : frames_)
                if (startsWith(other.path, *path)) below.push_back(known);
            for (int gone : below) {
                frames_.erase(gone);
                if (hooks_.documentGone) hooks_.documentGone(gone);
            }
            if (hooks_.documentGone) hooks_.documentGone(id);
            // The frame keeps its id while its document changes. It is looked up again because the
            // hooks have run since the pointer was taken.
            frame = &frames_.at(id);
        }
        if (frame == nullptr) frame = &add(*path, url);
        frame->document = document;
        frame->info.url = url;
        frame->info.errorOccurred = false;
        // The engine does not say when a subframe's navigation starts: it is reported as its
        // document comes, just before the commit.
        const FrameInfo info = frame->info;
        // Both events use a copy of the frame's details, so they agree even if the first hook call
        // leads to a change in the table.
        emit(NavigationEvent::beforeNavigate, info);
        emit(NavigationEvent::committed, info);
        return;
    }
    // From here on a message is matched by key, not by path. If document A was replaced by B at
    // the same path, the frame now holds B's key, so a late gone from A finds no frame and cannot
    // remove B.
    Frame* frame = byDocument(document);
    if (frame == nullptr) return;
    if (type == "ready") {
        emit(NavigationEvent::domContentLoaded, frame->info);
    } else if (type == "loaded") {
        // The tab's own load signal reports the top frame's.
        if (frame->info.id != 0) emit(NavigationEvent::completed, frame->info);
    } else if (type == "gone" && frame->info.id != 0) {
        // The path is copied because the loop below erases the frame it belongs to. The frame goes
        // first, then those under it. A gone from the top frame is ignored, as its subframes are
        // cleared when the next document commits.
        const FramePath gonePath = frame->path;
        std::vector<int> gone = {frame->info.id};
        for (const auto& [known, other] : frames_)
            if (startsWith(other.path, gonePath)) gone.push_back(known);
        for (int id : gone) {
            frames_.erase(id);
            if (hooks_.documentGone) hooks_.documentGone(id);
        }
    }
}

TabFrames::Frame* TabFrames::byPath(const FramePath& path) {
    for (auto& [_, frame] : frames_)
        if (frame.path == path) return &frame;
    return nullptr;
}

TabFrames::Frame* TabFrames::byDocument(const std::string& document) {
    for (auto& [_, frame] : frames_)
        if (frame.document == document) return &frame;
    return nullptr;
}

// The path must not be empty, since its last step is cut off to find the parent; both callers deal
// with the empty path beforehand. For a path of three steps the search tries the first two, then
// the first alone, and otherwise the parent stays 0.
TabFrames::Frame& TabFrames::add(const FramePath& path, const std::string& url) {
    // The nearest frame above that is known; a frame whose parent never reported hangs from
    // the top frame.
    int parent = 0;
    for (FramePath above(path.begin(), path.end() - 1); !above.empty(); above.pop_back()) {
        if (Frame* found = byPath(above)) {
            parent = found->info.id;
            break;
        }
    }
    // Ids only count up, so a frame that was removed and comes back at the same path gets a new
    // one.
    const int id = nextId_++;
    return frames_[id] = Frame{FrameInfo{id, parent, url, false}, path, {}, nextOrder_++};
}

// Collects the ids before erasing, and erases each frame before its hook runs, so that a hook
// asking for that frame no longer finds it.
void TabFrames::removeSubframes() {
    std::vector<int> gone;
    for (const auto& [id, _] : frames_)
        if (id != 0) gone.push_back(id);
    for (int id : gone) {
        frames_.erase(id);
        if (hooks_.documentGone) hooks_.documentGone(id);
    }
}

// Gives an id even for a frame whose script has not reported yet, by adding it without a document
// key. When its document message arrives, report finds the entry by path, so the id given out here
// stays valid.
int TabFrames::frameIdForPath(const FramePath& path, const std::string& url) {
    if (path.empty()) return 0;
    if (Frame* frame = byPath(path)) return frame->info.id;
    return add(path, url).info.id;
}

std::optional<FrameInfo> TabFrames::frame(int frameId) const {
    auto it = frames_.find(frameId);
    if (it == frames_.end()) return std::nullopt;
    return it->second.info;
}

std::vector<FrameInfo> TabFrames::frames() const {
    std::vector<const Frame*> ordered;
    for (const auto& [_, frame] : frames_) ordered.push_back(&frame);
    // Sorted by the order in which frames were added, with the top frame's order being 0. Only
    // pointers are moved, which is fine because the table does not change during the call.
    std::ranges::sort(ordered, {}, &Frame::order);
    std::vector<FrameInfo> infos;
    for (const Frame* frame : ordered) infos.push_back(frame->info);
    return infos;
}

}  // namespace qv
