#pragma once

// The tabs and windows API that extensions call (tabs.query, tabs.create, windows.getAll, …) and
// the access prompts behind permissions.request. To an extension an environment is one normal
// window whose tabs are the environment's tabs with a live page; an extension never sees another
// environment. The browser side answers through ControllerDelegate; this layer checks what the
// calling extension may see and where it may navigate. Main thread only.

#include "extensions/core/ExtensionEngine.hpp"
#include "platform/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::qx {

// One tab with a live page, as the browser reports it.
struct TabState {
    int id = 0;     // the integer id extensions see
    int index = 0;  // position among the environment's live tabs, from 0
    std::string url;
    std::string title;
    std::string favIconUrl;  // empty when unknown
    bool loading = false;
    bool active = false;
    bool pinned = false;
    bool muted = false;
};

// Where the environment's window stands, in logical pixels. Every environment shares the main
// window, so all report the same frame; no main window gives the null frame.
struct WindowFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool focused = false;
};

// What the browser does for extensions. Tab ids are the integer ids extensions see; an id that
// is not a live tab of the environment does nothing. The browser implements it over the store
// and the web view pool.
class ControllerDelegate {
public:
    virtual ~ControllerDelegate() = default;

    // The environment's live tabs in strip order.
    virtual std::vector<TabState> tabs(Uuid environmentId) const = 0;
    // Opens a tab placed as the store places new tabs; no address opens the new-tab page. An
    // address of an extension's page (already checked to be the caller's own) opens in the tab
    // as tabs.update sends a tab there. Gives the new tab's id, none when it has no live page.
    virtual std::optional<int> openTab(Uuid environmentId, std::optional<std::string> url, bool active) = 0;
    // Opens a page of the extension (its own address) in an extension page window.
    virtual void openExtensionPage(Uuid environmentId, Uuid extensionId, std::string url) = 0;
    // Activation does not change which environment a pane shows.
    virtual void activateTab(Uuid environmentId, int tabId) = 0;
    // Not forced: a pinned tab stays open.
    virtual void closeTab(Uuid environmentId, int tabId) = 0;
    virtual void loadURL(Uuid environmentId, int tabId, std::string url) = 0;
    virtual void reload(Uuid environmentId, int tabId, bool bypassCache) = 0;
    virtual void goBack(Uuid environmentId, int tabId) = 0;
    virtual void goForward(Uuid environmentId, int tabId) = 0;

    // The environment's window id: positive and the same for as long as the program runs.
    virtual int windowId(Uuid environmentId) = 0;
    virtual WindowFrame windowFrame() const = 0;
    // Brings the main window to the front; the pane keeps the environment it shows.
    virtual void focusWindow(Uuid environmentId) = 0;

    // Asks the user whether the extension may have what `lines` list; `answer` is called once,
    // later, on the main thread (true: allowed).
    virtual void promptForAccess(Uuid environmentId, Uuid extensionId, std::vector<std::string> lines,
                                 std::function<void(bool)> answer) = 0;
    // action.openPopup: shows the extension's pop-up at its toolbar button (at the overflow
    // button when its button is in that menu); false when no toolbar shows the environment or
    // the action has no pop-up.
    virtual bool openPopup(Uuid environmentId, Uuid extensionId) {
        (void)environmentId;
        (void)extensionId;
        return false;
    }
};

// A browser side with nothing to show that does nothing: no tabs, one window, every access
// request refused. Stand-ins derive from it and override only what they have.
class NullControllerDelegate : public ControllerDelegate {
public:
    std::vector<TabState> tabs(Uuid) const override { return {}; }
    std::optional<int> openTab(Uuid, std::optional<std::string>, bool) override { return std::nullopt; }
    void openExtensionPage(Uuid, Uuid, std::string) override {}
    void activateTab(Uuid, int) override {}
    void closeTab(Uuid, int) override {}
    void loadURL(Uuid, int, std::string) override {}
    void reload(Uuid, int, bool) override {}
    void goBack(Uuid, int) override {}
    void goForward(Uuid, int) override {}
    int windowId(Uuid) override { return 1; }
    WindowFrame windowFrame() const override { return {}; }
    void focusWindow(Uuid) override {}
    void promptForAccess(Uuid, Uuid, std::vector<std::string>, std::function<void(bool)> answer) override {
        answer(false);
    }
};

// Who calls: an extension's page, background or content script in one environment.
struct TabsCaller {
    Uuid environmentId;
    const ContextSpec* context = nullptr;  // the caller's loaded context; never null in a call
    // The tab the calling content script runs in, or the tab of the calling page; none for the
    // background and pop-ups.
    std::optional<int> tabId;
    // Tabs the extension reached through activeTab (a click on its button, a menu).
    std::set<int> activeTabGrants;
};

// A call's answer: the JSON the extension receives, or the text of runtime.lastError.
using TabsReply = std::expected<nlohmann::json, std::string>;

class ExtensionTabs {
public:
    explicit ExtensionTabs(std::shared_ptr<ControllerDelegate> delegate) : delegate_(std::move(delegate)) {}

    // Chrome's special window id for "the caller's window".
    static constexpr int kCurrentWindow = -2;

    // ---- tabs.*; a missing tab id means the active tab of the caller's window.
    TabsReply query(const TabsCaller& caller, const nlohmann::json& queryInfo) const;
    TabsReply get(const TabsCaller& caller, int tabId) const;
    // The caller's own tab (content scripts and pages in tabs); null elsewhere.
    TabsReply getCurrent(const TabsCaller& caller) const;
    // Answers the new tab (null when it has no live page yet). The extension's own pages open in
    // a tab like any other address.
    TabsReply create(const TabsCaller& caller, const nlohmann::json& createProperties);
    // Understands "url", "active" and "highlighted"; answers the tab.
    TabsReply update(const TabsCaller& caller, std::optional<int> tabId, const nlohmann::json& updateProperties);
    // `tabIds`: one id or an array; nothing closes when one of them is unknown.
    TabsReply remove(const TabsCaller& caller, const nlohmann::json& tabIds);
    TabsReply reload(const TabsCaller& caller, std::optional<int> tabId, const nlohmann::json& reloadProperties);
    TabsReply goBack(const TabsCaller& caller, std::optional<int> tabId);
    TabsReply goForward(const TabsCaller& caller, std::optional<int> tabId);

    // ---- windows.*; `getInfo` may ask for "populate" (the tabs) and filter "windowTypes".
    TabsReply getCurrentWindow(const TabsCaller& caller, const nlohmann::json& getInfo);
    TabsReply getLastFocusedWindow(const TabsCaller& caller, const nlohmann::json& getInfo);
    TabsReply getAllWindows(const TabsCaller& caller, const nlohmann::json& getInfo);
    TabsReply getWindow(const TabsCaller& caller, int windowId, const nlohmann::json& getInfo);
    // Understands "focused": true; answers the window.
    TabsReply updateWindow(const TabsCaller& caller, int windowId, const nlohmann::json& updateInfo);

    // runtime.openOptionsPage with the page's address: in a tab, the tab already showing it
    // comes to the front instead of a second one; else in a page window of its own.
    TabsReply openOptionsPage(const TabsCaller& caller, const std::string& address, bool inTab);

    bool openPopup(const TabsCaller& caller) { return delegate_->openPopup(caller.environmentId, caller.context->extensionId); }

    // ---- permissions.request: allowed gives the whole requested set, refused an empty one.
    void promptForPermissions(const TabsCaller& caller, std::vector<std::string> permissions,
                              std::function<void(std::vector<std::string>)> granted);
    void promptForMatchPatterns(const TabsCaller& caller, std::vector<std::string> patterns,
                                std::function<void(std::vector<std::string>)> granted);
    void promptForURLs(const TabsCaller& caller, std::vector<std::string> urls,
                       std::function<void(std::vector<std::string>)> granted);

    // The tab as this caller may see it: "url", "title" and "favIconUrl" only with the "tabs"
    // permission, a host permission matching the tab's address, an activeTab grant, or when the
    // page is one of the extension's own.
    static nlohmann::json tabObject(const TabsCaller& caller, const TabState& tab, int windowId);
    static bool maySeeAddress(const TabsCaller& caller, const TabState& tab);

    // The absolute address an extension may send a tab to: http and https, and its own pages
    // (relative addresses are resolved against its base; "chrome-extension://<its id>/" is its
    // base too). Anything else (javascript:, file:, data:, another extension's pages) gives the
    // error text.
    static std::expected<std::string, std::string> navigationTarget(const ContextSpec& context, std::string_view url);

    // The lines an access prompt lists, sorted by character code. For addresses the host of
    // each, once; an address without a host is listed in full, so that what is granted is what
    // was shown.
    static std::vector<std::string> accessLines(std::vector<std::string> permissionsOrPatterns);
    static std::vector<std::string> accessLinesForURLs(const std::vector<std::string>& urls);

private:
    std::expected<TabState, std::string> findTab(const TabsCaller& caller, std::optional<int> tabId) const;
    TabsReply onTab(const TabsCaller& caller, std::optional<int> tabId, void (ControllerDelegate::*command)(Uuid, int));
    TabsReply windowObject(const TabsCaller& caller, const nlohmann::json& getInfo);
    void prompt(const TabsCaller& caller, std::vector<std::string> lines, std::vector<std::string> requested,
                std::function<void(std::vector<std::string>)> granted);

    std::shared_ptr<ControllerDelegate> delegate_;
};

}  // namespace qv::qx
