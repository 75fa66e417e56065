#include "extensions/WebKitExtensionEngine.hpp"

#include "extensions/core/ExtensionResources.hpp"
#include "extensions/core/ExtensionStorage.hpp"
#include "platform/L10n.hpp"

#include <gio/gunixinputstream.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <set>

namespace qv {

namespace fs = std::filesystem;

// The scripts and styles of one loaded context, ready to add to a content manager.
struct PageContent {
    std::vector<WebKitUserScript*> scripts;
    std::vector<WebKitUserStyleSheet*> styles;

    PageContent() = default;
    PageContent(const PageContent&) = delete;
    PageContent& operator=(const PageContent&) = delete;
    ~PageContent() {
        for (WebKitUserScript* script : scripts) webkit_user_script_unref(script);
        for (WebKitUserStyleSheet* style : styles) webkit_user_style_sheet_unref(style);
    }

    void addTo(WebKitUserContentManager* manager) const {
        for (WebKitUserStyleSheet* style : styles) webkit_user_content_manager_add_style_sheet(manager, style);
        for (WebKitUserScript* script : scripts) webkit_user_content_manager_add_script(manager, script);
    }
    void removeFrom(WebKitUserContentManager* manager) const {
        for (WebKitUserStyleSheet* style : styles) webkit_user_content_manager_remove_style_sheet(manager, style);
        for (WebKitUserScript* script : scripts) webkit_user_content_manager_remove_script(manager, script);
    }
};

struct WebKitExtensionEngine::PageRuntime {
    struct Environment {
        std::set<WebKitUserContentManager*> views;  // each holds a reference
        std::map<std::string, std::shared_ptr<const PageContent>> contents;  // by unique identifier
        // Raised by each load and unload, so that a load whose files arrive late is dropped.
        std::map<std::string, std::uint64_t> generations;
    };
    std::map<Uuid, Environment> environments;
    std::uint64_t nextGeneration = 1;

    ~PageRuntime() {
        for (auto& [_, environment] : environments)
            for (WebKitUserContentManager* view : environment.views) g_object_unref(view);
    }

    std::uint64_t beginLoad(Uuid environmentId, const std::string& id) {
        drop(environmentId, id);
        return environments[environmentId].generations[id] = nextGeneration++;
    }

    void install(Uuid environmentId, const std::string& id, std::uint64_t generation,
                 std::shared_ptr<const PageContent> content) {
        auto environment = environments.find(environmentId);
        if (environment == environments.end()) return;
        auto current = environment->second.generations.find(id);
        if (current == environment->second.generations.end() || current->second != generation) return;
        for (WebKitUserContentManager* view : environment->second.views) content->addTo(view);
        environment->second.contents[id] = std::move(content);
    }

    void drop(Uuid environmentId, const std::string& id) {
        auto environment = environments.find(environmentId);
        if (environment == environments.end()) return;
        environment->second.generations.erase(id);
        auto content = environment->second.contents.find(id);
        if (content == environment->second.contents.end()) return;
        for (WebKitUserContentManager* view : environment->second.views) content->second->removeFrom(view);
        environment->second.contents.erase(content);
    }
};

namespace {

constexpr const char* kRegisteredKey = "quorvel-extension-sites";

using PageRuntime = WebKitExtensionEngine::PageRuntime;

// The source of each content script's files, in the manifest's order; an unreadable file is
// left out and logged.
struct ContentSources {
    std::vector<std::vector<std::string>> js;
    std::vector<std::vector<std::string>> css;
};

std::optional<std::string> readResource(const fs::path& root, const std::string& path) {
    auto fd = qx::openResource(root, path);
    if (!fd) return std::nullopt;
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(*fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            ::close(*fd);
            if (count < 0) return std::nullopt;
            return text;
        }
        text.append(buffer, static_cast<size_t>(count));
    }
}

ContentSources readContentSources(fs::path root, std::shared_ptr<const qx::Bundle> bundle) {
    ContentSources sources;
    auto readAll = [&](const std::vector<std::string>& paths) {
        std::vector<std::string> texts;
        for (const std::string& path : paths) {
            if (auto text = readResource(root, path)) texts.push_back(std::move(*text));
            else g_warning("Extension \"%s\": content file \"%s\" can't be read", bundle->displayName().c_str(), path.c_str());
        }
        return texts;
    };
    for (const qx::ContentScript& script : bundle->contentScripts()) {
        sources.js.push_back(readAll(script.js));
        sources.css.push_back(readAll(script.css));
    }
    return sources;
}

// The engine's patterns for a match pattern. Its "*" scheme stands for the two web schemes,
// and "<all_urls>" for the web and files, as extension authors mean them.
void addEnginePatterns(const qx::MatchPattern& pattern, std::vector<std::string>& out) {
    if (pattern.matchesAllURLs()) {
        out.insert(out.end(), {"http://*/*", "https://*/*", "file:///*"});
        return;
    }
    const std::string host = pattern.host() == "*" ? "*" : (pattern.matchesSubdomains() ? "*." : "") + pattern.host();
    if (pattern.scheme() == "*") {
        out.push_back("http://" + host + pattern.path());
        out.push_back("https://" + host + pattern.path());
    } else {
        out.push_back(pattern.scheme() + "://" + host + pattern.path());
    }
}

// A NULL-ended list for the engine that owns its strings; empty gives NULL.
class PatternList {
public:
    explicit PatternList(const std::vector<qx::MatchPattern>& patterns) {
        for (const qx::MatchPattern& pattern : patterns) addEnginePatterns(pattern, strings_);
        for (const std::string& text : strings_) pointers_.push_back(text.c_str());
        pointers_.push_back(nullptr);
    }
    const char* const* get() const { return strings_.empty() ? nullptr : pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<const char*> pointers_;
};

std::shared_ptr<const PageContent> makePageContent(const qx::Bundle& bundle, const std::string& world,
                                                   const ContentSources& sources) {
    auto content = std::make_shared<PageContent>();
    const auto& scripts = bundle.contentScripts();
    for (size_t index = 0; index < scripts.size() && index < sources.js.size(); ++index) {
        const qx::ContentScript& script = scripts[index];
        const PatternList allow(script.matches);
        const PatternList block(script.excludeMatches);
        const auto frames = script.allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
        // The engine runs user scripts at the start or the end of the document; idle scripts run
        // at its end, once the document is parsed, as they would at the latest.
        const auto time = script.runAt == qx::RunAt::documentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                    : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
        // The engine applies user style sheets at the user level only; they still win over the
        // page's defaults, which is what extension styles are for.
        for (const std::string& css : sources.css[index])
            content->styles.push_back(webkit_user_style_sheet_new(css.c_str(), frames, WEBKIT_USER_STYLE_LEVEL_USER,
                                                                  allow.get(), block.get()));
        for (const std::string& js : sources.js[index])
            content->scripts.push_back(
                script.mainWorld ? webkit_user_script_new(js.c_str(), frames, time, allow.get(), block.get())
                                 : webkit_user_script_new_for_world(js.c_str(), frames, time, world.c_str(),
                                                                    allow.get(), block.get()));
    }
    return content;
}

Task<void> installContentScripts(std::weak_ptr<PageRuntime> weak, Uuid environmentId, std::string id,
                                 std::uint64_t generation, fs::path root, std::shared_ptr<const qx::Bundle> bundle) {
    ContentSources sources = co_await runInBackground(readContentSources, root, bundle);
    auto pages = weak.lock();
    if (!pages) co_return;
    pages->install(environmentId, id, generation,
                   makePageContent(*bundle, WebKitExtensionEngine::worldName(id), sources));
}

class WebKitEngineController final : public qx::EngineController {
public:
    WebKitEngineController(std::shared_ptr<WebKitExtensionEngine::Sites> sites, std::shared_ptr<PageRuntime> pages,
                           fs::path storageRoot, Uuid environmentId)
        : sites_(std::move(sites)), pages_(std::move(pages)), storageRoot_(std::move(storageRoot)),
          environmentId_(environmentId) {}

    ~WebKitEngineController() override {
        for (const auto& [id, host] : hosts_) {
            sites_->erase(host);
            pages_->drop(environmentId_, id);
        }
    }

    std::expected<void, std::string> loadContext(const qx::ContextSpec& context) override {
        const std::string prefix = std::string(WebKitExtensionEngine::kScheme) + "://";
        if (!context.baseURL.starts_with(prefix) || !context.bundle)
            return std::unexpected(tr("The extension couldn't be loaded."));
        const std::string host = context.baseURL.substr(prefix.size());
        (*sites_)[host] = WebKitExtensionEngine::Site{context.root, context.bundle};
        hosts_[context.uniqueIdentifier] = host;
        if (!context.bundle->contentScripts().empty()) {
            const std::uint64_t generation = pages_->beginLoad(environmentId_, context.uniqueIdentifier);
            installContentScripts(pages_, environmentId_, context.uniqueIdentifier, generation, context.root,
                                  context.bundle)
                .detach();
        }
        return {};
    }

    void unloadContext(const std::string& uniqueIdentifier) override {
        auto it = hosts_.find(uniqueIdentifier);
        if (it == hosts_.end()) return;
        sites_->erase(it->second);
        pages_->drop(environmentId_, uniqueIdentifier);
        hosts_.erase(it);
    }

    // Tabs and windows matter once extension scripts can ask about them; the manager keeps
    // the registry they will read.
    void didOpenWindow() override {}
    void didCloseWindow() override {}
    void didOpenTab(int) override {}
    void didActivateTab(int, std::optional<int>) override {}
    void didCloseTab(int, bool) override {}
    void didChangeTabProperties(int, unsigned) override {}

    Task<std::vector<std::string>> fetchDataRecords() override {
        co_return co_await runInBackground(
            [](fs::path root, Uuid environment) { return qx::ExtensionStorage(std::move(root), environment).records(); },
            storageRoot_, environmentId_);
    }

    Task<void> removeData(std::vector<std::string> uniqueIdentifiers) override {
        co_await runInBackground(
            [](fs::path root, Uuid environment, std::vector<std::string> ids) {
                qx::ExtensionStorage(std::move(root), environment).removeRecords(ids);
            },
            storageRoot_, environmentId_, std::move(uniqueIdentifiers));
    }

private:
    std::shared_ptr<WebKitExtensionEngine::Sites> sites_;
    std::shared_ptr<PageRuntime> pages_;
    fs::path storageRoot_;
    Uuid environmentId_;
    std::map<std::string, std::string> hosts_;  // unique identifier → host
};

void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

WebKitExtensionEngine::WebKitExtensionEngine(WebKitWebContext* context, fs::path storageRoot)
    : sites_(std::make_shared<Sites>()), pages_(std::make_shared<PageRuntime>()), storageRoot_(std::move(storageRoot)) {
    // A context takes one handler per scheme for its whole life: the handler reads the sites
    // through the context, which the newest engine on it points at.
    auto* holder = static_cast<std::weak_ptr<Sites>*>(g_object_get_data(G_OBJECT(context), kRegisteredKey));
    if (holder == nullptr) {
        holder = new std::weak_ptr<Sites>();
        g_object_set_data_full(G_OBJECT(context), kRegisteredKey, holder,
                               [](gpointer data) { delete static_cast<std::weak_ptr<Sites>*>(data); });
        webkit_web_context_register_uri_scheme(context, kScheme, handleRequest, holder, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    }
    *holder = sites_;
}

WebKitExtensionEngine::~WebKitExtensionEngine() = default;

Task<std::expected<std::shared_ptr<const qx::Bundle>, std::string>> WebKitExtensionEngine::loadBundle(fs::path root) {
    auto bundle = co_await runInBackground(
        [](fs::path folder, std::string language) { return qx::Bundle::load(folder, language); }, std::move(root),
        resolvedLanguageCode());
    if (!bundle) co_return std::unexpected(bundle.error());
    co_return std::make_shared<const qx::Bundle>(std::move(*bundle));
}

std::shared_ptr<qx::EngineController> WebKitExtensionEngine::makeController(Uuid environmentId) {
    return std::make_shared<WebKitEngineController>(sites_, pages_, storageRoot_, environmentId);
}

std::string WebKitExtensionEngine::worldName(const std::string& uniqueIdentifier) {
    return "quorvel-extension-" + uniqueIdentifier;
}

void WebKitExtensionEngine::attachView(Uuid environmentId, WebKitUserContentManager* contentManager) {
    auto& environment = pages_->environments[environmentId];
    if (!environment.views.insert(contentManager).second) return;
    g_object_ref(contentManager);
    for (const auto& [_, content] : environment.contents) content->addTo(contentManager);
}

void WebKitExtensionEngine::detachView(WebKitUserContentManager* contentManager) {
    for (auto& [_, environment] : pages_->environments) {
        if (environment.views.erase(contentManager) == 0) continue;
        for (const auto& [_, content] : environment.contents) content->removeFrom(contentManager);
        g_object_unref(contentManager);
        return;
    }
}

void WebKitExtensionEngine::handleRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto sites = static_cast<std::weak_ptr<Sites>*>(data)->lock();
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (!sites || uri == nullptr || g_uri_get_host(uri) == nullptr) {
        if (uri != nullptr) g_uri_unref(uri);
        refuse(request, G_IO_ERROR_NOT_FOUND, "No such extension");
        return;
    }
    const std::string host = g_uri_get_host(uri);
    const std::string path = g_uri_get_path(uri) != nullptr ? g_uri_get_path(uri) : "";
    g_uri_unref(uri);
    auto site = sites->find(host);
    if (site == sites->end()) {
        refuse(request, G_IO_ERROR_NOT_FOUND, "No such extension");
        return;
    }

    // The extension's own pages reach all of its files; any other page only what the manifest
    // lists as web-accessible for it.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* pageAddress = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    const std::string page = pageAddress != nullptr ? pageAddress : "";
    const std::string origin = std::string(kScheme) + "://" + host + "/";
    const bool ownPage = page.starts_with(origin);
    if (!ownPage && !site->second.bundle->isWebAccessible(path, page)) {
        refuse(request, G_IO_ERROR_PERMISSION_DENIED, "Not accessible to this page");
        return;
    }

    auto fd = qx::openResource(site->second.root, path);
    if (!fd) {
        refuse(request, G_IO_ERROR_NOT_FOUND, "No such file in the extension");
        return;
    }
    struct stat info {};
    ::fstat(*fd, &info);
    GInputStream* stream = g_unix_input_stream_new(*fd, TRUE);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, info.st_size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, qx::mimeTypeForPath(path).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                qx::contentSecurityPolicy(*site->second.bundle).c_str());
    if (!ownPage) soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace qv
