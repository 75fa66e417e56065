/*
 * Turns an extension's manifest scripts and styles into engine objects and keeps them, with the
 * bridge script and its message handler, in the tabs of its environment. The files are read in the
 * background, so tabs and content can arrive in either order: a tab added early gets the bridge at
 * once and the content from install, a later one gets both in addTo. Style sheets inserted at run
 * time are tracked apart, per tab and key. Managers are held as bare pointers without a reference,
 * so removeFrom must run before one goes away, or shutdown would touch a dead object.
 */
#include "extensions/ContentInjection.hpp"

#include "extensions/RuntimeScripts.hpp"
#include "extensions/core/ExtensionBridge.hpp"
#include "extensions/core/ExtensionResources.hpp"
#include "platform/L10n.hpp"
#include "platform/Log.hpp"
#include "platform/Task.hpp"

#include <algorithm>

namespace qv {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs off the main thread, so it takes its arguments by value and touches no shared state but the
// bundle it holds.
ContentSources readContentSources(fs::path root, std::shared_ptr<const qx::Bundle> bundle) {
    ContentSources sources;
    auto readAll = [&](const std::vector<std::string>& paths) {
        std::vector<std::string> texts;
        for (const std::string& path : paths) {
            if (auto text = readResource(root, path)) texts.push_back(std::move(*text));
            else logWarning("extensions", "Extension \"" + bundle->displayName() + "\": content file \"" + path + "\" can't be read");
        }
        return texts;
    };
    // Each script gets an entry in both lists, even when none of its files could be read.
    // makePageContent pairs sources with manifest scripts by index, and a skipped entry would give
    // later scripts the wrong files.
    for (const qx::ContentScript& script : bundle->contentScripts()) {
        sources.js.push_back(readAll(script.js));
        sources.css.push_back(readAll(script.css));
    }
    return sources;
}

EnginePatterns::EnginePatterns(const std::vector<qx::MatchPattern>& patterns) {
    for (const qx::MatchPattern& pattern : patterns) {
        if (pattern.matchesAllURLs()) {
            strings_.insert(strings_.end(), {"http://*/*", "https://*/*", "file:///*"});
            continue;
        }
        // A host of "*" is passed on as it is, since a "*." in front of it would give "*.*".
        const std::string host =
            pattern.host() == "*" ? "*" : (pattern.matchesSubdomains() ? "*." : "") + pattern.host();
        if (pattern.scheme() == "*") {
            strings_.push_back("http://" + host + pattern.path());
            strings_.push_back("https://" + host + pattern.path());
        } else {
            strings_.push_back(pattern.scheme() + "://" + host + pattern.path());
        }
    }
    // The pointers are taken only once strings_ is complete. Growing the vector moves its strings,
    // and a short string keeps its characters inside the object, so a pointer taken earlier could
    // dangle.
    for (const std::string& text : strings_) pointers_.push_back(text.c_str());
    pointers_.push_back(nullptr);
}

// Walks the manifest's scripts and their sources in step and builds one engine object per file.
// Each new object's reference belongs to the PageContent, whose destructor drops it. The engine
// copies texts and patterns while creating an object, so the temporaries may end with each round.
std::shared_ptr<const PageContent> makePageContent(const qx::ContextSpec& spec, const std::string& world,
                                                   const ContentSources& sources) {
    const qx::Bundle& bundle = *spec.bundle;
    auto content = std::make_shared<PageContent>();
    const auto& scripts = bundle.contentScripts();
    for (size_t index = 0; index < scripts.size() && index < sources.js.size(); ++index) {
        const qx::ContentScript& script = scripts[index];
        const EnginePatterns allow(script.matches);
        const EnginePatterns block(script.excludeMatches);
        const auto frames = script.allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
        // The engine runs user scripts at the start or the end of the document; idle scripts run
        // at its end, once the document is parsed, as they would at the latest.
        const auto time = script.runAt == qx::RunAt::documentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                    : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
        // The engine applies user style sheets at the user level only; they still win over the
        // page's defaults, which is what extension styles are for.
        // The extension's addresses in its styles are the ones it has here.
        for (const std::string& css : sources.css[index])
            content->styles.push_back(webkit_user_style_sheet_new(
                qx::resolveOwnAddresses(css, spec.uniqueIdentifier, spec.baseURL, true).c_str(), frames,
                WEBKIT_USER_STYLE_LEVEL_USER, allow.get(), block.get()));
        // A main world script shares the page's own globals and gets no world name; the others run
        // in `world`, where the bridge is.
        for (const std::string& js : sources.js[index])
            content->scripts.push_back(
                script.mainWorld ? webkit_user_script_new(js.c_str(), frames, time, allow.get(), block.get())
                                 : webkit_user_script_new_for_world(js.c_str(), frames, time, world.c_str(),
                                                                    allow.get(), block.get()));
    }
    return content;
}

// The values are given by position, so their order must follow the fields of BridgeConfig.
qx::BridgeConfig contentBridgeConfig(const qx::ContextSpec& spec, const std::string& world, std::uint64_t generation) {
    return qx::BridgeConfig{qx::BridgeKind::content, spec.uniqueIdentifier, spec.baseURL, world, "", generation,
                            resolvedLanguageCode(), spec.dynamicBaseURL};
}

namespace {

// The content-script bridge, in the extension's world of every frame its isolated scripts may
// run in; null when every content script runs in the page's own world.
WebKitUserScript* makeContentBridge(const qx::ContextSpec& spec, const std::string& world, std::uint64_t generation) {
    // Joins the match patterns of the isolated scripts alone. Their exclusions and frame settings
    // are not looked at, so the bridge can also be in frames where none of them runs.
    std::vector<qx::MatchPattern> matches;
    for (const qx::ContentScript& script : spec.bundle->contentScripts())
        if (!script.mainWorld) matches.insert(matches.end(), script.matches.begin(), script.matches.end());
    // An empty list would become a NULL allow list, which the engine takes as every page.
    if (matches.empty()) return nullptr;
    const EnginePatterns allow(matches);
    return webkit_user_script_new_for_world(qx::bridgeScript(*spec.bundle, contentBridgeConfig(spec, world, generation)).c_str(),
                                            WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow.get(),
                                            nullptr);
}

}  // namespace

// ---- ContentInjection

ContentInjection::ContentInjection(const qx::ContextSpec& spec, std::string world, std::uint64_t generation,
                                   Receive receive)
    : spec_(spec), world_(std::move(world)), receive_(std::move(receive)),
      bridge_(makeContentBridge(spec_, world_, generation)) {}

// The bridge has to be out of all tabs before its own reference is dropped, so shutdown comes
// first.
ContentInjection::~ContentInjection() {
    shutdown();
    if (bridge_ != nullptr) webkit_user_script_unref(std::exchange(bridge_, nullptr));
}

void ContentInjection::start() {
    if (spec_.bundle->contentScripts().empty()) return;
    // The coroutine captures nothing and gets all it needs as parameters. Those are copied into
    // its frame, while captures would end with the temporary lambda as soon as the read suspends
    // it.
    [](ContentInjection* self, std::weak_ptr<bool> alive, fs::path root,
       std::shared_ptr<const qx::Bundle> bundle) -> Task<void> {
        ContentSources sources = co_await runInBackground(readContentSources, root, bundle);
        // The object may be gone after the wait, so `alive` is tested before `self` is touched. A
        // shutdown during the read also ends it here.
        if (alive.expired() || self->stopped_) co_return;
        self->install(makePageContent(self->spec_, self->world_, sources));
    }(this, alive_, spec_.root, spec_.bundle).detach();
}

// Brings the content to the tabs added while the files were being read; addTo hands content_ to
// those that come later.
void ContentInjection::install(std::shared_ptr<const PageContent> files) {
    content_ = std::move(files);
    for (WebKitUserContentManager* manager : tabs_) content_->addTo(manager);
}

void ContentInjection::addTo(WebKitUserContentManager* manager) {
    // A manager that is already in tabs_ is left alone, so nothing is added to it twice.
    if (stopped_ || !tabs_.insert(manager).second) return;
    // The bridge goes in ahead of the content scripts, so that it has run before those that also
    // start with the document.
    if (bridge_ != nullptr) {
        webkit_user_content_manager_add_script(manager, bridge_);
        listenIn(manager);
    }
    if (content_) content_->addTo(manager);
}

void ContentInjection::removeFrom(WebKitUserContentManager* manager) {
    forgetStyles(manager);
    if (tabs_.erase(manager) > 0) {
        if (content_) content_->removeFrom(manager);
        if (bridge_ != nullptr) webkit_user_content_manager_remove_script(manager, bridge_);
    }
    // This stands outside the tabs_ check because listenIn can be called for a manager that was
    // never passed to addTo.
    if (auto handler = handlers_.find(manager); handler != handlers_.end()) {
        g_signal_handler_disconnect(manager, handler->second);
        webkit_user_content_manager_unregister_script_message_handler(manager, world_.c_str(), world_.c_str());
        handlers_.erase(handler);
    }
}

// The handler the bridge of the extension's world in the tab's pages sends its calls to.
void ContentInjection::listenIn(WebKitUserContentManager* manager) {
    if (stopped_ || handlers_.contains(manager)) return;
    // The world's name serves twice, as the handler's name and as the world it is visible in. The
    // signal's detail after "::" must be that same handler name, or onMessage would not be called.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, world_.c_str(), world_.c_str());
    const std::string signal = "script-message-with-reply-received::" + world_;
    handlers_[manager] = g_signal_connect(manager, signal.c_str(), G_CALLBACK(onMessage), this);
}

// Gives a copy, so a caller may add or remove listeners while walking the list.
std::vector<WebKitUserContentManager*> ContentInjection::listening() const {
    std::vector<WebKitUserContentManager*> managers;
    for (const auto& [manager, _] : handlers_) managers.push_back(manager);
    return managers;
}

gboolean ContentInjection::onMessage(WebKitUserContentManager* manager, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<ContentInjection*>(data);
    self->receive_(manager, value, reply);
    // TRUE tells the engine that the reply is taken care of. A receiver that answers after
    // returning needs its own reference to `reply`.
    return TRUE;
}

// The sheet has no URL patterns and so applies to whatever the tab shows. The reference from its
// creation stays in inserted_ until the sheet is removed. Using a key twice stores two sheets.
void ContentInjection::insertStyle(WebKitUserContentManager* tab, const std::string& key, const std::string& css,
                                   bool allFrames, bool user) {
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        css.c_str(), allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        user ? WEBKIT_USER_STYLE_LEVEL_USER : WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(tab, sheet);
    inserted_[tab].push_back({key, sheet});
}

// Takes out the first sheet stored under `key`: after two inserts with the same key, one call
// leaves the second in place. An unknown tab or key changes nothing.
void ContentInjection::removeStyle(WebKitUserContentManager* tab, const std::string& key) {
    auto styles = inserted_.find(tab);
    if (styles == inserted_.end()) return;
    if (auto found = std::ranges::find(styles->second, key, &InsertedStyle::key); found != styles->second.end()) {
        webkit_user_content_manager_remove_style_sheet(tab, found->sheet);
        webkit_user_style_sheet_unref(found->sheet);
        styles->second.erase(found);
    }
    if (styles->second.empty()) inserted_.erase(styles);
}

// The content manager outlives the document, so without this the sheets would also style the next
// page in the tab.
void ContentInjection::forgetStyles(WebKitUserContentManager* tab) {
    auto styles = inserted_.find(tab);
    if (styles == inserted_.end()) return;
    for (const InsertedStyle& style : styles->second) {
        webkit_user_content_manager_remove_style_sheet(tab, style.sheet);
        webkit_user_style_sheet_unref(style.sheet);
    }
    inserted_.erase(styles);
}

// Each call erases the entry it was given, which is what ends the loops. The last loop reaches
// managers that only listen and are not in tabs_. From then on stopped_ makes addTo and listenIn
// do nothing.
void ContentInjection::shutdown() {
    while (!inserted_.empty()) forgetStyles(inserted_.begin()->first);
    while (!tabs_.empty()) removeFrom(*tabs_.begin());
    while (!handlers_.empty()) removeFrom(handlers_.begin()->first);
    stopped_ = true;
}

}  // namespace qv
