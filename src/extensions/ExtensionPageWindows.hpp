#pragma once

// The windows of extension pages (options pages, and pages an extension opens for itself), 720
// by 560, one per request. Each closes when its extension leaves the environment (turned off,
// removed, reloaded), since its page then has no extension behind it.

#include "extensions/ExtensionPageView.hpp"
#include "extensions/core/ExtensionManager.hpp"

#include <gtkmm/window.h>

#include <memory>
#include <vector>

namespace qv {

class ExtensionPageWindows {
public:
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 560;

    // `host` makes the pages' views; `manager` gives their extensions and tells when one leaves.
    ExtensionPageWindows(std::shared_ptr<ExtensionPageHost> host, std::shared_ptr<ExtensionManager> manager);
    ~ExtensionPageWindows();
    ExtensionPageWindows(const ExtensionPageWindows&) = delete;
    ExtensionPageWindows& operator=(const ExtensionPageWindows&) = delete;

    // Nothing when the extension has no context in the environment.
    void open(Uuid environmentId, Uuid extensionId, const std::string& address);
    void closeAll();

    struct PageWindow {
        std::unique_ptr<Gtk::Window> window;
        std::unique_ptr<ExtensionPageView> page;
    };
    const std::vector<std::unique_ptr<PageWindow>>& windows() const { return windows_; }

private:
    void close(PageWindow* window);
    void closeWhere(const std::function<bool(const PageWindow&)>& matches);

    std::shared_ptr<ExtensionPageHost> host_;  // null: no page can be shown
    std::weak_ptr<ExtensionManager> manager_;
    std::vector<std::unique_ptr<PageWindow>> windows_;
    std::vector<sigc::connection> connections_;
    std::shared_ptr<ExtensionPageWindows*> alive_;
};

}  // namespace qv
