#include "store/AppStore.hpp"

#include "store/support/StoreHarness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::StoreHarness;
using Slots = std::vector<std::optional<Uuid>>;

class PanesTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = h.makeStore();
        workspace = store->workspaces.get().front().id;
        // The first-run environment is A; B and C join its workspace, D lives elsewhere.
        a = store->environments.get().front().id;
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
            for (Uuid* id : {&b, &c, &d}) {
                BrowserEnvironment environment{.name = "Other"};
                environment.workspaceId = id == &d ? std::optional<Uuid>(Uuid::random()) : workspace;
                *id = environment.id;
                list.push_back(environment);
            }
        });
    }
    void setSlots(const Slots& ids) {
        const PaneSlot slots[] = {PaneSlot::primary, PaneSlot::secondary, PaneSlot::tertiary, PaneSlot::quaternary};
        for (int i = 0; i < 4; ++i) store->setEnvironmentIdInPane(ids[i], slots[i]);
    }
    Slots slots() const {
        return {store->primaryEnvironmentId.get(), store->secondaryEnvironmentId.get(),
                store->tertiaryEnvironmentId.get(), store->quaternaryEnvironmentId.get()};
    }

    StoreHarness h;
    std::shared_ptr<AppStore> store;
    Uuid workspace, a, b, c, d;
};

TEST_F(PanesTest, RepairDropsDuplicatesAndStrangersThenFillsVisibleSlots) {
    const std::optional<Uuid> none;
    struct Case {
        const char* name;
        SplitLayoutMode layout;
        Slots before;
        Slots after;
    };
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
        store->layoutMode.set(test.layout);
        setSlots(test.before);
        store->normalizePanes();
        EXPECT_EQ(slots(), test.after);
        // The active workspace's record follows.
        const EnvWorkspace record = *store->workspaceById(workspace);
        EXPECT_EQ((Slots{record.primaryEnvironmentId, record.secondaryEnvironmentId, record.tertiaryEnvironmentId,
                         record.quaternaryEnvironmentId}),
                  test.after);
        EXPECT_EQ(record.layoutMode, test.layout);
    }
}

TEST_F(PanesTest, RepairMovesAHiddenFocusToPrimaryAndWakesTheVisibleEnvironments) {
    store->layoutMode.set(SplitLayoutMode::splitHorizontal);
    store->focusedPane.set(PaneSlot::quaternary);
    store->sleepingEnvironmentIds.set({a, b, c});
    store->environmentLastActiveAt.set({});
    setSlots({a, b, c, std::nullopt});
    h.clock.advance(100);

    store->normalizePanes();
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::primary);
    EXPECT_EQ(store->sleepingEnvironmentIds.get(), std::set<Uuid>{c});  // c is in a hidden slot
    EXPECT_EQ(store->environmentLastActiveAt.get(), (std::map<Uuid, Date>{{a, h.clock.now()}, {b, h.clock.now()}}));
}

TEST_F(PanesTest, TheAllEnvironmentsViewKeepsItsLayoutInItsOwnFields) {
    store->activeWorkspaceId.set(std::nullopt);
    store->layoutMode.set(SplitLayoutMode::splitGrid2x2);
    setSlots({d, std::nullopt, std::nullopt, std::nullopt});
    const EnvWorkspace before = *store->workspaceById(workspace);

    store->normalizePanes();
    EXPECT_EQ(slots(), (Slots{d, a, b, c}));
    EXPECT_EQ(store->allViewPrimaryId.get(), d);
    EXPECT_EQ(store->allViewQuaternaryId.get(), c);
    EXPECT_EQ(store->allViewLayoutMode.get(), SplitLayoutMode::splitGrid2x2);
    EXPECT_EQ(*store->workspaceById(workspace), before);
    EXPECT_EQ(store->visiblePane(b), PaneSlot::tertiary);

    store->layoutMode.set(SplitLayoutMode::single);
    EXPECT_EQ(store->visiblePane(b), std::nullopt);
}

}  // namespace
}  // namespace qv
