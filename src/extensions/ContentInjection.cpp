#include "extensions/ContentInjection.hpp"

#include "extensions/ContextRuntime.hpp"
#include "extensions/RegisteredContent.hpp"
#include "extensions/RuntimeScripts.hpp"
#include "extensions/core/ExtensionBridge.hpp"
#include "extensions/core/ExtensionResources.hpp"
#include "platform/L10n.hpp"
#include "platform/Log.hpp"
#include "platform/Task.hpp"

namespace qv {

namespace fs = std::filesystem;
using nlohmann::json;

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
        const std::string host =
            pattern.host() == "*" ? "*" : (pattern.matchesSubdomains() ? "*." : "") + pattern.host();
        if (pattern.scheme() == "*") {
            strings_.push_back("http://" + host + pattern.path());
            strings_.push_back("https://" + host + pattern.path());
        } else {
            strings_.push_back(pattern.scheme() + "://" + host + pattern.path());
        }
    }
    for (const std::string& text : strings_) pointers_.push_back(text.c_str());
    pointers_.push_back(nullptr);
}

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
        for (const std::string& js : sources.js[index])
            content->scripts.push_back(
                script.mainWorld ? webkit_user_script_new(js.c_str(), frames, time, allow.get(), block.get())
                                 : webkit_user_script_new_for_world(js.c_str(), frames, time, world.c_str(),
                                                                    allow.get(), block.get()));
    }
    return content;
}

// The content-script bridge, in the extension's world of every frame its isolated scripts may
// run in; null when every content script runs in the page's own world.
WebKitUserScript* makeContentBridge(const qx::ContextSpec& spec, const std::string& world, std::uint64_t generation) {
    std::vector<qx::MatchPattern> matches;
    for (const qx::ContentScript& script : spec.bundle->contentScripts())
        if (!script.mainWorld) matches.insert(matches.end(), script.matches.begin(), script.matches.end());
    if (matches.empty()) return nullptr;
    const qx::BridgeConfig config{qx::BridgeKind::content, spec.uniqueIdentifier, spec.baseURL, world, "", generation,
                                  resolvedLanguageCode(), spec.dynamicBaseURL};
    const EnginePatterns allow(matches);
    return webkit_user_script_new_for_world(qx::bridgeScript(*spec.bundle, config).c_str(),
                                            WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow.get(),
                                            nullptr);
}

// ---- The context's part in its tabs

void ContextRuntime::addToTab(WebKitUserContentManager* manager) {
    addFramedBridge(manager);
    if (contentBridge != nullptr && !contentHandlers.contains(manager)) {
        webkit_user_content_manager_add_script(manager, contentBridge);
        listenInTab(manager);
    }
    if (content) content->addTo(manager);
    if (registered) registered->addTo(manager);
    if (frameAgents) frameAgents->addTo(manager);
}

// The bridge of the extension's own pages in the tab, the one the tab shows or one framed into
// a site: in every frame at the extension's addresses (and only there), with a token of the
// tab's own that the site's documents never see. Calls are answered as for its other pages;
// what is delivered to it goes through the call each such document keeps waiting (see
// frameWaits).
void ContextRuntime::addFramedBridge(WebKitUserContentManager* manager) {
    auto tab = environment->views.find(manager);
    if (framed.contains(manager) || tab == environment->views.end()) return;
    auto page = std::make_unique<ExtensionPage>();
    page->owner = this;
    page->view = WEBKIT_WEB_VIEW(g_object_ref(tab->second.view));
    page->manager = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
    page->token = randomToken();
    page->handler = std::string(kPageHandler) + "-" + spec.uniqueIdentifier;
    page->isFramed = true;
    qx::BridgeConfig config{qx::BridgeKind::page, spec.uniqueIdentifier, spec.baseURL, page->handler,
                            page->token, generation, resolvedLanguageCode(), spec.dynamicBaseURL};
    config.framed = true;
    std::vector<std::string> addresses = {spec.baseURL + "/*"};
    if (!spec.dynamicBaseURL.empty()) addresses.push_back(spec.dynamicBaseURL + "/*");
    std::vector<const char*> allow;
    for (const std::string& address : addresses) allow.push_back(address.c_str());
    allow.push_back(nullptr);
    page->script = webkit_user_script_new(qx::bridgeScript(*spec.bundle, config).c_str(),
                                          WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(manager, page->script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, page->handler.c_str(), nullptr);
    page->messages = g_signal_connect(manager, ("script-message-with-reply-received::" + page->handler).c_str(),
                                      G_CALLBACK(onPageMessage), page.get());
    framed[manager] = std::move(page);
}


// The handler the bridge of the extension's world in the tab's pages sends its calls to.
void ContextRuntime::listenInTab(WebKitUserContentManager* manager) {
    if (contentHandlers.contains(manager)) return;
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, world.c_str(), world.c_str());
    const std::string signal = "script-message-with-reply-received::" + world;
    contentHandlers[manager] = g_signal_connect(manager, signal.c_str(), G_CALLBACK(onContentMessage), this);
}

void ContextRuntime::removeFromTab(WebKitUserContentManager* manager) {
    for (int frame : framesReached(manager, true)) frameGone(manager, frame);
    if (auto page = framed.find(manager); page != framed.end()) {
        ports.endpointGone(PortEndpoint{page->second.get(), nullptr});
        detachPage(*page->second);
        framed.erase(page);
    }
    for (int frame : framesReached(manager)) frameGone(manager, frame);
    // Every frame's ends of ports, also of frames that never waited for deliveries.
    ports.tabGone(manager);
    forgetInsertedStyles(manager);
    if (content) content->removeFrom(manager);
    if (registered) registered->removeFrom(manager);
    if (frameAgents) frameAgents->removeFrom(manager);
    if (auto handler = contentHandlers.find(manager); handler != contentHandlers.end()) {
        g_signal_handler_disconnect(manager, handler->second);
        webkit_user_content_manager_unregister_script_message_handler(manager, world.c_str(), world.c_str());
        if (contentBridge != nullptr) webkit_user_content_manager_remove_script(manager, contentBridge);
        contentHandlers.erase(handler);
    }
}

void ContextRuntime::installContent(std::shared_ptr<const PageContent> files) {
    content = std::move(files);
    for (const auto& [manager, _] : environment->views) content->addTo(manager);
}

void ContextRuntime::startContentScripts(const std::shared_ptr<ContextRuntime>& context) {
    [](std::weak_ptr<ContextRuntime> weak, fs::path root, std::shared_ptr<const qx::Bundle> bundle) -> Task<void> {
        ContentSources sources = co_await runInBackground(readContentSources, root, bundle);
        auto self = weak.lock();
        if (!self || !self->loaded()) co_return;
        self->installContent(makePageContent(self->spec, self->world, sources));
    }(context, context->spec.root, context->spec.bundle).detach();
}

}  // namespace qv
