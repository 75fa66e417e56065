#pragma once

// Content scripts and styles of a loaded extension, made ready once for the engine and added to
// every tab of its environment, with the bridge of the extension's world in those tabs.

#include "extensions/core/ExtensionEngine.hpp"

#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <memory>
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
// The content-script bridge, in the extension's world of every frame its isolated scripts may
// run in; null when every content script runs in the page's own world.
WebKitUserScript* makeContentBridge(const qx::ContextSpec& spec, const std::string& world, std::uint64_t generation);

}  // namespace qv
