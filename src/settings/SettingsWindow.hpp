#pragma once

// The settings window: one window per application with a tab for each pane. It keeps only the
// choice of pane, in the user default "settings.selectedPane", and follows that default while
// it is open, so a view that writes a pane and then opens the window finds it on that pane.
// A pane is made when it is first shown (or asked for): the window is made anew each time it
// opens, and making and measuring every pane held the main loop for a few hundred milliseconds
// on a large state.

#include "settings/SettingsPanes.hpp"

#include <gtkmm/box.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <vector>

namespace qv {

class AppStore;
class ExtensionManager;
class UpdaterInterface;
class UserDefaults;
class GeneralSettingsPane;
class BrowsingSettingsPane;
class BookmarksSettingsPane;
class AccountSettingsPane;
class ExtensionsSettingsPane;
struct ExtensionsPaneServices;
struct AccountPaneServices;
class DataSettingsPane;

class SettingsWindow : public Gtk::Window {
public:
    static constexpr int kPaneWidth = 560;
    static constexpr int kPaneHeight = 600;

    // Without `account` the window has no account pane.
    // `extensions` null: no Extensions pane.
    SettingsWindow(AppStore& store, UpdaterInterface& updater, const ExtensionsPaneServices* extensions,
                   const AccountPaneServices* account = nullptr);
    ~SettingsWindow() override;

    // Shows the stored pane and brings the window forward.
    void open();

    // The panes this build has, in tab order.
    const std::vector<SettingsPane>& panes() const { return panes_; }
    SettingsPane visiblePane() const;
    // The tab a person clicks to choose a pane (none for a pane this build lacks).
    Gtk::ToggleButton* tabButton(SettingsPane pane);
    std::string tabTitle(SettingsPane pane) const;
    // Each pane, made now if it has not been shown yet.
    GeneralSettingsPane& generalPane();
    BrowsingSettingsPane& browsingPane();
    AccountSettingsPane* accountPane();
    DataSettingsPane& dataPane();
    // None when the store has no extension manager of its own (no data folder).
    ExtensionsSettingsPane* extensionsPane();
    // Whether the pane has been made (for tests).
    bool isMade(SettingsPane pane) const;

private:
    struct Tab {
        SettingsPane pane;
        Gtk::ToggleButton* button = nullptr;
        Gtk::Label* label = nullptr;
    };

    void addTab(SettingsPane pane);
    // Makes the pane and puts it into the stack, unless it is there already.
    void make(SettingsPane pane);
    void showPane(SettingsPane pane);
    void relabel();

    AppStore& store_;
    UpdaterInterface& updater_;
    std::unique_ptr<ExtensionsPaneServices> extensionServices_;  // none: no Extensions pane
    std::unique_ptr<AccountPaneServices> accountServices_;        // none: no account pane
    UserDefaults& defaults_;
    std::vector<SettingsPane> panes_;
    std::vector<Tab> tabs_;
    bool switching_ = false;
    Gtk::HeaderBar header_;
    Gtk::Box tabBar_;
    Gtk::Stack stack_;
    std::unique_ptr<GeneralSettingsPane> general_;
    std::unique_ptr<BrowsingSettingsPane> browsing_;
    std::unique_ptr<BookmarksSettingsPane> bookmarks_;
    std::unique_ptr<AccountSettingsPane> account_;
    std::unique_ptr<DataSettingsPane> data_;
    std::unique_ptr<ExtensionsSettingsPane> extensions_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
