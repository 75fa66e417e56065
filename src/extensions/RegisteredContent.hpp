#pragma once

// The content scripts one loaded extension registered in one environment
// (scripting.registerContentScripts, getRegisteredContentScripts, updateContentScripts,
// unregisterContentScripts): put into the content manager of every tab like the manifest's
// content scripts, so that pages loaded after a call get them, and kept beside the extension's
// other data when they persist across sessions. Calls run one after the other, each once the
// kept scripts were read and the files it names were read. Main thread only.

#include "extensions/core/ExtensionEngine.hpp"
#include "extensions/core/RegisteredScripts.hpp"

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv {

class RegisteredContent : public std::enable_shared_from_this<RegisteredContent> {
public:
    struct Hooks {
        // The content managers of the environment's tabs.
        std::function<std::vector<WebKitUserContentManager*>()> tabs;
        // Makes the tab answer the calls of the extension's world (its content-script bridge).
        std::function<void(WebKitUserContentManager*)> listen;
    };
    using Answer = std::function<void(std::expected<nlohmann::json, std::string>)>;

    RegisteredContent(const qx::ContextSpec& spec, std::string world, std::uint64_t generation,
                      std::filesystem::path storageRoot, Uuid environmentId, Hooks hooks);
    ~RegisteredContent();
    RegisteredContent(const RegisteredContent&) = delete;
    RegisteredContent& operator=(const RegisteredContent&) = delete;

    static bool handles(const std::string& api);
    // Reads what an earlier run kept and injects it.
    void begin();
    void call(const std::string& api, const nlohmann::json& args, Answer answer);

    void addTo(WebKitUserContentManager* manager);
    void removeFrom(WebKitUserContentManager* manager);
    // Takes everything out of the tabs; later calls are refused.
    void shutdown();

private:
    using Job = std::function<void(std::function<void()> done)>;
    void enqueue(Job job);
    void runNext();
    void apply(const std::string& api, const nlohmann::json& args, Answer answer, std::function<void()> done);
    // Puts `next` with the files' texts into the tabs in place of what was there.
    void install(qx::RegisteredScripts next, const std::map<std::string, std::string>& files);
    void clear();

    const qx::ContextSpec& spec_;
    std::string world_;
    std::uint64_t generation_;
    std::filesystem::path storageRoot_;
    Uuid environmentId_;
    Hooks hooks_;
    qx::RegisteredScripts scripts_;
    std::vector<WebKitUserScript*> userScripts_;
    std::vector<WebKitUserStyleSheet*> styles_;
    std::set<WebKitUserContentManager*> tabs_;  // where they were added
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stopped_ = false;
};

}  // namespace qv
