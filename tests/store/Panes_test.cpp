/*
 * Pins down which environment sits in which of the store's four pane slots, and what else must
 * follow when that changes. The fixture gives one workspace the environments A, B and C and puts D
 * elsewhere. Tests write slots, layout and focus straight into the store's fields, which repairs
 * nothing, so they can start from broken states. They then call the repair, a layout change or one
 * of the show and open calls, and compare all four slots in order. Many also check the state that
 * has to move along: focus, sleeping set, the workspace's saved record and the pending save.
 */
#include "store/AppStore.hpp"

#include "store/support/StoreHarness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::StoreHarness;
using Slots = std::vector<std::optional<Uuid>>;

// The list order A, B, C matters: repairs fill empty panes in that order, so the expected slots
// below depend on it.
class PanesTest : public ::testing::Test {
protected:
    // Only the environment list is extended here. Layout, focus and panes keep their first-run
    // values, which is the single layout with A in primary.
    void SetUp() override {
        store = h.makeStore();
        workspace = store->workspaces.get().front().id;
        // The first-run environment is A; B and C join its workspace, D lives elsewhere.
        a = store->environments.get().front().id;
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
            // Pointers let one loop store each new id in the fixture and still recognise D by its
            // address, before the ids have been assigned.
            for (Uuid* id : {&b, &c, &d}) {
                BrowserEnvironment environment{.name = "Other"};
                // D's workspace id belongs to no workspace in the list. A test that wants to
                // switch to D's workspace has to add a real one and move D there first.
                environment.workspaceId = id == &d ? std::optional<Uuid>(Uuid::random()) : workspace;
                *id = environment.id;
                list.push_back(environment);
            }
        });
    }
    // Expects exactly four entries, primary to quaternary, because the loop indexes the vector
    // unchecked. An empty entry clears its slot, so nothing is left over from an earlier step.
    void setSlots(const Slots& ids) {
        const PaneSlot slots[] = {PaneSlot::primary, PaneSlot::secondary, PaneSlot::tertiary, PaneSlot::quaternary};
        for (int i = 0; i < 4; ++i) store->setEnvironmentIdInPane(ids[i], slots[i]);
    }
    Slots slots() const {
        return {store->primaryEnvironmentId.get(), store->secondaryEnvironmentId.get(),
                store->tertiaryEnvironmentId.get(), store->quaternaryEnvironmentId.get()};
    }

    // Declared before the store so that it is destroyed after it: members go in reverse order, and
    // the fixture's hold on the store is released first.
    StoreHarness h;
    std::shared_ptr<AppStore> store;
    Uuid workspace, a, b, c, d;
};

// The repair first clears slots it cannot accept, then fills empty visible ones with environments
// not placed yet. In the grid, {A, A, B, none} loses the second A, and secondary then gets C, the
// only one left. Quaternary stays empty because nothing remains for it.
TEST_F(PanesTest, RepairDropsDuplicatesAndStrangersThenFillsVisibleSlots) {
    const std::optional<Uuid> none;
    struct Case {
        const char* name;
        SplitLayoutMode layout;
        Slots before;
        Slots after;
    };
    // In the single layout only primary is visible. That is why {none, none, C, none} gains A in
    // primary but no B in secondary, although B is free. The random id in the last case stands for
    // an environment no longer in the list.
    const Case cases[] = {
        {"a duplicate goes, then the grid fills", SplitLayoutMode::splitGrid2x2, {a, a, b, none}, {a, c, b, none}},
        {"another workspace's environment goes", SplitLayoutMode::splitHorizontal, {d, none, none, none},
         {a, b, none, none}},
        {"hidden slots keep theirs and are never filled", SplitLayoutMode::single, {none, none, c, none},
         {a, none, c, none}},
        {"a deleted environment goes", SplitLayoutMode::single, {Uuid::random(), b, none, none}, {a, b, none, none}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Sets the field directly, because setLayoutMode() would repair the panes itself and hide
        // what normalizePanes() does. All cases share one store, so each one overwrites the layout
        // and all four slots.
        store->layoutMode.set(test.layout);
        setSlots(test.before);
        store->normalizePanes();
        EXPECT_EQ(slots(), test.after);
        // The active workspace's record follows.
        const EnvWorkspace record = *store->workspaceById(workspace);
        // The record holds hidden slots as well as visible ones, so what a narrower layout hides
        // is not lost from it.
        EXPECT_EQ((Slots{record.primaryEnvironmentId, record.secondaryEnvironmentId, record.tertiaryEnvironmentId,
                         record.quaternaryEnvironmentId}),
                  test.after);
        EXPECT_EQ(record.layoutMode, test.layout);
    }
}

// With two panes side by side, only primary and secondary are visible. Focus on quaternary would
// point at nothing on screen, so it must move.
TEST_F(PanesTest, RepairMovesAHiddenFocusToPrimaryAndWakesTheVisibleEnvironments) {
    store->layoutMode.set(SplitLayoutMode::splitHorizontal);
    store->focusedPane.set(PaneSlot::quaternary);
    // All three start asleep and the activity map starts empty, so the two comparisons below show
    // exactly which environments the repair touched.
    store->sleepingEnvironmentIds.set({a, b, c});
    store->environmentLastActiveAt.set({});
    setSlots({a, b, c, std::nullopt});
    // Moves the clock away from the setup time, so a stamp can only match if the repair took the
    // time itself.
    h.clock.advance(100);

    store->normalizePanes();
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::primary);
    EXPECT_EQ(store->sleepingEnvironmentIds.get(), std::set<Uuid>{c});  // c is in a hidden slot
    EXPECT_EQ(store->environmentLastActiveAt.get(), (std::map<Uuid, Date>{{a, h.clock.now()}, {b, h.clock.now()}}));
}

// Without an active workspace, environments of every workspace may fill the panes. D keeps primary
// and A, B and C follow in list order, so the grid is full.
TEST_F(PanesTest, TheAllEnvironmentsViewKeepsItsLayoutInItsOwnFields) {
    store->activeWorkspaceId.set(std::nullopt);
    store->layoutMode.set(SplitLayoutMode::splitGrid2x2);
    setSlots({d, std::nullopt, std::nullopt, std::nullopt});
    // A copy of the whole record, to show that repairing this view writes nothing into a
    // workspace.
    const EnvWorkspace before = *store->workspaceById(workspace);

    store->normalizePanes();
    EXPECT_EQ(slots(), (Slots{d, a, b, c}));
    EXPECT_EQ(store->allViewPrimaryId.get(), d);
    EXPECT_EQ(store->allViewQuaternaryId.get(), c);
    EXPECT_EQ(store->allViewLayoutMode.get(), SplitLayoutMode::splitGrid2x2);
    EXPECT_EQ(*store->workspaceById(workspace), before);
    EXPECT_EQ(store->visiblePane(b), PaneSlot::tertiary);

    // No repair runs after this. B is still in the tertiary slot, but a slot the layout hides does
    // not count as visible.
    store->layoutMode.set(SplitLayoutMode::single);
    EXPECT_EQ(store->visiblePane(b), std::nullopt);
}

// Each widening fills just the panes it uncovers: two panes give {A, B}, the grid then adds C.
// Narrowing clears nothing, so widening again brings back the same arrangement instead of choosing
// a new one.
TEST_F(PanesTest, WideningTheLayoutFillsNewPanesAndNarrowingKeepsHiddenOnes) {
    setSlots({a, std::nullopt, std::nullopt, std::nullopt});
    store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    EXPECT_EQ(slots(), (Slots{a, b, std::nullopt, std::nullopt}));
    EXPECT_TRUE(store->onboarding.get().usedSplit);
    EXPECT_TRUE(store->hasPendingSave());

    store->setLayoutMode(SplitLayoutMode::splitGrid2x2);
    EXPECT_EQ(slots(), (Slots{a, b, c, std::nullopt}));  // D is not in this workspace

    // Focus is put on a pane that the single layout is about to hide, so this step covers the
    // focus and the kept slots together.
    store->focusedPane.set(PaneSlot::tertiary);
    store->setLayoutMode(SplitLayoutMode::single);
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::primary);
    EXPECT_EQ(slots(), (Slots{a, b, c, std::nullopt}));
    store->setLayoutMode(SplitLayoutMode::splitGrid2x2);
    EXPECT_EQ(slots(), (Slots{a, b, c, std::nullopt}));
    EXPECT_EQ(store->workspaceById(workspace)->layoutMode, SplitLayoutMode::splitGrid2x2);
}

TEST_F(PanesTest, SettingTheCurrentLayoutDoesNothing) {
    store->layoutMode.set(SplitLayoutMode::splitHorizontal);
    setSlots({a, a, std::nullopt, std::nullopt});  // a repair would change this
    // Asking for the layout already in effect must return before the repair, the onboarding mark
    // and the save. The duplicate A is the witness: any repair would have cleared it.
    store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    EXPECT_EQ(slots(), (Slots{a, a, std::nullopt, std::nullopt}));
    EXPECT_FALSE(store->onboarding.get().usedSplit);
    EXPECT_FALSE(store->hasPendingSave());

    // Going back to one pane completes nothing either.
    store->setLayoutMode(SplitLayoutMode::single);
    EXPECT_FALSE(store->onboarding.get().usedSplit);
    EXPECT_TRUE(store->hasPendingSave());
}

// Quaternary is visible only in the grid. Two panes side by side hide it, so the focus falls back
// to primary rather than to the nearest visible pane.
TEST_F(PanesTest, TheFocusLeavesAPaneTheNewLayoutHides) {
    store->setLayoutMode(SplitLayoutMode::splitGrid2x2);
    store->focusedPane.set(PaneSlot::quaternary);
    store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::primary);
}

TEST_F(PanesTest, CyclingGoesThroughTheThreeLayouts) {
    // The store starts in the single layout. The fourth entry repeats the first to prove that the
    // cycle wraps round after three steps.
    const SplitLayoutMode order[] = {SplitLayoutMode::splitHorizontal, SplitLayoutMode::splitGrid2x2,
                                     SplitLayoutMode::single, SplitLayoutMode::splitHorizontal};
    for (SplitLayoutMode expected : order) {
        store->cycleLayout();
        EXPECT_EQ(store->layoutMode.get(), expected);
    }
}

TEST_F(PanesTest, ShowingInTwoPanesMovesTheFocusReplacesOrSwaps) {
    store->layoutMode.set(SplitLayoutMode::splitHorizontal);
    setSlots({a, b, std::nullopt, std::nullopt});
    store->focusedPane.set(PaneSlot::primary);
    // B is put to sleep by hand, so that showing it has a visible effect even though no slot
    // changes.
    store->sleepingEnvironmentIds.set({b});
    const EnvWorkspace recordBefore = *store->workspaceById(workspace);

    // Already visible: only the focus moves, the pane is woken, the view record stays.
    store->showEnvironment(b);
    EXPECT_EQ(slots(), (Slots{a, b, std::nullopt, std::nullopt}));
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::secondary);
    EXPECT_TRUE(store->sleepingEnvironmentIds.get().empty());
    EXPECT_EQ(*store->workspaceById(workspace), recordBefore);
    EXPECT_TRUE(store->hasPendingSave());

    // Not visible: it replaces the focused pane's environment.
    store->focusedPane.set(PaneSlot::primary);
    store->showEnvironment(c);
    EXPECT_EQ(slots(), (Slots{c, b, std::nullopt, std::nullopt}));
    EXPECT_EQ(store->workspaceById(workspace)->primaryEnvironmentId, c);

    // Asked into the pane beside the one showing it: the two swap.
    store->showEnvironment(b, PaneSlot::primary);
    // C was in primary and B in secondary. Putting B into primary moves C to secondary, so neither
    // environment leaves the screen.
    EXPECT_EQ(slots(), (Slots{b, c, std::nullopt, std::nullopt}));
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::primary);

    // A pane the layout hides is not a place to show it: it is chosen as if none was asked.
    store->showEnvironment(c, PaneSlot::quaternary);
    EXPECT_EQ(slots(), (Slots{b, c, std::nullopt, std::nullopt}));
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::secondary);
    // A is not visible and tertiary is hidden, so A goes to the focused pane. The step before left
    // the focus on secondary, where A now replaces C.
    store->showEnvironment(a, PaneSlot::tertiary);
    EXPECT_EQ(slots(), (Slots{b, a, std::nullopt, std::nullopt}));
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::secondary);
}

TEST_F(PanesTest, NoEnvironmentEverShowsInTwoVisiblePanes) {
    store->layoutMode.set(SplitLayoutMode::splitGrid2x2);
    setSlots({a, b, c, std::nullopt});
    const std::optional<Uuid> none;
    struct Case {
        Uuid shown;
        std::optional<PaneSlot> pane;
        Slots after;
        PaneSlot focus;
    };
    // Each step starts from the result of the one before. From {A, B, C, none}, C into primary
    // sends A to tertiary. A into the empty quaternary then leaves tertiary empty, because a swap
    // with an empty pane moves the emptiness too. B without a pane is already visible and only
    // takes the focus.
    const Case steps[] = {
        {c, PaneSlot::primary, {c, b, a, none}, PaneSlot::primary},
        {a, PaneSlot::quaternary, {c, b, none, a}, PaneSlot::quaternary},  // into an empty pane
        {b, std::nullopt, {c, b, none, a}, PaneSlot::secondary},
        {a, PaneSlot::tertiary, {c, b, a, none}, PaneSlot::tertiary},
    };
    for (const auto& step : steps) {
        store->showEnvironment(step.shown, step.pane);
        EXPECT_EQ(slots(), step.after);
        EXPECT_EQ(store->focusedPane.get(), step.focus);
    }
}

TEST_F(PanesTest, TheSinglePaneAlwaysShowsInPrimary) {
    setSlots({a, std::nullopt, c, std::nullopt});
    // Secondary is hidden in the single layout, so the request ends in primary, the one visible
    // pane.
    store->showEnvironment(b, PaneSlot::secondary);
    EXPECT_EQ(slots(), (Slots{b, std::nullopt, c, std::nullopt}));
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::primary);
    // A hidden slot is left alone, even when it holds the shown environment, until the repair.
    store->showEnvironment(c);
    EXPECT_EQ(slots(), (Slots{c, std::nullopt, c, std::nullopt}));
    // Of two slots holding C, the earlier one keeps it. Tertiary is cleared and not filled again,
    // since it is hidden.
    store->normalizePanes();
    EXPECT_EQ(slots(), (Slots{c, std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(PanesTest, UnknownEnvironmentsAndIndexesChangeNothing) {
    const Slots before = slots();
    store->showEnvironment(Uuid::random());
    // Quaternary would normally widen the layout to the grid. The id has to be checked before
    // that, or a failed request would still change the layout.
    store->openEnvironmentInPane(Uuid::random(), PaneSlot::quaternary);
    store->showEnvironmentAtIndex(-1);
    // Indexes start at zero, so with three environments 2 is the last valid one and 3 is just past
    // the end.
    store->showEnvironmentAtIndex(3);  // the workspace has A, B and C
    EXPECT_EQ(slots(), before);
    EXPECT_EQ(store->layoutMode.get(), SplitLayoutMode::single);
    EXPECT_FALSE(store->hasPendingSave());

    store->showEnvironmentAtIndex(2);
    EXPECT_EQ(store->primaryEnvironmentId.get(), c);
    EXPECT_TRUE(store->hasPendingSave());
}

// The layout grows only as far as the requested pane needs: primary needs none, secondary two
// panes, quaternary the grid. It never shrinks here.
TEST_F(PanesTest, OpeningInAPaneWidensTheLayoutFirst) {
    store->openEnvironmentInPane(b, PaneSlot::primary);
    EXPECT_EQ(store->layoutMode.get(), SplitLayoutMode::single);
    EXPECT_EQ(store->primaryEnvironmentId.get(), b);

    store->openEnvironmentInPane(c, PaneSlot::secondary);
    EXPECT_EQ(store->layoutMode.get(), SplitLayoutMode::splitHorizontal);
    EXPECT_EQ(slots(), (Slots{b, c, std::nullopt, std::nullopt}));
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::secondary);

    store->openEnvironmentInPane(b, PaneSlot::quaternary);
    EXPECT_EQ(store->layoutMode.get(), SplitLayoutMode::splitGrid2x2);
    // The grid filled tertiary with A; B then moved from primary to quaternary.
    EXPECT_EQ(slots(), (Slots{std::nullopt, c, a, b}));
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::quaternary);

    // Secondary in the grid keeps the grid.
    store->openEnvironmentInPane(a, PaneSlot::secondary);
    EXPECT_EQ(store->layoutMode.get(), SplitLayoutMode::splitGrid2x2);
    // A and C were both visible, so they trade places. Primary stays empty, because showing an
    // environment does not fill other panes.
    EXPECT_EQ(slots(), (Slots{std::nullopt, a, c, b}));
}

TEST_F(PanesTest, ShowingAnotherWorkspacesEnvironmentSwitchesThereExceptInTheAllView) {
    EnvWorkspace other{.name = "Other"};
    editField(store->workspaces, [&](std::vector<EnvWorkspace>& list) { list.push_back(other); });
    // D has to point at the workspace just added; its original workspace id matches none in the
    // list.
    editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
        for (auto& environment : list) {
            if (environment.id == d) environment.workspaceId = other.id;
        }
    });

    store->showEnvironment(d);
    EXPECT_EQ(store->activeWorkspaceId.get(), other.id);
    EXPECT_EQ(store->primaryEnvironmentId.get(), d);
    // The view left kept its panes.
    EXPECT_EQ(store->workspaceById(workspace)->primaryEnvironmentId, a);

    store->switchWorkspace(std::nullopt);
    // B belongs to the first workspace, yet the view over all environments already covers it, so
    // there is no switch and the change is recorded in that view's own fields.
    store->showEnvironment(b);
    EXPECT_EQ(store->activeWorkspaceId.get(), std::nullopt);
    EXPECT_EQ(store->primaryEnvironmentId.get(), b);
    EXPECT_EQ(store->allViewPrimaryId.get(), b);
}

// The focus stays on secondary throughout. An empty slot and an id that matches no environment are
// treated alike: the primary pane's environment answers, and if primary is empty too there is
// none.
TEST_F(PanesTest, TheFocusedEnvironmentFallsBackToThePrimaryPane) {
    store->layoutMode.set(SplitLayoutMode::splitHorizontal);
    setSlots({a, b, std::nullopt, std::nullopt});
    store->focusedPane.set(PaneSlot::secondary);
    EXPECT_EQ(store->focusedEnvironment()->id, b);

    setSlots({a, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(store->focusedEnvironment()->id, a);
    setSlots({a, Uuid::random(), std::nullopt, std::nullopt});
    EXPECT_EQ(store->focusedEnvironment()->id, a);
    setSlots({std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(store->focusedEnvironment(), std::nullopt);
}

}  // namespace
}  // namespace qv
