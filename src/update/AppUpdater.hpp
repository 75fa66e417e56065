#pragma once

// The program's updater. It looks for a new release in a signed feed (quietly a few seconds
// after start and once a day while automatic checks are on, or when the person asks), points
// at a quiet finding through `availableUpdateVersion` without interrupting anyone, and
// remembers it across launches. A check the person asked for opens a session that the update
// dialog shows: checking, found (with the choices skip, install and remind later), up to date,
// failed, downloading, installed.
//
// Installing replaces the running program's file with the downloaded release once its
// signature, size and hash check out, and only where the program is the person's own: where
// the system's package manager owns it, the updater only says that a new version exists and
// that the package manager delivers it. A build without a valid signing key never checks.

#include "platform/GObjectPtr.hpp"
#include "platform/Scheduler.hpp"
#include "store/UpdaterInterface.hpp"
#include "update/InstallLocation.hpp"
#include "update/UpdateClient.hpp"
#include "update/UpdateInstaller.hpp"
#include "update/UpdatePrefs.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class UserDefaults;

// What an install can do here.
enum class UpdateInstallMode {
    unknown,         // not found out yet (it takes a moment after start)
    selfInstall,     // the updater replaces the program
    packageManager,  // announce only: the package manager delivers updates
    cannotReplace,   // announce only: the program's folder is not the person's to write
};

enum class UpdatePhase { checking, found, upToDate, checkFailed, downloading, installing, installed, installFailed };

// The choices of the found-update dialog, numbered as they are recorded.
enum class UpdateChoice { skip = 0, install = 1, dismiss = 2 };

// What the update dialog shows.
struct UpdateSession {
    UpdatePhase phase = UpdatePhase::checking;
    std::optional<UpdateItem> item;
    std::uint64_t received = 0;
    std::optional<UpdateFailure> failure;

    friend bool operator==(const UpdateSession&, const UpdateSession&) = default;
};

struct AppUpdaterOptions {
    std::string publicKeyText;  // base64 Ed25519 public key; blank turns the updater off
    std::string feedUrl;
    UpdateAddressPolicy policy = UpdateAddressPolicy::httpsOnly;
    std::string runningBuild;
    std::filesystem::path executable;  // the file an install replaces
    std::filesystem::path dpkgInfoFolder = "/var/lib/dpkg/info";
    std::filesystem::path downloadFolder;  // private; downloads are kept here until installed
    UserDefaults* defaults = nullptr;
    Scheduler* scheduler = nullptr;
    Clock* clock = nullptr;
    // For tests: where the install is stopped.
    InstallHooks installHooks;
};

class AppUpdater final : public UpdaterInterface {
public:
    // The options of this program: its build settings, its file, its cache folder.
    static AppUpdaterOptions optionsForThisProgram(UserDefaults& defaults, Scheduler& scheduler, Clock& clock);

    explicit AppUpdater(AppUpdaterOptions options);
    ~AppUpdater() override;
    AppUpdater(const AppUpdater&) = delete;
    AppUpdater& operator=(const AppUpdater&) = delete;

    bool isConfigured() const override { return configured_; }
    bool canCheckForUpdates() const override;
    bool isPackageManaged() const override { return mode_ == UpdateInstallMode::packageManager; }
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool value) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool value) override;
    std::optional<Date> lastUpdateCheckDate() const override;
    std::optional<std::string> availableUpdateVersion() const override { return available_; }
    // Opens a session (or brings the open one forward) and checks.
    void checkForUpdates() override;

    UpdateInstallMode installMode() const { return mode_; }
    // The session the dialog shows; none while there is nothing to show.
    const std::optional<UpdateSession>& session() const { return session_; }
    // The session changed, began or ended; also when an open session is asked for again, which
    // counts up `sessionRequests`.
    sigc::signal<void()>& signalSession() { return sessionSignal_; }
    unsigned sessionRequests() const { return sessionRequests_; }

    // The person's answer to a found update.
    void choose(UpdateChoice choice);
    // The dialog is gone: a download still running is cancelled.
    void endSession();

    // A release downloaded on its own and checked, waiting for the program to quit.
    bool hasStagedUpdate() const { return staged_.has_value(); }
    // At quit: puts a staged release in place. Blocks for the copy.
    void installStagedUpdate();

    // The quiet check, as the timers run it.
    void checkInBackground();

private:
    struct Staged {
        UpdateItem item;
        std::filesystem::path file;
    };
    struct Job;

    void setSession(std::optional<UpdateSession> session);
    void setAvailable(std::optional<std::string> version);
    void scheduleRepeatCheck();
    void foundInBackground(const UpdateItem& item);
    void forget();
    void startInstall(UpdateItem item);
    UpdateSource source() const;

    AppUpdaterOptions options_;
    UpdatePrefs prefs_;
    std::optional<UpdatePublicKey> key_;
    bool configured_ = false;
    UpdateInstallMode mode_ = UpdateInstallMode::unknown;
    std::optional<std::string> available_;
    std::optional<UpdateSession> session_;
    std::optional<Staged> staged_;
    bool backgroundRunning_ = false;
    unsigned sessionRequests_ = 0;
    bool backgroundDownloadRunning_ = false;
    // Cancels the session's download when the dialog goes.
    GObjectPtr<GCancellable> sessionCancellable_;
    // Ends the coroutines' hold on this object when it goes.
    GObjectPtr<GCancellable> lifetimeCancellable_;
    TimerHandle checkTimer_;
    sigc::signal<void()> sessionSignal_;
    std::shared_ptr<AppUpdater*> self_ = std::make_shared<AppUpdater*>(this);
};

}  // namespace qv
