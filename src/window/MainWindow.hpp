#pragma once

#include "extensions/ExtensionHost.hpp"
#include "model/Enums.hpp"
#include "store/TabRuntimeState.hpp"

#include <gtkmm/applicationwindow.h>
#include <gtkmm/box.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/paned.h>
#include <gtkmm/revealer.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <memory>
#include <vector>

namespace qv {

class AddressBarView;
class AddressSuggestionsOverlay;
class AppStore;
class CardSplitView;
class SidebarAccountBar;
class SyncWarningToolbarButton;
struct AccountViewContext;
class EnvironmentMenuButton;
class ExtensionToolbarLinks;
class MainWindowSheets;
class NavigationButtons;
class PaneSlotView;
class QuickSwitcherHost;
class Sidebar;
class SyncAlerts;
class SyncEngine;
class ToolbarControls;

// The browser window: the sidebar beside the detail area, which shows one, two or four pane
// slots in card splits, with the store's toast floating above. Its header bar is the toolbar:
// the navigation buttons and the address bar serving the focused pane, then the fixed group of
// layout picker, quick switcher, downloads and new tab. It owns no model data: it shows
// the store and sends every change through the store's operations. Its only state of its own
// is the split fractions, which every new window starts at one half.
class MainWindow : public Gtk::ApplicationWindow {
public:
    // An empty `extensions`: a window without extension controls.
    explicit MainWindow(AppStore& store, ExtensionHost extensions = {});
    ~MainWindow() override;

    AppStore& store() const { return store_; }

    // The split fraction of the grid's top row.
    double gridTopRatio() const { return gridTopRatio_; }

    // The sidebar column's visibility, written through to the store (saved only on a change).
    void setSidebarVisible(bool visible);

    PaneSlotView& slotView(PaneSlot slot) const { return *slots_[static_cast<std::size_t>(slot)]; }
    // The card splits of the current layout, outermost last.
    const std::vector<std::unique_ptr<CardSplitView>>& splits() const { return splits_; }
    Gtk::Revealer& toast() { return toastRevealer_; }
    Gtk::Label& toastLabel() { return toastLabel_; }
    Gtk::Box& sidebar() { return sidebar_; }
    Sidebar& sidebarView() { return *sidebarView_; }
    Gtk::HeaderBar& headerBar() { return header_; }
    // Hides and shows the sidebar column through setSidebarVisible.
    Gtk::ToggleButton& sidebarToggle() { return sidebarToggle_; }
    NavigationButtons& navigationButtons() { return *navigation_; }
    AddressBarView& addressBar() { return *addressBar_; }
    EnvironmentMenuButton& toolbarEnvironmentMenu() { return *environmentMenu_; }
    AddressSuggestionsOverlay& suggestions() { return *suggestions_; }
    ToolbarControls& toolbarControls() { return *toolbar_; }
    QuickSwitcherHost& quickSwitcher() { return *quickSwitcher_; }

    // Puts the account bar at the foot of the sidebar and the sync warning in the toolbar.
    void showAccount(const AccountViewContext& context);

    // Shows the sync engine's questions over this window from now on (the first-sync choice,
    // the delete guard, the reset notice).
    void attachSyncEngine(std::shared_ptr<SyncEngine> engine);
    SyncAlerts* syncAlerts() const { return syncAlerts_.get(); }

private:
    void rebuildLayout();
    void updateTitle();
    // Where the keyboard goes when the window first shows.
    // The page may not be placed yet: it is looked for again, `triesLeft` more times.
    void focusStartingPlace(int triesLeft);
    void updateToast();
    void updateErasing();
    void updateSidebar();
    void applyViewSettings();
    void relabel();

    AppStore& store_;
    const ExtensionHost extensions_;
    // Where the extension buttons' menus lead: pages in the focused environment, the settings.
    const std::unique_ptr<ExtensionToolbarLinks> extensionLinks_;
    Gtk::HeaderBar header_;
    Gtk::ToggleButton sidebarToggle_;
    bool syncingSidebarToggle_ = false;
    Gtk::Overlay overlay_;
    Gtk::Paned columns_{Gtk::Orientation::HORIZONTAL};
    Gtk::Box sidebar_{Gtk::Orientation::VERTICAL};
    Gtk::Overlay detailOverlay_;
    Gtk::Stack detail_;
    Gtk::Box layoutBox_{Gtk::Orientation::VERTICAL};
    Gtk::Box erasingBox_{Gtk::Orientation::VERTICAL, 12};
    Gtk::Spinner erasingSpinner_;
    Gtk::Label erasingLabel_;
    Gtk::Revealer toastRevealer_;
    Gtk::Label toastLabel_;

    // Made managed: each lives as long as the container it was placed in.
    Sidebar* sidebarView_ = nullptr;
    NavigationButtons* navigation_ = nullptr;
    EnvironmentMenuButton* environmentMenu_ = nullptr;
    AddressBarView* addressBar_ = nullptr;
    AddressSuggestionsOverlay* suggestions_ = nullptr;
    ToolbarControls* toolbar_ = nullptr;
    QuickSwitcherHost* quickSwitcher_ = nullptr;
    SidebarAccountBar* accountBar_ = nullptr;
    SyncWarningToolbarButton* syncWarning_ = nullptr;

    std::array<std::unique_ptr<PaneSlotView>, 4> slots_;
    std::vector<std::unique_ptr<CardSplitView>> splits_;
    Gtk::Widget* layoutRoot_ = nullptr;
    SplitLayoutMode builtLayout_ = SplitLayoutMode::single;
    bool layoutBuilt_ = false;

    double splitRatio_ = 0.5;
    double gridRowRatio_ = 0.5;
    double gridTopRatio_ = 0.5;
    double gridBottomRatio_ = 0.5;

    // The runtime state whose page title the window title shows.
    std::shared_ptr<TabRuntimeState> titleState_;
    sigc::connection titleConnection_;
    sigc::connection startFocus_;
    std::vector<sigc::connection> connections_;
    std::unique_ptr<MainWindowSheets> sheets_;
    std::unique_ptr<SyncAlerts> syncAlerts_;
};

}  // namespace qv
