#include "window/Sidebar.hpp"

#include "store/support/StoreHarness.hpp"
#include "support/gui/GtkTest.hpp"
#include "widgets/DragPayload.hpp"
#include "store/TabRuntimeState.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "window/FakeInput.hpp"
#include "window/MenuTestSupport.hpp"

#include <gtkmm/window.h>
#include <gtest/gtest.h>

#include <set>

namespace qv {
namespace {

class SidebarTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        store = harness.makeStore();
        workspace = store->activeWorkspaceId.get();
        std::vector<BrowserEnvironment> made;
        for (const char* name : {"A", "B", "C"}) {
            BrowserEnvironment env;
            env.name = name;
            env.workspaceId = workspace;
            TabItem tab;
            env.tabs.push_back(tab);
            env.activeTabId = tab.id;
            made.push_back(env);
        }
        store->environments.set(made);
        store->setLayoutMode(SplitLayoutMode::splitHorizontal);
        store->setEnvironmentIdInPane(made[0].id, PaneSlot::primary);
        store->setEnvironmentIdInPane(made[1].id, PaneSlot::secondary);
        store->focusedPane.set(PaneSlot::secondary);
        envs = made;
        sidebar = std::make_unique<Sidebar>(*store);
        window.set_child(*sidebar);
        window.set_default_size(260, 400);
        window.present();
        test::runMainLoopFor(std::chrono::milliseconds(50));
    }
    void TearDown() override { window.unset_child(); }

    int selectedIndex() {
        auto* row = sidebar->list().get_selected_row();
        return row ? row->get_index() : -1;
    }

    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    std::optional<Uuid> workspace;
    std::vector<BrowserEnvironment> envs;
    Gtk::Window window;
    std::unique_ptr<Sidebar> sidebar;
};

TEST_F(SidebarTest, SelectingARowShowsItInTheFocusedPaneAndSelectionFollowsFocus) {
    EXPECT_EQ(selectedIndex(), 1);  // B, in the focused pane
    sidebar->list().select_row(*sidebar->list().get_row_at_index(2));
    EXPECT_EQ(store->secondaryEnvironmentId.get(), envs[2].id);
    EXPECT_EQ(store->primaryEnvironmentId.get(), envs[0].id);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return selectedIndex() == 2; }));

    // Focus moving elsewhere moves the highlight without touching the panes.
    store->focusedPane.set(PaneSlot::primary);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return selectedIndex() == 0; }));
    EXPECT_EQ(store->secondaryEnvironmentId.get(), envs[2].id);

    // While the quick switcher is open a selection changes nothing and snaps back.
    store->showQuickSwitcher.set(true);
    sidebar->list().select_row(*sidebar->list().get_row_at_index(1));
    EXPECT_EQ(store->primaryEnvironmentId.get(), envs[0].id);
    EXPECT_EQ(store->secondaryEnvironmentId.get(), envs[2].id);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return selectedIndex() == 0; }));
}

// Whether the row shows the little map of the window's panes.
bool showsPaneGlyph(Gtk::Widget& row) {
    bool found = false;
    test::forEachDescendant(row, [&](Gtk::Widget& widget) { found = found || widget.has_css_class("qv-pane-glyph"); });
    return found;
}

// A change of layout redoes only the rows whose pane glyph changes: C, in no pane, keeps its
// row (and a pointer over it or a drag from it) from one layout to the other.
TEST_F(SidebarTest, ALayoutChangeRemakesOnlyTheRowsOfEnvironmentsInPanes) {
    auto rowAt = [&](int index) { return sidebar->list().get_row_at_index(index); };
    Gtk::ListBoxRow* c = rowAt(2);
    ASSERT_NE(c, nullptr);
    for (SplitLayoutMode mode : {SplitLayoutMode::single, SplitLayoutMode::splitHorizontal, SplitLayoutMode::single}) {
        store->setLayoutMode(mode);
        test::runMainLoopFor(std::chrono::milliseconds(50));
        EXPECT_EQ(rowAt(2), c) << static_cast<int>(mode);
        EXPECT_FALSE(showsPaneGlyph(*c));
        // A's glyph shows its pane in the split layouts and goes in the single one: its row follows.
        EXPECT_EQ(showsPaneGlyph(*rowAt(0)), mode != SplitLayoutMode::single) << static_cast<int>(mode);
    }
    EXPECT_EQ(selectedIndex(), 0);
}

// The names the rows show, in order.
std::vector<std::string> rowNames(Gtk::ListBox& list, int count) {
    std::vector<std::string> shown;
    for (int i = 0; i < count; ++i) {
        std::string name;
        test::forEachDescendant(*list.get_row_at_index(i), [&](Gtk::Widget& widget) {
            if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && name.empty()) name = label->get_text();
        });
        shown.push_back(name);
    }
    return shown;
}

// A workspace switch through the sidebar's menu shows the other workspace's environments in the
// rows the list has, and a row clicked afterwards shows the environment it names now; a row the
// other workspace does not need goes, one it needs more is added.
TEST_F(SidebarTest, AWorkspaceSwitchShowsTheOtherEnvironmentsInTheSameRows) {
    store->createWorkspace("Second", WorkspaceIcon::folder, EnvColor::green);
    const auto second = store->activeWorkspaceId.get();
    auto all = store->environments.get();
    for (const char* name : {"D", "E"}) {
        BrowserEnvironment env;
        env.name = name;
        env.workspaceId = second;
        env.color = EnvColor::purple;
        all.push_back(env);
    }
    store->environments.set(all);
    store->switchWorkspace(workspace);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return rowNames(sidebar->list(), 3) == std::vector<std::string>{"A", "B", "C"}; }));
    std::vector<Gtk::ListBoxRow*> rows;
    for (int i = 0; i < 3; ++i) rows.push_back(sidebar->list().get_row_at_index(i));

    auto switchTo = [&](const std::string& item, std::optional<Uuid> target) {
        Gtk::Popover* menu = test::openMenu(sidebar->workspaceButton());
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(test::chooseMenuItem(*menu, item));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return store->activeWorkspaceId.get() == target; }));
        // The menu gone and the pointer over the list, past the double-click time, as a hand
        // comes back to the list.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !menu->get_mapped(); }));
        test::FakeInput(sidebar->list()).moveTo(sidebar->list(), 20, 2);
        test::runMainLoopFor(std::chrono::milliseconds(600));
    };
    ASSERT_NO_FATAL_FAILURE(switchTo("Second (2)", second));
    EXPECT_EQ(rowNames(sidebar->list(), 2), (std::vector<std::string>{"D", "E"}));
    EXPECT_EQ(sidebar->list().get_row_at_index(0), rows[0]);
    EXPECT_EQ(sidebar->list().get_row_at_index(1), rows[1]);
    EXPECT_FALSE(sidebar->list().get_row_at_index(2)->get_selectable()) << "only the New Environment row follows";

    // The rows that showed A and B show D and E: a click on each shows its environment.
    auto focused = [&] { return store->focusedEnvironment() ? std::optional(store->focusedEnvironment()->id) : std::nullopt; };
    for (const int index : {1, 0}) {
        test::clickWidget(*rows[static_cast<std::size_t>(index)]);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return focused() == all[static_cast<std::size_t>(3 + index)].id; })) << index;
        test::runMainLoopFor(std::chrono::milliseconds(600));
    }

    ASSERT_NO_FATAL_FAILURE(switchTo(store->workspaceById(workspace)->name + " (3)", workspace));
    EXPECT_EQ(rowNames(sidebar->list(), 3), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(sidebar->list().get_row_at_index(0), rows[0]);
    EXPECT_EQ(sidebar->list().get_row_at_index(1), rows[1]);
    // Past the double-click time, as a person's next click comes.
    test::runMainLoopFor(std::chrono::milliseconds(600));
    test::clickWidget(*rows[1]);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return focused() == envs[1].id; }));
    test::runMainLoopFor(std::chrono::milliseconds(600));
    test::clickWidget(*sidebar->list().get_row_at_index(2));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return focused() == envs[2].id; }));
}

// The unread count in a page's title reaches its row, for a page of a tab opened since as well
// as for one whose row was kept through other changes.
TEST_F(SidebarTest, AnUnreadCountInAPageTitleShowsOnItsRowAfterOtherChanges) {
    auto rowShows = [&](int index, const std::string& text) {
        bool found = false;
        test::forEachDescendant(*sidebar->list().get_row_at_index(index), [&](Gtk::Widget& widget) {
            if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && label->get_text().raw() == text) found = true;
        });
        return found;
    };
    auto title = [&](Uuid tabId, const std::string& text) {
        for (const auto& environment : store->environments.get())
            for (const auto& tab : environment.tabs)
                if (tab.id == tabId) store->pool().runtimeState(tab.id, &tab)->title.set(text);
    };
    title(envs[0].tabs.front().id, "(3) Inbox");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return rowShows(0, "3"); }));

    // A tab opened in C, then a title in it and one in A again.
    const auto opened = store->newTab(envs[2].id, std::string("https://mail.example/"), false);
    ASSERT_TRUE(opened.has_value());
    test::runMainLoopFor(std::chrono::milliseconds(50));
    title(*opened, "(5) Mail");
    EXPECT_TRUE(test::runMainLoopUntil([&] { return rowShows(2, "5"); }));
    title(envs[0].tabs.front().id, "(7) Inbox");
    EXPECT_TRUE(test::runMainLoopUntil([&] { return rowShows(0, "7"); }));
}

TEST_F(SidebarTest, ConfirmationsActOnTheCopyOrOnlyClear) {
    const auto entries = environmentMenuEntries(*store, envs[2], 2, 3);
    const auto del = *std::find_if(entries.begin(), entries.end(),
                                   [](const EnvMenuEntry& e) { return e.item == EnvMenuItem::deleteEnvironment; });
    sidebar->chooseMenuEntry(envs[2], del);
    ASSERT_TRUE(sidebar->envPendingDelete());
    sidebar->confirmDeleteEnvironment(false);
    EXPECT_FALSE(sidebar->envPendingDelete());
    EXPECT_EQ(store->environments.get().size(), 3u);

    sidebar->chooseMenuEntry(envs[2], del);
    sidebar->confirmDeleteEnvironment(true);
    EXPECT_EQ(store->environments.get().size(), 2u);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sidebar->list().get_row_at_index(2) && !sidebar->list().get_row_at_index(3); }));
}

TEST_F(SidebarTest, DeletingAWorkspaceKeepsOrDeletesItsEnvironments) {
    store->createWorkspace("Second", WorkspaceIcon::folder, EnvColor::green);
    store->switchWorkspace(workspace);
    ASSERT_EQ(store->workspaces.get().size(), 2u);
    const auto entries = workspaceMenuEntries(*store);
    const auto del = *std::find_if(entries.begin(), entries.end(), [](const WorkspaceMenuEntry& e) {
        return e.kind == WorkspaceMenuEntry::Kind::deleteWorkspace;
    });
    sidebar->chooseWorkspaceEntry(del);
    ASSERT_TRUE(sidebar->workspacePendingDelete());
    sidebar->confirmDeleteWorkspace(deleteWorkspaceButtons(3), 0);  // keep the three environments
    EXPECT_FALSE(sidebar->workspacePendingDelete());
    ASSERT_EQ(store->workspaces.get().size(), 1u);
    EXPECT_EQ(store->environments.get().size(), 3u);
    for (const auto& env : store->environments.get()) EXPECT_EQ(env.workspaceId, store->workspaces.get()[0].id);
}

TEST_F(SidebarTest, TheEditEntryAsksForTheWorkspaceEditorEvenWithOneWorkspace) {
    store->switchWorkspace(workspace);
    ASSERT_EQ(store->workspaces.get().size(), 1u);
    const auto entries = workspaceMenuEntries(*store);
    const auto edit = std::find_if(entries.begin(), entries.end(), [](const WorkspaceMenuEntry& e) {
        return e.kind == WorkspaceMenuEntry::Kind::editWorkspace;
    });
    ASSERT_NE(edit, entries.end());
    sidebar->chooseWorkspaceEntry(*edit);
    ASSERT_TRUE(store->editingWorkspace.get());
    EXPECT_EQ(store->editingWorkspace.get()->id, workspace);
}

TEST_F(SidebarTest, EmptyWorkspaceShowsTheEmptyState) {
    EXPECT_FALSE(sidebar->showsEmptyState());
    store->createWorkspace("Empty", WorkspaceIcon::folder, EnvColor::green);
    const auto empty = store->workspaces.get().back().id;
    store->switchWorkspace(empty);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sidebar->showsEmptyState(); }));
}

// Every widget inside `root`, itself included.
std::set<Gtk::Widget*> widgetsIn(Gtk::Widget& root) {
    std::set<Gtk::Widget*> found{&root};
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) found.merge(widgetsIn(*child));
    return found;
}

// A refresh that changes only the selection (the focus went to another pane) writes into the
// widgets there are: none is made again, the empty state's button included.
TEST_F(SidebarTest, ARefreshKeepsTheSidebarsWidgets) {
    ASSERT_EQ(selectedIndex(), 1);
    const std::set<Gtk::Widget*> before = widgetsIn(*sidebar);
    store->focusedPane.set(PaneSlot::primary);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return selectedIndex() == 0; }));
    test::runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(widgetsIn(*sidebar), before);
}

// Drops on a row as GTK delivers them: the value of the drag, offered to the row's drop target.
bool dropOnRow(Gtk::Widget& row, const GValue& value) {
    gboolean taken = FALSE;
    auto controllers = row.observe_controllers();
    for (guint i = 0; i < g_list_model_get_n_items(controllers->gobj()); ++i) {
        GObject* controller = G_OBJECT(g_list_model_get_item(controllers->gobj(), i));
        if (GTK_IS_DROP_TARGET(controller)) g_signal_emit_by_name(controller, "drop", &value, 4.0, 4.0, &taken);
        g_object_unref(controller);
    }
    return taken;
}

std::vector<std::string> names(const AppStore& store) {
    std::vector<std::string> shown;
    for (const auto& env : store.environmentsInActiveWorkspace()) shown.push_back(env.name);
    return shown;
}

TEST_F(SidebarTest, ARowDraggedOntoAnotherMovesThereAndDraggedTextIsRefused) {
    Gtk::Widget& first = *sidebar->list().get_row_at_index(0);

    GValue text = G_VALUE_INIT;
    g_value_init(&text, G_TYPE_STRING);
    g_value_set_string(&text, "environment-position:2");
    EXPECT_FALSE(dropOnRow(first, text));
    g_value_unset(&text);
    EXPECT_EQ(names(*store), (std::vector<std::string>{"A", "B", "C"}));

    GValue row = G_VALUE_INIT;
    g_value_init(&row, environmentRowDragType());
    const EnvironmentRowDrag third{2};
    g_value_set_boxed(&row, &third);
    EXPECT_TRUE(dropOnRow(first, row));
    g_value_unset(&row);
    EXPECT_EQ(names(*store), (std::vector<std::string>{"C", "A", "B"}));
}

}  // namespace
}  // namespace qv
