/*
 * Starts the store, ties it to the web view pool and the extension manager, and carries the toast,
 * settings, onboarding and auto-sleep timer operations. Start-up first settles the collaborators,
 * each given one or its fallback, then connects them, then loads the state, and only then repairs
 * the panes, applies the settings and starts the background work, since those steps read what was
 * loaded. Pages, extensions, timers and the state file writer reach back through weak pointers to
 * the store's own operations. Results go out through the observable fields, so these methods
 * return little.
 */
#include "store/AppStore.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/L10n.hpp"
#include "platform/Paths.hpp"
#include "platform/UserDefaults.hpp"
#include "store/ExtensionManagerInterface.hpp"
#include "store/KeyringProfile.hpp"
#include "store/NullExtensionManager.hpp"
#include "store/NullWebViewPool.hpp"
#include "store/PasswordVaultInterface.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <algorithm>

namespace qv {

namespace {

constexpr double kToastSeconds = 2.4;

// Keeps the extension-loading task's store alive until the extensions are loaded.
Task<void> loadExtensions(std::shared_ptr<AppStore> store) {
    // The store is a by-value parameter because a coroutine keeps its parameters in its frame; a
    // reference could dangle once the caller has returned and this call is still suspended.
    co_await store->extensions().loadInstalledExtensions();
}

// The store as the extension manager reaches it: through the store's own operations, so that a
// pinned tab stays open and an activation is saved and reported like a click.
class StoreExtensionAccess final : public ExtensionStoreAccess {
public:
    // Weak because the store owns the extension manager, which may keep this object: a strong
    // pointer would close a cycle and the store would never be freed.
    explicit StoreExtensionAccess(std::weak_ptr<AppStore> store) : store_(std::move(store)) {}

    std::optional<BrowserEnvironment> environment(Uuid environmentId) const override {
        auto store = store_.lock();
        return store ? store->environmentById(environmentId) : std::nullopt;
    }
    // A snapshot of the identifiers in stored order, empty once the store is gone. Environments
    // added or removed later do not show in it.
    std::vector<Uuid> environmentIds() const override {
        std::vector<Uuid> ids;
        if (auto store = store_.lock())
            for (const auto& environment : store->environments.get()) ids.push_back(environment.id);
        return ids;
    }
    // With an address the tab starts loading at once, even in the background; without one newTab
    // only appends a tab on the new-tab address and creates no web view.
    std::optional<Uuid> openTab(Uuid environmentId, std::optional<std::string> address, bool activate) override {
        auto store = store_.lock();
        if (!store) return std::nullopt;
        if (address) return store->openInNewTab(environmentId, std::move(*address), activate);
        return store->newTab(environmentId, std::nullopt, activate);
    }
    void selectTab(EnvironmentTab tab) override {
        if (auto store = store_.lock()) store->selectTab(tab);
    }
    void closeTab(EnvironmentTab tab) override {
        if (auto store = store_.lock()) store->closeTab(tab);
    }
    void rebuildPages() override {
        auto store = store_.lock();
        // The generation rises by one however large the pool's number is: a result of 3 takes it
        // from 7 to 8, and a result of 0 leaves it and notifies nobody.
        if (store && store->pool().rebuildWebViewsForExtensions(store->environments.get()) >= 1)
            store->webViewGeneration.set(store->webViewGeneration.get() + 1);
    }

private:
    std::weak_ptr<AppStore> store_;
};

// A page's window opens as a tab of the store; none once the store is gone.
class StorePopupTabOpener final : public PopupTabOpener {
public:
    explicit StorePopupTabOpener(std::weak_ptr<AppStore> store) : store_(std::move(store)) {}

    WebViewHandle* openPopupTab(EnvironmentTab opener, PopupRequest& request,
                                std::optional<std::string> requestedAddress) override {
        auto store = store_.lock();
        return store ? store->openPopupTab(opener, request, std::move(requestedAddress)) : nullptr;
    }

private:
    std::weak_ptr<AppStore> store_;
};

}  // namespace

std::shared_ptr<AppStore> AppStore::create(AppStoreDependencies dependencies) {
    // Construction takes two steps because weak_from_this() and shared_from_this(), which
    // initialise uses throughout, work only once a shared_ptr owns the object; inside the
    // constructor the first would be empty and the second would throw.
    auto store = std::make_shared<AppStore>(Passkey{});
    store->initialise(std::move(dependencies));
    return store;
}

AppStore::AppStore(Passkey) {}

// Defined here rather than in the header because destroying the unique_ptr to the password vault
// needs its complete type, which the header only forward-declares.
AppStore::~AppStore() = default;

void AppStore::initialise(AppStoreDependencies dependencies) {
    // The fields hold their initial values already (their declarations).
    userDefaults_ = dependencies.userDefaults != nullptr ? dependencies.userDefaults : &UserDefaults::shared();
    scheduler_ = dependencies.scheduler != nullptr ? dependencies.scheduler : &GLibScheduler::shared();
    clock_ = dependencies.clock != nullptr ? dependencies.clock : &SystemClock::shared();
    // The writer's outcomes come back through the main loop; a store gone by then has waited
    // for its writes already.
    stateFileWriter_ = std::make_unique<StateFileWriter>([weak = weak_from_this(), scheduler = scheduler_] {
        // Uses the captured scheduler pointer instead of the store's field, and locks the weak
        // pointer only inside the posted task. Locking it on the writer's thread could make that
        // thread drop the last reference and run the store's destructor there.
        scheduler->postFromAnyThread([weak] {
            if (auto self = weak.lock()) self->handleWriteOutcomes();
        });
    });
    // Connected before loadState fills the fields, so no change to them goes unnoticed.
    forgetSavedPartsOnChange();
    clipboard_ = std::move(dependencies.clipboard);
    changes_ = std::move(dependencies.changes);
    desktop_ = dependencies.desktop ? std::move(dependencies.desktop) : std::make_shared<NullDesktopHost>();
    seedFingerprintProvider_ = std::move(dependencies.seedFingerprintProvider);
    // A given folder that cannot be prepared leaves dataFolder_ empty; the default folder is not
    // tried in its place, so a caller's separate data never lands in the user's own.
    if (dependencies.dataDirectory) {
        if (ensurePrivateDirectory(*dependencies.dataDirectory)) dataFolder_ = *dependencies.dataDirectory;
    } else if (auto folder = appSupportDirectory()) {
        dataFolder_ = *folder;
    }
    // A write cut short by a kill or a crash leaves its temporary file behind.
    if (dataFolder_) removeLeftoverTemporaryFiles(*dataFolder_);

    pool_ = dependencies.makePool ? dependencies.makePool(std::make_shared<StorePopupTabOpener>(weak_from_this()))
                                  : nullptr;
    // Covers both a missing factory and a factory that returned null. pool() dereferences the
    // pointer unchecked, so it must be set from here on; the extension manager and the vault below
    // follow the same rule.
    if (!pool_) pool_ = std::make_shared<NullWebViewPool>();

    const std::filesystem::path extensionsFolder = dataFolder_ ? *dataFolder_ / "Extensions" : std::filesystem::path();
    extensions_ = dependencies.makeExtensionManager
                      ? dependencies.makeExtensionManager(extensionsFolder,
                                                          std::make_shared<StoreExtensionAccess>(weak_from_this()))
                      : nullptr;
    if (!extensions_) extensions_ = std::make_shared<NullExtensionManager>();

    passwordVault_ =
        dependencies.makePasswordVault ? dependencies.makePasswordVault(keyringProfile(dataFolder_)) : nullptr;
    if (!passwordVault_) passwordVault_ = std::make_unique<NullPasswordVault>();

    // Reading the flags writes nothing back; every later change of them is written.
    onboarding.set(OnboardingState::load(*userDefaults_));
    // Capturing `this` is enough here, unlike in the callbacks handed to others: the signal
    // belongs to a field of this same store and goes with it.
    onboarding.signalChanged().connect([this] { OnboardingState::save(*userDefaults_, onboarding.get()); });

    wirePoolAndExtensions();
    // Only a state file that was there tells which stores on disk belong to no environment.
    const auto stateFile = stateFilePath();
    std::error_code noStateFile;
    // Must be asked before loadState, which may create the file for a first run or move an
    // unreadable one aside; asked afterwards, the answer would describe the result of loading. A
    // failed check counts as no file, so the sweep below is skipped.
    const bool readsStateFile = stateFile && std::filesystem::exists(*stateFile, noStateFile);
    loadState(std::move(dependencies.stateFileReadAhead));
    isShowingWelcome.set(onboarding.get().welcomePending);
    pruneRemovedEnvironments(clock_->now());
    if (readsStateFile) removeOrphanedDataStores();
    // Comes before markVisibleEnvironmentsActive, which should see the repaired panes and not the
    // assignment as it was loaded.
    normalizePanes();
    applySettings();
    markVisibleEnvironmentsActive();
    startAutoSleepMonitor();
    // Detached, so create() can return before the installed extensions are loaded.
    loadExtensions(shared_from_this()).detach();
}

// Links the pool and the extension manager both ways, then installs the pool's callbacks. The
// store owns the pool and the pool owns these callbacks, so one that captured a shared_ptr to the
// store would keep all of them alive for good.
void AppStore::wirePoolAndExtensions() {
    pool_->setExtensions(extensions_);
    extensions_->setPool(pool_);

    std::weak_ptr<AppStore> weak = weak_from_this();

    pool_->onTabMetadataChanged = [weak](TabMetadataChange change) {
        // A title reported before the first page is passed on as a placeholder too: with
        // beforeFirstPage true and titleIsPlaceholder false, updateTabMetadata still receives
        // true.
        if (auto self = weak.lock())
            self->updateTabMetadata(change.tab, std::move(change.title),
                                    std::move(change.url), change.titleIsPlaceholder || change.beforeFirstPage,
                                    change.titleIsStandIn);
    };
    pool_->onTabCloseRequested = [weak](EnvironmentTab tab) {
        auto self = weak.lock();
        if (!self) return;
        // The page's close request arrives inside a web engine callback: close the tab after it
        // has returned.
        self->scheduler_->post([weak, tab] {
            // Locked a second time because the store may go between posting and running; the
            // waiting task holds only the weak pointer and so does not prolong its life.
            if (auto store = weak.lock()) store->closeTabOnPageRequest(tab);
        });
    };
    pool_->onOpenLinkInNewTab = [weak](Uuid environmentId, std::string url, bool activate) {
        // A new tab loads an extension's page as a typed address would, which a site's link may
        // not make it do: only the site's own tab may follow it, where the page's openness to
        // sites is checked.
        if (isExtensionPageAddress(url)) return;
        if (auto self = weak.lock()) self->openInNewTab(environmentId, std::move(url), activate);
    };
    pool_->onDownloadStarted = [weak](DownloadFile file) {
        if (auto self = weak.lock())
            self->handleDownloadStarted(file.downloadId, std::move(file.fileName), std::move(file.destinationURL));
    };
    pool_->onDownloadProgress = [weak](Uuid id, double fraction) {
        if (auto self = weak.lock()) self->handleDownloadProgress(id, fraction);
    };
    pool_->onDownloadFinished = [weak](DownloadFile file) {
        if (auto self = weak.lock())
            self->handleDownloadFinished(file.downloadId, std::move(file.fileName), std::move(file.destinationURL));
    };
    pool_->onDownloadFailed = [weak](Uuid id, std::string message) {
        if (auto self = weak.lock()) self->handleDownloadFailed(id, std::move(message));
    };
}

// Returns a copy, so changing the result does not change the store, and the copy can be out of
// date after the next edit. No identifier and an unknown one both give none.
std::optional<BrowserEnvironment> AppStore::environmentById(std::optional<Uuid> id) const {
    if (!id) return std::nullopt;
    const auto& list = environments.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const BrowserEnvironment& e) { return e.id == *id; });
    if (it == list.end()) return std::nullopt;
    return *it;
}

// Takes an optional so that activeWorkspaceId can be passed as it is: in the All Environments view
// it is empty and the answer is none.
std::optional<EnvWorkspace> AppStore::workspaceById(std::optional<Uuid> id) const {
    if (!id) return std::nullopt;
    const auto& list = workspaces.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const EnvWorkspace& w) { return w.id == *id; });
    if (it == list.end()) return std::nullopt;
    return *it;
}

void AppStore::showToast(std::string message) {
    // Without this the older timer would cut the new message short. A toast shown at 0 s would
    // hide at 2.4 s; if another follows at 1 s, it stays until 3.4 s.
    toastTask_.cancel();
    toastMessage.set(std::move(message));
    std::weak_ptr<AppStore> weak = weak_from_this();
    toastTask_ = scheduler_->schedule(kToastSeconds, [weak] {
        if (auto self = weak.lock()) self->toastMessage.set(std::nullopt);
    });
    // Emitted even when the same text is shown again, a case in which toastMessage itself stays
    // silent although the time has started anew.
    toastTaskChanged_.emit();
}

void AppStore::applySettings() {
    const AppSettings& current = settings.get();
    setInterfaceLanguage(interfaceLanguageOf(current.language));
    // Kept for the record of the language chosen; the interface itself follows the setting at once.
    if (current.language == AppLanguage::system)
        userDefaults_->remove(kInterfaceLanguagesKey);
    else
        userDefaults_->setStringList(kInterfaceLanguagesKey, {rawValue(current.language)});
    desktop_->applyAppearance(current.appearance);
    // As in rebuildPages, one call raises the generation by at most one.
    if (pool_->applySettings(current) >= 1) webViewGeneration.set(webViewGeneration.get() + 1);
}

// Works on a copy of the flags, into which `flag` refers, so nothing is published or saved before
// the set. When two steps are done and usedSplit arrives, the first set records it, the second
// switches the checklist off, and the toast appears. Later calls then stop at the first check, so
// the toast does not repeat.
void AppStore::completeOnboardingStep(OnboardingStep step) {
    OnboardingState flags = onboarding.get();
    if (!flags.checklistActive) return;
    bool& flag = step == OnboardingStep::visitedPage                ? flags.visitedPage
                 : step == OnboardingStep::createdSecondEnvironment ? flags.createdSecondEnvironment
                                                                    : flags.usedSplit;
    if (flag) return;
    flag = true;
    onboarding.set(flags);
    if (flags.visitedPage && flags.createdSecondEnvironment && flags.usedSplit) {
        flags.checklistActive = false;
        onboarding.set(flags);
        showToast(tr("All set! You've learned the basics of Quorvel."));
    }
}

// Changing the field is also what saves it, through the handler initialise connected.
void AppStore::dismissWelcome() {
    editField(onboarding, [](OnboardingState& flags) { flags.welcomePending = false; });
}

// The steps done so far keep their flags; with the checklist off, completeOnboardingStep records
// no further ones.
void AppStore::dismissOnboardingChecklist() {
    editField(onboarding, [](OnboardingState& flags) { flags.checklistActive = false; });
}

void AppStore::startAutoSleepMonitor() {
    // Cancelled first so that a restart leaves one repeating timer and not two running
    // checkAutoSleep side by side.
    autoSleepMonitorTask_.cancel();
    std::weak_ptr<AppStore> weak = weak_from_this();
    autoSleepMonitorTask_ = scheduler_->scheduleRepeating(60.0, [weak] {
        if (auto self = weak.lock()) self->checkAutoSleep();
    });
    autoSleepMonitorTaskChanged_.emit();
}

}  // namespace qv
