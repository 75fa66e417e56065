#pragma once

#include "window/DownloadsModel.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/popover.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <memory>
#include <vector>

namespace qv {

class AppStore;
class DownloadsPopoverContent;
class ExtensionManager;

// The toolbar's fixed group, left to right: the layout picker, the quick-switcher button, the
// downloads button with its popover, and the new-tab button. Its only state is the popover's
// showing and auto-hide timer; everything else is a store operation.
class ToolbarControls : public Gtk::Box {
public:
    // `extensions` null: a finished download offers no "Add as Extension".
    ToolbarControls(AppStore& store, const std::shared_ptr<ExtensionManager>& extensions);
    ~ToolbarControls() override;

    DownloadsAutoHide& autoHide() { return autoHide_; }
    DownloadsPopoverContent& downloadsContent() { return *content_; }
    Gtk::Popover& downloadsPopover() { return popover_; }
    Gtk::Button& downloadsButton() { return downloads_; }
    Gtk::Button& newTabButton() { return newTab_; }
    Gtk::Button& quickSwitcherButton() { return quickSwitcher_; }
    Gtk::ToggleButton& layoutButton(SplitLayoutMode mode) { return layouts_[static_cast<std::size_t>(mode)]; }

private:
    void syncLayout();
    void syncDownloadsIcon();
    void syncPopover();
    void relabel();
    void watchWindowPresses();
    void stopWatchingWindowPresses();

    AppStore& store_;
    DownloadsAutoHide autoHide_;
    Gtk::Box picker_{Gtk::Orientation::HORIZONTAL};
    std::array<Gtk::ToggleButton, 3> layouts_;
    Gtk::Button quickSwitcher_;
    Gtk::Button downloads_;
    Gtk::Popover popover_;
    std::unique_ptr<DownloadsPopoverContent> content_;
    Gtk::Button newTab_;
    bool syncing_ = false;
    bool bounceFlip_ = false;
    gint64 closedAt_ = 0;
    // Presses anywhere in the window, watched while the toolbar is on screen: a popover shown
    // by a download event takes no grab, so it learns of a click elsewhere from them.
    Glib::RefPtr<Gtk::GestureClick> windowPresses_;
    Gtk::Widget* watchedWindow_ = nullptr;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
