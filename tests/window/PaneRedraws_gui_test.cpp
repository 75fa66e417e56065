// A pane redraws a part only when what that part shows changed: pages of any environment go
// through titles while they load, and an open menu, a hovered tile or a shown error must not be
// torn down and built again for each of them.

#include "window/BrowserPane.hpp"

#include "store/AppStore.hpp"
#include "store/TabRuntimeState.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "window/DeviceFrame.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

using test::runMainLoopFor;
using test::runMainLoopUntil;

// The first descendant of `root` that is a button with the CSS class, or null.
Gtk::Widget* firstButton(Gtk::Widget& root, const char* cssClass = nullptr) {
    Gtk::Widget* found = nullptr;
    test::forEachDescendant(root, [&](Gtk::Widget& widget) {
        if (!found && dynamic_cast<Gtk::Button*>(&widget) && (!cssClass || widget.has_css_class(cssClass))) found = &widget;
    });
    return found;
}

// The start page's tiles, in order.
std::vector<Gtk::Widget*> tiles(Gtk::Widget& startPage) {
    std::vector<Gtk::Widget*> found;
    test::forEachDescendant(startPage, [&](Gtk::Widget& widget) {
        if (dynamic_cast<Gtk::Button*>(&widget) && widget.has_css_class("start-page-tile")) found.push_back(&widget);
    });
    return found;
}

// The environment name the start page shows.
std::string shownName(Gtk::Widget& startPage) {
    std::string name;
    test::forEachDescendant(startPage, [&](Gtk::Widget& widget) {
        if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && label->has_css_class("start-page-name"))
            name = label->get_text();
    });
    return name;
}

class PaneRedrawsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!server.display()) GTEST_SKIP() << "needs Xvfb";
        store = harness.make();
        const auto workspace = store->activeWorkspaceId.get();
        // "Shown": two tabs on the start page; "Other": a tab whose page changes its title.
        for (const char* name : {"Shown", "Other"}) {
            BrowserEnvironment environment;
            environment.name = name;
            environment.workspaceId = workspace;
            for (const char* title : {"First", "Second"}) {
                TabItem tab;
                tab.title = title;
                environment.tabs.push_back(tab);
            }
            environment.activeTabId = environment.tabs.front().id;
            envs.push_back(environment);
        }
        store->environments.set(envs);
        store->bookmarks.set({BookmarkItem{.title = "Local", .urlString = "http://127.0.0.1:9/one", .workspaceId = workspace}});
        store->setEnvironmentIdInPane(envs[0].id, PaneSlot::primary);
    }
    void TearDown() override {
        if (window) window->unset_child();
        pane.reset();
        window.reset();
        runMainLoopFor(std::chrono::milliseconds(20));
    }

    void show(bool splitMode) {
        pane = std::make_unique<BrowserPane>(*store, PaneSlot::primary, envs[0].id, splitMode);
        window = std::make_unique<Gtk::Window>();
        gtk_window_set_display(window->gobj(), server.display());
        window->set_decorated(false);
        window->set_default_size(800, 600);
        window->set_child(*pane);
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return pane->get_mapped() && pane->get_width() > 0; }));
        runMainLoopFor(std::chrono::milliseconds(300));
    }

    // What a loading page of either environment does: its title moves on, in the live state and
    // in the store's record.
    void pagesChangeTitles(int round) {
        for (const auto& environment : envs) {
            for (const auto& tab : environment.tabs) {
                const std::string title = environment.name + " page " + std::to_string(round);
                if (auto state = store->pool().runtimeState(tab.id, &tab)) state->title.set(title);
                store->updateTabMetadata({.environmentId = environment.id, .tabId = tab.id}, title, "");
            }
        }
        runMainLoopFor(std::chrono::milliseconds(100));
    }

    test::PrivateXServer& server = test::sharedPrivateXServer();
    test::RealPoolStore harness;
    std::shared_ptr<AppStore> store;
    std::vector<BrowserEnvironment> envs;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<BrowserPane> pane;
};

TEST_F(PaneRedrawsTest, TheStartPageKeepsItsTilesAndTheirHoverThroughTitleChanges) {
    ASSERT_NO_FATAL_FAILURE(show(false));
    ASSERT_EQ(pane->content(), BrowserPane::Content::startPage);
    Gtk::Widget* tile = firstButton(pane->startPage(), "start-page-tile");
    ASSERT_NE(tile, nullptr);
    test::FakeInput pointer(*tile);
    if (!pointer.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    pointer.moveTo(*tile, tile->get_width() / 2.0, tile->get_height() / 2.0);
    ASSERT_TRUE(runMainLoopUntil([&] { return tile->has_css_class("hovering"); }));

    test::FatalWarnings fatal;
    for (int round = 1; round <= 3; ++round) pagesChangeTitles(round);
    ASSERT_EQ(firstButton(pane->startPage(), "start-page-tile"), tile) << "the tiles were built again";
    EXPECT_TRUE(tile->has_css_class("hovering"));

    // A change of the header or of the recent sites redraws that part only: with thousands of
    // bookmarks, every visit would otherwise build every tile again.
    const std::string visited = "http://127.0.0.1:9/visited";
    store->updateTabMetadata({.environmentId = envs[1].id, .tabId = envs[1].tabs.front().id}, "Visited", visited);
    ASSERT_TRUE(runMainLoopUntil([&] { return pane->startPage().recentAddresses() == std::vector{visited}; }));
    EXPECT_EQ(firstButton(pane->startPage(), "start-page-tile"), tile) << "a visit built the tiles again";

    auto all = store->environments.get();
    all[0].name = "Renamed";
    store->environments.set(all);
    ASSERT_TRUE(runMainLoopUntil([&] { return shownName(pane->startPage()) == "Renamed"; }));
    EXPECT_EQ(firstButton(pane->startPage(), "start-page-tile"), tile) << "a rename built the tiles again";
    EXPECT_TRUE(tile->has_css_class("hovering"));

    // A change of the bookmarks changes the tile of the bookmark that changed and keeps the
    // others, hover and all: an import changes the list many times in a row.
    // Held, so that a tile made again cannot take the address of the one it replaced.
    auto hold = [](Gtk::Widget* widget) {
        return std::unique_ptr<GObject, void (*)(gpointer)>(G_OBJECT(g_object_ref(widget->gobj())), g_object_unref);
    };
    const auto heldTile = hold(tile);
    const auto workspace = store->activeWorkspaceId.get();
    store->saveBookmark("Added", "http://127.0.0.1:9/two", workspace);
    ASSERT_TRUE(runMainLoopUntil([&] { return tiles(pane->startPage()).size() == 2; }));
    EXPECT_EQ(tiles(pane->startPage())[0], tile) << "adding a bookmark built the other tiles again";
    EXPECT_TRUE(tile->has_css_class("hovering"));
    EXPECT_EQ(pane->startPage().tileAddresses(),
              (std::vector<std::string>{"http://127.0.0.1:9/one", "http://127.0.0.1:9/two"}));
    Gtk::Widget* added = tiles(pane->startPage())[1];
    const auto heldAdded = hold(added);

    const Uuid first = store->bookmarks.get().front().id;
    store->updateBookmark(first, "Renamed", "http://127.0.0.1:9/three", workspace);
    ASSERT_TRUE(runMainLoopUntil([&] { return tiles(pane->startPage()).size() == 2 && tiles(pane->startPage())[0] != tile; }));
    EXPECT_EQ(tiles(pane->startPage())[1], added) << "editing one bookmark built the other tiles again";
    EXPECT_EQ(pane->startPage().tileAddresses(),
              (std::vector<std::string>{"http://127.0.0.1:9/three", "http://127.0.0.1:9/two"}));
    EXPECT_EQ(tiles(pane->startPage())[0]->get_tooltip_text(), "http://127.0.0.1:9/three");

    store->deleteBookmark(first);
    ASSERT_TRUE(runMainLoopUntil([&] { return tiles(pane->startPage()).size() == 1; }));
    EXPECT_EQ(tiles(pane->startPage())[0], added) << "deleting one bookmark built the other tiles again";
    EXPECT_EQ(pane->startPage().tileAddresses(), (std::vector<std::string>{"http://127.0.0.1:9/two"}));
}

// The start page's recently visited rows, in order, by the address each shows.
std::vector<std::pair<std::string, Gtk::Widget*>> recentRows(Gtk::Widget& startPage) {
    std::vector<std::pair<std::string, Gtk::Widget*>> found;
    test::forEachDescendant(startPage, [&](Gtk::Widget& widget) {
        if (dynamic_cast<Gtk::Button*>(&widget) && widget.has_css_class("start-page-recent"))
            found.emplace_back(widget.get_tooltip_text(), &widget);
    });
    return found;
}

// A visit adds the row of the site visited and keeps the rows of the others, hover and all; a
// rename keeps the note and its button, a new note keeps the name.
TEST_F(PaneRedrawsTest, AVisitOrARenameRemakesOnlyTheRowOrLineItChanges) {
    ASSERT_NO_FATAL_FAILURE(show(false));
    ASSERT_EQ(pane->content(), BrowserPane::Content::startPage);
    StartPage& page = pane->startPage();
    const EnvironmentTab other{.environmentId = envs[1].id, .tabId = envs[1].tabs.front().id};
    auto visit = [&](const std::string& url) {
        store->updateTabMetadata(other, "Visited", url);
        ASSERT_TRUE(runMainLoopUntil([&] { return !page.recentAddresses().empty() && page.recentAddresses().front() == url; }));
        runMainLoopFor(std::chrono::milliseconds(50));
        // The rows show the listed addresses, in their order.
        std::vector<std::string> shown;
        for (const auto& [address, row] : recentRows(page)) shown.push_back(address);
        EXPECT_EQ(shown, page.recentAddresses());
    };
    visit("http://one.test/a");
    visit("http://two.test/b");
    visit("http://three.test/c");
    ASSERT_EQ(page.recentAddresses(),
              (std::vector<std::string>{"http://three.test/c", "http://two.test/b", "http://one.test/a"}));
    const auto before = recentRows(page);
    Gtk::Widget* hovered = before[1].second;
    test::FakeInput pointer(*hovered);
    if (!pointer.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    pointer.moveTo(*hovered, hovered->get_width() / 2.0, hovered->get_height() / 2.0);
    ASSERT_TRUE(runMainLoopUntil([&] { return hovered->has_css_class("hovering"); }));
    auto rowOf = [&](const std::string& address) -> Gtk::Widget* {
        for (const auto& [shown, row] : recentRows(page))
            if (shown == address) return row;
        return nullptr;
    };

    visit("http://four.test/d");
    for (const auto& [address, row] : before) EXPECT_EQ(rowOf(address), row) << address << " was made again";
    EXPECT_TRUE(hovered->has_css_class("hovering"));
    // Visited again, a site moves to the top in the row it had.
    visit("http://one.test/a");
    EXPECT_EQ(rowOf("http://one.test/a"), before[2].second);
    EXPECT_EQ(rowOf("http://two.test/b"), hovered);

    // The header: a note, then a rename, then another note.
    auto all = store->environments.get();
    all[0].note = "Client work";
    store->environments.set(all);
    Gtk::Widget* edit = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (edit = firstButton(page, "start-page-link")) != nullptr; }));
    Gtk::Widget* name = nullptr;
    test::forEachDescendant(page, [&](Gtk::Widget& widget) { if (widget.has_css_class("start-page-name")) name = &widget; });
    ASSERT_NE(name, nullptr);
    all[0].name = "Renamed";
    store->environments.set(all);
    ASSERT_TRUE(runMainLoopUntil([&] { return shownName(page) == "Renamed"; }));
    EXPECT_EQ(firstButton(page, "start-page-link"), edit) << "a rename made the note again";
    all[0].note = "Other work";
    store->environments.set(all);
    auto shownNote = [&] {
        std::string note;
        test::forEachDescendant(page, [&](Gtk::Widget& widget) {
            if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && label->has_css_class("start-page-note"))
                note = label->get_text();
        });
        return note;
    };
    ASSERT_TRUE(runMainLoopUntil([&] { return shownNote() == "Other work"; }));
    bool sameName = false;
    test::forEachDescendant(page, [&](Gtk::Widget& widget) { sameName = sameName || &widget == name; });
    EXPECT_TRUE(sameName) << "a new note made the name again";
    EXPECT_EQ(shownName(page), "Renamed");
}

TEST_F(PaneRedrawsTest, TheTabsMenuStaysOpenWhilePagesChangeTitlesAndListsThemWhenOpenedAgain) {
    ASSERT_NO_FATAL_FAILURE(show(true));
    if (!test::FakeInput(pane->tabsMenu()).usable()) GTEST_SKIP() << "needs an X server with the test extension";
    Gtk::Popover* menu = test::openMenu(pane->tabsMenu());
    ASSERT_NE(menu, nullptr);

    {
        test::FatalWarnings fatal;
        for (int round = 1; round <= 3; ++round) {
            // The shown environment's own tabs change what the menu lists, too.
            pagesChangeTitles(round);
            ASSERT_EQ(pane->tabsMenu().get_popover(), menu) << "the menu was replaced while open";
            ASSERT_TRUE(menu->get_visible());
        }
        test::closeMenu(pane->tabsMenu());
    }

    menu = test::openMenu(pane->tabsMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(test::menuItem(*menu, "Shown page 3"), nullptr);
}

TEST_F(PaneRedrawsTest, TheErrorViewKeepsItsButtonsThroughTitleChanges) {
    // A page of a loopback server that answers "not found" fails for real.
    test::HttpTestServer site;
    site.route("/page", [](const test::HttpTestServer::Request&) {
        test::HttpTestServer::Response response;
        response.status = 404;
        return response;
    });
    auto all = store->environments.get();
    all[0].tabs[0].urlString = site.url("/page");
    store->environments.set(all);
    envs = all;
    ASSERT_NO_FATAL_FAILURE(show(false));
    ASSERT_TRUE(runMainLoopUntil([&] { return pane->errorViewShown(); }, std::chrono::seconds(20)));
    runMainLoopFor(std::chrono::milliseconds(200));
    Gtk::Widget* reload = firstButton(pane->errorView());
    ASSERT_NE(reload, nullptr);

    for (int round = 1; round <= 3; ++round) pagesChangeTitles(round);
    EXPECT_EQ(firstButton(pane->errorView()), reload) << "the error view was built again";
    EXPECT_TRUE(pane->errorViewShown());
}

TEST_F(PaneRedrawsTest, ThePhoneFramesLabelUpdateEndsWithTheFrame) {
    auto frame = std::make_unique<DeviceFrame>();
    window = std::make_unique<Gtk::Window>();
    gtk_window_set_display(window->gobj(), server.display());
    window->set_default_size(400, 700);
    window->set_child(*frame);
    window->present();
    ASSERT_TRUE(runMainLoopUntil([&] { return frame->get_mapped() && !frame->shownScale().empty(); }));

    test::FatalWarnings fatal;
    // A new size asks for a new scale label on the next idle turn; the frame goes first.
    frame->size_allocate(Gtk::Allocation(0, 0, 200, 300), -1);
    window->unset_child();
    frame.reset();
    runMainLoopFor(std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace qv
