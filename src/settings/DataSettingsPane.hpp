#pragma once

// The Data pane of the settings window: backups (export and restore, with their status line),
// memory (auto-sleep and freeing background pages) and erasing all local data before the
// program starts again. The flows run one at a time: while one has its file (or the erase
// runs) the export, import and erase buttons are off. A backup flow that takes a moment shows a
// progress row with Cancel: an export called off writes no file, a restore can be called off
// until the backup starts to replace the current list (then Cancel is off and the row says so).

#include "settings/SettingsForm.hpp"

#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/progressbar.h>
#include <sigc++/connection.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class AccountManager;
class AppStore;
struct QuorvelBackupFile;

// The largest backup read: far above any real one, low enough that a wrong file cannot take
// the computer's memory.
inline constexpr std::uintmax_t kMaximumBackupBytes = 512ull * 1024 * 1024;

// "Quorvel-Backup-<yyyyMMdd-HHmm>[-encrypted].json" for the local time `unixSeconds`.
std::string backupFileName(double unixSeconds, bool encrypted);

// The erase confirmation's message, with the sign-out sentence for a signed-in account.
std::string eraseConfirmationMessage(bool signedIn);

class DataSettingsPane : public SettingsPaneBox {
public:
    // `account` may be null (no account manager): the erase then has no session to end.
    DataSettingsPane(AppStore& store, AccountManager* account);
    ~DataSettingsPane() override;

    void relabel();

    // How a file is chosen; the desktop's file chooser unless a test puts its own. Each calls
    // `done` once, with none when cancelled.
    using ChooseFile = std::function<void(Gtk::Window& parent, std::string suggestedName,
                                          std::function<void(std::optional<std::filesystem::path>)> done)>;
    ChooseFile chooseSaveFile;
    ChooseFile chooseOpenFile;

    // The flows, as the buttons and the export sheet start them.
    void runExport(std::optional<std::string> password);
    void chooseBackupToRestore();
    void runRestore(std::filesystem::path file);
    void confirmErase();

    const std::optional<std::string>& statusMessage() const { return statusMessage_; }
    const std::optional<std::string>& memoryMessage() const { return memoryMessage_; }
    bool isWorking() const { return isWorking_; }
    // The progress row of a running backup flow, shown once it has taken a moment.
    bool showsProgress() const { return progressRow_.get_visible(); }
    // How long a flow runs before its row shows; tests shorten it so that a fast machine, whose
    // flow may end sooner than the usual moment, still shows the row.
    void setProgressDelay(unsigned milliseconds) { progressDelayMs_ = milliseconds; }
    Gtk::Button& cancelButton() { return cancelButton_; }
    SettingsRow& progressRow() { return progressRow_; }
    const Gtk::ProgressBar& progressBar() const { return progressBar_; }
    Gtk::Button& exportButton() { return exportButton_; }
    Gtk::Button& importButton() { return importButton_; }
    Gtk::Button& eraseButton() { return eraseButton_; }
    Gtk::Button& freeButton() { return freeButton_; }
    Gtk::DropDown& autoSleepPicker() { return autoSleepPicker_; }

private:
    struct Flow;
    void setStatus(std::optional<std::string> text);
    void setWorking(bool working);
    // The flow the progress row's Cancel calls off; none while no backup flow runs.
    void startProgress(std::shared_ptr<Flow> flow);
    // Cancel is off for the last step of an export (the rename) and while a restore applies;
    // only the latter is long enough to need saying.
    void setCancellable(bool cancellable, bool restoreApplying);
    void cancelFlow();
    // The cookie phase of a restore: the bar shows how many of its cookies are set.
    void showCookieProgress(std::int64_t handled, std::int64_t total);
    void followSettings();
    void updateMemoryDetail();
    void presentExportSheet();
    void askEraseConfirmation();
    void promptForPassword(std::shared_ptr<Flow> flow, std::optional<std::string> message);
    void decrypted(std::shared_ptr<Flow> flow, std::string plaintext);
    void confirmRestore(std::shared_ptr<Flow> flow, QuorvelBackupFile backup);
    Gtk::Window* window();

    AppStore& store_;
    AccountManager* account_;
    std::optional<std::string> statusMessage_, memoryMessage_;
    bool isWorking_ = false;
    bool restoreApplying_ = false;
    bool updating_ = false;
    // Cleared when the pane goes: flows resuming later see that and stop.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::function<void()> closeConfirmation_;
    std::vector<sigc::connection> connections_;
    std::shared_ptr<Flow> flow_;
    sigc::connection progressDelay_, pulse_;
    // Below this a flow is over before a person would wait for it: no progress row flashes up.
    unsigned progressDelayMs_ = 200;
    std::optional<double> cookieFraction_;  // set while a restore sets its cookies

    SettingsSection backupSection_, memorySection_, localSection_;
    SettingsRow exportRow_, restoreRow_, progressRow_, autoSleepRow_, freeRow_, eraseRow_;
    Gtk::Button exportButton_, importButton_, cancelButton_, freeButton_, eraseButton_;
    Gtk::ProgressBar progressBar_;
    Gtk::DropDown autoSleepPicker_;
};

}  // namespace qv
