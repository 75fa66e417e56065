#pragma once

// The account pane of the settings window: signing in through a web browser, the signed-in
// account's address, sync on or off for this computer with its status and "Sync Now", and
// signing out. It keeps almost nothing of its own: one of three layouts follows the account's
// phase, the rest follows the account manager and the sync engine, and every action is one of
// their operations.

#include "account/AccountManager.hpp"
#include "account/SyncEngineInterface.hpp"
#include "settings/SettingsForm.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/switch.h>

#include <string>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

class CopyLinkButton;
class SignInBrowserMenu;

struct AccountPaneServices {
    AccountManager& account;
    SyncEngineInterface& sync;
    Scheduler& scheduler;  // the copy-link button's two seconds
};

class AccountSettingsPane : public SettingsPaneBox {
public:
    explicit AccountSettingsPane(AccountPaneServices services);
    ~AccountSettingsPane() override;

    // The layout shown now.
    AccountPhase::Kind shownPhase() const { return shownPhase_ ? shownPhase_->kind : AccountPhase::Kind::signedOut; }

    // Signed out.
    Gtk::Button& signInButton() { return signIn_; }
    Gtk::Spinner& requestSpinner() { return requestSpinner_; }
    // Waiting for the browser.
    Gtk::Label& codeLabel() { return code_; }
    Gtk::Label& manualCaption() { return caption_; }
    Gtk::Button& cancelButton() { return cancel_; }
    // None while no sign-in waits for the browser.
    SignInBrowserMenu* browserMenu() { return linksShown_ ? browserMenu_ : nullptr; }
    CopyLinkButton* copyLinkButton() { return linksShown_ ? copyLink_ : nullptr; }
    // Signed in.
    Gtk::Label& emailValue() { return email_; }
    Gtk::Switch& syncSwitch() { return syncSwitch_; }
    Gtk::Spinner& syncSpinner() { return syncSpinner_; }
    Gtk::Label& statusText() { return status_; }
    Gtk::Button& syncNowButton() { return syncNow_; }
    Gtk::Button& signOutButton() { return signOut_; }
    Gtk::Box& signOutRow() { return signOutRow_; }
    // Below every layout while the account manager holds a message.
    SettingsSection& messageSection() { return messageSection_; }
    Gtk::Label& messageText() { return message_; }

private:
    void showPhase();
    void showLinks(const std::string& url);
    void refresh();
    void confirmSignOut();

    AccountPaneServices services_;
    std::optional<AccountPhase> shownPhase_;

    SettingsSection signedOutSection_;
    Gtk::Label intro_;
    Gtk::Button signIn_;
    Gtk::Spinner requestSpinner_;

    SettingsSection waitingSection_;
    Gtk::Label waitingTitle_, waitingExplanation_, code_, caption_, waitingProgress_;
    std::string shownCaption_;
    Gtk::Box links_{Gtk::Orientation::HORIZONTAL, 10};
    Gtk::Spinner waitingSpinner_;
    Gtk::Button cancel_;
    SignInBrowserMenu* browserMenu_ = nullptr;  // made for the first code, held by links_
    CopyLinkButton* copyLink_ = nullptr;
    bool linksShown_ = false;

    SettingsSection accountSection_;
    SettingsRow emailRow_;
    Gtk::Label email_;
    SettingsSection syncSection_;
    SettingsRow syncSwitchRow_;
    Gtk::Switch syncSwitch_;
    bool settingSwitch_ = false;
    Gtk::Box statusRow_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Spinner syncSpinner_;
    Gtk::Label status_;
    Gtk::Button syncNow_;
    SettingsSection signOutSection_;
    Gtk::Box signOutRow_{Gtk::Orientation::HORIZONTAL, 12};
    Gtk::Button signOut_;

    SettingsSection messageSection_;
    Gtk::Label message_;

    std::function<void()> closeConfirmation_;
    std::vector<sigc::connection> connections_;
};

}  // namespace qv
