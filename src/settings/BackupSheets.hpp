#pragma once

// The sheets of the backup flows: the export sheet (whether the sign-in sessions go into the
// backup, and the password that then protects it) and the password prompt of an encrypted
// backup. Both are modal over the settings window, own themselves and are destroyed after
// they close; each answers exactly once.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/passwordentry.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <functional>
#include <optional>
#include <string>

namespace qv {

// The text under the password fields, or none when the sheet can export: with the cookies a
// password of at least 8 characters (as a person counts them) and the same confirmation.
std::optional<std::string> exportValidationMessage(bool includeCookies, const std::string& password,
                                                   const std::string& confirmation);

class ExportBackupSheet : public Gtk::Window {
public:
    static constexpr int kWidth = 440;
    static constexpr int kHeightWithCookies = 420;
    static constexpr int kHeightWithoutCookies = 280;

    // `onExport` gets the password with the cookies on, none with them off, after the sheet has
    // closed; Cancel closes it without a call.
    static ExportBackupSheet* present(Gtk::Window& parent, std::function<void(std::optional<std::string>)> onExport);

    void dismiss();

    Gtk::Switch& cookiesSwitch() { return cookiesSwitch_; }
    Gtk::PasswordEntry& passwordEntry() { return passwordEntry_; }
    Gtk::PasswordEntry& confirmationEntry() { return confirmationEntry_; }
    Gtk::Label& validationLabel() { return validationLabel_; }
    Gtk::Button& exportButton() { return exportButton_; }
    Gtk::Button& cancelButton() { return cancelButton_; }
    bool showsPasswordSection() const { return passwordSection_.get_visible(); }

    ~ExportBackupSheet() override;

private:
    ExportBackupSheet(Gtk::Window& parent, std::function<void(std::optional<std::string>)> onExport);
    void relabel();
    void update();
    void finish(bool exported);

    std::function<void(std::optional<std::string>)> onExport_;
    bool closed_ = false;
    sigc::connection languageConnection_;

    Gtk::Label titleLabel_, cookiesLabel_, alwaysLabel_, cookiesNoteLabel_;
    Gtk::Label passwordLabel_, confirmationLabel_, validationLabel_, warningLabel_;
    Gtk::Switch cookiesSwitch_;
    Gtk::Box passwordSection_;
    Gtk::PasswordEntry passwordEntry_, confirmationEntry_;
    Gtk::Button cancelButton_, exportButton_;
};

// "Enter Backup Password": the message given, or the file's own line without one; Unlock
// answers the text as typed (also when empty), Cancel and closing answer none.
class BackupPasswordPrompt : public Gtk::Window {
public:
    static BackupPasswordPrompt* present(Gtk::Window& parent, const std::string& fileName,
                                         std::optional<std::string> message,
                                         std::function<void(std::optional<std::string>)> done);

    void dismiss();
    Gtk::PasswordEntry& passwordEntry() { return passwordEntry_; }
    Gtk::Label& messageLabel() { return messageLabel_; }
    Gtk::Button& unlockButton() { return unlockButton_; }
    Gtk::Button& cancelButton() { return cancelButton_; }

    ~BackupPasswordPrompt() override;

private:
    BackupPasswordPrompt(Gtk::Window& parent, std::string fileName, std::optional<std::string> message,
                         std::function<void(std::optional<std::string>)> done);
    void relabel();
    void finish(bool unlocked);

    std::string fileName_;
    std::optional<std::string> message_;
    std::function<void(std::optional<std::string>)> done_;
    bool closed_ = false;
    sigc::connection languageConnection_;

    Gtk::Label titleLabel_, messageLabel_;
    Gtk::PasswordEntry passwordEntry_;
    Gtk::Button cancelButton_, unlockButton_;
};

}  // namespace qv
