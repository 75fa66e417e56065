#pragma once

// Content scripts and styles of a loaded extension, made ready once for the engine and added to
// every tab of its environment, with the bridge of the extension's world in those tabs and the
// handler its calls come through.

#include "extensions/core/ExtensionBridge.hpp"
#include "extensions/core/ExtensionEngine.hpp"

#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv {

// A NULL-ended list of the engine's patterns for match patterns, owning its strings; empty
// gives NULL. The engine's "*" scheme stands for the two web schemes, and "<all_urls>" for the
// web and files, as extension authors mean them.
class EnginePatterns {
public:
    explicit EnginePatterns(const std::vector<qx::MatchPattern>& patterns);
    const char* const* get() const { return strings_.empty() ? nullptr : pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<const char*> pointers_;
};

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

// The source of each content script's files, in the manifest's order; an unreadable file is
// left out and logged.
struct ContentSources {
    std::vector<std::vector<std::string>> js;
    std::vector<std::vector<std::string>> css;
};

ContentSources readContentSources(std::filesystem::path root, std::shared_ptr<const qx::Bundle> bundle);
std::shared_ptr<const PageContent> makePageContent(const qx::ContextSpec& spec, const std::string& world,
                                                   const ContentSources& sources);
// The settings of the chrome.* bridge in the extension's world of a tab's frames, wherever it is
// put there (the manifest's scripts, registered ones, injected ones).
qx::BridgeConfig contentBridgeConfig(const qx::ContextSpec& spec, const std::string& world, std::uint64_t generation);

// What one loaded context puts into the tabs of its environment: its content scripts and styles
// (once their files are read) and the bridge of its world, with the handler that world's calls
// come through. Main thread only.
class ContentInjection {
public:
    // A call of the extension's world in a tab's page.
    using Receive = std::function<void(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>;

    ContentInjection(const qx::ContextSpec& spec, std::string world, std::uint64_t generation, Receive receive);
    ~ContentInjection();
    ContentInjection(const ContentInjection&) = delete;
    ContentInjection& operator=(const ContentInjection&) = delete;

    // Reads the content scripts' files in the background and adds them to the tabs it is in.
    void start();
    void addTo(WebKitUserContentManager* manager);
    void removeFrom(WebKitUserContentManager* manager);
    // The tab answers the calls of the extension's world, also where no manifest script runs
    // (registered scripts, injected ones).
    void listenIn(WebKitUserContentManager* manager);
    bool listensIn(WebKitUserContentManager* manager) const { return handlers_.contains(manager); }
    // The tabs whose pages may call from the extension's world.
    std::vector<WebKitUserContentManager*> listening() const;
    // Style sheets the extension inserts into a tab (scripting.insertCSS), until the tab's
    // document goes; `key` is what removeStyle names one by.
    void insertStyle(WebKitUserContentManager* tab, const std::string& key, const std::string& css, bool allFrames,
                     bool user);
    void removeStyle(WebKitUserContentManager* tab, const std::string& key);
    // The tab's document went, and with it what was inserted into it.
    void forgetStyles(WebKitUserContentManager* tab);
    // Takes everything out of the tabs; nothing is added later.
    void shutdown();

private:
    static gboolean onMessage(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data);
    void install(std::shared_ptr<const PageContent> files);

    const qx::ContextSpec& spec_;
    std::string world_;
    Receive receive_;
    std::shared_ptr<const PageContent> content_;  // once its files are read
    WebKitUserScript* bridge_ = nullptr;         // none when every content script runs in the page's world
    std::map<WebKitUserContentManager*, gulong> handlers_;
    std::set<WebKitUserContentManager*> tabs_;  // where it was added
    struct InsertedStyle {
        std::string key;
        WebKitUserStyleSheet* sheet = nullptr;
    };
    std::map<WebKitUserContentManager*, std::vector<InsertedStyle>> inserted_;
    bool stopped_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
