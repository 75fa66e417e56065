/*
 * Checks how the store reorders environments and workspaces and moves environments from one
 * workspace to another. Moves are given in terms of what the sidebar shows, but the store keeps
 * one list for all workspaces, so the expected results have the shown environments trading places
 * while hidden ones stay at their index. The scene builds a fixed list, and the table tests build
 * a new scene for each row so that no row affects the next. They also check whether the move was
 * saved, because an ignored one-step move must not save.
 */
#include "store/AppStore.hpp"

#include "store/support/StoreScene.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::StoreScene;
using ::testing::ElementsAre;
using Direction = AppStore::ReorderDirection;

// Environments A (W1), B (W2), C (W1), D (W1) in stored order; W1 is active, so the sidebar
// shows A, C, D at the positions 0, 2 and 3.
struct OrderScene : StoreScene {
    // Runs after the base has made W1 and A, so adding B, C and D in this order fixes their places
    // in the list.
    OrderScene() {
        w2 = addWorkspace("W2");
        b = addEnvironment("B", w2);
        c = addEnvironment("C", w1);
        d = addEnvironment("D", w1);
        h.log->clear();
    }
    Uuid named(const std::string& name) const {
        for (const auto& environment : store->environments.get()) {
            if (environment.name == name) return environment.id;
        }
        return Uuid::random();  // a name no environment has
    }
    std::vector<std::string> workspaceNames() const {
        std::vector<std::string> names;
        for (const auto& workspace : store->workspaces.get()) names.push_back(workspace.name);
        return names;
    }
    Uuid w2, b, c, d;
};

TEST(EnvironmentOrderTest, OneStepMovesExchangeOnlyTheShownPositions) {
    struct Case {
        const char* moved;
        Direction direction;
        std::vector<std::string> after;  // empty: nothing changes and nothing is saved
    };
    // D to the top: the shown places 0, 2 and 3 hold A, C, D and become D, A, C, while B keeps
    // place 1, which gives D, B, A, C. A down swaps places 0 and 2, jumping over B.
    const Case cases[] = {
        {"D", Direction::toTop, {"D", "B", "A", "C"}},
        {"A", Direction::down, {"C", "B", "A", "D"}},
        {"C", Direction::up, {"C", "B", "A", "D"}},
        {"C", Direction::down, {"A", "B", "D", "C"}},
        {"A", Direction::up, {}},
        {"A", Direction::toTop, {}},
        {"D", Direction::down, {}},
        {"B", Direction::up, {}},  // not shown in W1
        {"nobody", Direction::down, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.moved) + " " + std::to_string(static_cast<int>(test.direction)));
        OrderScene s;
        s.store->moveEnvironment(s.named(test.moved), test.direction);
        if (test.after.empty()) {
            EXPECT_THAT(s.environmentNames(), ElementsAre("A", "B", "C", "D"));
            EXPECT_TRUE(s.notSaved());
        } else {
            EXPECT_EQ(s.environmentNames(), test.after);
            EXPECT_TRUE(s.savedAtOnce());
        }
    }
}

TEST(EnvironmentOrderTest, TheAllEnvironmentsViewShowsAndReordersTheWholeList) {
    OrderScene s;
    const Uuid loose = s.addEnvironment("E", std::nullopt);  // in no workspace
    // These are indexes into the whole list; B at 1 belongs to W2 and E at 4 to no workspace, so
    // both are missing.
    EXPECT_THAT(s.store->activeWorkspaceEnvironmentIndices(), ElementsAre(0u, 2u, 3u));

    s.store->switchWorkspace(std::nullopt);
    EXPECT_THAT(s.store->activeWorkspaceEnvironmentIndices(), ElementsAre(0u, 1u, 2u, 3u, 4u));
    s.store->moveEnvironment(loose, Direction::toTop);
    EXPECT_THAT(s.environmentNames(), ElementsAre("E", "A", "B", "C", "D"));
    // With everything shown, one step up means one place in the stored list: B goes from 2 to 1,
    // past A.
    s.store->moveEnvironment(s.b, Direction::up);
    EXPECT_THAT(s.environmentNames(), ElementsAre("E", "B", "A", "C", "D"));
}

TEST(EnvironmentOrderTest, DragsMoveTheShownEnvironmentsTogetherAndAlwaysSave) {
    struct Case {
        const char* name;
        std::set<int> offsets;  // in the shown list A, C, D
        int destination;
        std::vector<std::string> after;
    };
    // The destination is a gap in the shown list as it was before the move. In the first row gap 1
    // lies before C, so A and D land there, and A, D, C fill the places 0, 2 and 3. In the row
    // with 7 and 9, offset 7 is dropped and 9 becomes 3, the end, so only A moves.
    const Case cases[] = {
        {"two apart go side by side before C", {0, 2}, 1, {"A", "B", "D", "C"}},
        {"to the end", {0}, 3, {"C", "B", "D", "A"}},
        {"to the top", {1, 2}, 0, {"C", "B", "D", "A"}},
        {"onto its own place", {1}, 1, {"A", "B", "C", "D"}},
        {"offsets past the end are ignored, the destination is clamped", {0, 7}, 9, {"C", "B", "D", "A"}},
        {"negative offsets and destination", {-1}, -5, {"A", "B", "C", "D"}},
        {"nothing to move", {}, 2, {"A", "B", "C", "D"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        OrderScene s;
        s.store->moveEnvironments(test.offsets, test.destination);
        EXPECT_EQ(s.environmentNames(), test.after);
        // Unlike a one-step move, a drag saves even when the order comes out unchanged.
        EXPECT_TRUE(s.savedAtOnce());
    }
}

TEST(EnvironmentOrderTest, MovingToAnotherWorkspaceLeavesThePanesOfTheOldOne) {
    OrderScene s;
    s.store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    s.store->showEnvironment(s.c, PaneSlot::secondary);
    // Fixes the starting point: if C were not in the second pane, the refill below would prove
    // nothing.
    ASSERT_THAT(s.slots(), ElementsAre(s.a, s.c, std::nullopt, std::nullopt));
    s.h.log->clear();

    s.store->moveEnvironmentToWorkspace(s.c, s.w2);
    EXPECT_EQ(s.environment(s.c).workspaceId, s.w2);
    EXPECT_THAT(s.environmentNames(), ElementsAre("A", "B", "C", "D"));  // its place in the list stays
    // The pane is refilled from what W1 still has; W1's record follows, W2 gets C as primary.
    EXPECT_THAT(s.slots(), ElementsAre(s.a, s.d, std::nullopt, std::nullopt));
    EXPECT_EQ(s.store->workspaceById(s.w1)->secondaryEnvironmentId, s.d);
    EXPECT_EQ(s.store->workspaceById(s.w2)->primaryEnvironmentId, s.c);
    EXPECT_EQ(s.store->activeWorkspaceId.get(), s.w1);  // the window stays where it is
    EXPECT_EQ(s.toast(), "Moved \"C\" to \"W2\"");
    EXPECT_TRUE(s.savedAtOnce());
}

TEST(EnvironmentOrderTest, MovingClearsTheInactiveOldWorkspaceAndKeepsATakenPrimary) {
    OrderScene s;
    const Uuid w3 = s.addWorkspace("W3");
    const Uuid resident = s.addEnvironment("R", w3);
    // Fills the slots straight in the records, because W2 and W3 are not the active workspace that
    // the panes show.
    editField(s.store->workspaces, [&](std::vector<EnvWorkspace>& list) {
        for (auto& workspace : list) {
            if (workspace.id == s.w2) workspace.tertiaryEnvironmentId = s.b;
            if (workspace.id == w3) workspace.primaryEnvironmentId = resident;
        }
    });

    s.store->moveEnvironmentToWorkspace(s.b, w3);
    const EnvWorkspace old = *s.store->workspaceById(s.w2);
    // B was the only environment of W2, so nothing is left to take over its slot.
    EXPECT_EQ(old.tertiaryEnvironmentId, std::nullopt);
    const EnvWorkspace target = *s.store->workspaceById(w3);
    EXPECT_EQ(target.primaryEnvironmentId, resident);
    // The free second slot is not used either; B joins W3 without getting a pane.
    EXPECT_EQ(target.secondaryEnvironmentId, std::nullopt);
    EXPECT_EQ(s.environment(s.b).workspaceId, w3);
}

TEST(EnvironmentOrderTest, MovesThatNameNothingOrChangeNothingAreIgnored) {
    OrderScene s;
    s.store->moveEnvironmentToWorkspace(s.c, s.w1);            // already there
    s.store->moveEnvironmentToWorkspace(s.c, Uuid::random());  // no such workspace
    s.store->moveEnvironmentToWorkspace(Uuid::random(), s.w2);
    EXPECT_EQ(s.environment(s.c).workspaceId, s.w1);
    EXPECT_EQ(s.toast(), "");
    EXPECT_TRUE(s.notSaved());
}

TEST(EnvironmentOrderTest, WorkspacesMoveOneStepWithinTheWholeList) {
    struct Case {
        const char* moved;
        Direction direction;
        std::vector<std::string> after;  // empty: nothing changes and nothing is saved
    };
    // W3 to the top shifts the others down by one, giving W3, W1, W2; a plain swap of W3 and W1
    // would give W3, W2, W1.
    const Case cases[] = {
        {"W3", Direction::up, {"W1", "W3", "W2"}},
        {"W1", Direction::down, {"W2", "W1", "W3"}},
        {"W3", Direction::toTop, {"W3", "W1", "W2"}},
        {"W1", Direction::up, {}},
        {"W1", Direction::toTop, {}},
        {"W3", Direction::down, {}},
        {"nothing", Direction::up, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.moved) + " " + std::to_string(static_cast<int>(test.direction)));
        OrderScene s;
        const Uuid w3 = s.addWorkspace("W3");
        const std::string moved = test.moved;
        // A name other than W1 or W3 becomes a random id, which stands for a workspace that does
        // not exist.
        const Uuid id = moved == "W1" ? s.w1 : moved == "W3" ? w3 : Uuid::random();
        s.store->moveWorkspace(id, test.direction);
        if (test.after.empty()) {
            EXPECT_THAT(s.workspaceNames(), ElementsAre("W1", "W2", "W3"));
            EXPECT_TRUE(s.notSaved());
        } else {
            EXPECT_EQ(s.workspaceNames(), test.after);
            EXPECT_TRUE(s.savedAtOnce());
        }
    }
}

}  // namespace
}  // namespace qv
