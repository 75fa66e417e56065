/*
 * Runs jobs inside the frames of a tab by turning the message channel around. The script put into
 * each frame posts a message, and its reply is held back as a Waiting until there is work. run()
 * queues a job, dispatch() sends it as the answer to the held reply, and the agent's next message
 * brings the result and becomes the next held reply, so a frame works on one job at a time, in
 * order. A frame exists here from its agent's hello until forget(), which answers whatever is
 * unfinished with none.
 */
#include "extensions/FrameAgents.hpp"

#include "extensions/core/ExtensionBridge.hpp"

#include <utility>

namespace qv {

using nlohmann::json;

namespace {

// The agent. A job is {"job": n, "kind": "script" | "style" | "unstyle", …}: a script job
// evaluates `prelude` (the extension's chrome.*, when given) and then either calls the function
// `func` with `args` or evaluates the texts `files` one after the other, in this world or, with
// `main`, in the page's; its result is what the function gave or the last file's value. A style
// job adds `css` to the document (and "unstyle" takes it out again), keyed by `key`.
constexpr const char* kAgent = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[@HANDLER@];
  if (!handler || window.__quorvelFrameAgent) return;
  Object.defineProperty(window, '__quorvelFrameAgent', {value: true});
  let frameId = window === window.top ? 0 : -1;
  const path = @PATH@;
  const key = Array.from(crypto.getRandomValues(new Uint8Array(12)), byte => byte.toString(16).padStart(2, '0')).join('');
  const styles = new Map();
  const send = message => handler.postMessage(JSON.stringify(Object.assign({document: key}, message)));
  // What the code threw comes back as the job's error, as it does in the extension's world.
  const inPage = code => new Promise((resolve, reject) => {
    const name = 'quorvel-result-' + Math.random().toString(36).slice(2);
    window.addEventListener(name, event => {
      const outcome = JSON.parse(event.detail);
      if (outcome.error !== undefined) reject(new Error(outcome.error));
      else resolve(outcome.value === undefined ? null : outcome.value);
    }, {once: true});
    const script = document.createElement('script');
    script.textContent = '(async () => { let outcome; try { const value = await (' + code + ');' +
      ' outcome = {value: value === undefined ? null : value}; } catch (error) {' +
      ' outcome = {error: String(error && error.message !== undefined ? error.message : error)}; }' +
      ' window.dispatchEvent(new CustomEvent(' + JSON.stringify(name) + ', {detail: JSON.stringify(outcome)})); })();';
    (document.documentElement || document).appendChild(script);
    script.remove();
  });
  const run = async job => {
    if (job.kind === 'style') {
      const style = document.createElement('style');
      style.textContent = job.css;
      (document.head || document.documentElement).appendChild(style);
      styles.set(job.key, [...(styles.get(job.key) || []), style]);
      return null;
    }
    if (job.kind === 'unstyle') {
      const list = styles.get(job.key) || [];
      const style = list.pop();
      if (style) style.remove();
      if (!list.length) styles.delete(job.key);
      return null;
    }
    if (job.prelude) (0, eval)(job.prelude);
    const code = job.func !== undefined
      ? '(' + job.func + ')(...' + JSON.stringify(job.args || []) + ')'
      : '[' + job.files.map(text => '(0, eval)(' + JSON.stringify(text) + ')').join(', ') + '].pop()';
    if (job.main) return inPage(code);
    const value = await (0, eval)(code);
    return value === undefined ? null : JSON.parse(JSON.stringify(value) || 'null');
  };
  const serve = answer => answer.then(text => {
    const job = JSON.parse(text);
    if (job.stop) return undefined;
    if (typeof job.frameId === 'number') frameId = job.frameId;
    if (!job.job) return serve(send({kind: 'wait', frameId}));
    return run(job).then(result => ({kind: 'done', frameId, job: job.job, result}),
                         error => ({kind: 'done', frameId, job: job.job,
                                    error: String(error && error.message !== undefined ? error.message : error)}))
      .then(done => serve(send(done)));
  }, () => {});
  serve(send({kind: 'hello', top: frameId === 0, path, url: location.href}));
  window.addEventListener('pagehide', () => { if (frameId > 0) send({kind: 'gone', frameId}).catch(() => {}); });
})();
)JS";

}  // namespace

// The right to answer one agent message, once. It takes its own references to the context and the
// reply, because the answer is mostly given long after the signal handler that brought them has
// returned.
struct FrameAgents::Waiting {
    JSCContext* context;
    WebKitScriptMessageReply* reply;

    Waiting(JSCValue* message, WebKitScriptMessageReply* answer)
        : context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))), reply(webkit_script_message_reply_ref(answer)) {}
    // Deleting a Waiting is how a message is refused: if send() has already answered, the reply is
    // null and this one does nothing. The context goes last, since send() needs it to make the
    // string.
    ~Waiting() {
        // An agent left waiting hears an empty answer and waits no more.
        send("{\"stop\": true}");
        g_object_unref(context);
    }
    // The first call answers and drops the reply, so a later call, the destructor's included,
    // returns at once.
    void send(const std::string& text) {
        if (reply == nullptr) return;
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(std::exchange(reply, nullptr));
    }
};

// The handler's name comes from the world's, so a world "abc" gives "abc-frames". It is built from
// the member, which is declared first, as the parameter has been moved from by then.
FrameAgents::FrameAgents(std::string world, FrameIds frameIds)
    : world_(std::move(world)), handler_(world_ + "-frames"), frameIds_(std::move(frameIds)) {
    std::string source = kAgent;
    // dump() writes the name as a quoted and escaped JavaScript string. 9 is the length of the
    // placeholder, as 6 is for the next one, whose replacement goes in unquoted because the frame
    // itself evaluates it.
    source.replace(source.find("@HANDLER@"), 9, json(handler_).dump());
    source.replace(source.find("@PATH@"), 6, qx::framePathExpression());
    agent_ = webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world_.c_str(), nullptr,
                                              nullptr);
}

// Each removeFrom() erases its entry, so the loop takes the first one until none is left. The
// managers are plain pointers without a reference, and must still be alive here.
FrameAgents::~FrameAgents() {
    while (!tabs_.empty()) removeFrom(tabs_.begin()->first);
    webkit_user_script_unref(agent_);
}

// A second call for the same manager changes nothing, so a frame does not get the agent twice. The
// script is added last because an agent that finds no handler in its world gives up at once.
void FrameAgents::addTo(WebKitUserContentManager* manager) {
    if (tabs_.contains(manager)) return;
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_.c_str(), world_.c_str());
    TabState& tab = tabs_[manager];
    // The part after "::" limits the signal to messages for this handler's name, so other handlers
    // on the same manager don't come here.
    tab.handler = g_signal_connect(manager, ("script-message-with-reply-received::" + handler_).c_str(),
                                   G_CALLBACK(onMessage), this);
    webkit_user_content_manager_add_script(manager, agent_);
}

void FrameAgents::removeFrom(WebKitUserContentManager* manager) {
    auto tab = tabs_.find(manager);
    if (tab == tabs_.end()) return;
    // Held agents are told to stop and open jobs hear none first, while the tab's entry still
    // exists; only then is the channel taken down.
    documentGone(manager);
    g_signal_handler_disconnect(manager, tab->second.handler);
    webkit_user_content_manager_unregister_script_message_handler(manager, handler_.c_str(), world_.c_str());
    webkit_user_content_manager_remove_script(manager, agent_);
    tabs_.erase(tab);
}

// Ends all that a frame has open. Clearing the queue loses no callback, since run() puts each job
// in `running` as soon as it queues it. The map is emptied before the callbacks run, so one that
// calls back in does not change the map being walked.
void FrameAgents::forget(FrameState& frame) {
    delete std::exchange(frame.waiting, nullptr);
    frame.queued.clear();
    for (auto& [_, done] : std::exchange(frame.running, {}))
        if (done) done(std::nullopt);
}

void FrameAgents::documentGone(WebKitUserContentManager* manager) {
    auto tab = tabs_.find(manager);
    if (tab == tabs_.end()) return;
    // The frames are taken out before their callbacks run, so a callback that calls run() for this
    // tab finds no frame and hears none, instead of queueing work on a dead document. The tab's
    // entry stays, ready for the next document's hello.
    auto frames = std::move(tab->second.frames);
    tab->second.frames.clear();
    for (auto& [_, frame] : frames) forget(frame);
}

std::vector<FrameAgents::Frame> FrameAgents::frames(WebKitUserContentManager* manager) const {
    std::vector<Frame> list;
    auto tab = tabs_.find(manager);
    if (tab == tabs_.end()) return list;
    for (const auto& [id, frame] : tab->second.frames) list.push_back(Frame{id, frame.url});
    return list;
}

// For an unknown tab or frame, `done` is called before this returns. Otherwise it is called later,
// from received() or forget().
void FrameAgents::run(WebKitUserContentManager* manager, int frameId, json job, Done done) {
    auto tab = tabs_.find(manager);
    // Without a tab there is no map to search, so an empty iterator stands in; the test below
    // checks the tab first and never compares it.
    auto frame = tab == tabs_.end() ? decltype(tab->second.frames)::iterator{} : tab->second.frames.find(frameId);
    if (tab == tabs_.end() || frame == tab->second.frames.end()) {
        if (done) done(std::nullopt);
        return;
    }
    const std::uint64_t id = nextJob_++;
    // The agent sends this number back with its result, which is how received() finds the
    // callback. The counter is shared by all tabs, so no two jobs have the same number.
    job["job"] = id;
    frame->second.running[id] = std::move(done);
    frame->second.queued.emplace_back(id, std::move(job));
    dispatch(frame->second);
}

// Called both when a job is queued and when an agent starts to wait; whichever comes second sends
// the job. With two jobs queued and an agent waiting, the first goes now and the second when the
// agent reports the first one done.
void FrameAgents::dispatch(FrameState& frame) {
    if (frame.waiting == nullptr || frame.queued.empty()) return;
    json job = std::move(frame.queued.front().second);
    frame.queued.erase(frame.queued.begin());
    Waiting* waiting = std::exchange(frame.waiting, nullptr);
    // With `replace`, text that is not valid UTF-8 gets replacement characters; by default dump()
    // would throw.
    waiting->send(job.dump(-1, ' ', false, json::error_handler_t::replace));
    delete waiting;
}

gboolean FrameAgents::onMessage(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer data) {
    auto* self = static_cast<FrameAgents*>(data);
    json message;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        // With `false`, malformed text gives a discarded value and no exception. Like the null
        // left by a message that is not a string, it has no kind, and received() turns it away.
        message = json::parse(text, nullptr, false);
        g_free(text);
    }
    self->received(manager, message, new Waiting(value, reply));
    // TRUE tells WebKit that the message is taken care of, though the reply may come much later
    // through the Waiting.
    return TRUE;
}

// Owns `waiting` from here on: each path either deletes it, which tells the agent to stop, or
// stores it in the frame.
void FrameAgents::received(WebKitUserContentManager* manager, const json& message, Waiting* waiting) {
    auto tab = tabs_.find(manager);
    // Gives null for a missing key or a message that is no object, so the type tests below simply
    // fail and nothing throws.
    auto field = [&](const char* key) { return message.is_object() && message.contains(key) ? message[key] : json(); };
    const std::string kind = field("kind").is_string() ? field("kind").get<std::string>() : "";
    const json claimed = field("frameId");
    if (tab == tabs_.end() || kind.empty()) {
        delete waiting;
        return;
    }
    auto& frames = tab->second.frames;
    const std::string document = field("document").is_string() ? field("document").get<std::string>() : "";
    if (kind == "hello") {
        // The top frame is 0; a subframe's id is the one the tab's frames know it by.
        const bool top = field("top") == true;
        const auto path = qx::readFramePath(field("path"));
        const std::string url = field("url").is_string() ? field("url").get<std::string>() : "";
        const auto id = top ? std::optional(0)
                        : path && !path->empty() && frameIds_ ? frameIds_(manager, *path, url)
                                                              : std::nullopt;
        // Only the top frame may be 0, so a subframe that resolves to 0 is refused, as is one
        // without an id or a document key.
        if (!id || *id < 0 || document.empty() || (!top && *id == 0)) {
            delete waiting;
            return;
        }
        // The frame's document before this one went, and with it what it was given.
        if (auto old = frames.find(*id); old != frames.end()) {
            forget(old->second);
            frames.erase(old);
        }
        frames[*id].url = url;
        frames[*id].document = document;
        // This answer has no job in it. The agent notes its id and posts a "wait", and that
        // message is the first one held; a job run in between stays queued.
        waiting->send(json{{"frameId", *id}}.dump());
        delete waiting;
        return;
    }
    auto frame = claimed.is_number_integer() ? frames.find(claimed.get<int>()) : frames.end();
    // The key tells documents in the same frame apart. After a new document's hello, a late "done"
    // from the old one still names a known frame but has the wrong key, and is refused.
    if (frame == frames.end() || frame->second.document != document) {
        delete waiting;
        return;
    }
    if (kind == "gone") {
        delete waiting;
        forget(frame->second);
        frames.erase(frame);
        return;
    }
    if (kind == "done" && message.contains("job") && message["job"].is_number_unsigned()) {
        auto job = frame->second.running.find(message["job"].get<std::uint64_t>());
        if (job != frame->second.running.end()) {
            // Taken out of the map before it is called, since the callback may run another job in
            // this frame or end the frame.
            Done done = std::move(job->second);
            frame->second.running.erase(job);
            // Only a text counts as an error. Otherwise the answer is a result, null when the
            // message has none.
            json answer = field("error").is_string() ? json{{"error", field("error")}} : json{{"result", field("result")}};
            if (done) done(std::move(answer));
        }
    }
    // "done" and "wait": the agent waits for its next job.
    frame = frames.find(claimed.get<int>());
    // The callback may have ended the frame or let another document take its place, so the frame
    // was looked up again and its key is checked once more.
    if (frame == frames.end() || frame->second.document != document) {
        delete waiting;
        return;
    }
    // A frame holds one reply. If an earlier one is still there, its agent hears stop; then the
    // next queued job, if there is one, goes out at once.
    delete std::exchange(frame->second.waiting, waiting);
    dispatch(frame->second);
}

}  // namespace qv
