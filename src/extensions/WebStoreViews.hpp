#pragma once

// What a Chrome Web Store item page offers: the bar across the top of the browser pane and the
// small button in the address bar. Both follow the item's install state and whether an
// installed extension carries its store id, and both start the store install.

#include "platform/Uuid.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppStore;
class ExtensionManager;

// The views' shared reading of the manager.
enum class WebStoreItemLook { hidden, installed, prompt, failed, downloading };

class WebStoreInstallBanner : public Gtk::Box {
public:
    // `manager` null: the banner never shows.
    WebStoreInstallBanner(AppStore& store, const std::shared_ptr<ExtensionManager>& manager);
    ~WebStoreInstallBanner() override;
    WebStoreInstallBanner(const WebStoreInstallBanner&) = delete;
    WebStoreInstallBanner& operator=(const WebStoreInstallBanner&) = delete;

    // The tab shown in the pane and the store item its address shows; none takes the banner away.
    void setItem(std::optional<Uuid> tabId, std::optional<std::string> webStoreId);
    // Follows the pane: the tab it shows and that tab's address. When the store item shown
    // changes (not on the first call), the tab's closed banners are forgotten.
    void follow(std::optional<Uuid> tabId, const std::string& address);
    // Opens the settings window (on the pane the user default names); the application's
    // preferences action without one.
    void setOpenSettings(std::function<void()> openSettings) { openSettings_ = std::move(openSettings); }

    // For tests.
    WebStoreItemLook look() const { return look_; }
    Gtk::Label& message() { return message_; }
    Gtk::Button& addButton() { return add_; }
    Gtk::Button& tryAgainButton() { return tryAgain_; }
    Gtk::Button& addFromFileButton() { return addFromFile_; }
    Gtk::Button& manageButton() { return manage_; }
    Gtk::Button& closeButton() { return close_; }

    void startInstall();
    void openExtensionSettings();

private:
    void refresh();

    AppStore& store_;
    std::weak_ptr<ExtensionManager> manager_;
    std::optional<Uuid> tabId_;
    std::optional<std::string> webStoreId_;
    std::function<void()> openSettings_;
    WebStoreItemLook look_ = WebStoreItemLook::hidden;
    std::string shownText_;
    bool followed_ = false;
    std::optional<std::string> followedId_;

    Gtk::Box bar_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Image icon_;
    Gtk::Spinner spinner_;
    Gtk::Label message_;
    Gtk::Box spacer_;
    Gtk::Button add_;
    Gtk::Button tryAgain_;
    Gtk::Button addFromFile_;
    Gtk::Button manage_;
    Gtk::Button close_;
    Gtk::Separator divider_{Gtk::Orientation::HORIZONTAL};
    std::vector<sigc::connection> connections_;
};

class WebStoreAddressButton : public Gtk::Box {
public:
    // `manager` null: the button never shows.
    WebStoreAddressButton(AppStore& store, const std::shared_ptr<ExtensionManager>& manager);
    ~WebStoreAddressButton() override;
    WebStoreAddressButton(const WebStoreAddressButton&) = delete;
    WebStoreAddressButton& operator=(const WebStoreAddressButton&) = delete;

    // The address of the page the address bar serves.
    void follow(const std::string& address);
    // The store item of that page; none hides the button.
    void setItem(std::optional<std::string> webStoreId);

    // For tests.
    WebStoreItemLook look() const { return look_; }
    Gtk::Button& button() { return button_; }
    Gtk::Spinner& spinner() { return spinner_; }

private:
    void refresh();
    void clicked();

    AppStore& store_;
    std::weak_ptr<ExtensionManager> manager_;
    std::optional<std::string> webStoreId_;
    WebStoreItemLook look_ = WebStoreItemLook::hidden;
    Gtk::Button button_;
    Gtk::Spinner spinner_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
