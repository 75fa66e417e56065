// scripting.*: executeScript, insertCSS and removeCSS on a tab's frames, and the content scripts
// an extension registers (RegisteredContent); activeTab, which injections may use.

#include "extensions/ContextRuntime.hpp"
#include "extensions/ExtensionApis.hpp"
#include "extensions/RegisteredContent.hpp"
#include "platform/Log.hpp"

#include <algorithm>

namespace qv {

using nlohmann::json;

// Turns a scripting call into work in the frames of one tab. Calls about registered scripts go to
// RegisteredContent; for the rest, scriptingCall checks the target, options, host access and
// source before anything is injected. Files are read first, and then the same continuation as for
// inline source finds the tab again and calls executeScript or changeStyle. Those reach frame 0
// through the web view and subframes through frameAgents_, which startScripting must have created.
// Script results are gathered from all chosen frames into one reply.
void addScriptingApi(ApiTable& table) {
    table.add("scripting.", ApiAccess::pages,
              [](ApiCall& call) { call.context.scriptingCall(call.api(), call.args(), std::move(call.reply)); });
}

// Every frame gets an agent, and what the extension registered goes into its tabs.
void ContextRuntime::startScripting(const std::shared_ptr<ContextRuntime>& context) {
    // An optional permission is enough to set this up, because the user may grant it later in the
    // run. Whether it is held is tested by scriptingCall on each call.
    const qx::Bundle& bundle = *context->spec.bundle;
    if (!bundle.requestedPermissions().contains("scripting") &&
        !qx::optionalPermissions(bundle).permissions.contains("scripting"))
        return;
    // The hooks are stored in objects the context itself holds. Capturing the shared pointer in
    // them would form a cycle that keeps the context alive.
    ContextRuntime* raw = context.get();
    context->registered_ = std::make_shared<RegisteredContent>(
        context->spec, context->world, context->generation, context->services->storageRoot, context->environmentId,
        RegisteredContent::Hooks{[raw] {
                                     std::vector<WebKitUserContentManager*> tabs;
                                     for (const auto& [manager, _] : raw->environment->views) tabs.push_back(manager);
                                     return tabs;
                                 },
                                 [raw](WebKitUserContentManager* manager) { raw->injection_.listenIn(manager); }});
    context->registered_->begin();
    context->frameAgents_ = std::make_unique<FrameAgents>(
        context->world, [raw](WebKitUserContentManager* manager, const std::vector<int>& path, const std::string& url) {
            // Ids come from the same TabFrames that webNavigation.* answers from, so both APIs
            // number a frame alike. A manager without a TabFrames gives no id.
            TabFrames* frames = raw->framesOf(manager);
            return frames != nullptr ? std::optional(frames->frameIdForPath(path, url)) : std::nullopt;
        });
}

// Records the tab together with the address it shows at this moment; a tab that can't be found is
// granted nothing. Later injections ask grants_ with the tab id and the top address of their own
// time.
void ContextRuntime::grantActiveTab(int tabId) {
    const TabView* tab = viewOfTab(tabId);
    if (tab == nullptr) return;
    const char* uri = webkit_web_view_get_uri(tab->view);
    grants_.grantTab(tabId, uri != nullptr ? uri : "");
}

// scripting.executeScript, insertCSS and removeCSS on a tab's frames: the top one by
// default, every one the extension may reach with allFrames, or those of frameIds.
void ContextRuntime::scriptingCall(const std::string& api, const json& args, Reply reply) {
    // Taken before the injection checks, since these calls have no target. Without registered_
    // they fall through to the next test and are answered as not available.
    if (spec.grantedPermissions.contains("scripting") && registered_ && RegisteredContent::handles(api)) {
        registered_->call(api, args, [reply](std::expected<json, std::string> answer) {
            if (answer) reply->result(*answer);
            else reply->error(answer.error());
        });
        return;
    }
    if (!spec.grantedPermissions.contains("scripting") ||
        (api != "scripting.executeScript" && api != "scripting.insertCSS" && api != "scripting.removeCSS")) {
        reply->error(qx::notAvailable(api));
        return;
    }
    const json injection = args.empty() ? json() : args[0];
    if (!injection.is_object() || !injection.contains("target") || !injection["target"].is_object()) {
        reply->error("The injection needs a target.");
        return;
    }
    // A field of the wrong type is refused as the engine refuses it, never taken for its default.
    auto field = [](const json& object, const char* key, const json& fallback) -> std::optional<json> {
        auto found = object.find(key);
        // Null counts as a missing field. Otherwise the fallback's type is the required one, with
        // all number types interchangeable: allFrames as null gives false, but allFrames as 1
        // gives nullopt and so "Invalid allFrames."
        if (found == object.end() || found->is_null()) return fallback;
        if (found->type() != fallback.type() && !(found->is_number() && fallback.is_number())) return std::nullopt;
        return *found;
    };
    const json& target = injection["target"];
    const json tabId = target.value("tabId", json());
    const TabView* tab = tabId.is_number_integer() ? viewOfTab(tabId.get<int>()) : nullptr;
    // A tabId that is missing or not an integer ends here too, and the message shows it as JSON: a
    // missing one reads "No tab with id: null."
    if (tab == nullptr) {
        reply->error("No tab with id: " + tabId.dump() + ".");
        return;
    }
    const auto allFramesField = field(target, "allFrames", false);
    const auto worldField = field(injection, "world", "ISOLATED");
    const auto originField = field(injection, "origin", "AUTHOR");
    if (!allFramesField || !worldField || !originField || (*worldField != "ISOLATED" && *worldField != "MAIN") ||
        (*originField != "AUTHOR" && *originField != "USER")) {
        reply->error(!allFramesField ? "Invalid allFrames." : !worldField ? "Invalid world." : "Invalid origin.");
        return;
    }
    const bool allFrames = *allFramesField == true;
    const char* uri = webkit_web_view_get_uri(tab->view);
    const std::string topURL = uri != nullptr ? uri : "";
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(tab->view);
    // Without agents this is empty, so only frame 0 can be reached: allFrames adds nothing, and
    // any other id in frameIds is answered with "No frame with id".
    const auto known = frameAgents_ ? frameAgents_->frames(manager) : std::vector<FrameAgents::Frame>{};
    // The frames it goes to: the top one (0) first, then the others by id.
    std::vector<FrameAgents::Frame> frames;
    // Named frames are all or nothing: one unknown or forbidden id refuses the whole call. With
    // allFrames, frames the extension may not script are left out silently.
    if (auto ids = target.find("frameIds"); ids != target.end() && !ids->is_null()) {
        if (allFrames) {
            reply->error("Cannot specify both 'allFrames' and 'frameIds'.");
            return;
        }
        if (!ids->is_array()) {
            reply->error("Invalid frameIds.");
            return;
        }
        for (const json& id : *ids) {
            auto frame = id.is_number_integer() ? std::ranges::find(known, id.get<int>(), &FrameAgents::Frame::id)
                                                : known.end();
            // Frame 0 is matched before the agents' list, so the top frame can be named even when
            // no agent is known there. The order of frameIds is kept, and a repeated id is
            // injected into once for each mention.
            if (id == 0) frames.push_back({0, topURL});
            else if (frame != known.end()) frames.push_back(*frame);
            else {
                reply->error("No frame with id " + id.dump() + " in tab with id " + tabId.dump() + ".");
                return;
            }
            // Only subframes are checked here; the top frame has its own check below, shared with
            // the default and allFrames cases.
            if (frames.back().id != 0 && !grants_.mayScriptFrame(tabId.get<int>(), topURL, frames.back().url)) {
                reply->error("Cannot access contents of the page. Extension manifest must request permission to "
                             "access the respective host.");
                return;
            }
        }
    } else {
        frames.push_back({0, topURL});
        if (allFrames)
            for (const FrameAgents::Frame& frame : known)
                if (frame.id != 0 && grants_.mayScriptFrame(tabId.get<int>(), topURL, frame.url)) frames.push_back(frame);
    }
    // The top page's own check applies only when frame 0 is among the targets, so a call naming
    // just subframes rests on mayScriptFrame.
    const bool topIncluded = std::ranges::any_of(frames, [](const auto& frame) { return frame.id == 0; });
    if (topIncluded && !grants_.mayScript(tabId.get<int>(), topURL)) {
        reply->error("Cannot access contents of the page. Extension manifest must request permission to access "
                     "the respective host.");
        return;
    }
    std::vector<std::string> files;
    // An empty list is an error while null means absent, so past this block `files` is non-empty
    // exactly when the caller gave files. The test for a single source relies on that.
    if (auto list = injection.find("files"); list != injection.end() && !list->is_null()) {
        if (!list->is_array() || list->empty() ||
            !std::ranges::all_of(*list, [](const json& file) { return file.is_string(); })) {
            reply->error("Invalid files.");
            return;
        }
        for (const json& file : *list) files.push_back(file.get<std::string>());
    }
    const bool isScript = api == "scripting.executeScript";
    const char* inline_ = isScript ? "func" : "css";
    const bool hasInline = injection.contains(inline_) && injection[inline_].is_string();
    // Equal values mean two sources or none: func with files compares true with true, neither
    // compares false with false. An inline source that isn't a string counts as absent.
    if (hasInline == !files.empty()) {
        reply->error(isScript ? "Exactly one of 'func' and 'files' must be specified."
                              : "Exactly one of 'css' and 'files' must be specified.");
        return;
    }
    if (isScript && injection.contains("args") && !injection["args"].is_array() && !injection["args"].is_null()) {
        reply->error("Invalid args.");
        return;
    }
    const int id = tabId.get<int>();
    // Everything is captured by value because reading files may finish after this call has
    // returned. The tab is kept as an id and looked up again, since it may have closed meanwhile
    // and the TabView pointer would then be stale.
    auto run = [weak = weak_from_this(), api, injection, id, allFrames, frames, reply](std::vector<std::string> texts) {
        auto self = weak.lock();
        if (!self || !self->loaded()) return;
        const TabView* tab = self->viewOfTab(id);
        if (tab == nullptr) {
            reply->error("No tab with id: " + std::to_string(id) + ".");
            return;
        }
        if (api == "scripting.executeScript") self->executeScript(*tab, injection, std::move(texts), frames, reply);
        else self->changeStyle(*tab, api == "scripting.insertCSS", injection, texts, allFrames, frames, reply);
    };
    if (files.empty()) {
        run({injection[inline_].get<std::string>()});
        return;
    }
    readFilesThen(spec.root, std::move(files), [run, reply](std::expected<std::vector<std::string>, std::string> texts) {
        if (texts) run(std::move(*texts));
        else reply->error(texts.error());
    });
}

// A function with its arguments (texts holds its source), or files run one after the other
// as scripts of their own, in each of `frames`; each frame's result is what the function
// gave, or the last file's value. A frame that went meanwhile gives none.
void ContextRuntime::executeScript(const TabView& tab, const json& injection, std::vector<std::string> texts,
                   const std::vector<FrameAgents::Frame>& frames, Reply reply) {
    const bool main = injection.value("world", "ISOLATED") == "MAIN";
    // An empty world name stands for the page's own world; executeInTop takes it as the sign to
    // leave out the bridge.
    const std::string inWorld = main ? "" : world;
    struct Gather {
        Reply reply;
        std::vector<json> results;
        size_t pending = 0;
    };
    // One result slot for each frame, so answers may arrive in any order and are still listed in
    // the order of `frames`.
    auto gather = std::make_shared<Gather>(Gather{reply, std::vector<json>(frames.size()), frames.size()});
    // Must be called once for each index, as the reply goes out when pending reaches zero. With
    // frames 0, 3 and 5, where 3 has gone, pending falls 3, 2, 1, 0, slot 1 stays null, and the
    // list holds the entries of 0 and 5.
    auto settle = [gather](size_t index, int frameId, std::optional<json> result) {
        if (result) gather->results[index] = {{"frameId", frameId}, {"result", std::move(*result)}};
        if (--gather->pending > 0) return;
        json list = json::array();
        for (json& entry : gather->results)
            if (!entry.is_null()) list.push_back(std::move(entry));
        gather->reply->result(list);
    };
    const json args = injection.contains("args") && injection["args"].is_array() ? injection["args"] : json::array();
    for (size_t index = 0; index < frames.size(); ++index) {
        const int frameId = frames[index].id;
        if (frameId == 0) {
            executeInTop(tab, injection, texts, inWorld, [settle, index](std::optional<std::string> text) {
                // Parsing without exceptions turns bad text into a discarded value, which becomes
                // null like a missing answer. The top frame therefore always has an entry, if only
                // with a null result.
                json result = text ? json::parse(*text, nullptr, false) : json();
                settle(index, 0, result.is_discarded() ? json() : result);
            });
            continue;
        }
        json job = {{"kind", "script"}, {"main", main}};
        if (injection.contains("func")) job.update({{"func", texts[0]}, {"args", args}});
        else job["files"] = texts;
        // What runs in the extension's world has its chrome.* there, as in the top frame.
        if (!main) job["prelude"] = qx::bridgeScript(*spec.bundle, contentBridgeConfig(spec, world, generation));
        // What the script threw there is the extension's fault to see, as in the top frame.
        frameAgents_->run(webkit_web_view_get_user_content_manager(tab.view), frameId, std::move(job),
                         [settle, index, frameId, name = spec.bundle->displayName(),
                          url = frames[index].url](std::optional<json> answer) {
                             // A thrown error is only logged; the frame is still settled below, so
                             // it can't hold back the results of the others.
                             if (answer && answer->contains("error") && (*answer)["error"].is_string())
                                 logWarning("extensions", "Extension \"" + name + "\": a script it injected into " +
                                                              redactUserInfo(url) + " failed: " +
                                                              (*answer)["error"].get<std::string>().substr(0, 500));
                             // No answer at all leaves the frame out of the list, whereas an
                             // answer without a result field gives an entry whose result is null.
                             if (!answer) settle(index, frameId, std::nullopt);
                             else settle(index, frameId, answer->value("result", json()));
                         });
    }
}

void ContextRuntime::executeInTop(const TabView& tab, const json& injection, const std::vector<std::string>& texts,
                                  const std::string& inWorld, ScriptDone answer) {
    if (!inWorld.empty()) {
        // What runs in the extension's world has its chrome.* as content scripts do, also in a
        // page no content script of the extension matches (the bridge does nothing twice).
        injection_.listenIn(webkit_web_view_get_user_content_manager(tab.view));
        // The trailing 0 makes the evaluation yield a plain number instead of whatever the bridge
        // ends with. It is issued before the injected code, which expects chrome.* to be there.
        evaluateInView(tab.view, world, qx::bridgeScript(*spec.bundle, contentBridgeConfig(spec, world, generation)) + "\n0",
                       spec.baseURL + "/", {});
    }
    if (injection.contains("func")) {
        const json args = injection.contains("args") && injection["args"].is_array() ? injection["args"] : json::array();
        // The source is called as an expression and a promise is awaited: "(a, b) => a + b" with
        // [2,3] becomes "await ((a, b) => a + b)(...[2,3])" and returns the text 5. Undefined is
        // turned into null because JSON.stringify would otherwise give no text to parse.
        const std::string body = "const value = await (" + texts[0] + ")(..." + args.dump(-1, ' ', true) +
                                 ");\nreturn JSON.stringify(value === undefined ? null : value);";
        runInView(tab.view, inWorld, body, std::move(answer));
        return;
    }
    // Held by a shared pointer because the function captures itself to continue from a callback.
    // That cycle lasts until the last step clears it.
    auto next = std::make_shared<std::function<void(size_t, std::optional<std::string>)>>();
    auto sources = std::make_shared<std::vector<std::string>>(texts);
    const std::vector<std::string> names = injection["files"].get<std::vector<std::string>>();
    // The chain spans several callbacks, so it holds its own reference to the view until the last
    // file has answered.
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(tab.view));
    *next = [next, sources, names, view, inWorld, answer, base = spec.baseURL](size_t index, std::optional<std::string> last) {
        // With two files the steps are (0, none), (1, first value) and (2, second value); the last
        // one answers, so only the final file's value is reported.
        if (index == sources->size()) {
            answer(std::move(last));
            // Answering and dropping the reference come before the function is cleared, since
            // clearing destroys its captures, `view` and `answer` among them.
            g_object_unref(view);
            *next = nullptr;  // lets go of itself
            return;
        }
        // The next file starts only once this one has called back, so later files can use what
        // earlier ones defined. A file that gives no value doesn't stop the chain. Each name
        // labels the source at the same index, so the texts must be in the order of `files`.
        evaluateInView(view, inWorld, (*sources)[index], base + "/" + names[index],
                       [next, index](std::optional<std::string> value) { if (*next) (*next)(index + 1, std::move(value)); });
    };
    (*next)(0, std::nullopt);
}

// The top frame's styles are the engine's user style sheets (with allFrames, in every frame);
// a subframe named by its id gets a style element from its agent.
void ContextRuntime::changeStyle(const TabView& tab, bool insert, const json& injection, const std::vector<std::string>& texts,
                 bool allFrames, const std::vector<FrameAgents::Frame>& frames, Reply reply) {
    std::string css;
    // The newline keeps the end of one file from running into the start of the next.
    for (const std::string& text : texts) css += text + "\n";
    const bool user = injection.value("origin", "AUTHOR") == "USER";
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(tab.view);
    // Removal finds a style by this key, so removeCSS must repeat the CSS, origin and allFrames
    // setting of the insertion. The author style "p{}" gets "A0p{}" and a newline for the top
    // frame alone, and "A*p{}" and a newline with allFrames.
    const std::string key = std::string(user ? "U" : "A") + (allFrames ? "*" : "0") + css;
    for (const FrameAgents::Frame& frame : frames) {
        if (frame.id == 0 || allFrames) continue;
        // frameAgents_ is set whenever this runs, because ids other than 0 come only from its own
        // list of frames. No callback is passed, so the reply doesn't wait for the agents.
        frameAgents_->run(manager, frame.id, {{"kind", insert ? "style" : "unstyle"}, {"css", css}, {"key", key}}, {});
    }
    // When only subframes were named, the agents have all the work and the engine's style sheets
    // must stay untouched, or the style would also reach the top frame.
    if (!allFrames && std::ranges::none_of(frames, [](const auto& frame) { return frame.id == 0; })) {
        reply->result(json());
        return;
    }
    if (insert) injection_.insertStyle(manager, key, css, allFrames, user);
    else injection_.removeStyle(manager, key);
    reply->result(json());
}

}  // namespace qv
