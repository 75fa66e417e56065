/*
 * Keeps an extension's registered scripts as a list and as the engine's script and style objects
 * built from it, and keeps the tabs' content managers in step. begin() and call() queue jobs that
 * run one at a time, each passing control on through its `done`. A change is made on a copy of the
 * list, its files are read in the background, install() swaps the new set into every tab, and only
 * then is the list written to disk and the call answered. After every wait a job checks that the
 * object still exists and wasn't shut down.
 */
#include "extensions/RegisteredContent.hpp"

#include "extensions/ContentInjection.hpp"
#include "extensions/KeptList.hpp"
#include "extensions/RuntimeScripts.hpp"

#include "extensions/core/ExtensionBridge.hpp"
#include "extensions/core/ExtensionResources.hpp"
#include "extensions/core/ExtensionStorage.hpp"
#include "platform/Log.hpp"
#include "platform/Task.hpp"

#include <algorithm>
#include <map>

namespace qv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct ReadFiles {
    std::map<std::string, std::string> texts;
    std::string error;  // the first file that could not be read
};

// Stops at the first file that can't be read, so the error names exactly one path. The texts are
// keyed by the path as the script gives it, which is how install() looks them up.
ReadFiles readFiles(fs::path root, std::vector<std::string> paths) {
    ReadFiles read;
    for (const std::string& path : paths) {
        auto text = readResource(root, path);
        if (!text) {
            read.error = "Could not load file: '" + path + "'.";
            return read;
        }
        read.texts[path] = std::move(*text);
    }
    return read;
}

// Each path appears once, in order of first mention, so a file shared by several scripts is read
// only once.
std::vector<std::string> filesOf(const qx::RegisteredScripts& scripts) {
    std::vector<std::string> files;
    for (const qx::RegisteredScript& registered : scripts.scripts())
        for (const auto* list : {&registered.script.js, &registered.script.css})
            for (const std::string& file : *list)
                if (std::ranges::find(files, file) == files.end()) files.push_back(file);
    return files;
}

// What a script may match: only where the extension's host permissions reach, as for its other
// ways into pages; a pattern no grant covers is left out.
std::vector<qx::MatchPattern> permitted(const std::vector<qx::MatchPattern>& asked, const qx::ContextSpec& spec) {
    // With a grant for one site, a script that asks for that site and another keeps only the first
    // pattern. The result may be empty, which install() has to handle.
    std::vector<qx::MatchPattern> kept;
    for (const qx::MatchPattern& pattern : asked)
        if (std::ranges::any_of(spec.grantedMatchPatterns, [&](const auto& grant) { return grant.covers(pattern); }))
            kept.push_back(pattern);
    return kept;
}

}  // namespace

// The spec is held by reference and must outlive this object; the background jobs get copies of
// what they need from it.
RegisteredContent::RegisteredContent(const qx::ContextSpec& spec, std::string world, std::uint64_t generation,
                                     fs::path storageRoot, Uuid environmentId, Hooks hooks)
    : spec_(spec), world_(std::move(world)), generation_(generation), storageRoot_(std::move(storageRoot)),
      environmentId_(environmentId), hooks_(std::move(hooks)) {}

RegisteredContent::~RegisteredContent() { shutdown(); }

// apply() treats any name it doesn't compare against as an unregister call, so only names accepted
// here may reach call().
bool RegisteredContent::handles(const std::string& api) {
    return api == "scripting.registerContentScripts" || api == "scripting.getRegisteredContentScripts" ||
           api == "scripting.unregisterContentScripts" || api == "scripting.updateContentScripts";
}

// Has to be queued before the first call(), so that calls work on the kept scripts instead of an
// empty list. It needs a shared_ptr owner already, as weak_from_this() gives nothing inside the
// constructor.
void RegisteredContent::begin() {
    enqueue([weak = weak_from_this(), root = storageRoot_, environment = environmentId_,
             id = spec_.uniqueIdentifier](std::function<void()> done) {
        // The values are passed as parameters, not captured: a coroutine's parameters live in its
        // frame, while captures would die with this temporary lambda at the first suspension.
        [](std::weak_ptr<RegisteredContent> weak, fs::path root, Uuid environment, std::string id,
           std::function<void()> done) -> Task<void> {
            json kept =
                co_await KeptList::read(root, environment, id, &qx::ExtensionStorage::registeredScripts);
            auto self = weak.lock();
            if (!self || self->stopped_) co_return;
            qx::RegisteredScripts scripts = qx::RegisteredScripts::fromKept(kept);
            ReadFiles files = co_await runInBackground(readFiles, self->spec_.root, filesOf(scripts));
            self = weak.lock();
            if (!self || self->stopped_) co_return;
            // A kept script whose file went (the extension changed) is kept, and runs without it.
            self->install(std::move(scripts), files.texts);
            done();
        }(weak, root, environment, id, std::move(done)).detach();
    });
}

void RegisteredContent::call(const std::string& api, const json& args, Answer answer) {
    if (stopped_) return;
    enqueue([weak = weak_from_this(), api, args, answer](std::function<void()> done) {
        if (auto self = weak.lock()) self->apply(api, args, answer, std::move(done));
    });
}

void RegisteredContent::enqueue(Job job) {
    jobs_.push_back(std::move(job));
    if (!busy_) runNext();
}

void RegisteredContent::runNext() {
    if (stopped_ || jobs_.empty()) {
        busy_ = false;
        return;
    }
    // Set, and the job taken off the queue, before it runs: a job may call `done` at once, as the
    // one for getRegisteredContentScripts does, and that enters runNext() again.
    busy_ = true;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    job([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->runNext();
    });
}

void RegisteredContent::apply(const std::string& api, const json& args, Answer answer, std::function<void()> done) {
    const json first = args.empty() ? json() : args[0];
    if (api == "scripting.getRegisteredContentScripts") {
        answer(scripts_.get(first));
        done();
        return;
    }
    // Changed as a copy, so a refused call or an unreadable file leaves the list and the tabs as
    // they were.
    qx::RegisteredScripts next = scripts_;
    qx::RegisteredScripts::Outcome outcome = api == "scripting.registerContentScripts" ? next.add(first)
                                             : api == "scripting.updateContentScripts" ? next.update(first)
                                                                                        : next.remove(first);
    if (!outcome) {
        answer(std::unexpected(outcome.error()));
        done();
        return;
    }
    [](std::weak_ptr<RegisteredContent> weak, qx::RegisteredScripts next, fs::path extensionRoot, fs::path storageRoot,
       Uuid environment, std::string id, Answer answer, std::function<void()> done) -> Task<void> {
        // Reads the files of every script, not just those the call names, because install()
        // rebuilds the whole set.
        ReadFiles files = co_await runInBackground(readFiles, extensionRoot, filesOf(next));
        auto self = weak.lock();
        if (!self || self->stopped_) co_return;
        if (!files.error.empty()) {
            answer(std::unexpected(files.error));
            done();
            co_return;
        }
        // Taken before `next` is moved into install().
        const json kept = next.kept();
        self->install(std::move(next), files.texts);
        // Lets the object go while the disk write runs; from here on only the coroutine's own
        // copies are used.
        self.reset();
        // The next job starts only after this write, so lists reach the disk in the order of the
        // calls.
        const bool written = co_await runInBackground(
            [](fs::path folder, Uuid environmentId, std::string extension, json list) {
                return qx::ExtensionStorage(std::move(folder), environmentId).setRegisteredScripts(extension, list);
            },
            storageRoot, environment, id, kept);
        // A failed write is only logged: the scripts are in the tabs by now, so the call still
        // succeeds.
        if (!written) logWarning("extensions", "Extension " + id + ": its registered content scripts couldn't be kept");
        answer(json());
        done();
    }(weak_from_this(), std::move(next), spec_.root, storageRoot_, environmentId_, spec_.uniqueIdentifier, std::move(answer),
      std::move(done)).detach();
}

// Everything is rebuilt from the list, even for a change to one script. The old objects go first,
// since the tabs can only be cleared of them while they are still held.
void RegisteredContent::install(qx::RegisteredScripts next, const std::map<std::string, std::string>& files) {
    clear();
    scripts_ = std::move(next);
    std::vector<qx::MatchPattern> bridged;
    for (const qx::RegisteredScript& registered : scripts_.scripts()) {
        const qx::ContentScript& script = registered.script;
        const std::vector<qx::MatchPattern> matches = permitted(script.matches, spec_);
        // This must skip the script: an empty allow list becomes NULL, which the engine takes as
        // every page.
        if (matches.empty()) continue;
        const EnginePatterns allow(matches);
        const EnginePatterns block(script.excludeMatches);
        const auto frames = script.allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
        // Any other run time than document start, idle included, becomes document end, the only
        // other moment the engine offers.
        const auto time = script.runAt == qx::RunAt::documentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                    : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
        for (const std::string& path : script.css)
            if (auto text = files.find(path); text != files.end())
                styles_.push_back(webkit_user_style_sheet_new(
                    qx::resolveOwnAddresses(text->second, spec_.uniqueIdentifier, spec_.baseURL, true).c_str(), frames,
                    WEBKIT_USER_STYLE_LEVEL_USER, allow.get(), block.get()));
        for (const std::string& path : script.js) {
            auto text = files.find(path);
            // A call gets here only with all its files read, so a text can be missing only for
            // scripts kept by an earlier run.
            if (text == files.end()) continue;
            userScripts_.push_back(script.mainWorld ? webkit_user_script_new(text->second.c_str(), frames, time,
                                                                             allow.get(), block.get())
                                                    : webkit_user_script_new_for_world(text->second.c_str(), frames, time,
                                                                                       world_.c_str(), allow.get(),
                                                                                       block.get()));
        }
        // Main-world scripts and bare style sheets get no bridge, so their patterns don't widen
        // where it runs.
        if (!script.mainWorld && !script.js.empty()) bridged.insert(bridged.end(), matches.begin(), matches.end());
    }
    // The isolated scripts' chrome.*, before them in every frame they may run in; it does
    // nothing where the manifest's scripts already brought it.
    if (!bridged.empty()) {
        // One bridge serves all isolated scripts, so it covers the union of their patterns in all
        // frames, from document start and without their exclusions.
        const EnginePatterns allow(bridged);
        const std::string bridge = qx::bridgeScript(*spec_.bundle, contentBridgeConfig(spec_, world_, generation_));
        userScripts_.insert(userScripts_.begin(),
                            webkit_user_script_new_for_world(bridge.c_str(),
                                                             WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                             world_.c_str(), allow.get(), nullptr));
    }
    // clear() emptied the set of tabs, so addTo() passes over none of these as already served.
    for (WebKitUserContentManager* manager : hooks_.tabs()) addTo(manager);
}

void RegisteredContent::addTo(WebKitUserContentManager* manager) {
    // A tab is not recorded while there is nothing to add; the next install() asks for all tabs
    // again and reaches it then.
    if (stopped_ || tabs_.contains(manager) || (userScripts_.empty() && styles_.empty())) return;
    tabs_.insert(manager);
    // Before the scripts are added, so that the tab can answer by the time the bridge makes its
    // first call.
    if (!userScripts_.empty() && hooks_.listen) hooks_.listen(manager);
    for (WebKitUserStyleSheet* style : styles_) webkit_user_content_manager_add_style_sheet(manager, style);
    for (WebKitUserScript* script : userScripts_) webkit_user_content_manager_add_script(manager, script);
}

// Must be called before a content manager goes away: the set holds plain pointers and no
// reference. A manager that was never added is ignored.
void RegisteredContent::removeFrom(WebKitUserContentManager* manager) {
    if (!tabs_.erase(manager)) return;
    for (WebKitUserStyleSheet* style : styles_) webkit_user_content_manager_remove_style_sheet(manager, style);
    for (WebKitUserScript* script : userScripts_) webkit_user_content_manager_remove_script(manager, script);
}

// Taking a script out of a tab needs its object, so the references from creation are dropped only
// after the last tab is done.
void RegisteredContent::clear() {
    while (!tabs_.empty()) removeFrom(*tabs_.begin());
    for (WebKitUserScript* script : std::exchange(userScripts_, {})) webkit_user_script_unref(script);
    for (WebKitUserStyleSheet* style : std::exchange(styles_, {})) webkit_user_style_sheet_unref(style);
}

void RegisteredContent::shutdown() {
    if (stopped_) return;
    // Set first, so that jobs waiting on background work stop when they resume and addTo() adds
    // nothing more. The list on disk stays for the next begin().
    stopped_ = true;
    jobs_.clear();
    clear();
}

}  // namespace qv
