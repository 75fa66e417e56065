// The sidebar's menus as a person uses them: the workspace header's menu and a row's context
// menu opened and chosen with the real pointer, the confirmations answered with their buttons.

#include "window/Sidebar.hpp"

#include "store/TabRuntimeState.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/MenuTestSupport.hpp"

#include <gtkmm/button.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qv {
namespace {

using test::runMainLoopFor;
using test::runMainLoopUntil;

// Shows a real Sidebar in a window on the private X server, over a store with environments A, B
// and C in one workspace. A and B fill the two panes, so C is the one out of view. Tests click
// with the pointer, run the main loop so that the widgets catch up, and then compare the store or
// the row widgets with what they were.
class SidebarMenusTest : public ::testing::Test {
protected:
    // The store is filled before the Sidebar is built, so its first rows are already A, B and C. A
    // skip returns from here early, with the window and the sidebar possibly still null.
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!server.display()) GTEST_SKIP() << "needs Xvfb";
        store = harness.makeStore();
        // Dereferenced unchecked: the harness store has to start with an active workspace.
        workspace = *store->activeWorkspaceId.get();
        std::vector<BrowserEnvironment> made;
        for (const char* name : {"A", "B", "C"}) {
            BrowserEnvironment env;
            env.name = name;
            env.workspaceId = workspace;
            TabItem tab;
            tab.title = std::string("Page of ") + name;
            tab.urlString = "https://" + std::string(name) + ".example/";
            env.tabs.push_back(tab);
            // The tab was copied into the list with its id, so the id of the local still names it.
            env.activeTabId = tab.id;
            made.push_back(env);
        }
        // Replaces whatever environments the harness made, which is why row indexes 0, 1 and 2 can
        // stand for A, B and C in the tests.
        store->environments.set(made);
        store->setLayoutMode(SplitLayoutMode::splitHorizontal);
        store->setEnvironmentIdInPane(made[0].id, PaneSlot::primary);
        store->setEnvironmentIdInPane(made[1].id, PaneSlot::secondary);
        envs = made;
        window = std::make_unique<Gtk::Window>();
        // Set before the sidebar exists and the window is presented, so that everything appears on
        // the server where the fake pointer moves.
        gtk_window_set_display(window->gobj(), server.display());
        window->set_decorated(false);
        sidebar = std::make_unique<Sidebar>(*store);
        window->set_child(*sidebar);
        window->set_default_size(280, 500);
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return sidebar->get_mapped() && sidebar->list().get_row_at_index(0); }));
        // A mapped widget may not have its final size yet, and clicks are aimed at positions. This
        // pause lets the layout settle.
        runMainLoopFor(std::chrono::milliseconds(300));
        test::FakeInput probe(*sidebar);
        if (!probe.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    }
    // Runs after a skip or a failed assertion too, hence the null check and the search for a
    // dialog left open. The dialog is answered while the sidebar still lives, and the sidebar is
    // taken out of the window before either is destroyed.
    void TearDown() override {
        if (auto* dialog = test::shownMessageDialog()) dialog->response(Gtk::ResponseType::DELETE_EVENT);
        runMainLoopFor(std::chrono::milliseconds(20));
        if (window) window->unset_child();
        sidebar.reset();
        window.reset();
        runMainLoopFor(std::chrono::milliseconds(20));
    }

    // The row must exist, as the pointer is dereferenced unchecked. Ask again after a change of
    // the list instead of keeping the reference.
    Gtk::Widget& row(int index) { return *sidebar->list().get_row_at_index(index); }

    // Right-clicks the row and returns its context menu once it is shown.
    Gtk::Popover* openContextMenu(int index) {
        test::clickWidget(row(index), 3);
        Gtk::Popover* menu = nullptr;
        // The result of the wait is ignored: after a time-out the caller gets what the last look
        // found, null if no popover was open. That is why callers assert on it. Only the first
        // open popover is taken, so no other menu of the sidebar may be open.
        runMainLoopUntil([&] {
            const auto open = test::openPopovers(*sidebar);
            menu = open.empty() ? nullptr : open.front();
            return menu && menu->get_mapped();
        });
        return menu;
    }

    test::PrivateXServer& server = test::sharedPrivateXServer();
    // Members are destroyed in reverse order, so the harness outlives the store, and the store
    // outlives the window and the sidebar that refer to it.
    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    Uuid workspace;
    // A copy from the start of the test. Its ids stay good, but names, mute state and workspaces
    // do not follow later changes in the store.
    std::vector<BrowserEnvironment> envs;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<Sidebar> sidebar;
};

// Each case opens the dialog, changes the number of environments in the doomed workspace behind
// it, and only then presses a button by the caption it had when it opened.
TEST_F(SidebarMenusTest, TheDeleteWorkspaceDialogActsOnTheButtonsItShowed) {
    // While the dialog is open the workspace's environments come or go (sync, another window):
    // the answer is still the button the person read.
    struct Case {
        const char* name;
        bool deleteTheFullOne;  // else the empty one
        std::string shownTitle, pressed;
        bool workspaceGoes;
    };
    const std::vector<Case> cases = {
        {"cancel stays cancel when environments arrive", false, "Delete Workspace", "Cancel", false},
        {"the & button deletes when they all left", true, "Delete Workspace & 3 Environments",
         "Delete Workspace & 3 Environments", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->createWorkspace("Second", WorkspaceIcon::folder, EnvColor::green);
        // The new workspace is the last in the list; its id is read back from there.
        const Uuid second = store->workspaces.get().back().id;
        const Uuid doomed = c.deleteTheFullOne ? workspace : second;
        // The header menu offers to delete the active workspace, so the doomed one is made active
        // first.
        store->switchWorkspace(doomed);
        runMainLoopFor(std::chrono::milliseconds(50));

        Gtk::Popover* menu = test::openMenu(sidebar->workspaceButton());
        ASSERT_NE(menu, nullptr);
        const std::string name = c.deleteTheFullOne ? store->workspaceById(workspace)->name : "Second";
        ASSERT_TRUE(test::chooseMenuItem(*menu, "Delete \"" + name + "\"…"));
        Gtk::MessageDialog* dialog = nullptr;
        ASSERT_TRUE(runMainLoopUntil([&] { return (dialog = test::shownMessageDialog()) != nullptr; }));
        const auto titles = test::dialogButtonTitles(*dialog);
        // Makes sure the dialog was built from the old count before the store changes below.
        ASSERT_NE(std::find(titles.begin(), titles.end(), c.shownTitle), titles.end());

        const Uuid other = c.deleteTheFullOne ? second : workspace;
        // The full workspace goes from three environments to none, or the empty one from none to
        // one. A dialog that counted again now would offer other buttons than those on screen.
        if (c.deleteTheFullOne) {
            for (const auto& env : envs) store->moveEnvironmentToWorkspace(env.id, other);
        } else {
            store->moveEnvironmentToWorkspace(envs[0].id, second);
        }
        test::pressDialogButton(*dialog, c.pressed);

        EXPECT_FALSE(sidebar->workspacePendingDelete());
        // Checks the doomed workspace by id, which is the second one in the first case and the
        // fixture's own in the second.
        EXPECT_EQ(store->workspaceById(doomed).has_value(), !c.workspaceGoes);
        // In the second case the button promised to delete three environments, but they had moved
        // out before the press. The caption is fixed when the dialog opens, whereas the deletion
        // reaches only what the workspace still holds.
        EXPECT_EQ(store->environments.get().size(), 3u) << "no environment is deleted";

        // Back to one workspace holding the three environments for the next case.
        store->switchWorkspace(workspace);
        // Passing false keeps the environments; after the first case A is still inside this
        // workspace.
        if (store->workspaceById(second)) store->deleteWorkspace(second, false);
        // After the second case the fixture's workspace is gone, so the id of the first one in the
        // store takes its place before the environments are moved there.
        if (!store->workspaceById(workspace)) workspace = store->workspaces.get().front().id;
        for (const auto& env : envs) store->moveEnvironmentToWorkspace(env.id, workspace);
        runMainLoopFor(std::chrono::milliseconds(50));
    }
}

// Every confirmation the sidebar asks before deleting or clearing: Return and Escape leave
// everything as it was.
TEST_F(SidebarMenusTest, ReturnOrEscapeInAConfirmationDeletesNothing) {
    store->createWorkspace("Second", WorkspaceIcon::folder, EnvColor::green);
    // The header menu and its delete entry follow the active workspace, so the one with the three
    // environments has to be active.
    store->switchWorkspace(workspace);
    runMainLoopFor(std::chrono::milliseconds(100));
    const std::string workspaceName = store->workspaceById(workspace)->name;
    // Returns the action instead of running it, as each key needs a newly opened dialog. The index
    // and the item are captured by value because they are gone once this outer call returns.
    auto fromRowMenu = [&](int index, const char* item) {
        return [this, index, item] {
            Gtk::Popover* menu = openContextMenu(index);
            ASSERT_NE(menu, nullptr);
            ASSERT_TRUE(test::chooseMenuItem(*menu, item));
        };
    };
    // The caption of the button that would do the damage is named so that the key can be checked
    // against it; intact tells afterwards whether anything was lost.
    struct Case {
        const char* name;
        std::function<void()> open;
        std::string destructive;
        std::function<bool()> intact;
    };
    // Clearing data is looked for in the harness log by environment id, the two deletions in the
    // store itself. The cases share one store, so a deletion that went through would also disturb
    // the later ones.
    const std::vector<Case> cases = {
        {"clear an environment's data", fromRowMenu(0, "Clear Cookies & Cache"), "Clear Cookies & Cache",
         [&] { return !harness.log->contains("pool.clearWebsiteData " + envs[0].id.toString()); }},
        {"delete an environment", fromRowMenu(1, "Delete Environment"), "Delete Environment & Data",
         [&] { return store->environmentById(envs[1].id).has_value(); }},
        {"delete a workspace",
         [&] {
             Gtk::Popover* menu = test::openMenu(sidebar->workspaceButton());
             ASSERT_NE(menu, nullptr);
             ASSERT_TRUE(test::chooseMenuItem(*menu, "Delete \"" + workspaceName + "\"…"));
         },
         "Delete Workspace & 3 Environments",
         [&] { return store->workspaceById(workspace) && store->environments.get().size() == 3; }},
    };
    for (const Case& c : cases) {
        for (const auto& key : test::kReturnAndEscape) {
            SCOPED_TRACE(std::string(c.name) + ", " + key.name);
            // An assertion inside the lambda only leaves the lambda. This wrapper ends the test as
            // well, before a key is sent to a dialog that never opened.
            ASSERT_NO_FATAL_FAILURE(c.open());
            test::answerConfirmationWithKey(key.keysym, "Cancel", c.destructive);
            // The order matters: the main loop first delivers the answer, and the scheduler then
            // runs the work that answer may have queued.
            runMainLoopFor(std::chrono::milliseconds(200));
            harness.scheduler.runPending();  // what a choice would have set off
            EXPECT_TRUE(c.intact());
        }
    }
}

// A change of one environment makes what its own row shows again and leaves the others as they
// are: "Mute Audio" from the row's menu, a rename, a move down from the menu. (A row whose
// environment changed shows it in place, so what it holds is compared.)
TEST_F(SidebarMenusTest, AChangeOfOneEnvironmentTouchesOnlyItsRow) {
    // For the three environments it takes the widget inside the row, for the last entry the row
    // itself. Equal pointers mean the content was kept, different ones that it was made again. Old
    // pointers are only compared, never followed, since their widgets may be gone.
    auto rows = [&] {
        std::vector<Gtk::Widget*> out;
        for (int i = 0; i < 3; ++i) out.push_back(sidebar->list().get_row_at_index(i)->get_child());
        out.push_back(sidebar->list().get_row_at_index(3));
        return out;
    };
    const std::vector<Gtk::Widget*> before = rows();  // A, B, C, then "New Environment"
    ASSERT_NE(before[3], nullptr);

    Gtk::Popover* menu = openContextMenu(1);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Mute Audio"));
    ASSERT_TRUE(runMainLoopUntil([&] { return rows()[1] != before[1]; }));
    EXPECT_TRUE(store->environmentById(envs[1].id)->isMuted);
    // Each step takes a new snapshot as the base of the next one, because the changed row has a
    // new pointer from here on.
    std::vector<Gtk::Widget*> muted = rows();
    EXPECT_EQ(muted[0], before[0]);
    EXPECT_EQ(muted[2], before[2]);
    EXPECT_EQ(muted[3], before[3]);

    const BrowserEnvironment c = *store->environmentById(envs[2].id);
    // All other values are passed back as they were, so the name is the only difference.
    store->updateEnvironment(c.id, "C renamed", c.color, c.note, c.deviceMode, c.mobilePreset, c.workspaceId,
                             c.proxyConfig);
    ASSERT_TRUE(runMainLoopUntil([&] { return rows()[2] != muted[2]; }));
    std::vector<Gtk::Widget*> renamed = rows();
    EXPECT_EQ(renamed[0], muted[0]);
    EXPECT_EQ(renamed[1], muted[1]);
    EXPECT_EQ(renamed[3], muted[3]);

    // A down: of the two rows that swap places one is kept, one made again; C's row stays.
    menu = openContextMenu(0);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Move Down"));
    ASSERT_TRUE(runMainLoopUntil([&] { return rows()[0] != renamed[0]; }));
    std::vector<Gtk::Widget*> moved = rows();
    EXPECT_EQ(store->environments.get()[0].id, envs[1].id);
    // The order is now B, A, C. The first comparison is true if B's content moved along, the
    // second if A's did; as numbers they must add up to one, whichever of the two was kept.
    EXPECT_EQ((moved[0] == renamed[1]) + (moved[1] == renamed[0]), 1);
    EXPECT_EQ(moved[2], renamed[2]);
    EXPECT_EQ(moved[3], renamed[3]);
}

TEST_F(SidebarMenusTest, TheRowMenuInspectsTheCookiesOfItsEnvironment) {
    Gtk::Popover* menu = openContextMenu(1);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Inspect Cookies…"));
    // Read without running the main loop again: the choice must have reached the store by the time
    // chooseMenuItem returns. Row 1 is B.
    ASSERT_TRUE(store->inspectingCookiesEnvironment.get());
    EXPECT_EQ(store->inspectingCookiesEnvironment.get()->id, envs[1].id);
}

TEST_F(SidebarMenusTest, TheRowMenuOpensTheEditorForItsEnvironment) {
    // Row 2 is C, which is in no pane, so the menu works for an environment out of view too.
    Gtk::Popover* menu = openContextMenu(2);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Edit Environment…"));
    ASSERT_TRUE(store->editingEnvironment.get());
    EXPECT_EQ(store->editingEnvironment.get()->id, envs[2].id);
}

TEST_F(SidebarMenusTest, MenusStayOpenWhilePagesChangeTitlesAndARowIsRebuiltUnderItsMenu) {
    // Sets the title in the live state and in the stored tab, the two places it can be read from.
    // Audio is off in round 1 and on from round 2, so between those rounds the rows also have a
    // playing state to show.
    auto pagesChangeTitles = [&](int round) {
        for (const auto& env : envs) {
            const TabItem& tab = env.tabs.front();
            const std::string title = env.name + " page " + std::to_string(round);
            store->pool().runtimeState(tab.id, &tab)->title.set(title);
            store->pool().runtimeState(tab.id, &tab)->isPlayingAudio.set(round >= 2);
            store->updateTabMetadata({.environmentId = env.id, .tabId = tab.id}, title, "");
        }
        runMainLoopFor(std::chrono::milliseconds(100));
    };
    test::FatalWarnings fatal;

    // The workspace menu.
    Gtk::Popover* menu = test::openMenu(sidebar->workspaceButton());
    ASSERT_NE(menu, nullptr);
    for (int round = 1; round <= 3; ++round) {
        pagesChangeTitles(round);
        // The same pointer is required, as a new popover would take away the one the person has
        // open.
        ASSERT_EQ(sidebar->workspaceButton().get_popover(), menu) << "the menu was replaced while open";
        ASSERT_TRUE(menu->get_visible());
    }
    // What it lists changes while it is open: it shows that once opened again.
    store->createWorkspace("Later", WorkspaceIcon::folder, EnvColor::green);
    store->switchWorkspace(workspace);
    runMainLoopFor(std::chrono::milliseconds(100));
    ASSERT_EQ(sidebar->workspaceButton().get_popover(), menu);
    test::closeMenu(sidebar->workspaceButton());
    menu = test::openMenu(sidebar->workspaceButton());
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(test::menuItem(*menu, "Later (0)"), nullptr);
    test::closeMenu(sidebar->workspaceButton());

    // A row's context menu, while titles change and then while its own row is drawn anew.
    Gtk::Popover* context = openContextMenu(2);
    ASSERT_NE(context, nullptr);
    Gtk::Widget* rowBefore = &row(2);
    // Audio has been on since round 2, so this round changes nothing but titles, and the row must
    // remain the same widget.
    pagesChangeTitles(4);
    EXPECT_EQ(&row(2), rowBefore) << "the rows were built again for a title";
    // Edits a copy and sets the whole list at once, which redraws C's row while its context menu
    // is open.
    auto all = store->environments.get();
    for (auto& env : all) {
        if (env.id == envs[2].id) env.name = "C renamed";
    }
    store->environments.set(all);
    runMainLoopFor(std::chrono::milliseconds(100));
    ASSERT_TRUE(context->get_visible());
    ASSERT_TRUE(test::chooseMenuItem(*context, "Edit Environment…"));
    ASSERT_TRUE(store->editingEnvironment.get());
    // The menu was opened before the rename, yet the editor gets the new name: the action looks
    // the environment up when chosen.
    EXPECT_EQ(store->editingEnvironment.get()->name, "C renamed");
    // Lets the closing menu finish while fatal is still in scope.
    runMainLoopFor(std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace qv
