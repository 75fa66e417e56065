/*
 * Checks a feed for a newer build, announces it, downloads it and puts it in place of the running
 * program. The slow steps are detached coroutines in Job that hold the updater weakly and write
 * their results back once they resume. A check the person starts opens a session, whose phase
 * moves from checking to found, downloading, installing and an end phase. The timed check works
 * without a session: it sets the announced version, stores it in the preferences and may stage a
 * file, which a later install reuses. Downloading and installing need the install mode that the
 * location lookup finds after start.
 */
#include "update/AppUpdater.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"
#include "platform/Task.hpp"
#include "update/UpdateSchedule.hpp"
#include "update/UpdateVersion.hpp"

#include <system_error>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogCategory = "update";

const char* describe(UpdateFailure failure) {
    switch (failure) {
    case UpdateFailure::notSecure: return "an address that is not https";
    case UpdateFailure::network: return "no usable answer";
    case UpdateFailure::tooLarge: return "too much data";
    case UpdateFailure::badSignature: return "a feed without a valid signature";
    case UpdateFailure::malformedFeed: return "a feed that does not read";
    case UpdateFailure::badVersion: return "a version that does not parse";
    case UpdateFailure::truncated: return "a short download";
    case UpdateFailure::hashMismatch: return "a download that does not match its hash";
    case UpdateFailure::writeFailed: return "a file that could not be written";
    case UpdateFailure::cancelled: return "cancelled";
    }
    // Reached only for a value outside the enumerators; leaving out a default lets the compiler
    // warn when a new failure has no text.
    return "an error";
}

UpdateInstallMode modeOf(InstallLocation location) {
    switch (location) {
    case InstallLocation::packageManaged: return UpdateInstallMode::packageManager;
    case InstallLocation::userWritable: return UpdateInstallMode::selfInstall;
    case InstallLocation::readOnly:
    case InstallLocation::notWritable: return UpdateInstallMode::cannotReplace;
    }
    return UpdateInstallMode::cannotReplace;
}

// At start: what the program's location allows, and no download of an earlier run is trusted.
InstallLocation findLocation(fs::path executable, fs::path dpkgInfoFolder, fs::path downloadFolder) {
    // With an error code, a folder that does not exist yet gives an empty loop instead of an
    // exception, and an entry that cannot be removed is passed over.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(downloadFolder, ignored)) fs::remove(entry.path(), ignored);
    removeLeftoverInstallFiles(executable);
    return classifyInstallLocation(executable, dpkgInfoFolder);
}

// Folds every error but a hash mismatch into writeFailed, InstallError::none included, so the
// caller must rule out success first.
UpdateFailure failureOf(InstallError error) {
    return error == InstallError::hashMismatch ? UpdateFailure::hashMismatch : UpdateFailure::writeFailed;
}

// A coroutine's own reference to its cancellable, so that the updater dropping its reference
// never leaves the coroutine with a freed one.
class CancellableRef {
public:
    explicit CancellableRef(GCancellable* cancellable) : cancellable_(refGObject(cancellable)) {}
    // Declaring the copy suppresses the implicit move, so handing the object on takes a further
    // reference and each holder releases its own.
    CancellableRef(const CancellableRef& other) : CancellableRef(other.get()) {}
    CancellableRef& operator=(const CancellableRef&) = delete;
    GCancellable* get() const { return cancellable_.get(); }

private:
    GObjectPtr<GCancellable> cancellable_;
};

}  // namespace

// Being nested, these coroutines can reach the updater's private members. They take their
// arguments by value, because they are detached and a reference to a caller's local would dangle
// after the first suspension.
struct AppUpdater::Job {
    using Weak = std::weak_ptr<AppUpdater*>;

    // Gives null once the destructor has reset self_. The pointer holds no ownership, so each flow
    // asks again after every co_await instead of keeping the old one.
    static AppUpdater* alive(const Weak& weak) {
        auto self = weak.lock();
        return self ? *self : nullptr;
    }

    static Task<void> locate(Weak weak, fs::path executable, fs::path dpkgInfoFolder, fs::path downloadFolder) {
        const InstallLocation location = co_await runInBackground(findLocation, std::move(executable),
                                                                  std::move(dpkgInfoFolder), std::move(downloadFolder));
        AppUpdater* self = alive(weak);
        if (!self) co_return;
        // Set only after findLocation has emptied the download folder, in the same background call
        // that classified the location.
        self->mode_ = modeOf(location);
        self->signalChanged().emit();
    }

    static Task<void> background(Weak weak, UpdateSource source, CancellableRef lifetime) {
        auto found = co_await fetchUpdateFeed(source, lifetime.get());
        AppUpdater* self = alive(weak);
        if (!self) co_return;
        self->backgroundRunning_ = false;
        // Written for a failed check too, so a failure also counts as the last check when the next
        // start decides whether to look again.
        self->prefs_.setLastCheckDate(self->options_.clock->now());
        if (!found) {
            // A failure leaves the announced version and the stored one as they were; only a
            // readable feed can replace or clear them.
            logWarning(kLogCategory, std::string("The quiet update check got ") + describe(found.error()));
        } else if (compareBuilds(found->build, self->options_.runningBuild) > 0 &&
                   self->prefs_.skippedBuild() != found->build) {
            // Only the exact skipped build is held back. Running 120 with 130 skipped, a feed
            // offering 130 goes to forget(), while one offering 131 is announced.
            self->foundInBackground(*found);
        } else {
            self->forget();
        }
        // Each check arms the next one when it ends, so the interval counts from the answer.
        // Nothing is armed if automatic checks were switched off meanwhile.
        self->scheduleRepeatCheck();
        self->signalChanged().emit();
    }

    static Task<void> stage(Weak weak, UpdateItem item, fs::path folder, UpdateAddressPolicy policy,
                            CancellableRef lifetime) {
        auto file = co_await downloadUpdate(item, folder, policy, lifetime.get(), {});
        AppUpdater* self = alive(weak);
        if (!self) co_return;
        self->backgroundDownloadRunning_ = false;
        // The failure is only logged, as no dialog belongs to this download. With nothing staged
        // and the running flag cleared, the next quiet check that finds the item may try again.
        if (!file) {
            logWarning(kLogCategory, std::string("The update download got ") + describe(file.error()));
            co_return;
        }
        self->staged_ = Staged{std::move(item), std::move(*file)};
    }

    static Task<void> userCheck(Weak weak, UpdateSource source, CancellableRef cancellable) {
        auto found = co_await fetchUpdateFeed(source, cancellable.get());
        AppUpdater* self = alive(weak);
        // If the dialog was closed during the fetch, the answer is dropped whole: neither the
        // check date nor the pending update is written.
        if (!self || !self->session_ || self->session_->phase != UpdatePhase::checking) co_return;
        self->prefs_.setLastCheckDate(self->options_.clock->now());
        // The changes are made on a copy and stored in one go, so listeners never see a new phase
        // with the old item or failure.
        UpdateSession next = *self->session_;
        if (!found) {
            next.phase = UpdatePhase::checkFailed;
            next.failure = found.error();
        } else if (compareBuilds(found->build, self->options_.runningBuild) > 0) {
            // Seen, not yet answered: a relaunch announces it again.
            self->prefs_.rememberPending(found->version, found->build);
            next.phase = UpdatePhase::found;
            next.item = *found;
        } else {
            self->forget();
            next.phase = UpdatePhase::upToDate;
        }
        self->setSession(std::move(next));
        self->signalChanged().emit();
    }

    static Task<void> install(Weak weak, UpdateItem item, fs::path folder, UpdateAddressPolicy policy,
                              CancellableRef cancellable) {
        AppUpdater* self = alive(weak);
        if (!self) co_return;
        fs::path file;
        // The whole item must match, not just the version; otherwise the staged file is left alone
        // and the offered item is downloaded.
        if (self->staged_ && self->staged_->item == item) {
            file = self->staged_->file;
        } else {
            // Captures the weak reference, not self, because reports arrive while the coroutine is
            // suspended and the updater may be gone. The count is stored as given, not added up.
            std::function<void(std::uint64_t)> progress = [weak](std::uint64_t received) {
                AppUpdater* self = alive(weak);
                if (!self || !self->session_ || self->session_->phase != UpdatePhase::downloading) return;
                UpdateSession next = *self->session_;
                next.received = received;
                self->setSession(std::move(next));
            };
            auto downloaded = co_await downloadUpdate(item, folder, policy, cancellable.get(), std::move(progress));
            self = alive(weak);
            if (!self) co_return;
            if (!downloaded) {
                if (self->session_) {
                    UpdateSession next = *self->session_;
                    next.phase = UpdatePhase::installFailed;
                    next.failure = downloaded.error();
                    self->setSession(std::move(next));
                }
                co_return;
            }
            file = *downloaded;
        }
        if (self->session_) {
            UpdateSession next = *self->session_;
            next.phase = UpdatePhase::installing;
            self->setSession(std::move(next));
        }
        const InstallHooks hooks = self->options_.installHooks;
        // The work gets copies of what it needs and touches no updater, which may be destroyed
        // while it runs.
        const InstallError error = co_await runInBackground(
            [](fs::path from, Sha256Digest hash, fs::path target, InstallHooks hooks) {
                const InstallError result = installBeside(from, hash, target, hooks);
                std::error_code ignored;
                // The download is removed whether or not the install succeeded, so another attempt
                // has to fetch it again.
                fs::remove(from, ignored);
                return result;
            },
            file, item.sha256, self->options_.executable, hooks);
        self = alive(weak);
        if (!self) co_return;
        // The file has just been removed, so a staged entry naming it must go too, or a later
        // install would start from a missing file. This comes before the session test because it
        // holds without a dialog as well.
        if (self->staged_ && self->staged_->file == file) self->staged_.reset();
        if (!self->session_) co_return;
        UpdateSession next = *self->session_;
        if (error == InstallError::none) {
            next.phase = UpdatePhase::installed;
        } else {
            next.phase = UpdatePhase::installFailed;
            next.failure = failureOf(error);
        }
        self->setSession(std::move(next));
    }
};

// The defaults, scheduler and clock are kept as plain pointers and must outlive the updater built
// from these options. Fields not set here, such as the policy and the install hooks, keep their
// defaults.
AppUpdaterOptions AppUpdater::optionsForThisProgram(UserDefaults& defaults, Scheduler& scheduler, Clock& clock) {
    AppUpdaterOptions options;
    options.publicKeyText = build::kUpdaterPublicKey;
    options.feedUrl = build::kUpdateFeedUrl;
    options.runningBuild = build::kBuildNumber;
    options.executable = runningExecutable();
    options.downloadFolder = cacheDirectory() / "updates";
    options.defaults = &defaults;
    options.scheduler = &scheduler;
    options.clock = &clock;
    return options;
}

// The preferences and the key are built from options_, so options_ must stay declared before them.
// options_.defaults is dereferenced even when the updater turns out unconfigured, so it may not be
// null.
AppUpdater::AppUpdater(AppUpdaterOptions options)
    : options_(std::move(options)), prefs_(*options_.defaults), key_(parseUpdatePublicKey(options_.publicKeyText)),
      lifetimeCancellable_(g_cancellable_new()) {
    configured_ = key_.has_value() && isAllowedUpdateAddress(options_.feedUrl, options_.policy) &&
                  !options_.executable.empty();
    // Without a key nothing is restored, looked up or checked.
    if (!configured_) return;
    const auto pending = prefs_.pending();
    switch (restorePendingUpdate(pending.version, pending.build, options_.runningBuild)) {
    case PendingUpdateRestore::nothing: break;
    // Assigned directly rather than through setAvailable, as nobody can be listening while the
    // constructor runs.
    case PendingUpdateRestore::announce: available_ = pending.version; break;
    case PendingUpdateRestore::forget: prefs_.forgetPending(); break;
    }
    Job::locate(self_, options_.executable, options_.dpkgInfoFolder, options_.downloadFolder).detach();
    if (shouldCheckAfterStart(prefs_.automaticallyChecks(), available_.has_value(), prefs_.lastCheckDate(),
                              options_.clock->now())) {
        // The first check and the repeats share checkTimer_; when this one fires, the check itself
        // arms the repeat.
        checkTimer_ = options_.scheduler->schedule(kBackgroundCheckDelaySeconds, [this] { checkInBackground(); });
    } else {
        scheduleRepeatCheck();
    }
}

AppUpdater::~AppUpdater() {
    // Must come before the cancels: g_cancellable_cancel runs its handlers at once, and a
    // coroutine resumed from there has to find the updater gone.
    self_.reset();
    g_cancellable_cancel(lifetimeCancellable_.get());
    if (sessionCancellable_) g_cancellable_cancel(sessionCancellable_.get());
}

// An open session in a resting phase, such as found or upToDate, does not forbid the command,
// since checkForUpdates then only brings the dialog forward.
bool AppUpdater::canCheckForUpdates() const {
    return configured_ && !backgroundRunning_ &&
           (!session_ || (session_->phase != UpdatePhase::checking && session_->phase != UpdatePhase::downloading &&
                          session_->phase != UpdatePhase::installing));
}

bool AppUpdater::automaticallyChecksForUpdates() const { return configured_ && prefs_.automaticallyChecks(); }

void AppUpdater::setAutomaticallyChecksForUpdates(bool value) {
    if (!configured_) return;
    // Stored first, because scheduleRepeatCheck reads the preference. Switching on waits a full
    // interval; switching off stops the timer but not a check already under way.
    prefs_.setAutomaticallyChecks(value);
    if (value) {
        scheduleRepeatCheck();
    } else {
        checkTimer_.cancel();
    }
}

bool AppUpdater::automaticallyDownloadsUpdates() const { return configured_ && prefs_.automaticallyDownloads(); }

void AppUpdater::setAutomaticallyDownloadsUpdates(bool value) {
    if (configured_) prefs_.setAutomaticallyDownloads(value);
}

std::optional<Date> AppUpdater::lastUpdateCheckDate() const { return prefs_.lastCheckDate(); }

// Dereferences the key unchecked, so callers must have tested configured_ first.
UpdateSource AppUpdater::source() const { return UpdateSource{options_.feedUrl, *key_, options_.policy}; }

void AppUpdater::checkForUpdates() {
    if (!configured_) return;
    if (session_) {
        // Already open: the dialog comes forward with what it shows.
        ++sessionRequests_;
        sessionSignal_.emit();
        return;
    }
    // The person attends to the update now; a relaunch still knows it.
    setAvailable(std::nullopt);
    // A cancelled GCancellable stays cancelled, so every session gets a new one, made before the
    // check takes its reference.
    sessionCancellable_.reset(g_cancellable_new());
    setSession(UpdateSession{});
    signalChanged().emit();
    Job::userCheck(self_, source(), CancellableRef(sessionCancellable_.get())).detach();
}

void AppUpdater::checkInBackground() {
    if (!configured_ || backgroundRunning_ || !prefs_.automaticallyChecks()) return;
    // Set before the coroutine starts, so a second call returns early; the running check then arms
    // the next timer.
    backgroundRunning_ = true;
    signalChanged().emit();
    Job::background(self_, source(), CancellableRef(lifetimeCancellable_.get())).detach();
}

void AppUpdater::scheduleRepeatCheck() {
    if (!configured_ || !prefs_.automaticallyChecks()) return;
    checkTimer_ = options_.scheduler->schedule(kRepeatCheckIntervalSeconds, [this] { checkInBackground(); });
}

void AppUpdater::foundInBackground(const UpdateItem& item) {
    setAvailable(item.version);
    prefs_.rememberPending(item.version, item.build);
    const bool alreadyStaged = staged_ && staged_->item == item;
    // Automatic download is limited to copies that can replace themselves; elsewhere the update is
    // only announced. A staged file for a different item does not prevent a new download.
    if (prefs_.automaticallyDownloads() && mode_ == UpdateInstallMode::selfInstall && !alreadyStaged &&
        !backgroundDownloadRunning_) {
        backgroundDownloadRunning_ = true;
        Job::stage(self_, item, options_.downloadFolder, options_.policy, CancellableRef(lifetimeCancellable_.get())).detach();
    }
}

void AppUpdater::forget() {
    setAvailable(std::nullopt);
    prefs_.forgetPending();
}

void AppUpdater::choose(UpdateChoice choice) {
    if (!session_ || session_->phase != UpdatePhase::found || !session_->item) return;
    // A copy is needed because endSession and startInstall overwrite the session that holds the
    // item.
    const UpdateItem item = *session_->item;
    switch (choice) {
    case UpdateChoice::skip:
        prefs_.setSkippedBuild(item.build);
        forget();
        endSession();
        break;
    // The pending entry stored by userCheck is kept, so a dismissed update can be announced again
    // at the next start, unlike a skipped one.
    case UpdateChoice::dismiss: endSession(); break;
    case UpdateChoice::install:
        forget();
        // Where the program cannot replace itself, choosing install only closes the session.
        if (mode_ != UpdateInstallMode::selfInstall) {
            endSession();
            break;
        }
        startInstall(item);
        break;
    }
    signalChanged().emit();
}

// Needs an open session, which choose has checked. The session's cancellable from the check is
// used again, so endSession also stops the download.
void AppUpdater::startInstall(UpdateItem item) {
    UpdateSession next = *session_;
    next.phase = UpdatePhase::downloading;
    next.received = 0;
    setSession(std::move(next));
    Job::install(self_, std::move(item), options_.downloadFolder, options_.policy, CancellableRef(sessionCancellable_.get())).detach();
}

void AppUpdater::endSession() {
    if (sessionCancellable_) g_cancellable_cancel(sessionCancellable_.get());
    setSession(std::nullopt);
    signalChanged().emit();
}

// Installs on the calling thread and returns only when done, without touching the session. The
// staged entry is taken out first, so a second call does nothing, and the stored pending update is
// left for the next start to weigh against the build then running.
void AppUpdater::installStagedUpdate() {
    if (!staged_ || mode_ != UpdateInstallMode::selfInstall) return;
    const Staged staged = std::move(*staged_);
    staged_.reset();
    const InstallError error = installBeside(staged.file, staged.item.sha256, options_.executable, options_.installHooks);
    if (error != InstallError::none) logWarning(kLogCategory, "The downloaded update could not be installed");
    std::error_code ignored;
    fs::remove(staged.file, ignored);
}

// Emits on every call, even when nothing changed, so each progress report reaches the listeners.
void AppUpdater::setSession(std::optional<UpdateSession> session) {
    session_ = std::move(session);
    sessionSignal_.emit();
}

void AppUpdater::setAvailable(std::optional<std::string> version) {
    // forget() also runs when nothing is announced; this test keeps such calls from signalling a
    // change.
    if (available_ == version) return;
    available_ = std::move(version);
    signalChanged().emit();
}

}  // namespace qv
