/*
 * Puts a store from the test harness into a known state and checks what the pane slot functions
 * derive from it: a slot's content, the environments an empty pane may offer, the placeholder
 * symbol, the focus and the window title. The usual path is layout mode first, then the four slot
 * assignments, then page titles, after which a free function reads the store. No widget is built.
 * The fixture keeps one environment outside the active workspace, so the workspace filter is
 * tested along with the slots.
 */
#include "window/PaneSlotModel.hpp"

#include "store/AppStore.hpp"
#include "store/support/StoreHarness.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

class PaneSlotModelTest : public ::testing::Test {
protected:
    // The store starts with one environment, which becomes a; b, c and elsewhere are appended
    // behind it. Tests that compare whole lists rely on that stored order.
    void SetUp() override {
        store = h.makeStore();
        workspace = store->workspaces.get().front().id;
        a = store->environments.get().front().id;
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
            // The address of the fixture member picks the name and the workspace, and the same
            // pointer then receives the new id.
            for (Uuid* id : {&b, &c, &elsewhere}) {
                BrowserEnvironment environment{.name = id == &b ? "B" : id == &c ? "C" : "Elsewhere"};
                // A random id matches no workspace in the store, so elsewhere appears only when no
                // workspace is selected.
                environment.workspaceId = id == &elsewhere ? std::optional<Uuid>(Uuid::random()) : workspace;
                *id = environment.id;
                list.push_back(environment);
            }
        });
    }
    // Needs four ids, one for each slot in the order primary to quaternary, because the loop reads
    // indexes 0 to 3 unchecked. An empty optional clears its slot.
    void setSlots(std::vector<std::optional<Uuid>> ids) {
        const PaneSlot slots[] = {PaneSlot::primary, PaneSlot::secondary, PaneSlot::tertiary, PaneSlot::quaternary};
        for (int i = 0; i < 4; ++i) store->setEnvironmentIdInPane(ids[i], slots[i]);
    }
    // Keeps the order, so comparing the result checks the sorting as well as the membership.
    std::vector<Uuid> ids(const std::vector<BrowserEnvironment>& environments) {
        std::vector<Uuid> result;
        for (const auto& environment : environments) result.push_back(environment.id);
        return result;
    }
    // Gives the environment's active tab a page title as its runtime state reports it.
    void setPageTitle(Uuid environmentId, const std::string& title) {
        // The tab pointer leads into this local, which has to live until the title is set. The
        // environment must have an active tab; b and c have none.
        auto environment = store->environmentById(environmentId);
        const TabItem* tab = environment->activeTab();
        store->pool().runtimeState(tab->id, tab)->title.set(title);
    }

    test::StoreHarness h;
    std::shared_ptr<AppStore> store;
    Uuid workspace, a, b, c, elsewhere;
};

TEST_F(PaneSlotModelTest, ASlotShowsItsEnvironmentOrThePlaceholderOfItsKind) {
    store->setLayoutMode(SplitLayoutMode::splitGrid2x2);
    setSlots({a, std::nullopt, Uuid::random(), b});
    const auto primary = choosePaneSlotContent(*store, PaneSlot::primary);
    EXPECT_EQ(primary.content, PaneSlotContent::browserPane);
    EXPECT_EQ(primary.environment->id, a);
    EXPECT_EQ(choosePaneSlotContent(*store, PaneSlot::secondary).content, PaneSlotContent::emptyPane);
    // An identifier of an environment that is gone counts as no environment.
    EXPECT_EQ(choosePaneSlotContent(*store, PaneSlot::tertiary).content, PaneSlotContent::emptyPane);
    EXPECT_EQ(choosePaneSlotContent(*store, PaneSlot::quaternary).content, PaneSlotContent::browserPane);
    // The store still holds its environments here; it is the slots that are empty, and the primary
    // one then shows another placeholder than emptyPane.
    setSlots({std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(choosePaneSlotContent(*store, PaneSlot::primary).content, PaneSlotContent::noEnvironments);
}

TEST_F(PaneSlotModelTest, TheChoiceOffersTheActiveViewsEnvironmentsThatNoVisibleSlotShows) {
    store->setLayoutMode(SplitLayoutMode::splitGrid2x2);
    // Slots show a and c, and elsewhere belongs to another workspace, which leaves b.
    setSlots({a, std::nullopt, c, std::nullopt});
    EXPECT_EQ(ids(availableEnvironments(*store)), std::vector<Uuid>{b});
    // Side by side, the third slot is hidden: its environment is offered again, in stored order.
    store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    // Assigned again after the switch, so the result does not depend on what a layout change does
    // to the slots.
    setSlots({a, std::nullopt, c, std::nullopt});
    EXPECT_EQ(ids(availableEnvironments(*store)), (std::vector<Uuid>{b, c}));
    // Now b is in the visible second slot and drops out, while c sits in the hidden third one and
    // stays on offer.
    setSlots({a, b, c, std::nullopt});
    EXPECT_EQ(ids(availableEnvironments(*store)), std::vector<Uuid>{c});
    // The All Environments view offers every environment, whatever its workspace.
    store->switchWorkspace(std::nullopt);
    setSlots({a, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(ids(availableEnvironments(*store)), (std::vector<Uuid>{b, c, elsewhere}));
}

TEST_F(PaneSlotModelTest, TheEmptyPaneSymbolFollowsTheLayout) {
    EXPECT_EQ(emptyPaneSymbol(SplitLayoutMode::single), "rectangle");
    EXPECT_EQ(emptyPaneSymbol(SplitLayoutMode::splitHorizontal), "rectangle.split.2x1");
    EXPECT_EQ(emptyPaneSymbol(SplitLayoutMode::splitGrid2x2), "rectangle.split.2x2");
    EXPECT_EQ(slotsForLayout(SplitLayoutMode::splitHorizontal), (std::vector<PaneSlot>{PaneSlot::primary, PaneSlot::secondary}));
    EXPECT_EQ(slotsForLayout(SplitLayoutMode::splitGrid2x2).size(), 4u);
}

TEST_F(PaneSlotModelTest, FocusingTheFocusedPaneChangesNothing) {
    store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    int changes = 0;
    // Counts emissions, not calls: the first call moves the focus to the second pane and emits,
    // the repeated one must stay silent.
    store->focusedPane.signalChanged().connect([&] { ++changes; });
    focusPane(*store, PaneSlot::secondary);
    focusPane(*store, PaneSlot::secondary);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::secondary);
}

TEST_F(PaneSlotModelTest, TheWindowTitleNamesTheFocusedEnvironmentAndItsTrimmedPageTitle) {
    store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    setSlots({a, b, std::nullopt, std::nullopt});
    const std::string aName = store->environmentById(a)->name;
    struct Case {
        std::string pageTitle;
        std::string expected;
    };
    // Trimming covers the no-break space U+00A0 and the ideographic space U+3000 as well as ASCII
    // white space. A title with nothing left after trimming counts as empty, and then the dash
    // goes too.
    const Case cases[] = {
        {"Inbox", aName + " \u2014 Inbox"},
        {"  \n Inbox\t\n", aName + " \u2014 Inbox"},
        {"\u00a0Inbox\u3000", aName + " \u2014 Inbox"},
        {"", aName},
        {" \n\t ", aName},
    };
    // The loop's c hides the fixture's c. Each round overwrites the title of the same tab.
    for (const auto& c : cases) {
        setPageTitle(a, c.pageTitle);
        EXPECT_EQ(windowTitle(*store), c.expected) << "page title \"" << c.pageTitle << "\"";
    }
    // The focused pane wins; an environment without tabs gives its name alone.
    store->focusedPane.set(PaneSlot::secondary);
    EXPECT_EQ(windowTitle(*store), "B");
    // An empty focused pane falls back to the primary pane's environment.
    setSlots({a, std::nullopt, std::nullopt, std::nullopt});
    // The loop above left a with a blank title, so it needs a real one before the fallback can
    // show it. The focus is still on the second pane, now empty.
    setPageTitle(a, "Inbox");
    EXPECT_EQ(windowTitle(*store), aName + " \u2014 Inbox");
    // With no environment in a slot there is nothing to name, and a fixed text stands alone.
    setSlots({std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(windowTitle(*store), "Quorvel");
}

}  // namespace
}  // namespace qv
