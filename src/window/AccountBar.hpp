#pragma once

// Where the user sees, wherever they are, how the account and sync stand: the bar at the foot
// of the sidebar (a status button with its popover, and the settings button), the toolbar's
// warning button while the sidebar is hidden and sync needs attention, and the popover both
// open. They show the account manager and the sync engine and only ever call their operations.

#include "account/AccountPresentation.hpp"
#include "platform/Scheduler.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/revealer.h>
#include <gtkmm/separator.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class UpdaterInterface;

// What the account views are given by the application.
struct AccountViewContext {
    AccountManager& account;
    SyncEngineInterface& sync;
    Scheduler& scheduler;  // the once-a-minute refresh of "Synced · …"
    Clock& clock;
    // Opens the settings window on the pane it shows.
    std::function<void()> openSettings;
    // Opens the settings window on the account pane.
    std::function<void()> openAccountSettings;
    // The keys of the settings command, for the settings button's help text ("Ctrl+,").
    std::string settingsShortcut;
    // The software updater, whose known new version the sidebar's bar points at; none in views
    // without one.
    UpdaterInterface* updater = nullptr;
};

// The popover's content: who is signed in, how sync stands, and the actions.
class AccountStatusPopover : public Gtk::Popover {
public:
    explicit AccountStatusPopover(const AccountViewContext& context);
    ~AccountStatusPopover() override;

    Gtk::Label& headline() { return headline_; }
    Gtk::Label& detail() { return detail_; }
    Gtk::Label& syncText() { return syncText_; }
    Gtk::Label& lastSyncedText() { return lastSyncedValue_; }
    Gtk::Label& messageText() { return message_; }
    Gtk::Button& settingsButton() { return settingsButton_; }
    // The action of the state: "Sync Now", "Sign In with Browser…" or "Show Sign-In Code…".
    Gtk::Button& actionButton() { return actionButton_; }

private:
    void refresh();
    void act();

    AccountViewContext context_;
    Gtk::Box column_{Gtk::Orientation::VERTICAL, 12};
    Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Image avatar_;
    Gtk::Box names_{Gtk::Orientation::VERTICAL, 2};
    Gtk::Label headline_, detail_;
    Gtk::Box rows_{Gtk::Orientation::VERTICAL, 4};
    Gtk::Box syncRow_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Label syncTitle_;
    Gtk::Box syncValue_{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Image syncIcon_;
    Gtk::Label syncText_;
    Gtk::Box lastSyncedRow_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Label lastSyncedTitle_, lastSyncedValue_;
    Gtk::Label message_;
    Gtk::Separator divider_;
    Gtk::Box actions_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button settingsButton_, actionButton_;
    AccountBarState shown_;
    TimerHandle minuteTick_;
    std::vector<sigc::connection> connections_;
};

// The bar at the foot of the sidebar.
class SidebarAccountBar : public Gtk::Box {
public:
    explicit SidebarAccountBar(AccountViewContext context);
    ~SidebarAccountBar() override;

    Gtk::MenuButton& statusButton() { return statusButton_; }
    Gtk::Label& statusText() { return statusText_; }
    Gtk::Image& statusIcon() { return statusIcon_; }
    Gtk::Button& settingsButton() { return settingsButton_; }
    // "New Version", shown (revealed) while the updater knows of a new version.
    Gtk::Button& updateButton() { return updateButton_; }
    AccountStatusPopover& popover() { return *popover_; }

private:
    void refresh();
    void followUpdater();

    AccountViewContext context_;
    Gtk::MenuButton statusButton_;
    Gtk::Box statusLabel_{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Image statusIcon_;
    Gtk::Label statusText_;
    Gtk::Revealer updateReveal_;
    Gtk::Button updateButton_;
    Gtk::Box updateLabel_{Gtk::Orientation::HORIZONTAL, 3};
    Gtk::Image updateIcon_;
    Gtk::Label updateText_;
    Gtk::Button settingsButton_;
    std::unique_ptr<AccountStatusPopover> popover_;
    TimerHandle minuteTick_;
    std::vector<sigc::connection> connections_;
};

// The toolbar's warning while sync is paused or failed and the sidebar is hidden. It shows and
// hides itself by the sidebar's visibility and the account's state.
class SyncWarningToolbarButton : public Gtk::MenuButton {
public:
    SyncWarningToolbarButton(AccountViewContext context, Observable<bool>& sidebarVisible);
    ~SyncWarningToolbarButton() override;

    Gtk::Label& text() { return text_; }

private:
    void refresh();

    AccountViewContext context_;
    Observable<bool>& sidebarVisible_;
    Gtk::Box label_{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Image icon_;
    Gtk::Label text_;
    std::unique_ptr<AccountStatusPopover> popover_;
    std::vector<sigc::connection> connections_;
};

// The CSS class that colours a status text or symbol by its tint.
const char* tintClass(StatusTint tint);

}  // namespace qv
