#pragma once

// Extensions' items in the context menu of a tab's page. `ExtensionMenus` is what one loaded
// extension made in one environment (chrome.contextMenus and chrome.menus), kept on disk so that
// the items show at a start before the extension's background has run again. `TabContextMenu`
// adds the items of every extension to the menu the engine shows for a right click in a tab,
// below the engine's own items, which stay as they are. Main thread only.

#include "extensions/KeptList.hpp"
#include "extensions/WorldScript.hpp"
#include "extensions/core/ExtensionContextMenus.hpp"
#include "platform/Uuid.hpp"

#include <webkit/webkit.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

class ExtensionMenus : public std::enable_shared_from_this<ExtensionMenus> {
public:
    using Answer = std::function<void(std::expected<nlohmann::json, std::string>)>;
    // Told of a click on one of the items, with contextMenus.onClicked's info.
    using Clicked = std::function<void(nlohmann::json info)>;

    // Whether the extension's permissions offer it the menu calls.
    static bool offeredTo(const std::set<std::string>& grantedPermissions) {
        return grantedPermissions.contains("contextMenus") || grantedPermissions.contains("menus");
    }

    ExtensionMenus(std::filesystem::path storageRoot, Uuid environmentId, std::string uniqueIdentifier,
                   std::string displayName);
    ExtensionMenus(const ExtensionMenus&) = delete;
    ExtensionMenus& operator=(const ExtensionMenus&) = delete;

    // Reads what an earlier run kept; the calls made before that wait for it.
    static void read(const std::shared_ptr<ExtensionMenus>& menus);
    // A contextMenus.* call ("contextMenus.create" and the like) and its arguments.
    void call(const std::string& api, const nlohmann::json& args, Answer answer);

    // One extension's part of a tab's context menu.
    struct Entry {
        std::string name;
        std::vector<qx::ContextMenuSet::Shown> items;
        std::function<void(const std::string& key)> choose;
    };
    // What a right click at `target` shows of the items; none when nothing does.
    std::optional<Entry> entry(const qx::MenuTarget& target, Clicked clicked);

    const qx::ContextMenuSet& items() const { return set_; }

private:
    void keep();

    std::filesystem::path storageRoot_;
    Uuid environmentId_;
    std::string uniqueIdentifier_;
    std::string displayName_;
    qx::ContextMenuSet set_;
    bool read_ = false;
    std::vector<std::function<void()>> waiting_;
    KeptList kept_;
};

class TabContextMenu {
public:
    // The parts of every extension that shows items at `target`, in the order they are listed.
    using Entries = std::function<std::vector<ExtensionMenus::Entry>(const qx::MenuTarget& target)>;

    // Watches the view's right clicks until it goes away; the view is not held.
    TabContextMenu(WebKitWebView* view, Entries entries);
    ~TabContextMenu();
    TabContextMenu(const TabContextMenu&) = delete;
    TabContextMenu& operator=(const TabContextMenu&) = delete;

    // The world of the script that tells, at a right click, what the page alone knows.
    static constexpr const char* kWorld = "quorvel-menus";

private:
    static gboolean onContextMenu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                                  gpointer self);

    WebKitWebView* view_;
    WorldScript script_;
    Entries entries_;
    gulong menuSignal_ = 0;
    // What the page said at the right click whose menu comes next; taken by that menu.
    std::optional<nlohmann::json> clicked_;
};

}  // namespace qv
