#pragma once

#include "navigation/AddressBarController.hpp"

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/popovermenu.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One entry of a tab's back or forward history.
struct HistoryMenuEntry {
    std::string title;
    std::string uri;
};

// The menu title of a history entry: its trimmed title cut to 80 characters, else its address,
// without its password and shortened in the middle to 40 + "…" + 39 characters when longer
// than 80.
std::string historyItemMenuTitle(std::string_view title, std::string_view uri);
// Reload/stop is enabled when the tab has a stored or a live address.
bool reloadEnabled(const TabItem* activeTab, const TabRuntimeState* runtime);

// The toolbar's back, forward and reload/stop buttons for the active tab of the environment the
// toolbar serves. A long press or a right click on back or forward opens the history menu.
class NavigationButtons : public Gtk::Box {
public:
    static constexpr int kHistoryMenuLimit = 15;

    explicit NavigationButtons(std::shared_ptr<AppStore> store);
    ~NavigationButtons() override;

    Gtk::Button& backButton() { return back_; }
    Gtk::Button& forwardButton() { return forward_; }
    Gtk::Button& reloadButton() { return reload_; }
    Gtk::PopoverMenu& historyMenu() { return menu_; }

    // The pages behind (or ahead of) the current one, nearest first, at most 15; empty without
    // a live web view.
    std::vector<HistoryMenuEntry> historyEntries(bool forward) const;
    void openHistoryMenu(bool forward);
    void goToHistoryItem(bool forward, int index);

private:
    void reserve();
    void update();
    void clearLoadError();

    std::shared_ptr<AppStore> store_;
    ServedPaneWatcher watcher_;
    std::optional<BrowserEnvironment> environment_;
    std::shared_ptr<TabRuntimeState> runtime_;
    std::vector<sigc::connection> runtimeConnections_;
    sigc::connection languageChanged_;

    Gtk::Button back_;
    Gtk::Button forward_;
    Gtk::Button reload_;
    Gtk::PopoverMenu menu_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
};

}  // namespace qv
