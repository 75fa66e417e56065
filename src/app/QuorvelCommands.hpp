#pragma once

#include "app/EditCommands.hpp"

#include <giomm/actionmap.h>
#include <giomm/menu.h>
#include <giomm/simpleaction.h>
#include <sigc++/connection.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Gtk {
class Application;
}

namespace qv {

class AppStore;
class UpdaterInterface;

// What the commands need of the desktop beyond the store.
struct DesktopServices {
    // Opens the address in the user's default browser.
    std::function<void(const std::string& uri)> openURI;
    // Shows the file selected in the desktop's file manager.
    std::function<void(const std::filesystem::path& file)> revealFile;
    // Runs the Edit menu's command on the focused widget.
    std::function<void(EditCommand)> edit;
    std::function<void()> quit;
    // Opens the history window, or brings it forward when it is open.
    std::function<void()> showHistory;
    // Opens the settings window on the pane the user default names, or brings it forward.
    std::function<void()> openSettings;
    // Opens the About window, or brings it forward.
    std::function<void()> showAbout;
    // The program's updater, which the Check for Updates item names and starts; without one
    // the item does nothing.
    UpdaterInterface* updater = nullptr;

    // The services of a running application: its launch context, the session's file manager
    // and the focus of its active window (each window added from now on remembers its own).
    static DesktopServices of(Gtk::Application& application);
};

// The menu bar and the actions behind its items. Every command acts on the store (almost always
// on the focused pane or the environment shown in it) and holds no state of its own; a command
// whose target is missing does nothing. The menus are built in the interface language and are
// built again when it changes; the items whose titles or number follow the store (the sidebar
// and bookmarks-bar labels, the screenshot label, the Switch-to list) are kept current.
class QuorvelCommands {
public:
    // Adds the actions (without their "app." prefix) to `actions`; once this object is gone
    // they do nothing.
    QuorvelCommands(AppStore& store, Gio::ActionMap& actions, DesktopServices desktop);
    ~QuorvelCommands();
    QuorvelCommands(const QuorvelCommands&) = delete;
    QuorvelCommands& operator=(const QuorvelCommands&) = delete;

    const Glib::RefPtr<Gio::Menu>& menuBar() const { return menuBar_; }

    // One menu item as it is shown.
    struct Item {
        std::string label;
        std::string action;       // detailed: "app.switch-to-environment(2)"
        std::string shownAccel;   // shown beside the label without being a key of the application

        friend bool operator==(const Item&, const Item&) = default;
    };

private:
    void installActions(Gio::ActionMap& actions);
    void build();
    void refresh();
    void setItems(const Glib::RefPtr<Gio::Menu>& section, std::vector<Item>& shown, std::vector<Item> wanted);

    AppStore& store_;
    DesktopServices desktop_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Glib::RefPtr<Gio::Menu> menuBar_;

    // The sections whose items follow the store, and what each shows now.
    Glib::RefPtr<Gio::Menu> sidebarSection_, bookmarksBarSection_, pageSection_, switchToSection_, updateSection_;
    std::vector<Item> sidebarItems_, bookmarksBarItems_, pageItems_, switchToItems_, updateItems_;
    Glib::RefPtr<Gio::SimpleAction> checkForUpdatesAction_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
