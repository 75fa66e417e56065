/*
 * Exercises how the store puts environments to sleep to free their web pages: through the timed
 * pass, on request for one environment, and in one sweep over all the background pages. The tests
 * set up tabs, stamps and panes, then either move the harness clock on so that scheduled passes
 * run, or call the store directly. Live pages are just tab ids in the harness pool's set, so a
 * freed page shows as an id gone from it. What happened is then read from the sleeping set, the
 * last-active stamps, the toast and the call log.
 */
#include "store/AppStore.hpp"

#include "store/support/StoreScene.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::StoreScene;

// A on screen in the primary pane; B and C off screen, B with a live web view.
class SleepTest : public ::testing::Test {
protected:
    void SetUp() override {
        b = s.addEnvironment("B", s.w1, "https://b.example/");
        c = s.addEnvironment("C", s.w1, "https://c.example/");
        store().setEnvironmentIdInPane(s.a, PaneSlot::primary);
        makeLive(b);
        setInterval(AutoSleepInterval::min15);
        // Cleared last, so that nothing logged while setting up counts in the tests that expect an
        // empty log.
        s.h.log->clear();
    }

    AppStore& store() { return *s.store; }
    Uuid firstTab(Uuid environment) const { return s.environment(environment).tabs.front().id; }
    void makeLive(Uuid environment) {
        // Covers the tabs the environment has at this moment, so a test that adds a tab has to
        // call this again.
        for (const auto& tab : s.environment(environment).tabs) s.h.pool->liveTabs.insert(tab.id);
    }
    void setInterval(AutoSleepInterval interval) {
        editField(store().settings, [&](AppSettings& settings) { settings.autoSleepInterval = interval; });
    }
    // Back-dating a stamp makes an environment idle for that long without moving the clock, and so
    // without running any scheduled pass.
    void stamp(Uuid environment, Date when) {
        editField(store().environmentLastActiveAt, [&](std::map<Uuid, Date>& stamps) { stamps[environment] = when; });
    }
    std::optional<Date> stampOf(Uuid environment) const {
        const auto& stamps = s.store->environmentLastActiveAt.get();
        auto it = stamps.find(environment);
        return it == stamps.end() ? std::nullopt : std::optional<Date>(it->second);
    }
    bool sleeping(Uuid environment) const { return s.store->sleepingEnvironmentIds.get().contains(environment); }
    // Has to match the pool's log wording to the letter. The positive checks would notice a
    // changed wording; the checks that a call is absent would not.
    std::string unloadCall(Uuid environment) const { return "pool.unloadEnvironment " + environment.toString(); }
    // Adds a second tab to A and makes the second one active; both have live web views.
    void giveATwoLiveTabs() {
        editField(store().environments, [&](std::vector<BrowserEnvironment>& list) {
            // Relies on A being first in the list, with B second and C third.
            auto& a = list.front();
            a.tabs.push_back(TabItem{.title = "Second", .urlString = "https://second.example/"});
            a.activeTabId = a.tabs.back().id;
        });
        makeLive(s.a);
    }

    StoreScene s;
    Uuid b, c;
};

// ---- The monitor -----------------------------------------------------------------------------

TEST_F(SleepTest, TheMonitorPutsAnIdleEnvironmentToSleepAtTheTickThatReachesTheThreshold) {
    // Without this stamp the first pass, at 60 s, would only start B's time, and B would fall
    // asleep at 960 s instead of 900.
    stamp(b, s.h.clock.now());
    s.h.scheduler.advance(840);  // fourteen passes: 840 s idle
    EXPECT_FALSE(sleeping(b));
    EXPECT_FALSE(s.h.log->contains(unloadCall(b)));

    // The fifteenth pass comes at 900 s, which is exactly the 15 minutes of min15.
    s.h.scheduler.advance(60);
    EXPECT_TRUE(sleeping(b));
    EXPECT_EQ(s.h.log->count(unloadCall(b)), 1);
    EXPECT_FALSE(s.h.pool->hasLiveWebView(firstTab(b)));
    // Sleeping leaves the stamp and the model alone, and saves nothing.
    EXPECT_EQ(stampOf(b), s.h.clock.now().plusSeconds(-900));
    EXPECT_EQ(s.environment(b).tabs.front().urlString, "https://b.example/");
    EXPECT_TRUE(s.notSaved());
    // The monitor works silently, while a sleep asked for through sleepEnvironment shows a toast.
    EXPECT_FALSE(store().toastMessage.get());
}

TEST_F(SleepTest, EachIntervalHasItsThresholdAndEqualCounts) {
    struct Case {
        AutoSleepInterval interval;
        double idle;
        bool sleeps;
    };
    const Case cases[] = {
        {AutoSleepInterval::min15, 900, true},   {AutoSleepInterval::min15, 899, false},
        {AutoSleepInterval::min30, 1800, true},  {AutoSleepInterval::min30, 1799, false},
        {AutoSleepInterval::min60, 3600, true},  {AutoSleepInterval::min60, 3599, false},
        {AutoSleepInterval::min60, 90000, true}, {AutoSleepInterval::off, 90000, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(rawValue(test.interval) * 1000 + static_cast<int>(test.idle));
        // An earlier row may have put B to sleep and taken its page, so each row starts again with
        // B live and awake.
        makeLive(b);
        editField(store().sleepingEnvironmentIds, [](std::set<Uuid>& ids) { ids.clear(); });
        setInterval(test.interval);
        stamp(b, s.h.clock.now().plusSeconds(-test.idle));
        // Called directly so that the clock stands still and the idle time is exactly the row's:
        // 899 s stays under the 900 s of min15, and 900 s reaches it.
        store().checkAutoSleep();
        EXPECT_EQ(sleeping(b), test.sleeps);
        EXPECT_EQ(s.h.pool->hasLiveWebView(firstTab(b)), !test.sleeps);
    }
}

TEST_F(SleepTest, WithTheIntervalOffAPassChangesNothingAtAll) {
    setInterval(AutoSleepInterval::off);
    const Date old = s.h.clock.now().plusSeconds(-100000);
    stamp(s.a, old);
    stamp(b, old);
    // A is on screen, so a working pass would wake it. That it is still marked after ten passes
    // shows that they did nothing.
    editField(store().sleepingEnvironmentIds, [&](std::set<Uuid>& ids) { ids.insert(s.a); });
    s.h.scheduler.advance(600);
    EXPECT_EQ(stampOf(s.a), old);  // not refreshed either
    EXPECT_TRUE(sleeping(s.a));
    EXPECT_FALSE(sleeping(b));
    EXPECT_TRUE(s.h.log->calls.empty());
}

TEST_F(SleepTest, OnScreenEnvironmentsAreStampedAndWokenNeverSlept) {
    makeLive(s.a);
    // Far beyond the threshold, so that only being on screen can keep A awake.
    stamp(s.a, s.h.clock.now().plusSeconds(-100000));
    editField(store().sleepingEnvironmentIds, [&](std::set<Uuid>& ids) { ids.insert(s.a); });
    store().checkAutoSleep();
    EXPECT_EQ(stampOf(s.a), s.h.clock.now());
    EXPECT_FALSE(sleeping(s.a));
    EXPECT_FALSE(s.h.log->contains(unloadCall(s.a)));
}

TEST_F(SleepTest, ASlotTheLayoutHidesCountsAsOffScreen) {
    store().layoutMode.set(SplitLayoutMode::splitHorizontal);
    store().setEnvironmentIdInPane(c, PaneSlot::secondary);
    store().setEnvironmentIdInPane(b, PaneSlot::tertiary);  // hidden in two panes
    // B and C now both have a live page and the same stamp, 1000 s old against a threshold of 900
    // s. Only the visibility of their panes can make the results differ.
    makeLive(c);
    const Date old = s.h.clock.now().plusSeconds(-1000);
    stamp(b, old);
    stamp(c, old);
    store().checkAutoSleep();
    EXPECT_TRUE(sleeping(b));
    EXPECT_FALSE(sleeping(c));
    EXPECT_EQ(stampOf(c), s.h.clock.now());

    // The other operations see it the same way.
    makeLive(b);
    // B is already marked by the pass but has a page again. The call still frees it, and does not
    // refuse as it would for an environment on screen.
    store().sleepEnvironment(b);
    EXPECT_EQ(s.toast(), "Put \"B\" to sleep (freed 1 page)");
}

TEST_F(SleepTest, AnEnvironmentWithBackgroundPagesButNoStampSleepsAThresholdAfterTheNextPass) {
    ASSERT_FALSE(stampOf(b));
    ASSERT_FALSE(stampOf(c));
    // This pass finds B live but unstamped, so it gives B the current time as its starting point
    // instead of treating it as idle since forever.
    store().checkAutoSleep();
    EXPECT_EQ(stampOf(b), s.h.clock.now());
    EXPECT_FALSE(sleeping(b));
    // Without a live web view there is nothing to time: neither stamped nor marked.
    EXPECT_FALSE(stampOf(c));
    EXPECT_FALSE(sleeping(c));

    s.h.scheduler.advance(900);
    EXPECT_TRUE(sleeping(b));
    EXPECT_FALSE(stampOf(c));
    EXPECT_FALSE(sleeping(c));
}

TEST_F(SleepTest, APassTellsEachFieldOnce) {
    makeLive(c);
    const Date old = s.h.clock.now().plusSeconds(-1000);
    stamp(b, old);
    stamp(c, old);
    int sleepingChanges = 0;
    int stampChanges = 0;
    // Connected after the stamps are written, so that only the changes made by the pass are
    // counted.
    store().sleepingEnvironmentIds.signalChanged().connect([&] { ++sleepingChanges; });
    store().environmentLastActiveAt.signalChanged().connect([&] { ++stampChanges; });
    // Moves the time on so that the pass has a new value to write for A, which is on screen.
    s.h.clock.advance(1);
    store().checkAutoSleep();
    EXPECT_TRUE(sleeping(b) && sleeping(c));
    // B and C fall asleep in the same pass, yet observers hear of it once, not once per
    // environment.
    EXPECT_EQ(sleepingChanges, 1);
    EXPECT_EQ(stampChanges, 1);  // A's stamp moved on
}

// ---- One environment -------------------------------------------------------------------------

TEST_F(SleepTest, SleepingOneEnvironmentTellsHowManyPagesWent) {
    editField(store().environments, [&](std::vector<BrowserEnvironment>& list) {
        list[1].tabs.push_back(TabItem{.title = "Two", .urlString = "https://two.example/"});
    });
    makeLive(b);
    // B has no stamp after the setup, so the comparison below also shows that a requested sleep
    // does not create one.
    const auto stampBefore = stampOf(b);
    store().sleepEnvironment(b);
    EXPECT_TRUE(sleeping(b));
    EXPECT_EQ(s.toast(), "Put \"B\" to sleep (freed 2 pages)");
    EXPECT_EQ(stampOf(b), stampBefore);

    // Nothing to free still marks it.
    store().sleepEnvironment(c);
    EXPECT_TRUE(sleeping(c));
    EXPECT_EQ(s.toast(), "\"C\" is now sleeping");
    EXPECT_TRUE(s.notSaved());
}

TEST_F(SleepTest, AnOnScreenOrUnknownEnvironmentIsNotSlept) {
    // A gets a live page, so the refusal cannot come from having nothing to free.
    makeLive(s.a);
    store().sleepEnvironment(s.a);
    EXPECT_EQ(s.toast(), "Cannot sleep an active on-screen environment");
    EXPECT_FALSE(sleeping(s.a));
    EXPECT_TRUE(s.h.log->calls.empty());

    // Clears the refusal above, so that any toast found afterwards must come from the unknown id.
    store().toastMessage.set(std::nullopt);
    store().sleepEnvironment(Uuid::random());
    EXPECT_FALSE(store().toastMessage.get());
    EXPECT_TRUE(s.h.log->calls.empty());
    EXPECT_TRUE(store().sleepingEnvironmentIds.get().empty());
}

// ---- Freeing background pages ----------------------------------------------------------------

TEST_F(SleepTest, FreeingKeepsOnlyTheActiveTabOfEachVisiblePane) {
    giveATwoLiveTabs();
    const auto a = s.environment(s.a);
    EXPECT_EQ(store().freeBackgroundMemory(), 2);  // A's background tab and B's page
    // The second tab is A's active one, so it stays although the first tab belongs to the same
    // visible environment.
    EXPECT_EQ(s.h.pool->liveTabs, std::set<Uuid>{a.tabs.back().id});
    EXPECT_EQ(store().sleepingEnvironmentIds.get(), (std::set<Uuid>{b, c}));
    EXPECT_EQ(s.toast(), "Freed 2 background web pages");
    EXPECT_TRUE(s.notSaved());
}

TEST_F(SleepTest, FreeingSleepsEachOffScreenEnvironmentWithPagesWholeSoItsWebProcessesEnd) {
    giveATwoLiveTabs();
    EXPECT_EQ(store().freeBackgroundMemory(), 2);
    // B had a page and goes as a sleep takes it; C had none and A is on screen.
    EXPECT_TRUE(s.h.log->contains(unloadCall(b)));
    EXPECT_FALSE(s.h.log->contains(unloadCall(c)));
    // A's background tab goes on its own, because unloading A whole would take the page on screen
    // with it.
    EXPECT_FALSE(s.h.log->contains(unloadCall(s.a)));
}

TEST_F(SleepTest, FreeingFallsBackToTheFirstTabAndSaysWhenNothingWent) {
    giveATwoLiveTabs();
    // The active id now names no tab, so the first tab counts as the one being shown.
    editField(store().environments, [&](std::vector<BrowserEnvironment>& list) { list.front().activeTabId = Uuid::random(); });
    // Replaces the whole set, dropping A's second page and B's. The one page left is the one to
    // keep, hence a count of 0.
    s.h.pool->liveTabs = {firstTab(s.a)};
    EXPECT_EQ(store().freeBackgroundMemory(), 0);
    EXPECT_EQ(s.h.pool->liveTabs, std::set<Uuid>{firstTab(s.a)});
    EXPECT_EQ(s.toast(), "No background pages to free");
    // Every off-screen environment is marked, also one that had no web view at all.
    EXPECT_EQ(store().sleepingEnvironmentIds.get(), (std::set<Uuid>{b, c}));
}

TEST_F(SleepTest, FreeingTreatsHiddenSlotsAndMissingEnvironmentsAsNothingToKeep) {
    store().layoutMode.set(SplitLayoutMode::splitHorizontal);
    store().setEnvironmentIdInPane(Uuid::random(), PaneSlot::secondary);  // names nothing
    store().setEnvironmentIdInPane(b, PaneSlot::tertiary);
    makeLive(s.a);
    // The one page freed is B's: its tertiary slot is not shown in a two-pane layout, so being
    // assigned there does not protect it.
    EXPECT_EQ(store().freeBackgroundMemory(), 1);
    EXPECT_EQ(s.h.pool->liveTabs, std::set<Uuid>{firstTab(s.a)});
    // The random id from the secondary pane must not turn up here either, since only environments
    // in the list are marked.
    EXPECT_EQ(store().sleepingEnvironmentIds.get(), (std::set<Uuid>{b, c}));
}

}  // namespace
}  // namespace qv
