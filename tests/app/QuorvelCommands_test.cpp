// The menu model and its actions on a store with recording fakes: no display is needed.

#include "app/QuorvelCommands.hpp"

#include "model/JsonCoding.hpp"
#include "platform/BuildConfig.hpp"
#include "store/support/StoreHarness.hpp"
#include "support/LanguageScope.hpp"
#include "widgets/Accelerators.hpp"

#include <giomm/simpleactiongroup.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One leaf of the menu tree, flattened. It holds copies of the texts, so a list taken before a
// change can still be compared after the menu has been rebuilt or relabelled.
struct ShownItem {
    std::string menu;    // the title of the top-level menu it is in
    std::string label;
    std::string action;  // detailed, as the accelerator table names it
};

// Every item of the menu bar in order, sections and submenus walked through.
void collect(GMenuModel* model, const std::string& menu, std::vector<ShownItem>& out) {
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
        // Both must start as null: a lookup that finds no such attribute leaves them untouched,
        // and the fallbacks to "" and the g_free calls below count on that.
        gchar* label = nullptr;
        gchar* action = nullptr;
        g_menu_model_get_item_attribute(model, i, "label", "s", &label);
        g_menu_model_get_item_attribute(model, i, "action", "s", &action);
        // A link comes back as a new reference, so each branch drops it after the walk. Items
        // below a submenu are filed under that submenu's label, which replaces the title passed
        // in.
        if (GMenuModel* submenu = g_menu_model_get_item_link(model, i, "submenu")) {
            collect(submenu, label ? label : "", out);
            g_object_unref(submenu);
        } else if (GMenuModel* section = g_menu_model_get_item_link(model, i, "section")) {
            // A section is only a group inside its menu, so its items keep the menu's title and
            // any heading of the section is dropped.
            collect(section, menu, out);
            g_object_unref(section);
        } else {
            std::string detailed = action ? action : "";
            // Items that share one action differ only by target, so the target is printed into the
            // name. FALSE leaves out type annotations: an int32 target of 3 adds "(3)" to the
            // action's name.
            if (GVariant* target = g_menu_model_get_item_attribute_value(model, i, "target", nullptr)) {
                gchar* text = g_variant_print(target, FALSE);
                detailed += std::string("(") + text + ")";
                g_free(text);
                g_variant_unref(target);
            }
            // A missing label or action is recorded as an empty string rather than skipped, so the
            // test that checks every item can report it.
            out.push_back({menu, label ? label : "", detailed});
        }
        // The texts have been copied into strings by now, and g_free accepts null for an item that
        // lacks one of them.
        g_free(label);
        g_free(action);
    }
}

// Runs the commands against a real store from the harness, while everything that would reach the
// desktop is replaced by callbacks that record into the fields at the end. Tests activate actions
// through the group, as a menu would, and then read the store, the records or the menu model.
class QuorvelCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = h.makeStore();
        // The store comes with a first workspace; addEnvironment puts its environments there so
        // that they belong to the view the store starts with.
        workspace = store->workspaces.get().front().id;
        DesktopServices desktop;
        desktop.openURI = [this](const std::string& uri) { opened.push_back(uri); };
        desktop.revealFile = [this](const std::filesystem::path& file) { revealed.push_back(file); };
        desktop.edit = [this](EditCommand command) { edits.push_back(command); };
        desktop.showHistory = [this] { ++historyShown; };
        desktop.openSettings = [this] { ++settingsOpened; };
        desktop.showAbout = [this] { ++aboutShown; };
        commands = std::make_unique<QuorvelCommands>(*store, *actions, desktop);
    }
    // Members are destroyed from last to first, so the records declared after the commands would
    // go before them. Resetting here ends the commands while all that their callbacks write to
    // still exists. For a test that has already reset them this does nothing.
    void TearDown() override { commands.reset(); }

    // Walks the live menu bar on each call, so two calls around a change show the labels before
    // and after it. It needs the commands, so it cannot be used once they are reset.
    std::vector<ShownItem> items() const {
        std::vector<ShownItem> out;
        collect(G_MENU_MODEL(commands->menuBar()->gobj()), "", out);
        return out;
    }
    // The title is matched as shown, in the language of the moment: "File" finds nothing while the
    // interface is Chinese. An unknown title gives an empty list.
    std::vector<std::string> labelsIn(const std::string& menu) const {
        std::vector<std::string> labels;
        for (const auto& shown : items()) {
            if (shown.menu == menu) labels.push_back(shown.label);
        }
        return labels;
    }
    std::vector<ShownItem> switchToItems() const {
        std::vector<ShownItem> found;
        for (const auto& shown : items()) {
            // A prefix match, because each of these items carries its position in parentheses
            // after the common action name.
            if (shown.action.starts_with(command::switchToEnvironment)) found.push_back(shown);
        }
        return found;
    }
    std::string labelOf(std::string_view action) const {
        for (const auto& shown : items()) {
            if (shown.action == action) return shown.label;
        }
        return "(no item)";
    }
    // The constants carry a four-character prefix that the menu uses to find the group, while the
    // group itself knows the bare names. This suits actions without a parameter;
    // switch-to-environment needs its index and is activated directly.
    void run(std::string_view action) { actions->activate_action(std::string(action.substr(4))); }
    Uuid addEnvironment(std::string name) {
        BrowserEnvironment environment{.name = std::move(name)};
        environment.workspaceId = workspace;
        // The list receives a copy, so the local one still holds the same id to return. Going
        // through the field is what lets the menu follow the addition.
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) { list.push_back(environment); });
        return environment.id;
    }

    // The order matters: the harness comes first and is therefore destroyed last, after the store
    // made from it.
    test::StoreHarness h;
    std::shared_ptr<AppStore> store;
    Uuid workspace;
    Glib::RefPtr<Gio::SimpleActionGroup> actions = Gio::SimpleActionGroup::create();
    std::unique_ptr<QuorvelCommands> commands;
    std::vector<std::string> opened;
    std::vector<std::filesystem::path> revealed;
    std::vector<EditCommand> edits;
    int historyShown = 0;
    int settingsOpened = 0;
    int aboutShown = 0;
};

TEST_F(QuorvelCommandsTest, AboutQuorvelOpensTheAboutWindow) {
    EXPECT_EQ(labelOf(command::about), "About Quorvel");
    run(command::about);
    EXPECT_EQ(aboutShown, 1);
}

TEST_F(QuorvelCommandsTest, ShowAllHistoryOpensTheHistoryWindow) {
    EXPECT_EQ(labelOf(command::history), "Show All History");
    run(command::history);
    EXPECT_EQ(historyShown, 1);
}

TEST_F(QuorvelCommandsTest, EveryItemHasAnActionAndAnEntryInTheKeyTable) {
    // With the first-run environment this makes four, so the walk below also meets items whose
    // action has a target.
    for (int i = 0; i < 3; ++i) addEnvironment("E" + std::to_string(i));
    std::set<std::string> tableActions;
    for (const auto& entry : acceleratorTable()) tableActions.insert(entry.action);
    const auto shown = items();
    // Without this an empty or badly cut menu would pass, as the loop below would have little or
    // nothing to check.
    ASSERT_GT(shown.size(), 40u);
    for (const auto& entry : shown) {
        EXPECT_FALSE(entry.label.empty()) << entry.action;
        EXPECT_TRUE(tableActions.contains(entry.action)) << entry.action;
        // Cuts off the prefix and any target. With a parenthesis at position p the length is p -
        // 4; with none, find gives npos, and npos - 4 is still so large that substr stops at the
        // end of the text.
        const std::string name = entry.action.substr(4, entry.action.find('(') - 4);
        EXPECT_TRUE(actions->has_action(name)) << entry.action;
    }
    // The desktop has no application menu: Help ends with About and the updater.
    EXPECT_THAT(labelsIn("Help"), ElementsAre("Quorvel Help", "Welcome to Quorvel", "Show Data Folder", "About Quorvel",
                                              "Check for Updates…"));
    // Without an updater (a build that has none) the item is there but cannot be chosen.
    EXPECT_FALSE(actions->get_action_enabled("check-for-updates"));
    // Only neighbours are merged: File, File, Edit becomes File, Edit, while a menu whose items
    // were split up would appear twice. A menu without items would not appear at all.
    std::vector<std::string> menus;
    for (const auto& entry : shown) {
        if (menus.empty() || menus.back() != entry.menu) menus.push_back(entry.menu);
    }
    EXPECT_THAT(menus, ElementsAre("File", "Edit", "View", "Navigate", "Workspaces", "Help"));
    EXPECT_THAT(labelsIn("File"), ElementsAre("New Environment…", "New Workspace…", "New Tab", "Reopen Closed Tab",
                                              "Close Current Tab", "Show Next Tab", "Show Previous Tab", "Print…",
                                              "Quit"));
    EXPECT_THAT(labelsIn("Edit"), ElementsAre("Undo", "Redo", "Cut", "Copy", "Paste", "Select All", "Settings…"));
    EXPECT_EQ(labelOf(command::preferences), "Settings…");
    actions->activate_action(std::string(command::preferences.substr(4)));
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(QuorvelCommandsTest, SwitchToListsTheFirstNineEnvironmentsOfTheViewAndFollowsIt) {
    // The first-run environment and ten more: a tenth and eleventh get no item.
    std::vector<Uuid> ids = {store->environments.get().front().id};
    // The position in ids is the position in the view: ids[0] is the first-run environment and
    // ids[4] is "Env 4".
    for (int i = 1; i <= 10; ++i) ids.push_back(addEnvironment("Env " + std::to_string(i)));
    auto shown = switchToItems();
    ASSERT_EQ(shown.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(shown[static_cast<std::size_t>(i)].action, command::switchToEnvironmentAt(i));
        EXPECT_EQ(shown[static_cast<std::size_t>(i)].menu, "Workspaces");
    }
    EXPECT_EQ(shown[3].label, "Switch to: Env 3");

    // The item's action shows that environment.
    actions->activate_action("switch-to-environment", Glib::Variant<gint32>::create(4));
    // The target counts from 0, so 4 means the fifth environment, the one named "Env 4".
    EXPECT_EQ(store->focusedEnvironment()->id, ids[4]);

    // A rename reaches the label; names keep their underscores as they are written.
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) { list[1].name = "dev_box"; });
    // In a menu label a single underscore marks the next letter as a mnemonic and a doubled one is
    // shown as one, so "dev_box" has to be written "dev__box" to read correctly.
    EXPECT_EQ(switchToItems()[1].label, "Switch to: dev__box");

    // A workspace with two environments: two items.
    store->createWorkspace("Small", WorkspaceIcon{}, EnvColor{});
    const Uuid small = store->workspaces.get().back().id;
    store->switchWorkspace(small);
    for (const char* name : {"A", "B"}) {
        // Built by hand because addEnvironment always uses the first workspace.
        BrowserEnvironment environment{.name = name};
        environment.workspaceId = small;
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) { list.push_back(environment); });
    }
    shown = switchToItems();
    // The eleven environments of the first workspace are no longer listed, and the positions start
    // again from 0.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].label, "Switch to: A");
    EXPECT_EQ(shown[1].action, command::switchToEnvironmentAt(1));

    // No environment in the view: no item.
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) { list.clear(); });
    EXPECT_THAT(switchToItems(), IsEmpty());
}

TEST_F(QuorvelCommandsTest, TheBookmarksBarItemFlipsAndTheChangeIsSavedAtOnce) {
    ASSERT_TRUE(store->settings.get().showBookmarksBar);
    EXPECT_EQ(labelOf(command::toggleBookmarksBar), "Hide Bookmarks Bar");
    int notifications = 0;
    store->settings.signalChanged().connect([&] { ++notifications; });

    run(command::toggleBookmarksBar);
    // Exactly one: a toggle that wrote the settings twice would notify twice.
    EXPECT_EQ(notifications, 1);
    EXPECT_FALSE(store->settings.get().showBookmarksBar);
    EXPECT_EQ(labelOf(command::toggleBookmarksBar), "Show Bookmarks Bar");
    // The scheduler has not been advanced, so the file read next can hold the change only if the
    // command saved it without waiting.
    EXPECT_FALSE(store->hasPendingSave());
    const auto saved = decodeStateDocument(h.stateFileText());
    ASSERT_TRUE(saved.has_value());
    ASSERT_TRUE(saved->settings.has_value());
    EXPECT_FALSE(saved->settings->showBookmarksBar);

    run(command::toggleBookmarksBar);
    EXPECT_EQ(labelOf(command::toggleBookmarksBar), "Hide Bookmarks Bar");
    EXPECT_EQ(notifications, 2);

    // The sidebar item reads the same way.
    EXPECT_EQ(labelOf(command::toggleSidebar), "Hide Sidebar");
    run(command::toggleSidebar);
    EXPECT_FALSE(store->isSidebarVisible.get());
    EXPECT_EQ(labelOf(command::toggleSidebar), "Show Sidebar");

    // The actions outlive the commands in the application; then they do nothing.
    commands.reset();
    // The group still holds its actions, so this activation reaches them. The count staying at 2
    // shows that the setting was left alone.
    run(command::toggleBookmarksBar);
    actions->activate_action("switch-to-environment", Glib::Variant<gint32>::create(0));
    EXPECT_EQ(notifications, 2);
}

TEST_F(QuorvelCommandsTest, TheSaveItemNamesWhatTheLayoutWillSave) {
    addEnvironment("Second");
    // The single layout comes again at the end to show that the label also changes back, and to
    // leave the menu in the state the search below expects.
    const std::pair<SplitLayoutMode, const char*> cases[] = {
        {SplitLayoutMode::single, "Save Screenshot as PNG…"},
        {SplitLayoutMode::splitHorizontal, "Save Split Comparison as PNG…"},
        {SplitLayoutMode::splitGrid2x2, "Save Split Comparison as PNG…"},
        {SplitLayoutMode::single, "Save Screenshot as PNG…"},
    };
    for (const auto& [layout, label] : cases) {
        store->setLayoutMode(layout);
        EXPECT_EQ(labelOf(command::saveScreenshot), label);
    }
    // It stays in its group, between the screenshots and Bookmark This Page.
    const auto navigate = labelsIn("Navigate");
    const auto at = std::find(navigate.begin(), navigate.end(), "Save Screenshot as PNG…");
    // Must stop the test here, since the neighbours of the end iterator cannot be read.
    ASSERT_NE(at, navigate.end());
    EXPECT_EQ(*(at - 1), "Copy Split Comparison Screenshot");
    EXPECT_EQ(*(at + 1), "Bookmark This Page…");
}

TEST_F(QuorvelCommandsTest, ChangingTheLanguageRelabelsEveryMenu) {
    addEnvironment("Work");
    {
        // The language lasts as long as this object; the checks after the block rely on the
        // earlier one being back.
        test::LanguageScope chinese(InterfaceLanguage::zhHans);
        const auto shown = items();
        std::vector<std::string> menus;
        for (const auto& entry : shown) {
            if (menus.empty() || menus.back() != entry.menu) menus.push_back(entry.menu);
        }
        EXPECT_THAT(menus, ElementsAre("文件", "编辑", "查看", "导航", "工作区", "帮助"));
        // The verb, not the "Copy" that names a duplicated environment.
        EXPECT_EQ(labelOf(command::copy), "复制");
        EXPECT_EQ(labelOf(command::toggleBookmarksBar), "隐藏书签栏");
        EXPECT_EQ(switchToItems()[1].label, "切换到：Work");
        // The items that follow the store keep following it in the new language.
        store->setLayoutMode(SplitLayoutMode::splitHorizontal);
        EXPECT_EQ(labelOf(command::saveScreenshot), "将分屏对比存储为 PNG…");
    }
    EXPECT_EQ(labelOf(command::copy), "Copy");
    // The layout set inside the block is still split, so the English label is the one for a
    // comparison, not for a single screenshot.
    EXPECT_EQ(labelOf(command::saveScreenshot), "Save Split Comparison as PNG…");
    EXPECT_EQ(switchToItems()[1].label, "Switch to: Work");
}

TEST_F(QuorvelCommandsTest, HelpOpensTheSupportPageAndTheDataFolderShowsTheStateFile) {
    run(command::help);
    {
        test::LanguageScope chinese(InterfaceLanguage::zhHans);
        // The same action again with only the language changed: the address is chosen when the
        // command runs, not when the menu is built.
        run(command::help);
    }
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], std::string(build::kApiBaseUrl) + "/support/");
    EXPECT_EQ(opened[1], std::string(build::kApiBaseUrl) + "/zh-cn/support/");

    run(command::showDataFolder);
    EXPECT_THAT(revealed, ElementsAre(h.dataFolder / "state.json"));

    for (auto action : {command::undo, command::redo, command::cut, command::copy, command::paste, command::selectAll}) {
        run(action);
    }
    // Order and number both count, so two edit commands wired the wrong way round would fail here.
    EXPECT_THAT(edits, ElementsAre(EditCommand::undo, EditCommand::redo, EditCommand::cut, EditCommand::copy,
                                   EditCommand::paste, EditCommand::selectAll));
}

TEST_F(QuorvelCommandsTest, CommandsOnTheFocusedEnvironmentReachIt) {
    const Uuid first = store->environments.get().front().id;
    const DeviceMode before = store->environments.get().front().deviceMode;
    run(command::toggleDeviceMode);
    // Compared with the mode it had before, so the test does not depend on which mode a new
    // environment starts in.
    EXPECT_NE(store->environmentById(first)->deviceMode, before);
    run(command::inspectCookies);
    ASSERT_TRUE(store->inspectingCookiesEnvironment.get().has_value());
    EXPECT_EQ(store->inspectingCookiesEnvironment.get()->id, first);
    run(command::newWorkspace);
    EXPECT_TRUE(store->showNewWorkspaceSheet.get());
    run(command::welcome);
    EXPECT_TRUE(store->isShowingWelcome.get());
    // Cleared first, so that the message found below can only come from the reopen command. No tab
    // has been closed in this test, so there is nothing to reopen.
    store->toastMessage.set(std::nullopt);
    run(command::reopenClosedTab);
    EXPECT_EQ(store->toastMessage.get(), "No recently closed tabs in this environment");
}

TEST_F(QuorvelCommandsTest, WithoutAnEnvironmentTheCommandsDoNothingAndSayNothing) {
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) { list.clear(); });
    store->normalizePanes();
    store->toastMessage.set(std::nullopt);
    // Lets a save still waiting from the steps above finish, so that it is part of the text kept
    // for comparison and is not mistaken for one caused by a command.
    h.scheduler.advance(1);
    const std::string savedBefore = h.stateFileText();
    for (auto action : {command::newTab, command::reopenClosedTab, command::closeTab, command::print, command::reload,
                        command::back, command::forward, command::zoomIn, command::zoomOut, command::actualSize,
                        command::toggleDeviceMode, command::toggleMute, command::inspectCookies, command::nextTab,
                        command::previousTab, command::copyURL}) {
        run(action);
        // Checked after each command rather than once at the end, so a failure names the command
        // that spoke.
        EXPECT_EQ(store->toastMessage.get(), std::nullopt) << action;
    }
    // Even index 0 is past the end of an empty list.
    actions->activate_action("switch-to-environment", Glib::Variant<gint32>::create(0));
    EXPECT_EQ(store->inspectingCookiesEnvironment.get(), std::nullopt);
    EXPECT_TRUE(store->environments.get().empty());
    // Gives a delayed save time to reach the file; without this a command that had only scheduled
    // one would go unnoticed.
    h.scheduler.advance(1);
    EXPECT_EQ(h.stateFileText(), savedBefore);
}

}  // namespace
}  // namespace qv
