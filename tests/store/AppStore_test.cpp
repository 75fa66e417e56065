#include "store/AppStore.hpp"

#include "platform/L10n.hpp"
#include "store/ExtensionManagerInterface.hpp"
#include "store/NullExtensionManager.hpp"
#include "store/NullWebViewPool.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "store/support/StoreHarness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::StoreHarness;
using ::testing::ElementsAre;

// Counts the notifications of one observable field.
template <class T>
struct NotificationCounter {
    // The slot captures this, so a counter has to stay where it was constructed; a copy would
    // leave the slot counting into the original.
    explicit NotificationCounter(Observable<T>& field) {
        connection = field.signalChanged().connect([this] { ++count; });
    }
    // Counters are declared after the store and so die before it. Without the disconnect, a
    // notification sent while the store is being destroyed would write into a dead counter.
    ~NotificationCounter() { connection.disconnect(); }
    int count = 0;
    sigc::connection connection;
};

class AppStoreTest : public ::testing::Test {
protected:
    // The interface language is set through a free function and is not part of the harness. It has
    // to be put back here, or the language chosen by one test would carry over into the next.
    void TearDown() override { setInterfaceLanguage(InterfaceLanguage::system); }
    StoreHarness h;
};

// Start-up order matters because each stage uses the one before it: objects exist before they are
// wired, and passwords and settings are dealt with before extensions load.
TEST_F(AppStoreTest, InitialiserRunsItsStepsInOrderOnAFirstRun) {
    auto store = h.makeStore();
    const auto& log = *h.log;

    // Created in order: pool, extension manager (on the data folder's "Extensions"), vault.
    EXPECT_EQ(log.indexOf("pool.init"), 0);
    EXPECT_EQ(log.indexOf("extensions.init"), 1);
    EXPECT_EQ(h.extensions->extensionsFolder, h.dataFolder / "Extensions");
    // Wired to each other, then the first-run state is saved (passwords first) and the keyring
    // cleaned up, then the settings are applied and the extensions loaded.
    const long setExtensions = log.indexOf("pool.setExtensions");
    const long setPool = log.indexOf("extensions.setPool");
    const long persist = log.indexOf("vault.persistSecrets");
    const long hydrate = log.indexOf("vault.hydrateSecrets");
    const long applySettings = log.indexOf("pool.applySettings");
    const long loadExtensions = log.indexOf("extensions.loadInstalledExtensions");
    // Position 1 is extensions.init, so wiring begins only after both objects are initialised.
    // From here neighbours are compared instead of exact positions, which lets other calls be
    // logged in between.
    EXPECT_LT(1, setExtensions);
    EXPECT_LT(setExtensions, setPool);
    EXPECT_LT(setPool, persist);
    EXPECT_LT(persist, hydrate);
    EXPECT_LT(hydrate, applySettings);
    EXPECT_LT(applySettings, loadExtensions);
    // A position says nothing about repeats, so the counts check that start-up does each of these
    // once.
    EXPECT_EQ(log.count("pool.applySettings"), 1);
    EXPECT_EQ(log.count("extensions.loadInstalledExtensions"), 1);

    // Both links are read through lock(): the pool and the extension manager refer to each other
    // weakly, so the pair does not keep itself alive.
    EXPECT_EQ(h.extensions->pool.lock().get(), h.pool.get());
    EXPECT_EQ(h.pool->extensions.lock().get(), h.extensions.get());
    h.settle();
    EXPECT_TRUE(std::filesystem::exists(h.stateFile()));
    EXPECT_TRUE(store->isShowingWelcome.get());
    EXPECT_TRUE(store->hasAutoSleepMonitor());
    // The visible environment was marked active during start-up.
    ASSERT_TRUE(store->primaryEnvironmentId.get());
    EXPECT_TRUE(store->environmentLastActiveAt.get().contains(*store->primaryEnvironmentId.get()));
}

TEST_F(AppStoreTest, ExtensionCallbacksReachTheStoreWhileItLives) {
    auto store = h.makeStore();
    const Uuid id = store->environments.get().front().id;

    // h.extensions->store is the callback object the store handed to the manager, so these calls
    // take the path an extension's request would take.
    EXPECT_EQ(h.extensions->store->environment(id)->name, "Personal Account");
    EXPECT_FALSE(h.extensions->store->environment(Uuid::random()));
    EXPECT_THAT(h.extensions->store->environmentIds(), ElementsAre(id));

    // Only a rebuild that rebuilt something makes the panes fetch their web views again.
    h.pool->rebuildResult = 0;
    h.extensions->store->rebuildPages();
    EXPECT_EQ(store->webViewGeneration.get(), 0);
    h.pool->rebuildResult = 2;
    h.extensions->store->rebuildPages();
    // A result of 2 still raises the generation by one: it counts rebuilds that did something, not
    // the pages rebuilt.
    EXPECT_EQ(store->webViewGeneration.get(), 1);
    // The pool was asked both times; only the generation depends on what the rebuild returned.
    EXPECT_EQ(h.log->count("pool.rebuildWebViewsForExtensions 1"), 2);
}

TEST_F(AppStoreTest, CallbacksDoNothingOnceTheStoreIsGone) {
    auto store = h.makeStore();
    const Uuid id = store->environments.get().front().id;
    // Leaves a toast and a debounced save pending, so that destroying the store has timers to
    // cancel.
    store->showToast("Hello");
    store->scheduleSave();
    store.reset();

    // Every timer of the store (toast, debounced save, auto-sleep) went with it.
    EXPECT_EQ(h.scheduler.activeTimerCount(), 0u);

    // Drops the entries from start-up and destruction, so the final check sees only what the
    // callbacks below cause.
    h.log->clear();
    EXPECT_FALSE(h.extensions->store->environment(id));
    EXPECT_TRUE(h.extensions->store->environmentIds().empty());
    h.pool->rebuildResult = 3;
    h.extensions->store->rebuildPages();
    h.extensions->store->openTab(id, std::string("https://example.com/"), true);
    h.extensions->store->openTab(id, std::nullopt, true);
    h.extensions->store->selectTab({id, Uuid::random()});
    h.extensions->store->closeTab({id, Uuid::random()});
    h.pool->onTabMetadataChanged({{id, Uuid::random()}, "Title", "https://example.com/"});
    // An empty subclass is enough here, because without a store the popup is refused with nullptr.
    struct Request : PopupRequest {} request;
    EXPECT_EQ(h.pool->popups->openPopupTab({id, Uuid::random()}, request, std::nullopt), nullptr);
    h.pool->onTabCloseRequested({id, Uuid::random()});
    h.pool->onOpenLinkInNewTab(id, "https://example.com/", false);
    h.pool->onDownloadStarted({Uuid::random(), "a.zip", "file:///tmp/a.zip"});
    h.pool->onDownloadProgress(Uuid::random(), 0.5);
    h.pool->onDownloadFinished({Uuid::random(), "a.zip", "file:///tmp/a.zip"});
    h.pool->onDownloadFailed(Uuid::random(), "failed");
    // Two minutes pass so that a timer started by one of the callbacks would fire and leave its
    // mark in the log.
    h.scheduler.advance(120);
    EXPECT_TRUE(h.log->calls.empty());
}

TEST_F(AppStoreTest, ANewerToastReplacesTheShownOneAndStaysItsOwnTime) {
    auto store = h.makeStore();
    store->showToast("First");
    h.scheduler.advance(1.0);
    store->showToast("Second");
    EXPECT_EQ(store->toastMessage.get(), "Second");
    h.scheduler.advance(2.0);  // 3.0 s after the first, 2.0 s after the second
    // A timer left over from the first toast would have fired by now and cleared the second one
    // too early.
    EXPECT_EQ(store->toastMessage.get(), "Second");
    // This is 2.4 s after the second toast. Together with the check at 2.0 s it places the end of
    // a toast's time between the two.
    h.scheduler.advance(0.4);
    EXPECT_EQ(store->toastMessage.get(), std::nullopt);
}

TEST_F(AppStoreTest, TheSameToastTwiceStaysWithoutFlickerAndRestartsItsTime) {
    auto store = h.makeStore();
    NotificationCounter changes(store->toastMessage);
    int tasks = 0;
    // toastMessage stays silent when the same text is set again, so the restart of the timer can
    // only be seen through this second signal.
    store->signalToastTaskChanged().connect([&] { ++tasks; });

    store->showToast("Saved");
    h.scheduler.advance(2.0);
    store->showToast("Saved");
    EXPECT_EQ(changes.count, 1);  // shown once, not hidden and shown again
    EXPECT_EQ(tasks, 2);
    h.scheduler.advance(2.0);
    // 4.0 s have passed since the first call but only 2.0 s since the repeat, so the time is
    // counted from the repeat.
    EXPECT_EQ(store->toastMessage.get(), "Saved");
    h.scheduler.advance(0.4);
    EXPECT_EQ(store->toastMessage.get(), std::nullopt);
    // One notification for showing the toast and one for hiding it.
    EXPECT_EQ(changes.count, 2);
}

TEST_F(AppStoreTest, WritingAnEqualValueNotifiesNobody) {
    auto store = h.makeStore();
    NotificationCounter environmentChanges(store->environments);
    NotificationCounter settingsChanges(store->settings);
    NotificationCounter paneChanges(store->secondaryEnvironmentId);

    store->environments.set(store->environments.get());
    store->settings.set(store->settings.get());
    // No second pane is open after a first run, so this writes the value the field already has.
    store->secondaryEnvironmentId.set(std::nullopt);
    // editField returns whether the edit changed the value, and an edit that leaves the list equal
    // counts as no change.
    EXPECT_FALSE(editField(store->environments, [](std::vector<BrowserEnvironment>&) {}));
    EXPECT_EQ(environmentChanges.count + settingsChanges.count + paneChanges.count, 0);

    // One change deep inside a list is one notification of the whole field.
    EXPECT_TRUE(editField(store->environments, [](std::vector<BrowserEnvironment>& list) {
        list.front().tabs.front().title = "Changed";
        list.front().isMuted = true;
    }));
    EXPECT_EQ(environmentChanges.count, 1);
}

TEST_F(AppStoreTest, OnboardingStepsCompleteTheChecklistOnceAndAreWrittenToTheDefaults) {
    auto store = h.makeStore();
    ASSERT_TRUE(store->onboarding.get().checklistActive);
    int writes = 0;
    // The signal passes the key that was written; the filter keeps other defaults out of the
    // count.
    h.defaults.signalChanged().connect([&](const std::string& key) {
        if (key.starts_with("onboarding.")) ++writes;
    });

    store->completeOnboardingStep(OnboardingStep::visitedPage);
    EXPECT_EQ(h.defaults.getBool("onboarding.visitedPage"), true);
    EXPECT_EQ(writes, 1);
    store->completeOnboardingStep(OnboardingStep::visitedPage);  // already done
    EXPECT_EQ(writes, 1);

    store->completeOnboardingStep(OnboardingStep::usedSplit);
    // Two of the three steps are done here, so the checklist stays active and nothing is announced
    // until the third.
    EXPECT_EQ(store->toastMessage.get(), std::nullopt);
    store->completeOnboardingStep(OnboardingStep::createdSecondEnvironment);
    EXPECT_FALSE(store->onboarding.get().checklistActive);
    EXPECT_EQ(h.defaults.getBool("onboarding.checklistActive"), false);
    EXPECT_EQ(store->toastMessage.get(), "All set! You've learned the basics of Quorvel.");
}

TEST_F(AppStoreTest, OnboardingStepsDoNothingWhileTheChecklistIsInactive) {
    auto store = h.makeStore();
    store->dismissOnboardingChecklist();
    EXPECT_EQ(h.defaults.getBool("onboarding.checklistActive"), false);
    const OnboardingState before = store->onboarding.get();
    store->completeOnboardingStep(OnboardingStep::visitedPage);
    store->completeOnboardingStep(OnboardingStep::usedSplit);
    store->completeOnboardingStep(OnboardingStep::createdSecondEnvironment);
    // The whole state is compared, so steps taken after dismissal must not even set their own
    // flags.
    EXPECT_EQ(store->onboarding.get(), before);
    EXPECT_EQ(store->toastMessage.get(), std::nullopt);
}

TEST_F(AppStoreTest, AFirstRunShowsTheWelcomeEvenWithFlagsLeftFromAnEarlierInstallation) {
    OnboardingState::save(h.defaults, OnboardingState{.welcomePending = false,
                                                      .checklistActive = false,
                                                      .visitedPage = true,
                                                      .createdSecondEnvironment = true,
                                                      .usedSplit = true});
    auto store = h.makeStore();
    EXPECT_TRUE(store->isShowingWelcome.get());
    // The three step flags are expected at their defaults: a first run discards old progress
    // instead of merging it.
    EXPECT_EQ(store->onboarding.get(), (OnboardingState{.welcomePending = true, .checklistActive = true}));
    EXPECT_EQ(OnboardingState::load(h.defaults), store->onboarding.get());

    store->dismissWelcome();
    EXPECT_EQ(h.defaults.getBool("onboarding.welcomePending"), false);
}

TEST_F(AppStoreTest, ALaterStartReadsTheFlagsWithoutWritingThem) {
    // Makes and drops a store so that the one below is a later start and not a first run.
    h.makeStore().reset();
    OnboardingState::save(h.defaults, OnboardingState{.checklistActive = true, .usedSplit = true});
    int writes = 0;
    // Connected after the save above, whose own writes would otherwise be counted.
    h.defaults.signalChanged().connect([&](const std::string&) { ++writes; });
    auto store = h.makeStore();
    EXPECT_EQ(store->onboarding.get(), (OnboardingState{.checklistActive = true, .usedSplit = true}));
    EXPECT_FALSE(store->isShowingWelcome.get());
    EXPECT_EQ(writes, 0);
}

TEST_F(AppStoreTest, ApplySettingsSetsLanguageAppearanceAndThePool) {
    auto store = h.makeStore();
    // Start-up has already applied an appearance, which would otherwise be the first element
    // below.
    h.appliedAppearances.clear();

    editField(store->settings, [](AppSettings& s) {
        s.language = AppLanguage::zhHans;
        s.appearance = AppAppearance::dark;
        s.defaultPageZoom = 1.25;
    });
    store->applySettings();
    EXPECT_EQ(interfaceLanguage(), InterfaceLanguage::zhHans);
    EXPECT_EQ(h.defaults.getStringList(AppStore::kInterfaceLanguagesKey), std::vector<std::string>{"zh-Hans"});
    EXPECT_THAT(h.appliedAppearances, ElementsAre(AppAppearance::dark));
    EXPECT_EQ(h.pool->appliedSettings.back(), store->settings.get());

    editField(store->settings, [](AppSettings& s) { s.language = AppLanguage::system; });
    store->applySettings();
    EXPECT_EQ(interfaceLanguage(), InterfaceLanguage::system);
    // Following the system means removing the key, not storing an empty list.
    EXPECT_FALSE(h.defaults.contains(AppStore::kInterfaceLanguagesKey));

    // Web views the pool let go of for a setting are asked for again by the window.
    const auto generation = store->webViewGeneration.get();
    store->applySettings();
    EXPECT_EQ(store->webViewGeneration.get(), generation);
    h.pool->viewsTornDownBySettings = 2;
    store->applySettings();
    // Two views were torn down, yet the generation rises by one, as with rebuilds.
    EXPECT_EQ(store->webViewGeneration.get(), generation + 1);
}

TEST_F(AppStoreTest, LookupsFindTheFirstMatchAndNoneForNone) {
    auto store = h.makeStore();
    const auto workspace = store->workspaces.get().front();
    EXPECT_EQ(store->workspaceById(workspace.id)->name, "Personal");
    // An absent id is accepted and finds nothing, so an optional id can be passed straight in.
    EXPECT_FALSE(store->workspaceById(std::nullopt));
    EXPECT_FALSE(store->environmentById(std::nullopt));
    EXPECT_FALSE(store->environmentById(Uuid::random()));
}

TEST_F(AppStoreTest, TheDefaultWebsiteHookAppendsOnePathComponent) {
    auto store = h.makeStore();
    // The empty component yields the base, which keeps the checks independent of the actual
    // address.
    const std::string base = store->desktop().websitePageURL("");
    EXPECT_EQ(store->desktop().websitePageURL("support"), base + "support");
    // The slash is escaped along with the space, so "a b/c" stays one path component instead of
    // becoming two.
    EXPECT_EQ(store->desktop().websitePageURL("a b/c"), base + "a%20b%2Fc");
}

TEST(AppStoreDefaults, TheDoNothingPoolAndExtensionManagerServeAStore) {
    StoreHarness h;
    AppStoreDependencies deps;
    // The dependencies hold plain pointers into the harness, so h is declared first and outlives
    // the store.
    deps.userDefaults = &h.defaults;
    deps.scheduler = &h.scheduler;
    deps.clock = &h.clock;
    deps.dataDirectory = h.dataFolder;
    auto store = AppStore::create(std::move(deps));
    EXPECT_NE(dynamic_cast<NullWebViewPool*>(&store->pool()), nullptr);
    EXPECT_NE(dynamic_cast<NullExtensionManager*>(&store->extensions()), nullptr);
    EXPECT_EQ(store->environments.get().size(), 1u);

    // Zoom steps still work on runtime states without a web engine.
    const Uuid tab = store->environments.get().front().tabs.front().id;
    store->pool().runtimeState(tab, nullptr);
    EXPECT_DOUBLE_EQ(store->pool().adjustZoom(tab, 0.1), 1.1);
    // 1.1 + 5 would be 6.1; the step is cut off at the upper limit of 2.0.
    EXPECT_DOUBLE_EQ(store->pool().adjustZoom(tab, 5), 2.0);
    EXPECT_DOUBLE_EQ(store->pool().resetZoom(tab), 1.0);
}

}  // namespace
}  // namespace qv
