#pragma once

// The extension buttons of the address bar: a button for each of the first pinned extensions
// loaded in the environment, with its badge, then the puzzle button whose menu lists the others
// and leads to the extension store, the install guide and the extension settings. A click runs
// the extension's action, or shows its pop-up below the button. The row follows the manager's
// installed list and action revision, and the puzzle setting; it keeps no state of its own.

#include "extensions/ExtensionHost.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/popover.h>
#include <gtkmm/popovermenu.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

class AppStore;

// Where the menus' own entries lead; the window the row is in supplies them.
class ExtensionToolbarLinks {
public:
    virtual ~ExtensionToolbarLinks() = default;
    // Each for the environment shown.
    virtual void openWebStore(Uuid environmentId) = 0;
    virtual void openGuide(Uuid environmentId) = 0;
    // Opens the settings window on the Extensions pane.
    virtual void openExtensionSettings() = 0;
};

class ExtensionToolbarButtons : public Gtk::Box {
public:
    static constexpr int kButtonSize = 22;
    static constexpr double kDisabledOpacity = 0.45;

    // `host` has a manager; `links` outlives the row.
    ExtensionToolbarButtons(AppStore& store, const ExtensionHost& host, ExtensionToolbarLinks& links);
    ~ExtensionToolbarButtons() override;

    // The environment whose extensions are shown and its active tab; none shows nothing.
    void setEnvironment(std::optional<Uuid> environmentId, std::optional<Uuid> activeTabId);

    // What the row shows now, and its parts, for tests.
    const ExtensionToolbarRow& row() const { return row_; }
    std::vector<Gtk::Button*> buttons() const { return buttons_; }
    Gtk::Button& puzzleButton() { return puzzle_; }
    // The menu open now: a button's context menu while one shows, else the puzzle's menus.
    Gtk::Popover& menuPopover() { return buttonMenu_.get_visible() ? static_cast<Gtk::Popover&>(buttonMenu_) : menu_; }
    // The popover of the pop-up shown now, or of the next one.
    Gtk::Popover& popupPopover() { return *popup_; }
    // The pop-up's page while one is open or loading.
    ExtensionPageView* popupPage() const { return popupPage_.get(); }

private:
    struct MenuEntry {
        std::string title;
        Glib::RefPtr<Gdk::Paintable> image;
        std::string iconName;
        bool enabled = true;
        std::function<void()> run;  // none: a separator
    };

    // Runs `work` from the main loop while this row still exists.
    void later(std::function<void()> work);
    void refresh();
    void rebuild();
    Gtk::Button* makeButton(const ExtensionToolbarItem& item);
    void performAction(const ExtensionToolbarItem& item, Gtk::Widget& anchor);
    // The button's context menu: the browser's entries, then the extension's own items.
    void showButtonMenu(Gtk::Button& button, const ExtensionToolbarItem& item);
    std::vector<MenuEntry> puzzleMenu();
    std::vector<MenuEntry> overflowMenu();
    void showMenu(Gtk::Widget& anchor, std::vector<MenuEntry> entries);
    void showPopup(Gtk::Widget& anchor, Uuid extensionId, const std::string& address);
    void closePopup();
    void makePopup();
    Gdk::Rectangle boundsOf(Gtk::Widget& anchor);

    AppStore& store_;
    std::weak_ptr<ExtensionManager> manager_;
    std::shared_ptr<ExtensionPageHost> pages_;
    ExtensionToolbarLinks& links_;
    std::optional<Uuid> environmentId_;
    std::optional<Uuid> activeTabId_;
    ExtensionToolbarRow row_;
    bool built_ = false;

    std::vector<Gtk::Button*> buttons_;
    Gtk::Button puzzle_;
    Gtk::Box puzzleDot_;
    Gtk::Popover menu_;
    Gtk::PopoverMenu buttonMenu_;
    std::unique_ptr<Gtk::Popover> popup_;
    std::unique_ptr<ExtensionPageView> popupPage_;
    std::vector<sigc::connection> connections_;
    std::shared_ptr<ExtensionToolbarButtons*> alive_ = std::make_shared<ExtensionToolbarButtons*>(this);
};

}  // namespace qv
