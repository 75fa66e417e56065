#pragma once

#include "extensions/ExtensionHost.hpp"
#include "extensions/WebStoreViews.hpp"
#include "navigation/AddressBarController.hpp"
#include "platform/gtk/AccessibleNames.hpp"

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/text.h>

#include <memory>
#include <optional>

namespace qv {

class ExtensionToolbarButtons;
class ExtensionToolbarLinks;

// The toolbar's address bar: the field box (status icon, address field, HTTP and zoom badges,
// clear button or bookmark star) and the send menu. It serves the focused pane's environment
// (else the primary pane's) by itself and hides while neither shows one. However wide the
// toolbar lets it grow, its row is at most 820 pixels wide and centred in the space.
class AddressBarView : public AccessibleRole<GTK_ACCESSIBLE_ROLE_GROUP>, public Gtk::Widget, private AddressFieldPort {
public:
    static constexpr int kMinimumWidth = 280;
    static constexpr int kIdealWidth = 480;
    static constexpr int kMaximumWidth = 820;

    // An empty `extensions`: no extension buttons and no store button. `links` are where the
    // extension buttons' menus lead; it outlives the bar.
    AddressBarView(std::shared_ptr<AppStore> store, const ExtensionHost& extensions, ExtensionToolbarLinks& links);
    ~AddressBarView() override;

    // For tests and the window's key handling.
    Gtk::Text& field() { return field_; }
    Gtk::Button& star() { return star_; }
    WebStoreAddressButton& storeButton() { return storeButton_; }
    Gtk::Popover& bookmarkPopover() { return popover_; }
    Gtk::MenuButton& sendMenu() { return sendMenu_; }
    Gtk::Button& zoomBadge() { return zoomBadge_; }
    Gtk::Label& httpBadge() { return httpBadge_; }
    Gtk::Button& clearButton() { return clear_; }
    Gtk::Image& statusIcon() { return statusIcon_; }
    AddressBarController& controller() { return controller_; }

    // The star's operations; also reached through the store's bookmark request.
    void openBookmarkPopover();
    void saveBookmarkFromPopover();
    // The send menu's model as it would be shown now.
    Glib::RefPtr<Gio::Menu> buildSendMenu();

    // The extension buttons after the field box; null without a real extension manager.
    ExtensionToolbarButtons* extensionButtons() { return extensionButtons_; }

    // The row that holds the field box and the send menu (its width is the bar's own).
    Gtk::Box& row() { return row_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    void grabFieldFocus() override;
    void releaseFieldFocus() override;

    void releaseChildren();
    void fieldLeft();
    void dropSelectionUnlessInMenuBar();
    void moveCaretToEnd(bool forward, bool extendSelection);
    void reserve();
    void showInput();
    void updatePage();
    void updateTrailing();
    void updateAccent();
    void resetZoom();
    std::optional<BookmarkItem> existingBookmark() const;

    std::shared_ptr<AppStore> store_;
    AddressBarController controller_;
    ServedPaneWatcher watcher_;

    Gtk::Box row_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Box fieldBox_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Image statusIcon_;
    Gtk::Text field_;
    Gtk::Label httpBadge_;
    Gtk::Button zoomBadge_;
    Gtk::Button clear_;
    WebStoreAddressButton storeButton_;
    Gtk::Button star_;
    ExtensionToolbarButtons* extensionButtons_ = nullptr;
    Gtk::MenuButton sendMenu_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Glib::RefPtr<Gtk::CssProvider> accent_;

    Gtk::Popover popover_;
    Gtk::Label popoverHeading_;
    Gtk::Entry draftTitle_;
    Glib::RefPtr<Gtk::StringList> scopeNames_;
    Gtk::DropDown scope_;
    std::vector<std::optional<Uuid>> scopeValues_;
    std::string scopeIcon_;  // the icon of the workspace option, if there is one
    Gtk::Button remove_;
    // The page the popover was opened for: a redirect while it is open must not move the save.
    std::string popoverAddress_;
    std::optional<Uuid> popoverBookmarkId_;

    bool writingText_ = false;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
