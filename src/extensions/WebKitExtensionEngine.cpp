/*
 * Serves extension files over a URI scheme and passes each environment's extension events to a
 * shared page runtime. Controllers enter their loaded contexts by host in a map they share with
 * the engine. The request handler looks the host up there, decides whether the asking document may
 * have the path, and answers with a generated file, a rewritten text or the file as it is. A
 * context must therefore be loaded before its addresses work, and once it is unloaded they are
 * answered as not found. Calls about tabs, views and backgrounds go on to the page runtime.
 */
#include "extensions/WebKitExtensionEngine.hpp"

#include "extensions/ExtensionRuntime.hpp"
#include "extensions/core/ExtensionBridge.hpp"
#include "extensions/core/ExtensionResources.hpp"
#include "extensions/core/ExtensionStorage.hpp"
#include "platform/L10n.hpp"

#include <gio/gunixinputstream.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

// Gives the type that the header only declares its body here, so the header needn't include
// ExtensionRuntime. It adds nothing but the inherited constructors.
struct WebKitExtensionEngine::PageRuntime : ExtensionRuntime {
    using ExtensionRuntime::ExtensionRuntime;
};

namespace {

// The web context keeps its pointer to the sites under this key; finding one there also means that
// the scheme is already registered.
constexpr const char* kRegisteredKey = "quorvel-extension-sites";
// Pages and style sheets up to this size are read whole to give them this browser's addresses;
// larger ones are served as they are.
constexpr off_t kMaxRewrittenSize = 16 * 1024 * 1024;

// One environment's side of the engine: it remembers which hosts its contexts took in the shared
// sites and adds its environment id to the runtime calls. Calls about actions and popups go
// through only for identifiers loaded by this controller.
class WebKitEngineController final : public qx::EngineController {
public:
    WebKitEngineController(std::shared_ptr<WebKitExtensionEngine::Sites> sites,
                           std::shared_ptr<WebKitExtensionEngine::PageRuntime> runtime, Uuid environmentId)
        : sites_(std::move(sites)), runtime_(std::move(runtime)), environmentId_(environmentId) {}

    // Takes down the contexts still loaded. The sites belong to the engine too, so hosts left in
    // them would go on being served after the controller is gone.
    ~WebKitEngineController() override {
        for (const auto& [id, host] : hosts_) {
            sites_->erase(host);
            if (auto dynamic = dynamicHosts_.find(id); dynamic != dynamicHosts_.end()) sites_->erase(dynamic->second);
            runtime_->unload(environmentId_, id);
        }
    }

    std::expected<void, std::string> loadContext(const qx::ContextSpec& context) override {
        const std::string prefix = std::string(WebKitExtensionEngine::kScheme) + "://";
        // Checked before anything is stored, so a failed load leaves no half-entered site. The
        // request handler relies on the bundle being there and doesn't test it for null.
        if (!context.baseURL.starts_with(prefix) || !context.bundle)
            return std::unexpected(tr("The extension couldn't be loaded."));
        const std::string host = context.baseURL.substr(prefix.size());
        WebKitExtensionEngine::Site site{context.root, context.bundle, context.uniqueIdentifier, context.baseURL,
                                         context.dynamicBaseURL, false};
        // A second entry for the same extension, marked as dynamic so that the access check knows
        // which address was used. It copies the site, so it has to come before the move below.
        if (context.dynamicBaseURL.starts_with(prefix)) {
            const std::string dynamic = context.dynamicBaseURL.substr(prefix.size());
            (*sites_)[dynamic] = site;
            (*sites_)[dynamic].isDynamic = true;
            dynamicHosts_[context.uniqueIdentifier] = dynamic;
        }
        (*sites_)[host] = std::move(site);
        hosts_[context.uniqueIdentifier] = host;
        // The callback captures the shared slot and not the function in it, so an observer set
        // after this load is called as well. While the slot is empty, nothing happens.
        runtime_->load(environmentId_, context, [changed = actionsChanged_] {
            if (*changed) (*changed)();
        });
        return {};
    }

    void unloadContext(const std::string& uniqueIdentifier) override {
        auto it = hosts_.find(uniqueIdentifier);
        // An identifier never loaded, or unloaded before, ends here, and the runtime isn't told
        // again.
        if (it == hosts_.end()) return;
        sites_->erase(it->second);
        if (auto dynamic = dynamicHosts_.find(uniqueIdentifier); dynamic != dynamicHosts_.end()) {
            sites_->erase(dynamic->second);
            dynamicHosts_.erase(dynamic);
        }
        runtime_->unload(environmentId_, uniqueIdentifier);
        hosts_.erase(it);
    }

    // The one window of an environment is always there for its extensions.
    void didOpenWindow() override {}
    void didCloseWindow() override {}
    void didOpenTab(int tabId, Uuid tab) override { runtime_->didOpenTab(environmentId_, tabId, tab); }
    void didActivateTab(int tabId, std::optional<int>) override { runtime_->didActivateTab(environmentId_, tabId); }
    void didCloseTab(int tabId, bool) override { runtime_->didCloseTab(environmentId_, tabId); }
    void didChangeTabProperties(int tabId, unsigned properties) override {
        runtime_->didChangeTabProperties(environmentId_, tabId, properties);
    }

    std::optional<qx::ExtensionAction> actionForTab(const std::string& uniqueIdentifier,
                                                    std::optional<int> tabId) const override {
        if (!hosts_.contains(uniqueIdentifier)) return std::nullopt;
        return runtime_->actionForTab(environmentId_, uniqueIdentifier, tabId);
    }
    void performAction(const std::string& uniqueIdentifier, std::optional<int> tabId) override {
        if (hosts_.contains(uniqueIdentifier)) runtime_->performAction(environmentId_, uniqueIdentifier, tabId);
    }
    std::optional<qx::ActionMenu> actionMenu(const std::string& uniqueIdentifier, std::optional<int> tabId) override {
        if (!hosts_.contains(uniqueIdentifier)) return std::nullopt;
        return runtime_->actionMenu(environmentId_, uniqueIdentifier, tabId);
    }
    void didOpenPopup(const std::string& uniqueIdentifier, std::optional<int> tabId) override {
        // The grant is for one tab, so a popup opened without a tab grants nothing.
        if (hosts_.contains(uniqueIdentifier) && tabId) runtime_->grantActiveTab(environmentId_, uniqueIdentifier, *tabId);
    }
    void observeActions(std::function<void()> changed) override { *actionsChanged_ = std::move(changed); }

    // The storage object is built inside the background call from a root and an id passed by
    // value, so the main thread shares no storage object with it.
    Task<std::vector<std::string>> fetchDataRecords() override {
        co_return co_await runInBackground(
            [](fs::path root, Uuid environment) { return qx::ExtensionStorage(std::move(root), environment).records(); },
            runtime_->storageRoot(), environmentId_);
    }

    Task<void> removeData(std::vector<std::string> uniqueIdentifiers) override {
        co_await runInBackground(
            [](fs::path root, Uuid environment, std::vector<std::string> ids) {
                qx::ExtensionStorage(std::move(root), environment).removeRecords(ids);
            },
            runtime_->storageRoot(), environmentId_, std::move(uniqueIdentifiers));
    }

private:
    std::shared_ptr<WebKitExtensionEngine::Sites> sites_;
    std::shared_ptr<WebKitExtensionEngine::PageRuntime> runtime_;
    Uuid environmentId_;
    std::map<std::string, std::string> hosts_;         // unique identifier → host
    std::map<std::string, std::string> dynamicHosts_;  // unique identifier → the host of this load
    // Shared with the contexts' callbacks, which may outlive a later observer change.
    std::shared_ptr<std::function<void()>> actionsChanged_ = std::make_shared<std::function<void()>>();
};

// The origin ("scheme://host[:port]") of the document that asks, as the request's headers name
// it: its Origin, else its Referer. The engine gives these to our scheme for requests made in
// CORS mode (fetch, XMLHttpRequest, elements marked crossorigin, module scripts) and not for
// plain loads of scripts, images and styles: for those, and for opaque origins, none.
std::optional<std::string> requestingOrigin(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) return std::nullopt;
    for (const char* name : {"Origin", "Referer"}) {
        const char* value = soup_message_headers_get_one(headers, name);
        // An opaque origin is sent as the word "null", which names nobody; the next header is
        // tried instead.
        if (value == nullptr || std::string_view(value) == "null") continue;
        GUri* uri = g_uri_parse(value, G_URI_FLAGS_NONE, nullptr);
        if (uri == nullptr) continue;
        std::optional<std::string> origin;
        // A value without a host gives no origin, and the loop goes on to the next header.
        if (g_uri_get_host(uri) != nullptr && *g_uri_get_host(uri) != '\0') {
            origin = std::string(g_uri_get_scheme(uri)) + "://" + g_uri_get_host(uri);
            // Only scheme, host and port are kept, so a Referer loses its path. Port 8443 is added
            // as ":8443"; GLib gives -1 when the address names no port, and then nothing is added.
            if (g_uri_get_port(uri) > 0) origin = *origin + ":" + std::to_string(g_uri_get_port(uri));
        }
        g_uri_unref(uri);
        if (origin) return origin;
    }
    return std::nullopt;
}

// Ends the request with an error, so a caller has to return right after it and not finish the
// request again. The request doesn't take over the error, which is why it is freed here.
void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

WebKitExtensionEngine::WebKitExtensionEngine(WebKitWebContext* context, fs::path storageRoot,
                                             std::weak_ptr<ViewSettingsOwner> viewSettings)
    : sites_(std::make_shared<Sites>()),
      pages_(std::make_shared<PageRuntime>(context, storageRoot, std::move(viewSettings))),
      storageRoot_(std::move(storageRoot)) {
    // A context takes one handler per scheme for its whole life: the handler reads the sites
    // through the context, which the newest engine on it points at.
    auto* holder = static_cast<std::weak_ptr<Sites>*>(g_object_get_data(G_OBJECT(context), kRegisteredKey));
    // The first engine on this context. The holder belongs to the context and is deleted with it,
    // so the handler's data stays valid after an engine is gone. Its pointer is weak: once no
    // engine or controller holds the sites, requests are refused and the map isn't kept alive for
    // them.
    if (holder == nullptr) {
        holder = new std::weak_ptr<Sites>();
        g_object_set_data_full(G_OBJECT(context), kRegisteredKey, holder,
                               [](gpointer data) { delete static_cast<std::weak_ptr<Sites>*>(data); });
        webkit_web_context_register_uri_scheme(context, kScheme, handleRequest, holder, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        // Counting as secure keeps https pages from blocking these files as mixed content. Being
        // CORS-enabled lets cross-origin fetches reach the handler, which adds the header they
        // need to its answer.
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    }
    *holder = sites_;
}

WebKitExtensionEngine::~WebKitExtensionEngine() = default;

Task<std::expected<std::shared_ptr<const qx::Bundle>, std::string>> WebKitExtensionEngine::loadBundle(fs::path root) {
    // The language is settled here, before the background work starts, and handed over as a value.
    auto bundle = co_await runInBackground(
        [](fs::path folder, std::string language) { return qx::Bundle::load(folder, language); }, std::move(root),
        resolvedLanguageCode());
    if (!bundle) co_return std::unexpected(bundle.error());
    co_return std::make_shared<const qx::Bundle>(std::move(*bundle));
}

// Each call gives a new controller with no contexts yet. It holds the sites and the page runtime
// itself, so both last as long as the controller does, even without the engine.
std::shared_ptr<qx::EngineController> WebKitExtensionEngine::makeController(Uuid environmentId) {
    return std::make_shared<WebKitEngineController>(sites_, pages_, environmentId);
}

void WebKitExtensionEngine::setTabs(std::shared_ptr<qx::ExtensionTabs> tabs) { pages_->setTabs(std::move(tabs)); }

void WebKitExtensionEngine::setNetworkSessions(NetworkSessions sessions) { pages_->setNetworkSessions(std::move(sessions)); }

std::shared_ptr<WebKitExtensionEngine> makeExtensionEngine(const std::shared_ptr<WebViewPool>& pool,
                                                           fs::path storageRoot) {
    auto engine = std::make_shared<WebKitExtensionEngine>(pool->dataStores().context(), std::move(storageRoot),
                                                          std::weak_ptr<ViewSettingsOwner>(pool));
    // The pool is handed the engine here, so the engine refers back to the pool only weakly;
    // strong pointers both ways could keep the two alive for good.
    pool->setPageExtensions(engine);
    engine->setNetworkSessions([weak = std::weak_ptr<WebViewPool>(pool)](Uuid environmentId) {
        auto alive = weak.lock();
        // Null once the pool is gone, which the runtime takes as having no session to run a
        // background page in.
        return alive ? alive->dataStores().existingSession(environmentId) : nullptr;
    });
    return engine;
}

WebKitWebView* WebKitExtensionEngine::backgroundView(Uuid environmentId, const std::string& uniqueIdentifier) const {
    return pages_->backgroundView(environmentId, uniqueIdentifier);
}

bool WebKitExtensionEngine::backgroundRunning(Uuid environmentId, const std::string& uniqueIdentifier) const {
    return pages_->backgroundRunning(environmentId, uniqueIdentifier);
}

void WebKitExtensionEngine::setBackgroundIdleSeconds(double seconds) { pages_->setBackgroundIdleSeconds(seconds); }

void WebKitExtensionEngine::setAlarmMinimumMinutes(double minutes) { pages_->setAlarmMinimumMinutes(minutes); }

std::string WebKitExtensionEngine::worldName(const std::string& uniqueIdentifier) {
    // Identifier "abc" gives "quorvel-extension-abc", so two extensions never share a world.
    return "quorvel-extension-" + uniqueIdentifier;
}

void WebKitExtensionEngine::attachView(Uuid environmentId, Uuid tabId, WebKitWebView* view) {
    pages_->attachTab(environmentId, tabId, view);
}

void WebKitExtensionEngine::detachView(WebKitUserContentManager* contentManager) { pages_->detach(contentManager); }

void WebKitExtensionEngine::attachExtensionPage(Uuid environmentId, const std::string& uniqueIdentifier,
                                                WebKitWebView* view) {
    pages_->attachPage(environmentId, uniqueIdentifier, view);
}

WebKitWebView* WebKitExtensionEngine::extensionProcessView(Uuid environmentId) const {
    return pages_->extensionProcessView(environmentId);
}

// Answers one request and finishes it once on each path: by a refusal and a return, or by the
// response at the end. It finds the site by host, settles whether the asker is the extension
// itself, gets the content and sends it with its headers. The access check comes before any file
// is opened.
void WebKitExtensionEngine::handleRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto sites = static_cast<std::weak_ptr<Sites>*>(data)->lock();
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (!sites || uri == nullptr || g_uri_get_host(uri) == nullptr) {
        if (uri != nullptr) g_uri_unref(uri);
        refuse(request, G_IO_ERROR_NOT_FOUND, "No such extension");
        return;
    }
    // Host and path are copied because the strings belong to the parsed address, which is released
    // just below. Parsed without flags, the path is already percent-decoded: "/a%20b.js" arrives
    // as "/a b.js".
    const std::string host = g_uri_get_host(uri);
    const std::string path = g_uri_get_path(uri) != nullptr ? g_uri_get_path(uri) : "";
    g_uri_unref(uri);
    auto site = sites->find(host);
    if (site == sites->end()) {
        refuse(request, G_IO_ERROR_NOT_FOUND, "No such extension");
        return;
    }

    // The extension's own documents reach all of its files; any other document only what the
    // manifest lists as web-accessible for it. Who asks is the requesting document (a frame of
    // another site inside an allowed page is that other site), as the request's headers say.
    // When they do not say, the view's top document stands in for the extension's own pages,
    // and a resource limited to some sites is refused.
    // Both addresses of a load are the extension's own.
    auto isOwn = [&](std::string_view address) {
        // The added slash keeps a longer host from matching: a base ending in "ab" accepts "ab/x"
        // but not "abc". A context without a dynamic address has an empty one, which is skipped so
        // that it can't match an empty address.
        for (const std::string* base : {&site->second.baseURL, &site->second.dynamicBaseURL})
            if (!base->empty() && (address == *base || address.starts_with(*base + "/"))) return true;
        return false;
    };
    const std::optional<std::string> requester = requestingOrigin(request);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* pageAddress = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    // A requester named by the headers decides alone, even when the view shows one of the
    // extension's pages. With neither a header nor a view address, the asker counts as foreign and
    // the manifest's list decides.
    const bool ownPage = requester ? isOwn(*requester) : pageAddress != nullptr && isOwn(pageAddress);
    const std::optional<std::string> requesterURL = requester ? std::optional(*requester + "/") : std::nullopt;
    if (!ownPage && !site->second.bundle->isWebAccessible(path, requesterURL, site->second.isDynamic)) {
        refuse(request, G_IO_ERROR_PERMISSION_DENIED, "Not accessible to this page");
        return;
    }

    // A background made of scripts, and a service worker with its host page, run in files the
    // program writes.
    GInputStream* stream = nullptr;
    gint64 length = 0;
    // Generated files are for the extension's own documents and win over a file of the same path
    // on disk. For another document the path means the file on disk.
    if (ownPage) {
        if (auto generated = qx::generatedBackgroundFile(site->second.bundle->background(), path)) {
            // The bytes are a copy of the text and the stream keeps its own reference to them, so
            // both may go before the answer is sent.
            GBytes* bytes = g_bytes_new(generated->data(), generated->size());
            stream = g_memory_input_stream_new_from_bytes(bytes);
            g_bytes_unref(bytes);
            length = static_cast<gint64>(generated->size());
        }
    }
    const std::string type = qx::mimeTypeForPath(path);
    if (stream == nullptr) {
        // From here the descriptor has to be closed on each path: by hand after the whole read, or
        // by the stream that takes it over.
        auto fd = qx::openResource(site->second.root, path);
        if (!fd) {
            refuse(request, G_IO_ERROR_NOT_FOUND, "No such file in the extension");
            return;
        }
        // The size comes from the open descriptor and not from the path, so it describes the very
        // file that is read.
        struct stat info {};
        ::fstat(*fd, &info);
        // The extension's pages and style sheets may name its files by the addresses it has in
        // Chrome; they are given this browser's.
        if ((type == "text/css" || type == "text/html") && info.st_size <= kMaxRewrittenSize) {
            // The limit is inclusive: a file of exactly 16,777,216 bytes is read whole, while one
            // byte more is streamed unchanged.
            std::string text(static_cast<std::size_t>(info.st_size), '\0');
            // The read has to fill the whole buffer. A shorter one counts as a failure, since the
            // rest of the text would be zero bytes.
            const bool read = ::pread(*fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
            ::close(*fd);
            if (!read) {
                refuse(request, G_IO_ERROR_FAILED, "The file couldn't be read");
                return;
            }
            text = qx::resolveOwnAddresses(text, site->second.uniqueIdentifier, site->second.baseURL, type == "text/css");
            GBytes* bytes = g_bytes_new(text.data(), text.size());
            stream = g_memory_input_stream_new_from_bytes(bytes);
            g_bytes_unref(bytes);
            // Measured after the rewriting, which can change the length; the file's own size might
            // then not fit the stream.
            length = static_cast<gint64>(text.size());
        } else {
            // TRUE makes the stream close the descriptor when it is done, so it must not be closed
            // here.
            stream = g_unix_input_stream_new(*fd, TRUE);
            length = info.st_size;
        }
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Sent with each file served, generated ones and those for foreign documents included.
    soup_message_headers_append(headers, "Content-Security-Policy",
                                qx::contentSecurityPolicy(*site->second.bundle).c_str());
    // Without this header a foreign document's CORS request couldn't read the answer. Such a
    // document gets this far only when the bundle lists the path as accessible to it.
    if (!ownPage) soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    // The response takes over the headers, so they aren't released here, while the response itself
    // is, once the request has it.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace qv
