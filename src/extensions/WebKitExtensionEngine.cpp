#include "extensions/WebKitExtensionEngine.hpp"

#include "extensions/core/ExtensionResources.hpp"
#include "extensions/core/ExtensionStorage.hpp"
#include "platform/L10n.hpp"

#include <gio/gunixinputstream.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRegisteredKey = "quorvel-extension-sites";

class WebKitEngineController final : public qx::EngineController {
public:
    WebKitEngineController(std::shared_ptr<WebKitExtensionEngine::Sites> sites, fs::path storageRoot, Uuid environmentId)
        : sites_(std::move(sites)), storageRoot_(std::move(storageRoot)), environmentId_(environmentId) {}

    ~WebKitEngineController() override {
        for (const auto& [_, host] : hosts_) sites_->erase(host);
    }

    std::expected<void, std::string> loadContext(const qx::ContextSpec& context) override {
        const std::string prefix = std::string(WebKitExtensionEngine::kScheme) + "://";
        if (!context.baseURL.starts_with(prefix) || !context.bundle)
            return std::unexpected(tr("The extension couldn't be loaded."));
        const std::string host = context.baseURL.substr(prefix.size());
        (*sites_)[host] = WebKitExtensionEngine::Site{context.root, context.bundle};
        hosts_[context.uniqueIdentifier] = host;
        return {};
    }

    void unloadContext(const std::string& uniqueIdentifier) override {
        auto it = hosts_.find(uniqueIdentifier);
        if (it == hosts_.end()) return;
        sites_->erase(it->second);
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
    : sites_(std::make_shared<Sites>()), storageRoot_(std::move(storageRoot)) {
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
    return std::make_shared<WebKitEngineController>(sites_, storageRoot_, environmentId);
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
