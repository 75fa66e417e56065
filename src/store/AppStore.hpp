#pragma once

// The central store: the one long-lived object that owns the browser's live state, performs
// every operation on it and saves it to the state file. It owns the web view pool, the
// extension manager, the address-bar state and the password vault, and the stores of single
// concerns: downloads (DownloadsStore), the history with the address suggestions
// (HistoryStore) and the bookmarks (BookmarkStore). Their fields are reachable here under their
// old names and their operations through the ones below, which save and report; callers may
// use the concern's store directly.
//
// Observation: every observed field is an Observable<T>; a write of an equal value is silent,
// and a change inside a list or record (one tab of one environment) is one notification of the
// whole field (see editField). Views connect to a field's signalChanged().
//
// The store is confined to the main thread and always held by a std::shared_ptr (create());
// every callback it installs on the pool and the extension manager holds it weakly and does
// nothing once it is gone. Operations are grouped by concern into several source files:
// AppStore.cpp (lifecycle, toasts, settings, onboarding), StateFile.cpp (saving and loading),
// Panes.cpp, and one file per further group.

#include "model/BrowserEnvironment.hpp"
#include "model/Enums.hpp"
#include "model/PersistedAppState.hpp"
#include "model/Records.hpp"
#include "platform/Date.hpp"
#include "platform/L10n.hpp"
#include "platform/Observable.hpp"
#include "platform/Scheduler.hpp"
#include "platform/Task.hpp"
#include "platform/Uuid.hpp"
#include "store/AddressBarState.hpp"
#include "store/BookmarkStore.hpp"
#include "store/DesktopHost.hpp"
#include "store/DownloadsStore.hpp"
#include "store/HistoryStore.hpp"
#include "store/ImportedBookmark.hpp"
#include "store/OnboardingState.hpp"
#include "store/StateFileWriter.hpp"
#include "store/StoreChangeObserver.hpp"
#include "store/TabEvents.hpp"
#include "sync/ChangeComputation.hpp"
#include "sync/SyncRunner.hpp"

#include <sigc++/signal.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <future>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class Clipboard;
class ExtensionManagerInterface;
class ExtensionStoreAccess;
class PasswordVaultInterface;
class StateFileReadAhead;
class PopupRequest;
class PopupTabOpener;
class UserDefaults;
class WebViewHandle;
class WebViewPoolInterface;
struct PageSnapshot;

// A request from the store to one pane's view: the view whose pane matches reacts to each new
// token.
struct PaneRequest {
    PaneSlot pane = PaneSlot::primary;
    std::int64_t token = 0;

    friend bool operator==(const PaneRequest&, const PaneRequest&) = default;
};

struct FindStepRequest {
    PaneSlot pane = PaneSlot::primary;
    bool backwards = false;
    std::int64_t token = 0;

    friend bool operator==(const FindStepRequest&, const FindStepRequest&) = default;
};

// The process-wide language lookups use for a language setting.
inline InterfaceLanguage interfaceLanguageOf(AppLanguage language) {
    switch (language) {
        case AppLanguage::en: return InterfaceLanguage::en;
        case AppLanguage::zhHans: return InterfaceLanguage::zhHans;
        case AppLanguage::system: break;
    }
    return InterfaceLanguage::system;
}

class AppStore;

// What the store is built on. Everything left empty takes the production default: the
// do-nothing pool, extension manager and password vault (until the real ones are wired in),
// the user's defaults, the main loop's scheduler, the system clock, the data folder
// $XDG_DATA_HOME/Quorvel and a desktop host without an application (NullDesktopHost).
struct AppStoreDependencies {
    // Given what opens the tabs of the windows pages ask for (it holds the store weakly); called
    // once, before `makeExtensionManager`.
    std::function<std::shared_ptr<WebViewPoolInterface>(std::shared_ptr<PopupTabOpener>)> makePool;
    // Given the folder "Extensions" inside the data folder (empty when there is no data folder).
    std::function<std::shared_ptr<ExtensionManagerInterface>(const std::filesystem::path&,
                                                             std::shared_ptr<ExtensionStoreAccess>)>
        makeExtensionManager;
    // Given the data folder's keyring profile identifier.
    std::function<std::unique_ptr<PasswordVaultInterface>(const std::string& profile)> makePasswordVault;
    UserDefaults* userDefaults = nullptr;
    Scheduler* scheduler = nullptr;
    const Clock* clock = nullptr;
    std::optional<std::filesystem::path> dataDirectory;
    // The application and desktop around the store: appearance, the service's web pages, the
    // screenshot file chooser, the application's steps of erasing.
    std::shared_ptr<DesktopHost> desktop;
    std::shared_ptr<Clipboard> clipboard;
    // The fingerprint of the first-run workspace and environment, stored in
    // "sync.seedFingerprint" when the first-run state is built; unset: the fingerprint of the
    // store's own workspace and environment records.
    std::function<std::string(const AppStore&)> seedFingerprintProvider;
    // The state file already being read and decoded since the program started; used when it
    // is the data folder's state file.
    std::shared_ptr<StateFileReadAhead> stateFileReadAhead;
    // Told of every local save and every restored backup (the sync engine, through a relay);
    // none: nobody is told.
    std::shared_ptr<StoreChangeObserver> changes;
};

class AppStore : public std::enable_shared_from_this<AppStore>, public SyncLocalStore {
    struct Passkey {};

    // The stores of single concerns, made before the fields below that stand for theirs.
    std::shared_ptr<DownloadsStore> downloads_ = std::make_shared<DownloadsStore>();
    HistoryStore history_;
    BookmarkStore bookmarks_;

public:
    // Builds the store and runs its whole start-up: loads the state file (or builds and saves
    // the first-run state), repairs the panes, applies the settings and starts the background
    // tasks. Never fails.
    static std::shared_ptr<AppStore> create(AppStoreDependencies dependencies = {});

    explicit AppStore(Passkey);
    ~AppStore() override;
    AppStore(const AppStore&) = delete;
    AppStore& operator=(const AppStore&) = delete;

    // ---- Observed state, in declaration order ---------------------------------------------

    Observable<std::vector<EnvWorkspace>> workspaces;
    Observable<std::optional<Uuid>> activeWorkspaceId;  // none: the "All Environments" view
    Observable<std::vector<BrowserEnvironment>> environments;
    Observable<std::optional<Uuid>> primaryEnvironmentId;
    Observable<std::optional<Uuid>> secondaryEnvironmentId;
    Observable<std::optional<Uuid>> tertiaryEnvironmentId;
    Observable<std::optional<Uuid>> quaternaryEnvironmentId;
    Observable<PaneSlot> focusedPane{PaneSlot::primary};
    Observable<SplitLayoutMode> layoutMode{SplitLayoutMode::single};
    Observable<bool> isSidebarVisible{true};
    // The history store's and the bookmark store's own fields.
    Observable<std::vector<std::string>>& recentURLs = history_.recentURLs;
    Observable<std::vector<HistoryEntry>>& history = history_.history;
    Observable<std::vector<BookmarkItem>>& bookmarks = bookmarks_.bookmarks;
    Observable<AppSettings> settings;
    Observable<std::set<Uuid>> sleepingEnvironmentIds;
    Observable<std::int64_t> webViewGeneration{0};
    // The downloads store's own fields: this run's downloads, newest first.
    Observable<std::vector<DownloadRecord>>& downloads = downloads_->downloads;
    Observable<std::int64_t>& downloadsAutoShowToken = downloads_->autoShowToken;
    Observable<std::map<Uuid, std::vector<TabItem>>> closedTabsByEnvironment;
    std::map<Uuid, Uuid> popupOpeners;  // pop-up tab → the tab that opened it; not observed
    Observable<std::map<Uuid, Date>> environmentLastActiveAt;
    // autoSleepMonitorTask: see hasAutoSleepMonitor().
    Observable<std::optional<Uuid>> allViewPrimaryId;
    Observable<std::optional<Uuid>> allViewSecondaryId;
    Observable<std::optional<Uuid>> allViewTertiaryId;
    Observable<std::optional<Uuid>> allViewQuaternaryId;
    Observable<SplitLayoutMode> allViewLayoutMode{SplitLayoutMode::single};
    Observable<std::optional<std::string>> toastMessage;
    Observable<bool> showNewEnvironmentSheet;
    Observable<std::optional<BrowserEnvironment>> editingEnvironment;
    Observable<std::optional<BrowserEnvironment>> inspectingCookiesEnvironment;
    Observable<bool> showNewWorkspaceSheet;
    Observable<std::optional<EnvWorkspace>> editingWorkspace;
    Observable<bool> showQuickSwitcher;
    Observable<PaneRequest> urlBarFocusRequest;
    Observable<PaneRequest> bookmarkPopoverRequest;
    Observable<PaneRequest> findBarRequest;
    Observable<FindStepRequest> findStepRequest;

    // The stores of single concerns. The operations below of the same names stand for theirs
    // and add the saving, the toasts and what reaches beyond the concern.
    DownloadsStore& downloadsStore() const { return *downloads_; }
    HistoryStore& historyStore() { return history_; }
    const HistoryStore& historyStore() const { return history_; }
    BookmarkStore& bookmarkStore() { return bookmarks_; }
    const BookmarkStore& bookmarkStore() const { return bookmarks_; }

    WebViewPoolInterface& pool() const { return *pool_; }
    ExtensionManagerInterface& extensions() const { return *extensions_; }
    AddressBarState addressBar;
    DesktopHost& desktop() const { return *desktop_; }
    PasswordVaultInterface& passwordVault() const { return *passwordVault_; }

    // Written back to the user defaults on every change.
    Observable<OnboardingState> onboarding;
    Observable<bool> isShowingWelcome;
    Observable<bool> editingEnvironmentExpandsNotes;
    Observable<bool> isErasing;  // all data is being erased: nothing is saved any more
    Observable<std::vector<RemovedEnvironment>> removedEnvironments;

    // ---- Plain state and hooks ---------------------------------------------------------------

    // Whether sync's commit is under way: its saves report no local change.
    bool isApplyingSync() const { return applyingSync_; }
    bool didWarnKeychainFailure = false;

    // The pending debounced save; notifies on every (re)scheduling.
    bool hasPendingSave() const { return saveWorkItem_.active(); }
    sigc::signal<void()>& signalSaveWorkItemChanged() { return saveWorkItemChanged_; }
    // The task that hides the toast; notifies whenever a new one starts.
    sigc::signal<void()>& signalToastTaskChanged() { return toastTaskChanged_; }
    bool hasAutoSleepMonitor() const { return autoSleepMonitorTask_.active(); }
    sigc::signal<void()>& signalAutoSleepMonitorTaskChanged() { return autoSleepMonitorTaskChanged_; }

    UserDefaults& userDefaults() const { return *userDefaults_; }
    Scheduler& scheduler() const { return *scheduler_; }
    const Clock& clock() const { return *clock_; }
    Clipboard* clipboard() const { return clipboard_.get(); }

    // ---- Lookups, toasts, settings, onboarding -----------------------------------------------

    std::optional<BrowserEnvironment> environmentById(std::optional<Uuid> id) const;
    std::optional<EnvWorkspace> workspaceById(std::optional<Uuid> id) const;

    // Shows `message` at the bottom of the window for 2.4 seconds; a newer toast replaces it.
    void showToast(std::string message);
    // The user default that records the chosen interface language (absent for the system's).
    static constexpr const char* kInterfaceLanguagesKey = "interface.languages";

    // Applies the settings to the interface language, the appearance and the web view pool.
    void applySettings();
    void completeOnboardingStep(OnboardingStep step);
    void dismissWelcome();
    void dismissOnboardingChecklist();

    // ---- State file -------------------------------------------------------------------------

    // The data folder $XDG_DATA_HOME/Quorvel, created when missing; an error text when it
    // cannot be made.
    static std::expected<std::filesystem::path, std::string> appSupportDirectory();
    // Starts reading the state file of the default data folder, for the store made later in
    // this process; none without a data folder.
    static std::shared_ptr<StateFileReadAhead> startReadingDefaultStateFile();
    // This store's data folder; none when it could not be made (then nothing is saved).
    const std::optional<std::filesystem::path>& dataFolder() const { return dataFolder_; }
    std::optional<std::filesystem::path> stateFilePath() const;

    // Saves now (cancelling a pending debounced save): new passwords go to the keyring, the
    // records are copied, and the file is encoded and written on the writer's thread. Passwords
    // no longer wanted are deleted only once a file that no longer names them is written; a
    // failed write is reported when its outcome comes back to the main loop.
    void save();
    // Saves and waits until the file is written; whether it was. For whoever needs the file on
    // disk before going on.
    bool saveAndWait();
    // Waits for the writes in flight and handles their outcomes. The newest save is then on
    // disk (or has failed); returns whether the last write succeeded.
    bool flushSaves();
    // The save made when the program ends: the state file is written (and waited for) before
    // any keyring call, which may have to wait for the keyring.
    void saveBeforeExit();
    // Writes the state file 0.4 seconds after the last call.
    void scheduleSave();
    // Replaces the persisted fields by the document's, with the migrations of older files.
    // With `passwordsFromKeyring` false the environments keep the passwords they come with.
    void applyPersistedState(const PersistedAppState& state, bool passwordsFromKeyring = true);
    PersistedAppState makePersistedState() const;
    // Stops all saving for the rest of the process (before all data is erased).
    void beginErase();

    // ---- Panes -------------------------------------------------------------------------------

    // Repairs the pane assignment of the active view (see Panes.cpp).
    void normalizePanes();
    void markVisibleEnvironmentsActive();
    // Copies the live pane assignment and layout into the active view's record.
    void captureLayout();
    std::vector<BrowserEnvironment> environmentsInActiveWorkspace() const;
    std::optional<Uuid> environmentIdInPane(PaneSlot slot) const;
    void setEnvironmentIdInPane(std::optional<Uuid> id, PaneSlot slot);
    std::optional<PaneSlot> visiblePane(Uuid environmentId) const;
    Observable<std::optional<Uuid>>& paneField(PaneSlot slot);
    const Observable<std::optional<Uuid>>& paneField(PaneSlot slot) const;
    // The environment of the focused pane, else of the primary pane.
    std::optional<BrowserEnvironment> focusedEnvironment() const;
    // Shows the environment in `pane`, or where it fits best when none is given (switching to
    // its workspace first); the environment never ends up in two visible panes.
    void showEnvironment(Uuid environmentId, std::optional<PaneSlot> pane = std::nullopt);
    // Widens the layout until it shows `slot`, then shows the environment there.
    void openEnvironmentInPane(Uuid environmentId, PaneSlot slot);
    void setLayoutMode(SplitLayoutMode layout);
    // single → two panes → grid → single.
    void cycleLayout();
    // The environment at `index` (from 0) of the active view; out of range does nothing.
    void showEnvironmentAtIndex(std::int64_t index);

    // ---- Sync adapter ------------------------------------------------------------------------

    // Drops tombstones whose environment exists again or that are older than 30 days, and
    // removes the website data stores of the expired ones in the background.
    void pruneRemovedEnvironments(Date now);
    // The sync records of every workspace and environment, keyed by type and lower-case id.
    SyncRecordSet workspaceAndEnvironmentRecords() const;

    // The store as sync's local side (SyncAdapter.cpp). Records come and go in memory; the
    // commit repairs what a page left inconsistent and saves once, without reporting a local
    // change. Identifiers reach the store only once they parse as UUIDs.
    // Every workspace, environment and bookmark and the settings, after the order keys were
    // made valid, increasing and short (which may write new keys into the lists).
    SyncRecordSet localSyncRecords() override;
    std::optional<FieldMap> applySyncUpserts(const std::string& type, const std::string& id, const FieldMap& fields,
                                             bool complete) override;
    void applySyncDeletions(const std::string& type, const std::string& id) override;
    // Writes "Backups/sync-backup-<local time>.json" holding the state file's text, keeping the
    // five newest; nothing while the data is being erased.
    void writeSyncBackup() override;
    void commitSyncChanges() override;
    // Whether the workspaces and environments are still those of the first run, with no
    // bookmark and no history: then the cloud's data may replace them without a question.
    bool isUntouchedSeedState() const;

    // ---- Workspaces (Workspaces.cpp) ----------------------------------------------------------

    // None in the All Environments view or when the active identifier names no workspace.
    std::optional<EnvWorkspace> activeWorkspace() const;
    bool isShowingAllEnvironments() const { return !activeWorkspaceId.get(); }
    // The environments of the workspace, in stored order; for none, those without a workspace.
    std::vector<BrowserEnvironment> environmentsInWorkspace(std::optional<Uuid> workspaceId) const;
    // Leaves the active view (keeping its panes and layout) for the workspace, or for the All
    // Environments view when none, with the panes and layout that view had.
    void switchWorkspace(std::optional<Uuid> workspaceId);
    // Steps through the workspaces and then the All Environments view, round.
    void cycleWorkspace(std::int64_t offset);
    void createWorkspace(std::string name, WorkspaceIcon icon, EnvColor color);
    // A blank name keeps the current one.
    void updateWorkspace(Uuid workspaceId, std::string name, WorkspaceIcon icon, EnvColor color);
    // Refused for the last workspace. Its environments are deleted with it (their website data
    // removed in the background) or move to the workspace that takes its place.
    void deleteWorkspace(Uuid workspaceId, bool deleteEnvironments);
    // The workspace a new environment goes to: the active one, else the first.
    std::optional<Uuid> workspaceIdForNewEnvironment() const;
    // The offered colour used least in the workspace (in all environments for none).
    EnvColor suggestedEnvironmentColor(std::optional<Uuid> workspaceId) const;

    // ---- Tabs (Tabs.cpp) ---------------------------------------------------------------------

    // Appends a tab on `address` (none: the new-tab address) and saves; none when the
    // environment is not found. Creates no web view.
    std::optional<Uuid> newTab(Uuid environmentId, std::optional<std::string> address, bool activate);
    // The custom home address when the settings ask for one, else empty (the start page).
    std::string newTabURLString() const;
    // newTab, then starts loading the page at once, even in a background tab.
    std::optional<Uuid> openInNewTab(Uuid environmentId, std::string address, bool activate);
    void selectTab(EnvironmentTab tab);
    // Ctrl-Tab and its reverse in the focused environment, wrapping at both ends.
    void selectAdjacentTab(std::int64_t offset);
    // Refused with a toast for a pinned tab. The last tab leaves a fresh blank one behind.
    void closeTab(EnvironmentTab tab);
    // Closes every unpinned tab but `keepTabId`.
    void closeOtherTabs(EnvironmentTab kept);
    // Reopens the environment's most recently closed tab as a new active tab.
    void reopenClosedTab(Uuid environmentId);
    void backToStartPage(EnvironmentTab tab);
    // Pins or unpins; the tab goes to the boundary of the pinned section.
    void togglePin(EnvironmentTab tab);
    // A drag in the tab strip: the dragged tab takes the target's place, within its section.
    void moveTabOnto(EnvironmentTab dragged, Uuid targetTabId);
    enum class ReorderDirection;  // with the environment order operations below
    void moveTab(EnvironmentTab tab, ReorderDirection direction);
    // Opens the address in a new active tab of the environment.
    void openLinkInEnvironment(std::string address, Uuid environmentId);
    // Opens the address in every other environment of the active view.
    void broadcastLink(std::string address, Uuid sourceEnvironmentId);
    // A page reported its title and address; a placeholder or stand-in title names no history
    // entry.
    void updateTabMetadata(EnvironmentTab tab, std::string title, std::string address,
                           bool titleIsPlaceholder = false, bool titleIsStandIn = false);
    // A page opened a window: a new active tab whose web view is built from the engine's request.
    WebViewHandle* openPopupTab(EnvironmentTab opener, PopupRequest& request,
                                std::optional<std::string> requestedURL);
    // A page closed its own window; a pop-up hands the selection back to its opener.
    void closeTabOnPageRequest(EnvironmentTab tab);

    // ---- Menu commands and focus requests (MenuCommands.cpp) ---------------------------------

    // The commands act on the focused environment's active tab and do nothing without one.
    void presentNewEnvironmentSheet();
    void newTabInFocusedEnvironment();
    void closeCurrentTab();
    // Requests to the focused pane's view; each carries a new token.
    void requestURLBarFocus();
    void requestFindBar();
    void requestFindStep(bool backwards);
    void requestBookmarkPopover();
    void reloadCurrentPage();
    void reloadVisiblePanes();
    void copyCurrentURL();
    void goBackInFocusedPane();
    void goForwardInFocusedPane();
    void zoomIn();
    void zoomOut();
    void stepZoom(double step);
    void resetZoom();
    void printCurrentPage();

    // ---- Environment commands (EnvironmentCommands.cpp) --------------------------------------

    // Mutes or unmutes every page of the environment (tabs muted on their own stay silent).
    void toggleEnvironmentMute(Uuid environmentId);
    void toggleTabMute(EnvironmentTab tab);
    // Puts "name=value; name=value" on the clipboard.
    void copyCookiesAsHeader(const std::vector<SerializedCookie>& cookies);
    // Puts the cookies as a JSON array (keys sorted, ISO 8601 dates) on the clipboard.
    void copyCookiesAsJSON(const std::vector<SerializedCookie>& cookies);
    // Switches between desktop and mobile mode.
    void toggleDeviceMode(Uuid environmentId);
    // Chooses the phone to emulate and turns mobile mode on.
    void setMobilePreset(MobilePreset preset, Uuid environmentId);
    // Removes all website data of the environment in the background; a toast tells the outcome.
    void clearEnvironmentData(Uuid environmentId);

    // ---- Environment placement and order (EnvironmentOrder.cpp) ------------------------------

    // A one-step move in an ordered list: environments and workspaces, and tabs within their
    // pinned or unpinned section.
    enum class ReorderDirection { toTop, up, down };

    // Moves the environment into the workspace (keeping its place in the list), takes it out of
    // its old workspace's panes, makes it the target's primary environment when that has none.
    void moveEnvironmentToWorkspace(Uuid environmentId, Uuid workspaceId);
    // One step within the environments the sidebar shows; the others keep their places.
    void moveEnvironment(Uuid environmentId, ReorderDirection direction);
    // A drag in the sidebar: the environments at `offsets` of the shown list go before the one
    // that stood at `destination` (the count: to the end). Offsets out of range are ignored.
    void moveEnvironments(const std::set<int>& offsets, int destination);
    void moveWorkspace(Uuid workspaceId, ReorderDirection direction);
    // The positions in `environments` of the environments the sidebar shows, ascending.
    std::vector<std::size_t> activeWorkspaceEnvironmentIndices() const;

    // ---- Environment lifecycle (Environments.cpp) --------------------------------------------

    // Appends a new environment with one tab, switches to its workspace and shows it. A blank
    // name gives "Environment <n>"; a proxy that is not usable is dropped.
    void createEnvironment(std::string name, EnvColor color, std::string note, DeviceMode deviceMode,
                           MobilePreset mobilePreset, std::optional<Uuid> workspaceId,
                           std::optional<EnvProxyConfig> proxy);
    // Writes the editor's values; a blank name keeps the current one. A changed proxy or device
    // mode reaches the environment's web views; the login credential is never touched.
    void updateEnvironment(Uuid environmentId, std::string name, EnvColor color, std::string note,
                           DeviceMode deviceMode, MobilePreset mobilePreset, std::optional<Uuid> workspaceId,
                           std::optional<EnvProxyConfig> proxy);
    // Removes the environment, its panes everywhere and its history; its website data goes in
    // the background.
    void deleteEnvironment(Uuid environmentId);
    // A copy with the same settings and proxy but its own identity (fresh website data, no
    // login), one tab on the source's address, placed right after the source.
    void duplicateEnvironment(Uuid environmentId);

    // ---- Bookmarks (Bookmarks.cpp) -----------------------------------------------------------

    // The workspace's bookmarks and the global ones in stored order; every bookmark for none.
    std::vector<BookmarkItem> visibleBookmarks(std::optional<Uuid> workspaceId) const;
    // The first bookmark of exactly this address (trimmed) that is global or the workspace's;
    // for no workspace only global ones.
    std::optional<BookmarkItem> bookmarkForURL(std::string_view address, std::optional<Uuid> workspaceId) const;
    // Saves the typed address as a bookmark of the scope (none: global), or renames the one it
    // has there already; says which in a toast.
    void saveBookmark(std::string title, std::string address, std::optional<Uuid> workspaceId);
    void updateBookmark(Uuid bookmarkId, std::string title, std::string address, std::optional<Uuid> workspaceId);
    void deleteBookmark(Uuid bookmarkId);
    // A drag in the bookmark bar: `dragged` takes the place `target` had.
    void moveBookmarkOnto(Uuid draggedId, Uuid targetId);
    // The bookmarks at `offsets` go before the one at `destination` (the count: to the end).
    // Offsets out of range are ignored.
    void moveBookmarks(const std::set<int>& offsets, int destination);
    // Appends the items whose addresses the scope does not see yet; returns (added, skipped).
    // Saved at once, or, for a slice of an import that goes on, with the next save (the last
    // slice saves it all): copying a large state for the file on every slice stopped the main
    // loop each time.
    enum class ImportSave { now, withTheLastSlice };
    std::pair<std::int64_t, std::int64_t> importBookmarks(const std::vector<ImportedBookmark>& items,
                                                          std::optional<Uuid> workspaceId,
                                                          ImportSave saving = ImportSave::now);
    // Opens the bookmark in the focused environment: in its active tab when that is blank,
    // else in a new active tab.
    void openBookmark(const BookmarkItem& bookmark);
    void toggleQuickSwitcher();

    // ---- Navigation, history and address suggestions (Navigation.cpp) ------------------------

    // One row of the address bar's suggestions (HistoryStore.hpp).
    using AddressSuggestion = qv::AddressSuggestion;

    // Loads what the user typed (an address or a search) into the tab and records the visit.
    void navigate(EnvironmentTab tab, std::string text);
    // navigate for text the person typed into the address bar or the start page's field: an
    // address of an extension's page installed and turned on in the environment opens that page
    // (which no link, bookmark or restored tab does).
    void navigateTyped(EnvironmentTab tab, std::string text);
    // Opens the address (by the typed-address rules) in a new active tab of the environment,
    // else of the focused one. False when there is no such environment or no address in the
    // text; the caller then decides where else it goes.
    bool openURL(std::string_view address, std::optional<Uuid> environmentId = std::nullopt);
    // Opens the entry in its own environment, or in the focused one when asked or when its
    // own is gone: in the active tab when that is blank, else in a new active tab.
    void openHistoryEntry(const HistoryEntry& entry, bool inFocusedEnvironment);
    void deleteHistoryEntries(const std::set<Uuid>& entryIds);
    // Clears one environment's history, or everyone's for none.
    void clearHistory(std::optional<Uuid> environmentId);
    // Drops the recent addresses that no history entry has any more. Does not save.
    void pruneRecentURLs();
    // Bookmarks (at most 4) then history entries by visits, at most 7 rows, no address twice.
    std::vector<AddressSuggestion> addressSuggestions(std::string_view query, std::optional<Uuid> workspaceId) const;

    // Records a visit of an http or https `address` in `environmentId` in the history and the
    // recent addresses; a missing or blank title stands for the address's display host. Does
    // not save (callers do).
    void recordVisit(std::string address, std::optional<std::string> title, Uuid environmentId);
    // Puts the trimmed `title` on the history entry of `address` in `environmentId`; written
    // with the next save. A blank or placeholder title, or the address's bare host, leaves the
    // entry as it is.
    void updateHistoryTitle(std::string address, std::string title, Uuid environmentId,
                            bool titleIsPlaceholder = false);

    // ---- Downloads (Downloads.cpp) -----------------------------------------------------------

    void handleDownloadStarted(Uuid downloadId, std::string filename, std::string destinationURL);
    void handleDownloadProgress(Uuid downloadId, double fraction);
    void handleDownloadFinished(Uuid downloadId, std::string filename, std::string destinationURL);
    void handleDownloadFailed(Uuid downloadId, std::string message);
    // Whether some download is still running (the toolbar's downloads button).
    bool hasActiveDownloads() const;
    // Removes the finished and failed downloads; running ones stay in their order.
    void clearFinishedDownloads();

    // ---- Sleep -------------------------------------------------------------------------------

    // Starts (or restarts) the monitor that runs checkAutoSleep every 60 seconds.
    void startAutoSleepMonitor();
    // One pass of the auto-sleep monitor.
    void checkAutoSleep();
    // Tears down the web views of an off-screen environment and marks it sleeping; refused with a
    // toast while it is in a visible pane.
    void sleepEnvironment(Uuid environmentId);
    // Tears down every web view but that of the active tab of each visible pane, marks every
    // off-screen environment sleeping and returns how many web views went.
    std::int64_t freeBackgroundMemory();

    // Removes the website data stores of `environments`, one after the other, in a task on the
    // main thread; a failure is logged and the next one goes on.
    void removeDataStoresInBackground(std::vector<BrowserEnvironment> environments);

    // ---- Website data sweep (WebsiteDataSweep.cpp) ------------------------------------------

    // Removes, in the background, the stores on disk whose identifier is neither an
    // environment nor a tombstone. Nothing is removed while the data folder holds a state file
    // set aside as unreadable, whose environments cannot be told.
    void removeOrphanedDataStores();
    // The environments of now that `state` does not hold.
    std::vector<BrowserEnvironment> environmentsMissingFrom(const PersistedAppState& state) const;

    // ---- Screenshots (Screenshots.cpp) -------------------------------------------------------

    // The colours of the comparison image's canvas, for a light or a dark appearance.
    struct ScreenshotColors {
        Rgba windowBackground, controlBackground, label, separator;
    };
    static ScreenshotColors screenshotColors(bool dark);

    // Captures the focused pane, or every visible pane as one labelled comparison image, to the
    // clipboard or (through the desktop host's chooser) to a PNG file; reports by toasts.
    Task<void> takeScreenshot(bool allPanes, bool saveToFile);
    // Each page in a tile under its environment's colour dot and name, in a grid of at most two
    // columns for the grid layout and one row otherwise; in the colours of the appearance in
    // effect.
    PageSnapshot makeComparisonImage(const std::vector<std::pair<BrowserEnvironment, PageSnapshot>>& captures,
                                     SplitLayoutMode layout) const;
    static PageSnapshot makeComparisonImage(const std::vector<std::pair<BrowserEnvironment, PageSnapshot>>& captures,
                                            SplitLayoutMode layout, bool dark);
    // The image as the bytes of a PNG file; none when it cannot be encoded.
    static std::optional<std::string> pngData(const PageSnapshot& image);


    // ---- Backup and restore (Backup.cpp) -----------------------------------------------------

    enum class BackupExportFailure { encoding, encryption };
    // The bytes of a backup of the live state: plain JSON without cookies, or, with a password
    // that is not empty, every environment's cookies too and the whole encrypted. The caller
    // writes them to the file the user chose.
    Task<std::expected<std::string, BackupExportFailure>> exportBackup(std::optional<std::string> password);
    // Replaces the live state by the backup's (this computer's tombstones stay), saves, and then
    // imports the backup's cookies into the environments that exist; returns the number of
    // environments and of cookies set.
    Task<std::pair<std::int64_t, std::int64_t>> restoreBackup(QuorvelBackupFile backup,
                                                              CookieImportProgress cookieProgress = {});

    // ---- Erasing all data (Erase.cpp) -----------------------------------------------------------

    // What the erase needs of the parts around the store (DesktopHost.hpp).
    using EraseSteps = qv::EraseSteps;
    // Removes everything the program keeps on this computer, in order: sync stopped, the
    // account session, saving stopped, extension data, web views, every website data store,
    // the keyring items of the environments, the files of the data folder, the icon cache and
    // the user defaults; then relaunches. Never fails: every failure inside is absorbed.
    Task<void> eraseAllDataAndRelaunch(EraseSteps steps);

private:
    // Each group of operations keeps its private helpers and fields in its own block below,
    // in the order of the public groups above.

    // ---- Workspaces (private)
    // Puts the panes and layout that the workspace (the All Environments view for none or an
    // unknown identifier) remembered into the live fields.
    void loadRememberedLayout(std::optional<Uuid> workspaceId);
    // ---- Tabs (private)
    // Edits the environment in place (one notification); false, and no change, when not found.
    bool editEnvironment(Uuid environmentId, const std::function<void(BrowserEnvironment&)>& edit);
    // The environment and the index of its tab; none when either is missing.
    std::optional<std::pair<BrowserEnvironment, std::size_t>> findTab(EnvironmentTab tab) const;
    // Appends the tabs that have an address to the environment's recently closed tabs.
    void rememberClosedTabs(Uuid environmentId, const std::vector<TabItem>& tabs);
    // ---- Menu commands (private)
    struct FocusedTab {
        BrowserEnvironment environment;
        TabItem tab;
    };
    std::optional<FocusedTab> focusedTab() const;
    // ---- Environment commands (private)
    static Task<void> clearWebsiteDataTask(std::shared_ptr<AppStore> self, BrowserEnvironment environment);
    // ---- Environment placement and order (private)
    // Puts `shown` (the shown environments, reordered) back on the shown positions.
    void writeBackShownEnvironments(const std::vector<std::size_t>& positions,
                                    const std::vector<BrowserEnvironment>& shown);
    // ---- Environment lifecycle (private)
    // ---- Bookmarks (private)
    // ---- Navigation and history (private)
    // navigate, optionally without recording the visit (a new tab has recorded it already).
    void loadAddressInTab(EnvironmentTab tab, std::string_view text, bool recordsVisit);
    // Gives the tab the address (and it for a title while it has a placeholder); the tab and its
    // environment as they are then, none when the tab is gone. Loads nothing.
    std::optional<std::pair<TabItem, BrowserEnvironment>> showAddressInTab(EnvironmentTab tab, const std::string& address);
    // The active tab of the environment when it is blank: the page goes there; otherwise a new
    // active tab is opened on the address.
    void openAddressInEnvironment(Uuid environmentId, std::string address);
    // ---- Downloads, sleep, screenshots, backup (private)
    // The environments held by the slots the layout shows.
    std::set<Uuid> onScreenEnvironmentIds() const;
    bool hasLiveWebViews(const BrowserEnvironment& environment) const;
    static Task<void> screenshotTask(std::weak_ptr<AppStore> weak, bool allPanes, bool saveToFile);
    bool screenshotsUseDarkColors() const;
    static Task<std::expected<std::string, BackupExportFailure>> exportBackupTask(std::weak_ptr<AppStore> weak,
                                                                                  std::optional<std::string> password);
    static Task<std::pair<std::int64_t, std::int64_t>> restoreBackupTask(std::weak_ptr<AppStore> weak,
                                                                         QuorvelBackupFile backup,
                                                                         CookieImportProgress cookieProgress);
    static Task<void> eraseTask(std::weak_ptr<AppStore> weak, EraseSteps steps);

    // ---- Core (private)
    void initialise(AppStoreDependencies dependencies);
    void wirePoolAndExtensions();
    void loadState(std::shared_ptr<StateFileReadAhead> readAhead);
    void createDefaultState();
    // A state file that exists but could not be read or decoded is moved out of the way so
    // that the first-run state cannot overwrite it.
    void setAsideUnreadableStateFile(const std::filesystem::path& file);
    std::set<Uuid> protectedEnvironmentIds() const;
    // Reads again which identifiers the unreadable state files kept aside in the data folder name.
    void collectKeptAsideIds();
    // Whether the state file was written.
    bool saveInOrder(bool stateFileFirst);
    // Hands the current records to the writer; false when nothing could be handed over.
    bool submitStateFile(std::shared_ptr<const SharedAppState> snapshot,
                         std::shared_ptr<const std::vector<BrowserEnvironment>> passwordRecords,
                         std::shared_future<void> passwordsStored);
    // The records a save hands over: what changed since the last save copied, the rest shared.
    SharedAppState shareState();
    template <class State>
    State withViewFields(State state) const;
    std::vector<SharedAppState::Part<BrowserEnvironment>> shareEnvironments();
    // Forgets a field's saved part when the field changes (see savedParts_).
    void forgetSavedPartsOnChange();
    // The persisted fields of `state`, passwords aside; true when it came from a file older than
    // workspaces and must be saved in the new form.
    bool applyPersistedFields(const PersistedAppState& state);
    // Asks the vault for the passwords of the environments; the answer arrives later on the
    // main loop (takeKeyringPasswords), the passwords of those on screen first.
    void readPasswordsFromKeyring();
    void takeKeyringPasswords(std::vector<BrowserEnvironment> filled, bool complete);
    void handleWriteOutcomes();
    void reportSaveFailure(const std::string& message);
    static Task<void> removeDataStores(std::weak_ptr<AppStore> weak, std::vector<BrowserEnvironment> environments);

    std::shared_ptr<WebViewPoolInterface> pool_;
    std::shared_ptr<ExtensionManagerInterface> extensions_;
    std::unique_ptr<PasswordVaultInterface> passwordVault_;
    // Environments behind a proxy whose password the keyring has not answered for yet; their
    // page loads are held by the pool.
    std::set<Uuid> awaitingProxyPasswords_;
    // Environments whose local passwords a pulled record refused (it named another proxy or user
    // name): what the keyring holds for them goes once the commit has saved.
    std::vector<BrowserEnvironment> refusedSyncPasswords_;
    UserDefaults* userDefaults_ = nullptr;
    Scheduler* scheduler_ = nullptr;
    const Clock* clock_ = nullptr;
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<DesktopHost> desktop_;
    std::function<std::string(const AppStore&)> seedFingerprintProvider_;
    std::optional<std::filesystem::path> dataFolder_;
    std::shared_ptr<StoreChangeObserver> changes_;
    bool applyingSync_ = false;
    // A pulled settings record changed the settings: the commit applies them.
    bool syncSettingsChanged_ = false;

    TimerHandle saveWorkItem_;
    sigc::signal<void()> saveWorkItemChanged_;
    TimerHandle toastTask_;
    sigc::signal<void()> toastTaskChanged_;
    TimerHandle autoSleepMonitorTask_;
    sigc::signal<void()> autoSleepMonitorTaskChanged_;

    bool didWarnSaveFailure_ = false;
    // What a submitted document named, until its outcome is handled: passwords are deleted
    // only when no file written or waiting names them.
    struct SubmittedState {
        std::uint64_t generation = 0;
        // Its environments' identifiers, names, proxies and logins: what the passwords belong to.
        std::shared_ptr<const std::vector<BrowserEnvironment>> passwordRecords;
        std::set<Uuid> protectedIds;
    };
    // The parts the last save shared with the writer, while the writer still holds them and
    // their field is unchanged: a save that comes while the one before is being written copies
    // only what changed since (a tab's title changing copies its environment, not the 10,000
    // history entries). Held weakly: once written, a document's records go, on the writer's
    // thread, rather than stay a second copy of the state.
    struct SavedParts {
        template <class T>
        using Seen = std::weak_ptr<const T>;
        Seen<std::vector<EnvWorkspace>> workspaces;
        std::vector<Seen<BrowserEnvironment>> environments;
        Seen<std::vector<std::string>> recentURLs;
        Seen<std::vector<BookmarkItem>> bookmarks;
        Seen<AppSettings> settings;
        Seen<std::vector<HistoryEntry>> history;
        Seen<std::vector<RemovedEnvironment>> removedEnvironments;
    };
    SavedParts savedParts_;
    std::deque<SubmittedState> submittedStates_;
    bool lastWriteSucceeded_ = true;
    std::unique_ptr<StateFileWriter> stateFileWriter_;
    // Set when an unreadable state file could not be moved aside: the store then never writes
    // over it in this run.
    bool stateFileBlocked_ = false;
    // Identifiers named by unreadable state files kept aside: their passwords stay while the
    // copy exists.
    std::set<Uuid> keptAsideIds_;
};

}  // namespace qv
