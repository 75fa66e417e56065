#include "extensions/RuntimeScripts.hpp"

#include "extensions/core/ExtensionBridge.hpp"
#include "extensions/core/ExtensionResources.hpp"
#include "platform/FileDescriptor.hpp"
#include "platform/Log.hpp"
#include "platform/Uuid.hpp"

#include <algorithm>
#include <chrono>

namespace qv {

namespace fs = std::filesystem;
using nlohmann::json;

BridgeReply::BridgeReply(JSCValue* message, WebKitScriptMessageReply* reply)
    : context_(refGObject(jsc_value_get_context(message))),
      reply_(webkit_script_message_reply_ref(reply)) {}

BridgeReply::~BridgeReply() {
    send(qx::bridgeError(qx::kContextInvalidated));
}

void BridgeReply::send(const std::string& answer) {
    if (reply_ == nullptr) return;
    GObjectPtr<JSCValue> value = adoptGObject(jsc_value_new_string(context_.get(), answer.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

void BridgeReply::result(const json& value) { send(qx::bridgeResult(value)); }
void BridgeReply::error(const std::string& text) { send(qx::bridgeError(text)); }

std::optional<std::string> readResource(const fs::path& root, const std::string& path) {
    auto opened = qx::openResource(root, path);
    if (!opened) return std::nullopt;
    const FileDescriptor fd(*opened);
    std::string text;
    if (!readAll(fd.get(), text)) return std::nullopt;
    return text;
}

std::string randomToken() {
    std::string token = Uuid::random().toLowerString();
    std::erase(token, '-');
    return token;
}

// Runs `body` as the body of an async function in the main frame of `view`, in `world` (the
// page's own when empty), and hands on its text result; none when it failed.
void runInView(WebKitWebView* view, const std::string& world, const std::string& body,
               std::function<void(std::optional<std::string>)> done) {
    using Done = std::function<void(std::optional<std::string>)>;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, world.empty() ? nullptr : world.c_str(), nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> callback(static_cast<Done*>(data));
            GErrorPtr error;
            GObjectPtr<JSCValue> value = adoptGObject(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            std::optional<std::string> text;
            if (value && jsc_value_is_string(value.get())) {
                g_autofree char* raw = jsc_value_to_string(value.get());
                text = raw;
            }
            value.reset();
            // What the runtime runs in a page hands messages and events to the extension's
            // scripts; its failing is a fault worth seeing, a view that went away is not.
            if (error && !error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(source));
                logWarning("extensions", "A script the extension runtime ran in " +
                                             redactUserInfo(uri != nullptr ? uri : "a page") + " failed: " +
                                             error.message());
            }
            if (*callback) (*callback)(std::move(text));
        },
        new Done(std::move(done)));
}

namespace {

// The extension's files at `paths`, in order; the error names the first that could not be read.
std::expected<std::vector<std::string>, std::string> readInjectedFiles(fs::path root, std::vector<std::string> paths) {
    std::vector<std::string> texts;
    for (const std::string& path : paths) {
        auto text = readResource(root, path);
        if (!text) return std::unexpected("Could not load file: '" + path + "'.");
        texts.push_back(std::move(*text));
    }
    return texts;
}

}  // namespace

void readFilesThen(fs::path root, std::vector<std::string> files, FilesRead done) {
    [](fs::path folder, std::vector<std::string> paths, FilesRead then) -> Task<void> {
        then(co_await runInBackground(readInjectedFiles, std::move(folder), std::move(paths)));
    }(std::move(root), std::move(files), std::move(done)).detach();
}

// Runs `source` as a script of its own in the main frame of `view`, in `world` (the page's own
// when empty), and hands on its completion value as JSON text; none when it failed.
void evaluateInView(WebKitWebView* view, const std::string& world, const std::string& source,
                    const std::string& sourceURI, std::function<void(std::optional<std::string>)> done) {
    using Done = std::function<void(std::optional<std::string>)>;
    webkit_web_view_evaluate_javascript(
        view, source.c_str(), -1, world.empty() ? nullptr : world.c_str(), sourceURI.c_str(), nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> callback(static_cast<Done*>(data));
            GErrorPtr error;
            GObjectPtr<JSCValue> value =
                adoptGObject(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, error.out()));
            std::optional<std::string> text;
            if (value) {
                g_autofree char* json = jsc_value_is_undefined(value.get()) ? nullptr : jsc_value_to_json(value.get(), 0);
                text = json != nullptr ? std::string(json) : std::string("null");
                value.reset();
            }
            if (error && !error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED))
                logWarning("extensions", "A script an extension injected failed: " + error.message());
            if (*callback) (*callback)(std::move(text));
        },
        new Done(std::move(done)));
}

double millisecondsNow() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace qv
