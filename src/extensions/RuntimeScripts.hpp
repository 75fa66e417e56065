#pragma once

// What the extension runtime needs to talk to scripts: the answer owed to a bridge call, running
// a function or a script in a view (a failure is logged, never dropped), and reading the
// extension's files. Main thread only, but for the file reading that runs in the background.

#include "platform/GObjectPtr.hpp"
#include "platform/Task.hpp"

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// An answer owed to a bridge call; one never given says the context is gone.
class BridgeReply {
public:
    BridgeReply(JSCValue* message, WebKitScriptMessageReply* reply);
    BridgeReply(const BridgeReply&) = delete;
    BridgeReply& operator=(const BridgeReply&) = delete;
    ~BridgeReply();

    void send(const std::string& answer);
    void result(const nlohmann::json& value);
    void error(const std::string& text);
    // Kept until the answer goes: the background that asks stays running meanwhile.
    void keep(std::shared_ptr<void> hold) { hold_ = std::move(hold); }

private:
    GObjectPtr<JSCContext> context_;
    WebKitScriptMessageReply* reply_;
    std::shared_ptr<void> hold_;
};
using Reply = std::shared_ptr<BridgeReply>;

using ScriptDone = std::function<void(std::optional<std::string>)>;

// Runs `body` as the body of an async function in the main frame of `view`, in `world` (the
// page's own when empty), and hands on its text result; none when it failed.
void runInView(WebKitWebView* view, const std::string& world, const std::string& body, ScriptDone done);

// Runs `source` as a script of its own in the main frame of `view`, in `world` (the page's own
// when empty), and hands on its completion value as JSON text; none when it failed.
void evaluateInView(WebKitWebView* view, const std::string& world, const std::string& source,
                    const std::string& sourceURI, ScriptDone done);

// The extension's file at `path` below `root`; none when it can't be read.
std::optional<std::string> readResource(const std::filesystem::path& root, const std::string& path);

using FilesRead = std::function<void(std::expected<std::vector<std::string>, std::string>)>;
// Reads the extension's files at `paths` in the background and hands on their texts in order, or
// an error that names the first that could not be read.
void readFilesThen(std::filesystem::path root, std::vector<std::string> paths, FilesRead done);

std::string randomToken();
double millisecondsNow();

}  // namespace qv
