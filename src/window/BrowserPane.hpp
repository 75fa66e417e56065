#pragma once

// One environment shown in one pane slot of the main window. In the single layout: the bookmark
// bar, the tab strip and the content on a card; in the split layouts: a compact header with the
// environment menu, the active page's host and the "Tabs" menu, above the content, the whole
// pane being the card. The content is the active tab's page (in a phone frame in mobile device
// mode) with its error view and link status, the start page, or a notice that there are no
// tabs; the load progress bar and the find bar lie over it.
//
// The pane follows the store by itself and keeps only transient view state; every change goes
// to the store or the web view pool.

#include "extensions/ExtensionHost.hpp"
#include "extensions/WebStoreViews.hpp"
#include "model/BrowserEnvironment.hpp"
#include "model/Enums.hpp"
#include "platform/Uuid.hpp"
#include "web/WebViewContainer.hpp"
#include "window/DeviceFrame.hpp"
#include "window/LoadProgressBar.hpp"
#include "window/PageErrorView.hpp"
#include "window/StartPage.hpp"
#include "window/TabStrip.hpp"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/revealer.h>
#include <gtkmm/separator.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

class AppStore;
class PaneCard;
class TabRuntimeState;

enum class SettingsPane;

class BrowserPane : public Gtk::Box {
public:
    // An empty `extensions`: no store banner.
    BrowserPane(AppStore& store, PaneSlot pane, Uuid environmentId, bool isSplitMode,
                const ExtensionHost& extensions = {});
    ~BrowserPane() override;
    BrowserPane(const BrowserPane&) = delete;
    BrowserPane& operator=(const BrowserPane&) = delete;

    PaneSlot pane() const { return pane_; }
    Uuid environmentId() const { return environment_.id; }

    // Shows another environment in place: the pane's widgets, tab strip and page host stay and
    // follow the new environment, which spares building a pane on each workspace switch.
    void setEnvironment(Uuid environmentId);

    // False for the single layout, true for the split layouts.
    void setSplitMode(bool isSplitMode);
    bool isSplitMode() const { return splitMode_; }

    // The parts other views provide, placed by the pane (null removes them):
    // the bookmark bar (single layout, shown only while the setting is on and the
    // environment's workspace has bookmarks), the environment menu (compact header), the find
    // bar (laid over the top trailing corner; it shows and hides itself) and the onboarding
    // checklist card (start page, single layout, while onboarding wants it). The caller keeps
    // these widgets alive (they are not made managed), since the pane moves them between
    // layouts and takes them out again.
    void setBookmarkBar(Gtk::Widget* bar);
    void setEnvironmentMenu(Gtk::Widget* menu);
    void setFindBar(Gtk::Widget* findBar);
    void setChecklist(Gtk::Widget* checklist);

    DraggingTabId& draggingTabId() { return draggingTabId_; }
    Observable<std::optional<Uuid>>& draggingBookmarkId() { return draggingBookmarkId_; }

    // The parts, for the window and tests.
    enum class Content { noTabs, webContent, phoneFrame, startPage };
    Content content() const { return shown_; }
    TabStrip& tabStrip() { return strip_; }
    TabsMenuButton& tabsMenu() { return tabsMenu_; }
    PageErrorView& errorView() { return errorView_; }
    bool errorViewShown() const { return errorRevealer_.get_reveal_child(); }
    StartPage& startPage() { return startPage_; }
    DeviceFrame& deviceFrame() { return deviceFrame_; }
    WebStoreInstallBanner& storeBanner() { return storeBanner_; }
    WebViewContainer& webContent() { return web_; }
    PaneCard* card() const { return card_.get(); }
    std::string headerHost() const { return host_.get_visible() ? std::string(host_.get_text()) : ""; }
    double headerOpacity() const { return header_.get_opacity(); }

private:
    void buildLayout();
    void refresh();
    void refreshActiveState();
    void refreshContent();
    void refreshFocus();
    void refreshBookmarkBar();
    void refreshChecklist();
    void showContent(Content content);
    const TabItem* activeTab() const { return environment_.activeTab(); }
    std::string activePageAddress() const;

    AppStore& store_;
    PaneSlot pane_;
    bool splitMode_;
    BrowserEnvironment environment_;
    bool canOpenSettings() const;
    void openSettings();
    void openSettingsOn(SettingsPane pane);
    DraggingTabId draggingTabId_;
    Observable<std::optional<Uuid>> draggingBookmarkId_;
    Content shown_ = Content::noTabs;
    bool contentBuilt_ = false;

    // Single layout.
    Gtk::Box bookmarkRow_;
    Gtk::Box stripRow_;
    TabStrip strip_;
    // Compact layout.
    Gtk::Box header_;
    Gtk::Box menuSlot_;
    Gtk::Label host_;
    TabsMenuButton tabsMenu_;
    Gtk::Separator divider_;
    Gtk::Box compactColumn_;
    // The content area.
    Gtk::Overlay contentArea_;
    // The store banner above whatever the content is.
    Gtk::Box contentColumn_;
    WebStoreInstallBanner storeBanner_;
    Gtk::Box contentHolder_;
    Gtk::Label noTabs_;
    Gtk::Overlay pageArea_;
    WebViewContainer web_;
    Gtk::Revealer errorRevealer_;
    PageErrorView errorView_;
    LinkStatusOverlay linkStatus_;
    DeviceFrame deviceFrame_;
    StartPage startPage_;
    LoadProgressBar progressBar_;
    std::unique_ptr<PaneCard> card_;

    Gtk::Widget* bookmarkBar_ = nullptr;
    Gtk::Widget* findBar_ = nullptr;
    Gtk::Widget* checklist_ = nullptr;
    std::shared_ptr<TabRuntimeState> activeState_;
    std::vector<sigc::connection> stateConnections_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
