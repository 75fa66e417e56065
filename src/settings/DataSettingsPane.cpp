/*
 * Runs the settings pane that exports and restores backups, frees background pages and erases all
 * data. A restore reads the file, asks for a password if it is encrypted, decodes it, asks for
 * confirmation and hands it to the store. An export goes from its sheet to the file chooser, then
 * through a temporary file to the chosen path. The slow steps are coroutines that may finish after
 * the pane is gone, so their callbacks depend on alive_. isWorking_ marks a flow under way, and
 * setWorking(false) ends it. A shared Flow carries the cancel flag from the button to the steps.
 */
#include "settings/DataSettingsPane.hpp"

#include "account/AccountManager.hpp"
#include "backup/BackupCrypto.hpp"
#include "backup/BackupFile.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/L10n.hpp"
#include "platform/L10nPlural.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "settings/BackupSheets.hpp"
#include "store/AppStore.hpp"
#include "store/BackupTexts.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "widgets/ConfirmDialog.hpp"

#include <giomm/file.h>
#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/window.h>

#include <cmath>
#include <system_error>

namespace qv {

namespace {

// The size is looked at twice. The first look keeps a huge file from being loaded at all; the
// second covers a file whose size could not be read or that grew in between. A file of exactly
// kMaximumBackupBytes is still accepted.
std::expected<std::string, std::string> readBackupFile(std::filesystem::path path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaximumBackupBytes) return std::unexpected(tr("This file is too large to be a Quorvel backup."));
    auto bytes = readFile(path);
    if (!bytes) return std::unexpected(bytes.error().message);
    if (bytes->size() > kMaximumBackupBytes) return std::unexpected(tr("This file is too large to be a Quorvel backup."));
    return std::move(*bytes);
}

// Like its neighbours, takes its arguments by value, so that the background call has its own data
// and refers to nothing the pane may drop meanwhile.
std::expected<std::string, BackupCrypto::Failure> openEnvelope(std::string envelope, std::string password) {
    return BackupCrypto::decrypt(envelope, password);
}

std::expected<QuorvelBackupFile, BackupFile::ReadError> decodeBackup(std::string plaintext) {
    return BackupFile::decode(plaintext);
}

std::expected<std::filesystem::path, std::string> writeBesideTarget(std::filesystem::path path, std::string bytes) {
    return writeTemporaryFileBeside(path, bytes);
}

std::expected<void, std::string> moveIntoPlace(std::filesystem::path temporary, std::filesystem::path path) {
    return replaceWithTemporaryFile(temporary, path);
}

// A failure is ignored on purpose: this runs after a cancelled export, when there is no one left
// to tell.
void removeTemporary(std::filesystem::path temporary) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
}

constexpr unsigned kPulseMs = 120;

// Calls `done` with the chosen path, or with nothing if the person cancels or picks a file that
// has no local path. `suggestedName` matters only when saving.
void chooseWithDesktop(Gtk::Window& parent, bool save, std::string suggestedName,
                       std::function<void(std::optional<std::filesystem::path>)> done) {
    auto chooser = Gtk::FileChooserNative::create(tr(save ? "Export Quorvel Backup" : "Select Quorvel Backup File"),
                                                  parent,
                                                  save ? Gtk::FileChooser::Action::SAVE : Gtk::FileChooser::Action::OPEN,
                                                  tr(save ? "Export" : "Choose"), tr("Cancel"));
    chooser->set_modal(true);
    chooser->set_select_multiple(false);
    auto filter = Gtk::FileFilter::create();
    filter->set_name(tr("JSON Files"));
    filter->add_mime_type("application/json");
    filter->add_pattern("*.json");
    chooser->add_filter(filter);
    if (save) chooser->set_current_name(suggestedName);
    // The chooser lives until it answers: the handler holds it and lets it go then.
    auto keep = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
    chooser->signal_response().connect([keep, done = std::move(done)](int response) {
        std::optional<std::filesystem::path> path;
        if (response == Gtk::ResponseType::ACCEPT)
            if (auto file = (*keep)->get_file(); file && !file->get_path().empty()) path = file->get_path();
        (*keep)->hide();
        // The chooser is still emitting its response here. Letting go of the last reference now
        // could destroy it, and this handler with it, in the middle of the call, so that waits for
        // the idle loop. The reset also breaks the circle of chooser, handler and `keep`.
        Glib::signal_idle().connect_once([keep] { keep->reset(); });
        done(std::move(path));
    });
    chooser->show();
}

}  // namespace

// One run of an export or a restore, shared by flow_ and the callbacks of its steps. When flow_ is
// reset, a step still in the background keeps its own reference, so it still finds `cancelled` set
// even if another flow has begun since.
struct DataSettingsPane::Flow {
    // The backup as read from disk. While it is encrypted it stays here, so that another password
    // can be tried without reading the file again.
    std::string bytes;
    std::string fileName;
    // Set by Cancel: each step looks at it when it resumes and then stops without a word.
    bool cancelled = false;
    // A password was tried: the status line says it is decrypting until the flow moves on.
    bool decrypting = false;
};

// Names the file by local time to the minute: with the computer on UTC, 1700000000.9 is floored to
// 1700000000 and gives "Quorvel-Backup-20231114-2213.json", or
// "Quorvel-Backup-20231114-2213-encrypted.json". Two exports within one minute get the same
// suggestion. If GLib can't represent the time, the row of zeros stays as the stamp.
std::string backupFileName(double unixSeconds, bool encrypted) {
    std::string stamp = "00000000-0000";
    if (GDateTime* time = g_date_time_new_from_unix_local(static_cast<gint64>(std::floor(unixSeconds)))) {
        if (gchar* text = g_date_time_format(time, "%Y%m%d-%H%M")) {
            stamp = text;
            g_free(text);
        }
        g_date_time_unref(time);
    }
    return "Quorvel-Backup-" + stamp + (encrypted ? "-encrypted" : "") + ".json";
}

// The sentence about signing out is added only for a signed-in account; the rest is the same for
// everyone.
std::string eraseConfirmationMessage(bool signedIn) {
    std::string message = tr("All workspaces, environments, bookmarks, recent sites, and settings will be deleted, "
                             "along with each environment's cookies, website data, and saved passwords. This can't be "
                             "undone.");
    message += "\n\n";
    message += tr("Files in your Downloads folder and your cloud sync data are not affected.");
    if (signedIn) message += " " + tr("You'll also be signed out on this computer.");
    return message;
}

DataSettingsPane::DataSettingsPane(AppStore& store, AccountManager* account) : store_(store), account_(account) {
    // The export and restore flows call whatever these two members hold, so a different way of
    // choosing a path can take the place of the desktop's dialog.
    chooseSaveFile = [](Gtk::Window& parent, std::string name, std::function<void(std::optional<std::filesystem::path>)> done) {
        chooseWithDesktop(parent, true, std::move(name), std::move(done));
    };
    chooseOpenFile = [](Gtk::Window& parent, std::string name, std::function<void(std::optional<std::filesystem::path>)> done) {
        chooseWithDesktop(parent, false, std::move(name), std::move(done));
    };

    exportButton_.set_name("export");
    exportButton_.signal_clicked().connect([this] { presentExportSheet(); });
    exportRow_.addControl(exportButton_);
    backupSection_.addRow(exportRow_);
    importButton_.set_name("import");
    importButton_.signal_clicked().connect([this] { chooseBackupToRestore(); });
    restoreRow_.addControl(importButton_);
    backupSection_.addRow(restoreRow_);
    progressBar_.set_valign(Gtk::Align::CENTER);
    progressBar_.set_size_request(140, -1);
    labelControlBy(progressBar_, progressRow_.title());
    progressRow_.addControl(progressBar_);
    cancelButton_.set_name("cancel");
    cancelButton_.signal_clicked().connect([this] { cancelFlow(); });
    progressRow_.addControl(cancelButton_);
    backupSection_.addRow(progressRow_);
    // Hidden only after addRow, because the separator looked up next is the row's previous sibling
    // and the row has none before it is in the section.
    progressRow_.set_visible(false);
    // The separator before the row comes and goes with it.
    if (auto* separator = progressRow_.get_prev_sibling()) separator->set_visible(false);

    autoSleepRow_.addControl(autoSleepPicker_);
    memorySection_.addRow(autoSleepRow_);
    // updating_ is handed over along with the picker: followSettings raises it while it refills
    // the list, so that a selection made by code can be told from one made by a person.
    writeChoices<AutoSleepInterval>(autoSleepPicker_, updating_, store_,
                                    [](AppSettings& s, AutoSleepInterval v) { s.autoSleepInterval = v; });
    freeButton_.set_name("free");
    freeButton_.signal_clicked().connect([this] {
        // The store says how many pages it let go. Below 1 the footer says there was nothing to
        // free; 3 gives "Freed 3 background web pages". The count in the row is then read again,
        // since it has just changed.
        const std::int64_t freed = store_.freeBackgroundMemory();
        memoryMessage_ = freed < 1 ? tr("No background pages to free")
                                   : trnf("Freed %lld background web page", "Freed %lld background web pages",
                                          static_cast<long long>(freed), static_cast<long long>(freed));
        memorySection_.setFooter(*memoryMessage_);
        updateMemoryDetail();
    });
    freeRow_.addControl(freeButton_);
    memorySection_.addRow(freeRow_);

    eraseButton_.set_name("erase");
    eraseButton_.add_css_class("destructive-action");
    eraseButton_.signal_clicked().connect([this] { askEraseConfirmation(); });
    eraseRow_.addControl(eraseButton_);
    localSection_.addRow(eraseRow_);

    for (SettingsSection* section : {&backupSection_, &memorySection_, &localSection_}) addSection(*section);
    // Connections to the store and to the language signal are collected, because those can outlive
    // the pane and their handlers capture `this`. The destructor disconnects them.
    connections_.push_back(store_.settings.signalChanged().connect([this] { followSettings(); }));
    // The figure is read again whenever the pane comes on screen or the tabs change.
    connections_.push_back(store_.environments.signalChanged().connect([this] { updateMemoryDetail(); }));
    signal_map().connect([this] { updateMemoryDetail(); });
    connections_.push_back(languageChangedSignal().connect([this] { relabel(); }));
    // Last, once the rows are in place: it fills in all the texts and also loads the picker and
    // the memory figure for the first time.
    relabel();
}

// alive_ turns false first, so that a confirmation handler run by the close call below, or a
// callback arriving late, returns before touching members. The timers capture `this` without such
// a check and must be disconnected here.
DataSettingsPane::~DataSettingsPane() {
    *alive_ = false;
    progressDelay_.disconnect();
    pulse_.disconnect();
    for (auto& connection : connections_) connection.disconnect();
    if (auto close = std::exchange(closeConfirmation_, nullptr)) close();
}

// Null while the pane is not inside a window. The flows ask again at each step that opens a
// dialog, since the pane may have been taken out in the meantime.
Gtk::Window* DataSettingsPane::window() { return dynamic_cast<Gtk::Window*>(get_root()); }

void DataSettingsPane::relabel() {
    backupSection_.header().set_text(tr("Backup"));
    exportRow_.title().set_text(tr("Export Backup"));
    exportRow_.setDetail(tr("Workspaces, environments, and bookmarks. Passwords are never exported; sign-in sessions "
                            "(cookies) are optional and require a backup password."));
    exportButton_.set_label(tr("Export…"));
    restoreRow_.title().set_text(tr("Restore from Backup File"));
    restoreRow_.setDetail(tr("Restores workspaces, environments, bookmarks, and cookie sessions from a backup."));
    importButton_.set_label(tr("Import…"));
    cancelButton_.set_label(tr("Cancel"));
    progressRow_.title().set_text(statusMessage_.value_or(""));
    // Passes the present state back unchanged; the call is here to write the row's detail in the
    // new language.
    setCancellable(cancelButton_.get_sensitive(), restoreApplying_);
    memorySection_.header().set_text(tr("Memory"));
    autoSleepRow_.title().set_text(tr("Auto-Sleep Inactive Environments"));
    freeRow_.title().set_text(tr("Free Background Page Memory"));
    freeButton_.set_label(tr("Free Now"));
    localSection_.header().set_text(tr("Local Data"));
    eraseRow_.title().set_text(tr("Erase All Data"));
    eraseRow_.setDetail(tr("Removes all environments, sign-in sessions, passwords, bookmarks, and settings on this "
                           "computer, then reopens Quorvel."));
    eraseButton_.set_label(tr("Erase All Data…"));
    followSettings();
    updateMemoryDetail();
}

// Replaces the picker's options and selects the stored interval. The flag is up throughout, as
// filling the list changes the selection and that must not be taken for a choice to save.
void DataSettingsPane::followSettings() {
    updating_ = true;
    setPickerOptions(autoSleepPicker_, caseDisplayNames<AutoSleepInterval>(),
                     caseIndex(store_.settings.get().autoSleepInterval));
    updating_ = false;
}

// Counts tabs, not environments: two environments with 3 and 2 tabs, of which 1 and 2 have a live
// page, give 3.
void DataSettingsPane::updateMemoryDetail() {
    long long live = 0;
    for (const auto& environment : store_.environments.get())
        for (const auto& tab : environment.tabs)
            if (store_.pool().hasLiveWebView(tab.id)) ++live;
    freeRow_.setDetail(trf("Active background pages: %lld (sessions stay signed in when reopened)", live));
}

// Shows one text in two places, the section's footer and the progress row's title. Nothing clears
// both. The text outlives the flow, which is how a result stays readable after setWorking(false)
// has hidden the row.
void DataSettingsPane::setStatus(std::optional<std::string> text) {
    statusMessage_ = std::move(text);
    backupSection_.setFooter(statusMessage_.value_or(""));
    progressRow_.title().set_text(statusMessage_.value_or(""));
}

// Turning work on only disables the three buttons that start something. Turning it off also drops
// the flow, stops both timers, hides the row and forgets the cookie fraction, so the next flow
// starts from a clean state.
void DataSettingsPane::setWorking(bool working) {
    isWorking_ = working;
    for (Gtk::Button* button : {&exportButton_, &importButton_, &eraseButton_}) button->set_sensitive(!working);
    if (working) return;
    // Every end of a flow ends its progress too.
    flow_.reset();
    progressDelay_.disconnect();
    pulse_.disconnect();
    progressRow_.set_visible(false);
    if (auto* separator = progressRow_.get_prev_sibling()) separator->set_visible(false);
    setCancellable(true, false);
    cookieFraction_.reset();
}

// Switches the bar from pulsing to a real fraction: 150 of 600 cookies gives 0.25. A total of zero
// would divide by zero and is turned away, as is a report that comes after the flow has ended.
void DataSettingsPane::showCookieProgress(std::int64_t handled, std::int64_t total) {
    if (total <= 0 || !isWorking_) return;
    // cookieFraction_ is empty only before the first report, so the status text is set once and
    // not for each cookie.
    if (!cookieFraction_) setStatus(tr("Restoring cookies…"));
    cookieFraction_ = static_cast<double>(handled) / static_cast<double>(total);
    // A further pulse would put the bar back into its activity mode and hide the fraction.
    pulse_.disconnect();
    progressBar_.set_fraction(*cookieFraction_);
}

// The row appears only after progressDelayMs_, so a flow that ends sooner never flashes it. Call
// this after setWorking(true): setWorking(false) is what stops the timers and resets flow_. If
// cookie reports have already come when the delay runs out, no pulsing starts.
void DataSettingsPane::startProgress(std::shared_ptr<Flow> flow) {
    flow_ = std::move(flow);
    setCancellable(true, false);
    progressDelay_.disconnect();
    progressDelay_ = Glib::signal_timeout().connect(
        [this] {
            progressRow_.set_visible(true);
            if (auto* separator = progressRow_.get_prev_sibling()) separator->set_visible(true);
            // How long the steps take is not known beforehand: the bar shows that work goes on.
            if (cookieFraction_) return false;
            // This timer returns true and repeats until it is disconnected; the one around it
            // returns false and fires once.
            pulse_ = Glib::signal_timeout().connect(
                [this] {
                    progressBar_.pulse();
                    return true;
                },
                kPulseMs);
            return false;
        },
        progressDelayMs_);
}

// The two arguments are separate because an export, too, blocks Cancel while its file is moved
// into place, but only a restore explains why.
void DataSettingsPane::setCancellable(bool cancellable, bool restoreApplying) {
    cancelButton_.set_sensitive(cancellable);
    restoreApplying_ = restoreApplying;
    progressRow_.setDetail(restoreApplying ? tr("A restore can't be cancelled once it has started replacing your "
                                                "current list.")
                                           : "");
}

// Doesn't interrupt a step already running in the background. It marks the flow, frees the pane at
// once, and leaves the step to find the mark when it resumes. An insensitive button means the
// point of no return has passed.
void DataSettingsPane::cancelFlow() {
    if (!flow_ || !cancelButton_.get_sensitive()) return;
    // Must come before the confirmation is closed, so that its handler, if closing runs it, sees a
    // cancelled flow and stops.
    flow_->cancelled = true;
    // A confirmation the flow waits on goes with it.
    if (auto close = std::exchange(closeConfirmation_, nullptr)) close();
    setStatus(std::nullopt);
    setWorking(false);
}

// ---- Export ------------------------------------------------------------------------------------

void DataSettingsPane::presentExportSheet() {
    auto* parent = window();
    if (!parent || isWorking_) return;
    std::weak_ptr<bool> alive = alive_;
    ExportBackupSheet::present(*parent, [this, alive](std::optional<std::string> password) {
        // After the sheet has gone: the save panel must not open over it.
        Glib::signal_idle().connect_once([this, alive, password = std::move(password)]() mutable {
            if (alive.lock() && *alive.lock()) runExport(std::move(password));
        });
    });
}

namespace {

// Parameters are taken by value because the coroutine is detached and outlives the call that
// started it. `committing` and `finish` reach into the pane, so they are called only after `alive`
// has been checked since the last co_await.
Task<void> exportTask(std::weak_ptr<bool> alive, AppStore* store, std::function<bool()> cancelled,
                      std::optional<std::string> password, std::filesystem::path path,
                      std::function<void()> committing,
                      std::function<void(std::optional<std::string>, bool)> finish) {
    auto bytes = co_await store->exportBackup(std::move(password));
    if (!alive.lock() || !*alive.lock() || cancelled()) co_return;
    if (!bytes) {
        finish(trf("Export failed: %@", tr(bytes.error() == AppStore::BackupExportFailure::encoding
                                               ? "The backup could not be encoded."
                                               : "The backup could not be encrypted.")),
               false);
        co_return;
    }
    // The whole file goes next to the chosen one first: called off until then, nothing is left.
    auto temporary = co_await runInBackground(&writeBesideTarget, path, std::move(*bytes));
    if (!temporary) {
        if (alive.lock() && *alive.lock() && !cancelled()) finish(trf("Export failed: %@", temporary.error()), false);
        co_return;
    }
    // Cancelled, or the pane went away, during the write: the temporary file is complete but
    // unwanted, and only this coroutine knows its path.
    if (!alive.lock() || !*alive.lock() || cancelled()) {
        co_await runInBackground(&removeTemporary, std::move(*temporary));
        co_return;
    }
    // Turns Cancel off before the chosen file is touched. That is why `cancelled` is not asked
    // again after the move.
    committing();
    auto moved = co_await runInBackground(&moveIntoPlace, std::move(*temporary), path);
    if (!alive.lock() || !*alive.lock()) co_return;
    if (!moved) {
        finish(trf("Export failed: %@", moved.error()), false);
        co_return;
    }
    const std::string name = path.filename().string();
    finish(trf("Exported: %@", name), true);
    store->showToast(trf("Exported backup: %@", name));
}

// This and the next two tasks check only that the pane is still there; whether the flow was
// cancelled is for `done` to check.
Task<void> restoreReadTask(std::weak_ptr<bool> alive, std::filesystem::path path,
                           std::function<void(std::expected<std::string, std::string>)> done) {
    auto bytes = co_await runInBackground(&readBackupFile, std::move(path));
    if (alive.lock() && *alive.lock()) done(std::move(bytes));
}

Task<void> decryptTask(std::weak_ptr<bool> alive, std::string envelope, std::string password,
                       std::function<void(std::expected<std::string, BackupCrypto::Failure>)> done) {
    auto opened = co_await runInBackground(&openEnvelope, std::move(envelope), std::move(password));
    if (alive.lock() && *alive.lock()) done(std::move(opened));
}

Task<void> decodeTask(std::weak_ptr<bool> alive, std::string plaintext,
                      std::function<void(std::expected<QuorvelBackupFile, BackupFile::ReadError>)> done) {
    auto backup = co_await runInBackground(&decodeBackup, std::move(plaintext));
    if (alive.lock() && *alive.lock()) done(std::move(backup));
}

// If the pane goes away, the store still completes the restore. Only the report of the counts is
// dropped.
Task<void> restoreTask(std::weak_ptr<bool> alive, AppStore* store, QuorvelBackupFile backup,
                       CookieImportProgress cookieProgress,
                       std::function<void(std::pair<std::int64_t, std::int64_t>)> done) {
    auto counts = co_await store->restoreBackup(std::move(backup), std::move(cookieProgress));
    if (alive.lock() && *alive.lock()) done(counts);
}

}  // namespace

void DataSettingsPane::runExport(std::optional<std::string> password) {
    auto* parent = window();
    if (!parent || isWorking_) return;
    // An empty password counts as none, so the file is neither encrypted nor named "-encrypted".
    if (password && password->empty()) password.reset();
    const bool encrypted = password.has_value();
    const std::string name = backupFileName(static_cast<double>(g_get_real_time()) / 1e6, encrypted);
    std::weak_ptr<bool> alive = alive_;
    // Work begins only once a path is chosen. Dismissing the chooser therefore leaves the buttons
    // and the status line as they were.
    chooseSaveFile(*parent, name, [this, alive, password = std::move(password)](std::optional<std::filesystem::path> path) mutable {
        if (!alive.lock() || !*alive.lock() || !path) return;
        setWorking(true);
        setStatus(tr("Exporting backup…"));
        auto flow = std::make_shared<Flow>();
        startProgress(flow);
        // The task gets a reference to this flow rather than reading flow_, which is reset by a
        // cancel and may later point at another flow.
        exportTask(
            alive, &store_, [flow] { return flow->cancelled; }, std::move(password), std::move(*path), [this] { setCancellable(false, false); },
            [this](std::optional<std::string> status, bool) {
                setStatus(std::move(status));
                setWorking(false);
            })
            .detach();
    });
}

// ---- Restore -----------------------------------------------------------------------------------

void DataSettingsPane::chooseBackupToRestore() {
    auto* parent = window();
    if (!parent || isWorking_) return;
    std::weak_ptr<bool> alive = alive_;
    chooseOpenFile(*parent, "", [this, alive](std::optional<std::filesystem::path> path) {
        if (alive.lock() && *alive.lock() && path) runRestore(std::move(*path));
    });
}

void DataSettingsPane::runRestore(std::filesystem::path file) {
    if (isWorking_) return;
    setWorking(true);
    auto flow = std::make_shared<Flow>();
    flow->fileName = file.filename().string();
    startProgress(flow);
    std::weak_ptr<bool> alive = alive_;
    restoreReadTask(alive, std::move(file), [this, flow](std::expected<std::string, std::string> bytes) {
        if (flow->cancelled) return;
        if (!bytes) {
            setStatus(trf("Restore failed: %@", bytes.error()));
            setWorking(false);
            return;
        }
        flow->bytes = std::move(*bytes);
        // An encrypted file stays in the flow for the password loop. A plain one is moved straight
        // on to decoding, so it is not held twice.
        if (BackupCrypto::isEncrypted(flow->bytes)) {
            promptForPassword(flow, std::nullopt);
        } else {
            std::string plain = std::move(flow->bytes);
            decrypted(flow, std::move(plain));
        }
    }).detach();
}

// Asks for a password and tries it; a wrong one calls this again with the error as `message`, for
// as many tries as the person wants. Only an answer without a password, another kind of failure or
// a success leaves the loop.
void DataSettingsPane::promptForPassword(std::shared_ptr<Flow> flow, std::optional<std::string> message) {
    auto* parent = window();
    if (!parent) {
        setWorking(false);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    BackupPasswordPrompt::present(*parent, flow->fileName, std::move(message),
                                  [this, alive, flow](std::optional<std::string> password) {
        if (!alive.lock() || !*alive.lock() || flow->cancelled) return;
        if (!password) {
            // After a wrong password the line still says it was decrypting: it goes back to empty.
            if (flow->decrypting) setStatus(std::nullopt);
            setWorking(false);
            return;
        }
        flow->decrypting = true;
        setStatus(tr("Decrypting backup…"));
        // The envelope is copied, not moved: after a wrong password the next try needs it intact.
        decryptTask(alive, flow->bytes, std::move(*password),
                    [this, flow](std::expected<std::string, BackupCrypto::Failure> opened) {
            if (flow->cancelled) return;
            if (opened) {
                decrypted(flow, std::move(*opened));
            } else if (opened.error() == BackupCrypto::Failure::wrongPasswordOrDamaged) {
                promptForPassword(flow, BackupCrypto::errorDescription(opened.error()));
            } else {
                setStatus(trf("Restore failed: %@", BackupCrypto::errorDescription(opened.error())));
                setWorking(false);
            }
        }).detach();
    });
}

// Both kinds of backup meet here, with the plaintext in hand. No password will be tried any more,
// so the envelope is released before decoding.
void DataSettingsPane::decrypted(std::shared_ptr<Flow> flow, std::string plaintext) {
    flow->bytes.clear();
    decodeTask(alive_, std::move(plaintext),
               [this, flow](std::expected<QuorvelBackupFile, BackupFile::ReadError> backup) {
        if (flow->cancelled) return;
        if (!backup) {
            setStatus(trf("Restore failed: %@", BackupFile::errorDescription(backup.error())));
            setWorking(false);
            return;
        }
        // A newer program may have written what this one would drop without a word.
        if (backup->version > QuorvelBackupFile::kCurrentVersion) {
            setStatus(trf("Restore failed: %@", BackupCrypto::errorDescription(BackupCrypto::Failure::unsupported)));
            setWorking(false);
            return;
        }
        confirmRestore(flow, std::move(*backup));
    }).detach();
}

// The last point at which a restore can be given up. The message depends on whether the backup
// holds cookies: without them the person must sign in to each site again.
void DataSettingsPane::confirmRestore(std::shared_ptr<Flow> flow, QuorvelBackupFile backup) {
    const std::string second = backup.cookiesByEnvironment.empty()
                                   ? tr("This backup has no sign-in sessions, so you'll need to sign in to each site again.")
                                   : tr("Only cookies are restored. Website data such as localStorage is not included, "
                                        "and some sites tie sessions to a device or IP address, so you may still need "
                                        "to sign in again.");
    const std::string message =
        trf("This will replace your current list with the workspaces, environments, bookmarks, and cookies from \"%@\".",
            flow->fileName) +
        "\n\n" + second;
    // Held through a shared pointer so that the handler can be copied without copying the backup,
    // which is moved out once Restore is chosen.
    auto shared = std::make_shared<QuorvelBackupFile>(std::move(backup));
    std::weak_ptr<bool> alive = alive_;
    closeConfirmation_ = presentConfirmation(
        *this, tr("Restore from Backup?"), message, {{tr("Restore")}, {tr("Cancel")}},
        [this, alive, shared, flow](int chosen) {
            if (!alive.lock() || !*alive.lock()) return;
            // The dialog has answered and is closing by itself; a closer left behind would be
            // called later for a dialog that is no longer there.
            closeConfirmation_ = nullptr;
            if (flow->cancelled) return;
            // Answers are numbered in the order of the buttons, so 0 is Restore and anything else
            // leaves the current list alone.
            if (chosen != 0) {
                setStatus(std::nullopt);
                setWorking(false);
                return;
            }
            setStatus(tr("Restoring environments and cookies…"));
            // From here the current list is being replaced: there is no way back to it.
            setCancellable(false, true);
            // Setting many cookies takes a while after the list is in: the bar shows how far it is.
            auto cookies = [this, alive](std::int64_t handled, std::int64_t total) {
                if (alive.lock() && *alive.lock()) showCookieProgress(handled, total);
            };
            // There is no check for a cancelled flow here, because Cancel has been insensitive
            // since the restore began.
            restoreTask(alive, &store_, std::move(*shared), std::move(cookies), [this](std::pair<std::int64_t, std::int64_t> counts) {
                setStatus(restoredBackupText(counts.first, counts.second));
                setWorking(false);
            }).detach();
        });
}

// ---- Erase -------------------------------------------------------------------------------------

void DataSettingsPane::askEraseConfirmation() {
    if (isWorking_) return;
    // The member is emptied before the closer runs, so a handler called from within it finds
    // nothing left to close.
    if (auto close = std::exchange(closeConfirmation_, nullptr)) close();
    const bool signedIn = account_ && account_->phase.get().kind == AccountPhase::Kind::signedIn;
    std::weak_ptr<bool> alive = alive_;
    closeConfirmation_ = presentConfirmation(
        *this, tr("Erase all Quorvel data on this computer?"), eraseConfirmationMessage(signedIn),
        {{tr("Erase and Reopen"), true}, {tr("Export Backup First…")}, {.title = tr("Cancel"), .cancels = true}}, [this, alive](int chosen) {
            if (!alive.lock() || !*alive.lock()) return;
            closeConfirmation_ = nullptr;
            // 0 erases and 1 opens the export sheet instead, without coming back to the erase
            // question afterwards. Cancel matches neither and changes nothing.
            if (chosen == 0) confirmErase();
            if (chosen == 1) presentExportSheet();
        });
}

namespace {

// Ends whatever the account is in the middle of: a sign-in waiting for the browser or a code being
// requested is cancelled, and a signed-in account is signed out and waited for. The local shared
// pointer keeps the manager alive across that wait.
Task<void> endAccountSession(std::weak_ptr<AccountManager> weak) {
    auto account = weak.lock();
    if (!account) co_return;
    switch (account->phase.get().kind) {
        case AccountPhase::Kind::waitingForBrowser: account->cancelSignIn(); break;
        case AccountPhase::Kind::signedOut:
            if (account->isRequestingCode.get()) account->cancelSignIn();
            break;
        case AccountPhase::Kind::signedIn: co_await account->signOut(); break;
    }
}

}  // namespace

// Disables the buttons but starts no Flow, so neither the progress row nor Cancel appears: an
// erase can't be called off from here.
void DataSettingsPane::confirmErase() {
    setWorking(true);
    setStatus(std::nullopt);
    EraseSteps steps = store_.desktop().eraseSteps();
    if (account_) {
        // The step holds the manager weakly and doesn't capture the pane, since it runs later,
        // when either may be gone. If the manager is gone by then, the step does nothing.
        std::weak_ptr<AccountManager> account = account_->weak_from_this();
        steps.endAccountSession = [account] { return endAccountSession(account); };
    }
    // Nothing turns the buttons back on: the program ends and starts again.
    store_.eraseAllDataAndRelaunch(std::move(steps)).detach();
}

}  // namespace qv
