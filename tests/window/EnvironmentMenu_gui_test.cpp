/*
 * Checks the environment menu of a pane at two levels. The first tests build the item list from a
 * store and an environment and hand chosen items straight to the button, so the pointer plays no
 * part. The later ones put the button in a window on a private X server and work it with synthetic
 * pointer and keyboard input, then read the result from the store. Both share a set-up with two
 * environments, "Left" in the primary pane and "Right" in the secondary one.
 */
#include "window/EnvironmentMenu.hpp"

#include "store/support/StoreHarness.hpp"
#include "support/LanguageScope.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/MenuTestSupport.hpp"

#include <gtkmm/window.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

// Holds a store with two environments in a horizontal split. Tests use index 0 for "Left" and 1
// for "Right".
class EnvironmentMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        store = harness.makeStore();
        const auto workspace = store->activeWorkspaceId.get();
        for (const char* name : {"Left", "Right"}) {
            BrowserEnvironment env;
            env.name = name;
            env.workspaceId = workspace;
            envs.push_back(env);
        }
        // The environments must be in the store before the panes can be pointed at their ids.
        store->environments.set(envs);
        store->setLayoutMode(SplitLayoutMode::splitHorizontal);
        store->setEnvironmentIdInPane(envs[0].id, PaneSlot::primary);
        store->setEnvironmentIdInPane(envs[1].id, PaneSlot::secondary);
    }
    // Finds the nth item of a kind, counting from 0. The count goes down only on items of that
    // kind, since && skips nth-- for the others: with nth = 1 the first preset is passed over and
    // the second returned. The result refers into the given list, so it must not outlive it.
    const EnvironmentMenuItem& item(const std::vector<EnvironmentMenuItem>& items, EnvironmentMenuItem::Kind kind,
                                    int nth = 0) {
        for (const auto& i : items)
            if (i.kind == kind && nth-- == 0) return i;
        throw std::runtime_error("no such item");
    }
    // Reads a fresh copy from the store by id, so a test sees what its last action changed. The
    // environment must still exist, as the result is dereferenced unchecked.
    BrowserEnvironment env(int i) { return *store->environmentById(envs[static_cast<std::size_t>(i)].id); }

    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    std::vector<BrowserEnvironment> envs;
};

TEST_F(EnvironmentMenuTest, ItemsFollowTheEnvironment) {
    using Kind = EnvironmentMenuItem::Kind;
    auto items = environmentMenuItems(*store, env(0));
    int checked = 0;
    // Each comparison adds 0 or 1, so a sum of exactly 1 means that no second environment is
    // ticked.
    for (const auto& i : items) checked += i.kind == Kind::environment && i.checked;
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(item(items, Kind::environment, 0).checked);
    EXPECT_TRUE(item(items, Kind::desktop).checked);
    EXPECT_EQ(item(items, Kind::toggleMute).title, "Mute Audio");
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](auto& i) { return i.kind == Kind::notes; }), 0);
    EXPECT_EQ(environmentMenuTooltip(env(0)), "Left");

    // A local copy that never goes back to the store: the list has to follow the environment it is
    // given, not the stored one.
    auto e = env(0);
    e.note = "admin account";
    e.isMuted = true;
    e.deviceMode = DeviceMode::mobile;
    e.mobilePreset = MobilePreset::iphoneSE;
    items = environmentMenuItems(*store, e);
    EXPECT_FALSE(item(items, Kind::desktop).checked);
    // iphoneSE is the second preset in the menu, hence index 1; the same index is chosen through
    // the button in the next test.
    EXPECT_TRUE(item(items, Kind::preset, 1).checked);
    EXPECT_EQ(item(items, Kind::toggleMute).title, "Unmute Audio");
    // A note takes the place of the name in the tooltip.
    EXPECT_EQ(environmentMenuTooltip(e), "Notes: admin account");
}

// Calls choose() directly with items from the list, so it covers what a choice does to the store
// without opening a menu.
TEST_F(EnvironmentMenuTest, ChoicesGoToTheStoreForThisPane) {
    using Kind = EnvironmentMenuItem::Kind;
    EnvironmentMenuButton button(*store, PaneSlot::secondary);
    EXPECT_EQ(std::string(button.nameLabel().get_text()), "Right");

    auto items = environmentMenuItems(*store, env(1));
    button.choose(item(items, Kind::desktop));  // already desktop: nothing
    EXPECT_EQ(env(1).deviceMode, DeviceMode::desktop);
    button.choose(item(items, Kind::preset, 1));
    EXPECT_EQ(env(1).deviceMode, DeviceMode::mobile);
    EXPECT_EQ(env(1).mobilePreset, MobilePreset::iphoneSE);
    // The list is a snapshot, so it is built again after the store has changed.
    items = environmentMenuItems(*store, env(1));
    button.choose(item(items, Kind::desktop));
    EXPECT_EQ(env(1).deviceMode, DeviceMode::desktop);

    button.choose(item(items, Kind::clearData));
    EXPECT_TRUE(button.showClearConfirm());
    // Answering no has to take the question away again, so that a later choice can raise it anew.
    button.confirmClear(false);
    EXPECT_FALSE(button.showClearConfirm());

    // Choosing the other environment shows it in this pane.
    button.choose(item(items, Kind::environment, 0));
    EXPECT_EQ(store->secondaryEnvironmentId.get(), envs[0].id);
    EXPECT_EQ(std::string(button.nameLabel().get_text()), "Left");
}

// Compares the whole sequence of kinds, so a missing, extra or misplaced entry fails, not just a
// wrong title.
TEST_F(EnvironmentMenuTest, ItemsComeInTheirOrderWithTheProxyEntryOnlyForAUsableProxy) {
    using Kind = EnvironmentMenuItem::Kind;
    auto kinds = [&](const BrowserEnvironment& e) {
        std::vector<Kind> out;
        for (const auto& i : environmentMenuItems(*store, e)) out.push_back(i.kind);
        return out;
    };
    // The part that stays the same with or without a proxy. Neither environment here has a note,
    // so no notes entry belongs in it.
    const std::vector<Kind> tail = {Kind::desktop,    Kind::preset,         Kind::preset,
                                    Kind::preset,     Kind::toggleMute,     Kind::inspectCookies,
                                    Kind::clearData,  Kind::edit,           Kind::duplicate};
    std::vector<Kind> plain = {Kind::environment, Kind::environment};
    plain.insert(plain.end(), tail.begin(), tail.end());
    EXPECT_EQ(kinds(env(0)), plain);

    auto proxied = env(0);
    proxied.proxyConfig = EnvProxyConfig{.type = ProxyType::socks5, .host = "127.0.0.1", .port = 1080};
    std::vector<Kind> withProxy = {Kind::environment, Kind::environment, Kind::proxy};
    withProxy.insert(withProxy.end(), tail.begin(), tail.end());
    EXPECT_EQ(kinds(proxied), withProxy);
    EXPECT_EQ(item(environmentMenuItems(*store, proxied), Kind::proxy).title,
              "Proxy: " + proxied.proxyConfig->summary() + " (click to edit)");

    auto unusable = proxied;
    // The proxy is still configured, but port 0 makes it unusable, so the list has to be the same
    // as with no proxy at all.
    unusable.proxyConfig->port = 0;
    EXPECT_EQ(kinds(unusable), plain);
}

// The menu in a window of its own X server, opened and chosen with the real pointer.
class EnvironmentMenuClicksTest : public EnvironmentMenuTest {
protected:
    void SetUp() override {
        EnvironmentMenuTest::SetUp();
        // A skip in the base set-up only returns from that function, so without this check the
        // rest would run with no display.
        if (IsSkipped()) return;
        if (!server.display()) GTEST_SKIP() << "needs Xvfb";
        auto all = store->environments.get();
        // Gives "Right" a note and a usable proxy, because the menu lists the notes and proxy
        // entries only for an environment that has them.
        all[1].note = "shared support login";
        all[1].proxyConfig = EnvProxyConfig{.type = ProxyType::http, .host = "127.0.0.1", .port = 3128};
        store->environments.set(all);
        window = std::make_unique<Gtk::Window>();
        gtk_window_set_display(window->gobj(), server.display());
        window->set_decorated(false);
        button = std::make_unique<EnvironmentMenuButton>(*store, PaneSlot::secondary);
        button->set_halign(Gtk::Align::START);
        button->set_valign(Gtk::Align::START);
        window->set_child(*button);
        window->set_default_size(420, 420);
        window->present();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return button->get_mapped() && button->get_width() > 0; }));
        test::runMainLoopFor(std::chrono::milliseconds(300));
        // Made only to learn whether synthetic input works on this server; the tests cannot click
        // without it.
        test::FakeInput probe(*button);
        if (!probe.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    }
    // Also runs after a skipped set-up, when window and button may still be null. The button is
    // owned here and not by the window, so it is taken out of the window before either is
    // destroyed.
    void TearDown() override {
        if (window) window->unset_child();
        button.reset();
        window.reset();
        test::runMainLoopFor(std::chrono::milliseconds(20));
    }
    // Opens the menu and clicks `title`.
    void choose(const std::string& title) {
        Gtk::Popover* menu = test::openMenu(*button);
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(test::chooseMenuItem(*menu, title)) << title;
        // Waits until the menu has gone, so that the next choice does not meet a popover that is
        // still closing. The button may have no popover at all by then, which counts as closed.
        test::runMainLoopUntil([&] {
            Gtk::Popover* shown = button->get_popover();
            return !shown || !shown->get_visible();
        });
    }

    test::PrivateXServer& server = test::sharedPrivateXServer();
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<EnvironmentMenuButton> button;
};

TEST_F(EnvironmentMenuClicksTest, EditingEntriesOpenTheEditorForThisEnvironmentOrDuplicateIt) {
    const std::string proxyTitle = "Proxy: " + env(1).proxyConfig->summary() + " (click to edit)";
    // Both entries lead to the same editor, so one loop checks them alike.
    for (const std::string& title : {std::string("Edit Environment…"), proxyTitle}) {
        SCOPED_TRACE(title);
        // Cleared before each round, or the value left by the first entry would satisfy the check
        // for the second.
        store->editingEnvironment.set(std::nullopt);
        ASSERT_NO_FATAL_FAILURE(choose(title));
        ASSERT_TRUE(store->editingEnvironment.get());
        EXPECT_EQ(store->editingEnvironment.get()->id, envs[1].id);
    }
    store->editingEnvironment.set(std::nullopt);

    ASSERT_NO_FATAL_FAILURE(choose("Duplicate Environment"));
    // Two environments plus the copy make three, and duplicating must not open the editor.
    ASSERT_EQ(store->environments.get().size(), 3u);
    EXPECT_FALSE(store->editingEnvironment.get());

    // The note's "Edit" closes the note and opens the editor.
    ASSERT_NO_FATAL_FAILURE(choose("Notes…"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return button->showNotePopover(); }));
    // The menu itself must be closed by now: the note has to be the only popover open, so that
    // "Edit" is looked for in the right one.
    const auto open = test::openPopovers(*button);
    ASSERT_EQ(open.size(), 1u);
    Gtk::Widget* edit = test::menuItem(*open.front(), "Edit");
    ASSERT_NE(edit, nullptr);
    test::clickWidget(*edit);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !button->showNotePopover(); }));
    ASSERT_TRUE(store->editingEnvironment.get());
    EXPECT_EQ(store->editingEnvironment.get()->id, envs[1].id);
}

// The menu's items are made when it is first opened; the keyboard must get them as a click does.
TEST_F(EnvironmentMenuClicksTest, TheKeyboardOpensTheMenuOnItsFirstUseAndItsItemsWork) {
    test::FakeInput input(*button);
    input.moveTo(*button, button->get_width() / 2.0, button->get_height() / 2.0);
    ASSERT_TRUE(button->grab_focus());
    input.keys({GDK_KEY_space});
    Gtk::Popover* menu = nullptr;
    // The popover is asked for anew on each turn and kept in menu, since it may not exist until
    // the key has been handled.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        menu = button->get_popover();
        return menu && menu->get_mapped();
    }));
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Inspect Cookies…"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store->inspectingCookiesEnvironment.get().has_value(); }));
    EXPECT_EQ(store->inspectingCookiesEnvironment.get()->id, envs[1].id);
}

TEST_F(EnvironmentMenuClicksTest, ReturnOrEscapeInTheClearQuestionClearsNothing) {
    // Return matters as much as Escape: it must act on "Cancel" and not on the button that clears.
    for (const auto& key : test::kReturnAndEscape) {
        SCOPED_TRACE(key.name);
        ASSERT_NO_FATAL_FAILURE(choose("Clear Cookies & Cache…"));
        test::answerConfirmationWithKey(key.keysym, "Cancel", "Clear Cookies & Cache");
        // Runs whatever the answer may have scheduled, so that a clear that was merely queued
        // would reach the log before it is searched.
        harness.scheduler.runPending();
        EXPECT_FALSE(harness.log->contains("pool.clearWebsiteData " + envs[1].id.toString()));
    }
}

TEST_F(EnvironmentMenuClicksTest, InspectCookiesOpensTheInspectorForThisPanesEnvironment) {
    ASSERT_NO_FATAL_FAILURE(choose("Inspect Cookies…"));
    ASSERT_TRUE(store->inspectingCookiesEnvironment.get());
    EXPECT_EQ(store->inspectingCookiesEnvironment.get()->id, envs[1].id);
}

// Two kinds of change meet an open menu: page titles, which must not disturb it, and a renamed
// environment, which must appear the next time it opens.
TEST_F(EnvironmentMenuClicksTest, TheMenuStaysOpenWhilePagesChangeTitlesAndShowsChangesWhenOpenedAgain) {
    auto all = store->environments.get();
    for (auto& e : all) {
        e.tabs.push_back(TabItem{.title = "Loading"});
        // Makes the new tab the active one, so the title updates below hit the page each
        // environment is showing.
        e.activeTabId = e.tabs.back().id;
    }
    store->environments.set(all);
    test::runMainLoopFor(std::chrono::milliseconds(50));
    test::FatalWarnings fatal;
    Gtk::Popover* menu = test::openMenu(*button);
    ASSERT_NE(menu, nullptr);
    for (int round = 1; round <= 3; ++round) {
        // The copy in all still has the right ids, which is all that is needed here; the new
        // titles live only in the store.
        for (const auto& e : all) store->updateTabMetadata({.environmentId = e.id, .tabId = e.tabs.back().id}, "Page " + std::to_string(round), "");
        test::runMainLoopFor(std::chrono::milliseconds(100));
        // Comparing the pointer catches a menu that was swapped for an equal one, which would look
        // the same but lose its place under the pointer.
        ASSERT_EQ(button->get_popover(), menu) << "the menu was replaced while open";
        ASSERT_TRUE(menu->get_visible());
    }
    // A change of what it lists waits until the menu closes.
    all = store->environments.get();
    all[0].name = "Left renamed";
    store->environments.set(all);
    test::runMainLoopFor(std::chrono::milliseconds(100));
    ASSERT_EQ(button->get_popover(), menu);
    test::closeMenu(*button);
    // The pointer is taken afresh, as the popover may have been replaced after closing.
    menu = test::openMenu(*button);
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(test::menuItem(*menu, "Left renamed"), nullptr);
    test::closeMenu(*button);
}

TEST_F(EnvironmentMenuClicksTest, TheEditingEntriesAreTranslated) {
    // The button was made in the set-up, before the language changed, so its entries have to take
    // the language in force when the menu is opened.
    test::LanguageScope chinese(InterfaceLanguage::zhHans);
    ASSERT_NO_FATAL_FAILURE(choose("编辑环境…"));
    ASSERT_TRUE(store->editingEnvironment.get());
    // Emptied so that the proxy entry has to open the editor by itself.
    store->editingEnvironment.set(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(choose("代理：" + env(1).proxyConfig->summary() + "（点击编辑）"));
    EXPECT_TRUE(store->editingEnvironment.get());
}

}  // namespace
}  // namespace qv
