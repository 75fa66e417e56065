/*
 * Exercises the store's workspace operations: deleting, switching, cycling, creating and updating
 * workspaces, and choosing a workspace and colour for new environments. Most tests build a Scene,
 * which fills a fresh store with three workspaces and clears the harness log, then call an
 * operation and compare the store's fields, toast and panes with expected values. Saving is
 * observed in two ways: a "vault.persistSecrets" log entry marks a write that has happened, and
 * hasPendingSave a debounced one still waiting. Work that the store defers runs when a test drives
 * the harness scheduler, so log clearing and scheduler steps must come in the order shown.
 */
#include "store/AppStore.hpp"

#include "store/support/StoreHarness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::StoreHarness;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Slots = std::vector<std::optional<Uuid>>;

// Keeps the order of the list, so ElementsAre on the result checks position as well as membership.
std::vector<Uuid> idsOf(const std::vector<BrowserEnvironment>& list) {
    std::vector<Uuid> ids;
    for (const auto& environment : list) ids.push_back(environment.id);
    return ids;
}

// Workspaces W1 (the first-run one, active), W2 and W3; environments in stored order A (W1),
// B (W2), C (W1), E (W3); one bookmark in each workspace and a global one.
struct Scene {
    // Builds on the first-run state, which already holds one workspace and one environment; these
    // become W1 and A. The workspaces must be added before the environments, because the
    // environment loop copies the values of w2 and w3 into its pairs.
    Scene() {
        store = h.makeStore();
        w1 = store->workspaces.get().front().id;
        a = store->environments.get().front().id;
        editField(store->workspaces, [&](std::vector<EnvWorkspace>& list) {
            list.front().name = "W1";
            // The pairs hold pointers to the members, so the loop can store each new workspace's
            // own id in w2 or w3 while it appends the record.
            for (auto [id, name] : {std::pair{&w2, "W2"}, std::pair{&w3, "W3"}}) {
                EnvWorkspace workspace{.name = name};
                *id = workspace.id;
                list.push_back(workspace);
            }
        });
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
            // C belongs to W1 but is stored after B of W2. This interleaving lets the tests tell
            // stored order from grouping by workspace.
            for (auto [id, workspace] : {std::pair{&b, w2}, std::pair{&c, w1}, std::pair{&e, w3}}) {
                BrowserEnvironment environment{.name = "Environment"};
                environment.workspaceId = workspace;
                *id = environment.id;
                list.push_back(environment);
            }
        });
        editField(store->bookmarks, [&](std::vector<BookmarkItem>& list) {
            // The empty optional comes last, so the global bookmark is the back of the list; the
            // deletion tests rely on that.
            for (std::optional<Uuid> workspace : {std::optional<Uuid>(w1), std::optional<Uuid>(w2),
                                                  std::optional<Uuid>(w3), std::optional<Uuid>()}) {
                list.push_back(BookmarkItem{.title = "Site", .urlString = "https://example.com/", .workspaceId = workspace});
            }
        });
        // Drops whatever the setup logged, so the save counts below start at zero for the
        // operation under test.
        h.log->clear();
    }
    // The four panes from primary to quaternary; nullopt stands for an empty pane.
    Slots slots() const {
        return {store->primaryEnvironmentId.get(), store->secondaryEnvironmentId.get(),
                store->tertiaryEnvironmentId.get(), store->quaternaryEnvironmentId.get()};
    }
    // The lookup result is dereferenced unchecked, so the environment must still exist in the
    // store.
    std::optional<Uuid> workspaceOf(Uuid environmentId) const { return store->environmentById(environmentId)->workspaceId; }
    std::vector<std::optional<Uuid>> bookmarkWorkspaces() const {
        std::vector<std::optional<Uuid>> result;
        for (const auto& bookmark : store->bookmarks.get()) result.push_back(bookmark.workspaceId);
        return result;
    }
    // The state file was written by the operation itself, not left to the debounced save.
    bool savedAtOnce() const { return h.log->count("vault.persistSecrets") == 1 && !store->hasPendingSave(); }
    // Stricter than a zero count: a debounced save still in the queue fails it too. A test that
    // has switched views must first let that save run and then clear the log.
    bool notSaved() const { return h.log->count("vault.persistSecrets") == 0 && !store->hasPendingSave(); }

    // Declared before the store, so the harness is constructed first and outlives this reference
    // to the store.
    StoreHarness h;
    std::shared_ptr<AppStore> store;
    Uuid w1, w2, w3, a, b, c, e;
};

// A deleted workspace hands over to the one that takes its index, or to the new last one if it was
// at the end: W1 gives way to W2, W2 to W3, and W3 to W2.
TEST(WorkspacesTest, DeletingMovesTheEnvironmentsToTheFollowingOrTheNewLastWorkspace) {
    struct Case {
        const char* deleted;
        const char* successor;
    };
    for (const Case& test : {Case{"W1", "W2"}, Case{"W3", "W2"}, Case{"W2", "W3"}}) {
        SCOPED_TRACE(test.deleted);
        Scene s;
        auto idNamed = [&](std::string_view name) {
            return name == "W1" ? s.w1 : name == "W2" ? s.w2 : s.w3;
        };
        const Uuid deleted = idNamed(test.deleted);
        const Uuid successor = idNamed(test.successor);
        // Both lists are taken before the deletion, since afterwards the membership they record
        // has changed.
        const auto moving = idsOf(s.store->environmentsInWorkspace(deleted));
        const auto staying = idsOf(s.store->environmentsInWorkspace(successor));

        s.store->deleteWorkspace(deleted, false);
        EXPECT_FALSE(s.store->workspaceById(deleted));
        EXPECT_EQ(s.store->environments.get().size(), 4u);
        for (Uuid id : moving) EXPECT_EQ(s.workspaceOf(id), successor);
        for (Uuid id : staying) EXPECT_EQ(s.workspaceOf(id), successor);
        // Bookmarks follow their workspace; the global one stays global.
        const auto bookmarkWorkspaces = s.bookmarkWorkspaces();
        // Two is the successor's own bookmark plus the one moved from the deleted workspace; a
        // bookmark that was dropped or left behind would give one.
        EXPECT_EQ(std::count(bookmarkWorkspaces.begin(), bookmarkWorkspaces.end(), successor), 2);
        EXPECT_EQ(bookmarkWorkspaces.back(), std::nullopt);
        EXPECT_EQ(s.store->toastMessage.get(), std::string("Deleted \"") + test.deleted +
                                                   "\"; environments moved to \"" + test.successor + "\"");
        EXPECT_TRUE(s.savedAtOnce());
        // Moved environments keep their website data, so no data store may be removed on this
        // path.
        EXPECT_TRUE(s.h.pool->removedDataStores.empty());
    }
}

TEST(WorkspacesTest, MovedEnvironmentsKeepTheirPlaceInTheList) {
    Scene s;
    s.store->deleteWorkspace(s.w1, false);
    // Listing follows the stored order, so A comes before B although it joined W2 later. Appending
    // the moved environments would give B, A, C.
    EXPECT_THAT(idsOf(s.store->environmentsInWorkspace(s.w2)), ElementsAre(s.a, s.b, s.c));
    EXPECT_THAT(idsOf(s.store->environments.get()), ElementsAre(s.a, s.b, s.c, s.e));
}

TEST(WorkspacesTest, DeletingTheActiveWorkspaceOpensTheSuccessorAsItWasLeft) {
    Scene s;
    // Prepares W2's record while W1 is active, so the panes and layout it holds can only reach the
    // live fields when W2 is opened.
    editField(s.store->workspaces, [&](std::vector<EnvWorkspace>& list) {
        list[1].primaryEnvironmentId = Uuid::random();  // no longer exists
        list[1].secondaryEnvironmentId = s.b;
        list[1].layoutMode = SplitLayoutMode::splitHorizontal;
    });
    s.store->deleteWorkspace(s.w1, false);
    EXPECT_EQ(s.store->activeWorkspaceId.get(), s.w2);
    EXPECT_EQ(s.store->layoutMode.get(), SplitLayoutMode::splitHorizontal);
    // The stale pane was repaired with the first free environment of W2, now holding A.
    EXPECT_EQ(s.slots(), (Slots{s.a, s.b, std::nullopt, std::nullopt}));
    // The repaired pane must also be in W2's record, not just in the live fields; otherwise the
    // stale identifier would return on a later switch.
    const EnvWorkspace record = *s.store->workspaceById(s.w2);
    EXPECT_EQ(record.primaryEnvironmentId, s.a);
    EXPECT_EQ(record.layoutMode, SplitLayoutMode::splitHorizontal);
}

TEST(WorkspacesTest, DeletingWithTheEnvironmentsRemovesThemAndTheirDataAfterwards) {
    Scene s;
    // The All Environments view shows environments of W1 in a grid.
    editField(s.store->environments, [&](std::vector<BrowserEnvironment>& list) {
        // F is in no pane, which makes it the one free environment when the deletion empties the
        // panes of A and C.
        list.push_back(BrowserEnvironment{.name = "F", .workspaceId = s.w2});
    });
    const Uuid f = s.store->environments.get().back().id;
    s.store->switchWorkspace(std::nullopt);
    s.store->layoutMode.set(SplitLayoutMode::splitGrid2x2);
    s.store->primaryEnvironmentId.set(s.a);
    s.store->secondaryEnvironmentId.set(s.b);
    s.store->tertiaryEnvironmentId.set(s.c);
    s.store->quaternaryEnvironmentId.set(s.e);
    // The switch above leaves a debounced save waiting. Clearing the log does not cancel it, so
    // savedAtOnce below also requires that the deletion's own write settles it.
    s.h.log->clear();

    s.store->deleteWorkspace(s.w1, true);
    EXPECT_THAT(idsOf(s.store->environments.get()), ElementsAre(s.b, s.e, f));
    EXPECT_EQ(s.bookmarkWorkspaces(), (std::vector<std::optional<Uuid>>{s.w2, s.w3, std::nullopt}));
    // The primary pane loses A and takes F. The tertiary pane loses C and stays empty, because B
    // and E are already shown and no other environment is left. The untouched panes keep their
    // places.
    EXPECT_EQ(s.slots(), (Slots{f, s.b, std::nullopt, s.e}));
    EXPECT_EQ(s.store->activeWorkspaceId.get(), std::nullopt);
    EXPECT_EQ(s.store->toastMessage.get(), "Deleted \"W1\" and 2 environments");
    EXPECT_TRUE(s.savedAtOnce());
    EXPECT_THAT(s.h.stateFileText(), Not(HasSubstr(s.a.toString())));

    // The website data goes only once the operation has returned, one store after the other.
    EXPECT_TRUE(s.h.pool->removedDataStores.empty());
    // Runs the deferred removals. Only A and C, the environments of W1, may lose their data, in
    // stored order.
    s.h.scheduler.runPending();
    EXPECT_THAT(s.h.pool->removedDataStores, ElementsAre(s.a, s.c));
    // The state is written before A's data store is removed, so the file has stopped naming A by
    // the time its data goes.
    EXPECT_LT(s.h.log->indexOf("vault.persistSecrets"), s.h.log->indexOf("pool.removeDataStore " + s.a.toString()));
}

// With nothing to move, the message for keeping environments names no successor, while the
// deleting variant still reports its count of zero.
TEST(WorkspacesTest, DeletingAnEmptyWorkspaceNamesWhatHappened) {
    for (bool deleteEnvironments : {true, false}) {
        Scene s;
        EnvWorkspace empty{.name = "Empty"};
        editField(s.store->workspaces, [&](std::vector<EnvWorkspace>& list) { list.push_back(empty); });
        s.store->deleteWorkspace(empty.id, deleteEnvironments);
        EXPECT_EQ(s.store->toastMessage.get(),
                  deleteEnvironments ? "Deleted \"Empty\" and 0 environments" : "Deleted workspace \"Empty\"");
        EXPECT_EQ(s.store->workspaces.get().size(), 3u);
        EXPECT_EQ(s.store->environments.get().size(), 4u);
        EXPECT_TRUE(s.savedAtOnce());
        s.h.scheduler.runPending();
        EXPECT_TRUE(s.h.pool->removedDataStores.empty());
    }
}

TEST(WorkspacesTest, TheLastWorkspaceIsNeverDeletedAndUnknownOnesAreIgnored) {
    StoreHarness h;
    auto store = h.makeStore();
    const Uuid only = store->workspaces.get().front().id;
    h.log->clear();
    for (Uuid id : {only, Uuid::random()}) {
        // Reset on each round, so the message checked below must come from this call and not from
        // the one before.
        store->toastMessage.set(std::nullopt);
        // The unknown identifier gets the same message as the real one: with a single workspace
        // left, the count decides before the lookup matters. With three workspaces, as in the
        // second half, an unknown identifier is ignored without a toast.
        store->deleteWorkspace(id, true);
        EXPECT_EQ(store->toastMessage.get(), "At least one workspace is required");
    }
    EXPECT_EQ(store->workspaces.get().size(), 1u);
    EXPECT_EQ(store->environments.get().size(), 1u);
    EXPECT_EQ(h.log->count("vault.persistSecrets"), 0);

    Scene s;
    s.store->deleteWorkspace(Uuid::random(), true);
    EXPECT_EQ(s.store->toastMessage.get(), std::nullopt);
    EXPECT_EQ(s.store->workspaces.get().size(), 3u);
    EXPECT_TRUE(s.notSaved());
}

TEST(WorkspacesTest, EachViewComesBackWithItsPanesAndLayoutButTheFocusOnPrimary) {
    Scene s;
    s.store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    // Showing C in the primary pane leaves A in the secondary one. That is the reverse of stored
    // order, so a switch back that merely refilled the panes would give A, C and fail.
    s.store->showEnvironment(s.c, PaneSlot::primary);
    // Moves the focus off the primary pane, so the later checks show that switching resets it
    // instead of restoring it.
    s.store->focusedPane.set(PaneSlot::secondary);
    const Slots w1Slots = s.slots();
    ASSERT_EQ(w1Slots, (Slots{s.c, s.a, std::nullopt, std::nullopt}));

    s.store->switchWorkspace(s.w2);
    EXPECT_EQ(s.store->activeWorkspaceId.get(), s.w2);
    EXPECT_EQ(s.store->layoutMode.get(), SplitLayoutMode::single);
    EXPECT_EQ(s.slots(), (Slots{s.b, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(s.store->focusedPane.get(), PaneSlot::primary);
    // Switching leaves its save to the debounce, unlike creating, updating or deleting, which
    // write at once.
    EXPECT_TRUE(s.store->hasPendingSave());

    s.store->switchWorkspace(std::nullopt);
    s.store->setLayoutMode(SplitLayoutMode::splitGrid2x2);
    // The All view draws on every workspace, so the grid fills its four panes with A, B, C and E
    // in stored order.
    EXPECT_EQ(s.slots(), (Slots{s.a, s.b, s.c, s.e}));
    s.store->switchWorkspace(s.w1);
    EXPECT_EQ(s.slots(), w1Slots);
    EXPECT_EQ(s.store->layoutMode.get(), SplitLayoutMode::splitHorizontal);
    EXPECT_EQ(s.store->focusedPane.get(), PaneSlot::primary);
    s.store->switchWorkspace(std::nullopt);
    EXPECT_EQ(s.store->layoutMode.get(), SplitLayoutMode::splitGrid2x2);
    // The All view has no workspace record to hold its layout, so the store keeps it in a field of
    // its own.
    EXPECT_EQ(s.store->allViewLayoutMode.get(), SplitLayoutMode::splitGrid2x2);
}

TEST(WorkspacesTest, SwitchingToTheActiveOrAnUnknownViewDoesNothing) {
    Scene s;
    s.store->primaryEnvironmentId.set(s.c);  // a capture would copy this into W1's record
    for (std::optional<Uuid> target : {std::optional<Uuid>(s.w1), std::optional<Uuid>(Uuid::random())}) {
        s.store->switchWorkspace(target);
        EXPECT_EQ(s.store->activeWorkspaceId.get(), s.w1);
        EXPECT_EQ(s.store->workspaceById(s.w1)->primaryEnvironmentId, s.a);
        EXPECT_TRUE(s.notSaved());
    }
    // The first switch is a real one and queues a save. Advancing the scheduler lets it run and
    // clearing the log forgets it, so the repeated switch is judged alone.
    s.store->switchWorkspace(std::nullopt);
    s.h.scheduler.advance(1);
    s.h.log->clear();
    s.store->switchWorkspace(std::nullopt);
    EXPECT_TRUE(s.notSaved());
}

TEST(WorkspacesTest, CyclingRunsThroughTheWorkspacesAndTheAllView) {
    Scene s;
    const std::optional<Uuid> all;
    struct Step {
        std::int64_t offset;
        std::optional<Uuid> expected;
    };
    // The cycle is W1, W2, W3, All, at indexes 0 to 3, and offsets wrap both ways. From W3, -5
    // gives 2 - 5 = -3, which wraps to 1, W2; from there 6 gives 7, which wraps to 3, the All
    // view. A plain C++ remainder would stay negative for the former.
    const Step steps[] = {{1, s.w2}, {1, s.w3}, {1, all}, {1, s.w1}, {-1, all}, {-1, s.w3}, {-5, s.w2}, {6, all}};
    for (const auto& step : steps) {
        s.store->cycleWorkspace(step.offset);
        EXPECT_EQ(s.store->activeWorkspaceId.get(), step.expected) << step.offset;
    }

    // A whole round (four entries) lands on the active view: nothing happens.
    s.h.scheduler.advance(1);
    s.h.log->clear();
    s.store->cycleWorkspace(4);
    EXPECT_EQ(s.store->activeWorkspaceId.get(), all);
    EXPECT_TRUE(s.notSaved());

    // An active identifier that names no workspace counts as the first entry.
    s.store->activeWorkspaceId.set(Uuid::random());
    s.store->cycleWorkspace(1);
    EXPECT_EQ(s.store->activeWorkspaceId.get(), s.w2);

    // With no workspaces the All view is the only entry, so a step lands where it started and must
    // not queue a save.
    s.store->workspaces.set({});
    s.store->activeWorkspaceId.set(std::nullopt);
    s.h.scheduler.advance(1);
    s.h.log->clear();
    s.store->cycleWorkspace(1);
    EXPECT_EQ(s.store->activeWorkspaceId.get(), all);
    EXPECT_TRUE(s.notSaved());
}

TEST(WorkspacesTest, CreatingAWorkspaceSwitchesToItSavesAndToasts) {
    StoreHarness h;
    auto store = h.makeStore();
    editField(store->workspaces, [](std::vector<EnvWorkspace>& list) { list.push_back(EnvWorkspace{.name = "Second"}); });
    h.log->clear();

    // A name of nothing but whitespace falls back to a numbered one: two workspaces exist, so the
    // new one is "Workspace 3".
    store->createWorkspace(" \t\n", WorkspaceIcon::shop, EnvColor::teal);
    ASSERT_EQ(store->workspaces.get().size(), 3u);
    const EnvWorkspace created = store->workspaces.get().back();
    EXPECT_EQ(created.name, "Workspace 3");
    EXPECT_EQ(created.icon, WorkspaceIcon::shop);
    EXPECT_EQ(created.color, EnvColor::teal);
    EXPECT_EQ(created.layoutMode, SplitLayoutMode::single);
    EXPECT_EQ(created.primaryEnvironmentId, std::nullopt);
    EXPECT_EQ(created.sortKey, std::nullopt);
    EXPECT_EQ(store->activeWorkspaceId.get(), created.id);
    // The store switches to the new workspace, which owns no environments, so the primary pane is
    // empty rather than still showing one from the previous view.
    EXPECT_EQ(store->primaryEnvironmentId.get(), std::nullopt);
    EXPECT_EQ(store->toastMessage.get(), "Created workspace \"Workspace 3\"");
    EXPECT_EQ(h.log->count("vault.persistSecrets"), 1);
    EXPECT_FALSE(store->hasPendingSave());
    EXPECT_THAT(h.stateFileText(), HasSubstr(created.id.toString()));

    // The leading character is an ideographic space, so trimming has to cover Unicode whitespace
    // and not just the ASCII kind.
    store->createWorkspace("\u3000Travel \r\n", WorkspaceIcon::globe, EnvColor::red);
    EXPECT_EQ(store->workspaces.get().back().name, "Travel");
    EXPECT_EQ(store->toastMessage.get(), "Created workspace \"Travel\"");
}

TEST(WorkspacesTest, UpdatingWritesTheRecordAndKeepsANameLeftBlank) {
    Scene s;
    s.store->toastMessage.set(std::nullopt);
    // A blank name keeps the old one, but the icon and colour from the same call still apply.
    // Updating shows no toast, which is why the message was cleared first.
    s.store->updateWorkspace(s.w2, "  ", WorkspaceIcon::mail, EnvColor::pink);
    EnvWorkspace record = *s.store->workspaceById(s.w2);
    EXPECT_EQ(record.name, "W2");
    EXPECT_EQ(record.icon, WorkspaceIcon::mail);
    EXPECT_EQ(record.color, EnvColor::pink);
    EXPECT_TRUE(s.savedAtOnce());
    EXPECT_EQ(s.store->toastMessage.get(), std::nullopt);

    s.store->updateWorkspace(s.w2, " Clients ", WorkspaceIcon::mail, EnvColor::pink);
    EXPECT_EQ(s.store->workspaceById(s.w2)->name, "Clients");

    s.h.log->clear();
    // A copy of the whole list, to show that an unknown identifier neither changes a record nor
    // adds one.
    const auto before = s.store->workspaces.get();
    s.store->updateWorkspace(Uuid::random(), "Ghost", WorkspaceIcon::home, EnvColor::red);
    EXPECT_EQ(s.store->workspaces.get(), before);
    EXPECT_TRUE(s.notSaved());
}

TEST(WorkspacesTest, ANewEnvironmentGoesToTheActiveOrTheFirstWorkspace) {
    Scene s;
    s.store->switchWorkspace(s.w3);
    EXPECT_EQ(s.store->workspaceIdForNewEnvironment(), s.w3);
    EXPECT_EQ(s.store->activeWorkspace()->name, "W3");
    EXPECT_FALSE(s.store->isShowingAllEnvironments());
    // In the All view no workspace is active, so new environments fall back to the first in the
    // list; once the list is empty there is no workspace to give.
    s.store->switchWorkspace(std::nullopt);
    EXPECT_EQ(s.store->workspaceIdForNewEnvironment(), s.w1);
    EXPECT_EQ(s.store->activeWorkspace(), std::nullopt);
    EXPECT_TRUE(s.store->isShowingAllEnvironments());
    s.store->workspaces.set({});
    EXPECT_EQ(s.store->workspaceIdForNewEnvironment(), std::nullopt);
}

TEST(WorkspacesTest, TheSuggestedColourIsTheLeastUsedInOfferOrder) {
    using C = EnvColor;
    struct Case {
        std::vector<C> colors;
        C expected;
    };
    // Ties go to the colour offered first: blue, orange, green, purple, red, teal, yellow, pink.
    // With two blue and one orange, green is the first unused. With all eight used once, blue wins
    // again, which also shows that indigo is not on offer, since it would have had a count of
    // zero.
    const Case cases[] = {
        {{}, C::blue},
        {{C::blue, C::blue, C::orange}, C::green},
        {{C::blue, C::orange, C::green, C::purple, C::red, C::teal, C::yellow, C::pink}, C::blue},
        {{C::indigo, C::indigo}, C::blue},
        {{C::blue, C::orange, C::green, C::purple, C::red, C::teal, C::yellow}, C::pink},
        {{C::blue, C::green}, C::orange},
    };
    for (const auto& test : cases) {
        Scene s;
        const EnvWorkspace empty{.name = "Colours"};
        // A workspace of its own keeps the scene's environments out of the count: the case without
        // colours gives blue even though the scene already has four blue ones.
        editField(s.store->workspaces, [&](std::vector<EnvWorkspace>& list) { list.push_back(empty); });
        editField(s.store->environments, [&](std::vector<BrowserEnvironment>& list) {
            for (C color : test.colors)
                list.push_back(BrowserEnvironment{.name = "E", .color = color, .workspaceId = empty.id});
        });
        EXPECT_EQ(s.store->suggestedEnvironmentColor(empty.id), test.expected) << test.colors.size();
    }

    // Without a workspace every environment counts: the four blue ones of the scene.
    Scene s;
    EXPECT_EQ(s.store->suggestedEnvironmentColor(std::nullopt), EnvColor::orange);
    editField(s.store->environments, [&](std::vector<BrowserEnvironment>& list) {
        // This environment is given no workspace, yet it counts here: blue is now at four and
        // orange at one, so green is the first unused.
        list.push_back(BrowserEnvironment{.name = "E", .color = EnvColor::orange});
    });
    EXPECT_EQ(s.store->suggestedEnvironmentColor(std::nullopt), EnvColor::green);
}

}  // namespace
}  // namespace qv
