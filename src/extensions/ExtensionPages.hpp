#pragma once

// The pages of one loaded extension that carry its bridge: its own views (the background, a
// pop-up, the options page in a page window) and its pages in tabs, one per tab, for the page a
// tab shows and those framed into a site (whose frames FrameReaches follows). Each page holds
// its view, its content manager and the bridge script and handler added to them, and lets go of
// them when it is taken out. Main thread only.

#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class ContextRuntime;

// The handler of extension pages; each page view has its own content manager.
inline constexpr const char* kPageHandler = "quorvelExtension";

// A page of the extension itself with its bridge: its background, a pop-up or an options page.
// Its pages in a tab are reached through the tab's view, whose top document may be a site's.
struct ExtensionPage {
    ContextRuntime* owner = nullptr;
    WebKitWebView* view = nullptr;                // holds a reference
    WebKitUserContentManager* manager = nullptr;  // holds a reference
    WebKitUserScript* script = nullptr;
    std::string token;
    std::string handler = kPageHandler;
    gulong messages = 0;
    bool isBackground = false;
    // The extension's pages in a tab: the one the tab shows (frame 0), or a web-accessible page
    // framed into a site; one for every such page of the tab.
    bool isFramed = false;
};

class ExtensionPages {
public:
    ExtensionPages() = default;
    ExtensionPages(const ExtensionPages&) = delete;
    ExtensionPages& operator=(const ExtensionPages&) = delete;
    ~ExtensionPages() { clear(); }

    // ---- Its own views
    void add(std::unique_ptr<ExtensionPage> page) { own_.push_back(std::move(page)); }
    // The own page whose view has that content manager, else null.
    ExtensionPage* find(WebKitUserContentManager* manager) const;
    // Takes the page out and lets go of its view; false when none has that content manager.
    bool remove(WebKitUserContentManager* manager);
    ExtensionPage* background() const;
    // Its own pages, the background among them.
    std::vector<ExtensionPage*> own() const;
    // Whether a page of its own other than the background is open.
    bool anyOpenButBackground() const;
    bool isOwn(const ExtensionPage* page) const;

    // ---- Its pages in tabs
    void addFramed(WebKitUserContentManager* tab, std::unique_ptr<ExtensionPage> page) {
        framed_[tab] = std::move(page);
    }
    ExtensionPage* framedIn(WebKitUserContentManager* tab) const;
    bool removeFramed(WebKitUserContentManager* tab);

    // Whether the page is still there, its own or in a tab.
    bool holds(const ExtensionPage* page) const;
    // Every page goes.
    void clear();

private:
    static void release(ExtensionPage& page);

    std::vector<std::unique_ptr<ExtensionPage>> own_;
    std::map<WebKitUserContentManager*, std::unique_ptr<ExtensionPage>> framed_;  // by the tab's content manager
};

}  // namespace qv
