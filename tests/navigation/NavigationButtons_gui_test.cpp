/*
 * Exercises the back and forward buttons and their history menu against real WebKit views that
 * load pages from a local HTTP server. Each test builds a scene, asks the store's pool for the
 * tab's web view, then navigates page by page, running the main loop until the tab's runtime state
 * shows the page's title and no load in progress. The history this leaves behind is read through
 * the buttons, once by direct calls, once from the labels of the open menu and once by simulated
 * clicks.
 */
#include "navigation/NavigationButtons.hpp"

#include "platform/MemorySecretStore.hpp"
#include "store/EnvironmentPasswordVault.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebViewPool.hpp"
#include "window/MenuTestSupport.hpp"

#include <gtkmm/window.h>

#include <gtest/gtest.h>
#include <webkit/webkit.h>

namespace qv {
namespace {

using test::HttpTestServer;

// A store on real web views with the first environment's tab and its runtime state.
struct WebScene {
    WebScene() {
        AppStoreDependencies deps;
        deps.makePool = [](std::shared_ptr<PopupTabOpener> popups) { return std::make_shared<WebViewPool>(std::move(popups)); };
        deps.makePasswordVault = [](const std::string& profile) {
            return std::make_unique<EnvironmentPasswordVault>(std::make_shared<MemorySecretStore>(), profile);
        };
        deps.dataDirectory = dir.path() / "data";
        store = AppStore::create(std::move(deps));
        environment = store->environments.get().front();
        // Relies on a new store having a first environment with an active tab. Both are copied
        // here, so later changes to the page are read through the runtime state instead.
        tab = *environment.activeTab();
        runtime = store->pool().runtimeState(tab.id, &tab);
    }
    // Declared first and so destroyed last: the store, whose data directory lies below it, goes
    // before it.
    test::TempDir dir;
    std::shared_ptr<AppStore> store;
    BrowserEnvironment environment;
    TabItem tab;
    std::shared_ptr<TabRuntimeState> runtime;
};

TEST(NavigationButtonsGui, HistoryMenusListTheNearestPagesFirstAndGoThere) {
    QV_REQUIRE_DISPLAY();
    HttpTestServer server;
    // Twenty pages leave 19 behind the last one, more than the menu lists, so its limit is
    // reached.
    for (int i = 1; i <= 20; ++i) {
        const std::string page = "/p" + std::to_string(i);
        server.route(page, HttpTestServer::Response{.body = "<title>P" + std::to_string(i) + "</title><p>page</p>"});
    }
    WebScene scene;
    // The names bind by position and must follow the order of the scene's members.
    const auto& [dir, store, environment, tab, runtime] = scene;

    NavigationButtons buttons(store);
    EXPECT_FALSE(buttons.backButton().get_sensitive());
    EXPECT_FALSE(buttons.forwardButton().get_sensitive());
    EXPECT_TRUE(buttons.historyEntries(false).empty());  // no web view yet

    store->pool().webView(tab, environment);
    for (int i = 1; i <= 20; ++i) {
        const std::string url = server.url("/p" + std::to_string(i));
        store->navigate({.environmentId = environment.id, .tabId = tab.id}, url);
        // Each page has its own title, so the finished state of the previous page cannot end this
        // wait early.
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            return runtime->title.get() == "P" + std::to_string(i) && !runtime->isLoading.get();
        })) << url;
    }
    auto* pool = dynamic_cast<WebViewPool*>(&store->pool());
    ASSERT_NE(pool, nullptr);
    WebKitWebView* view = pool->existingWebView(tab.id);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(webkit_web_view_can_go_back(view));
    EXPECT_TRUE(buttons.backButton().get_sensitive());
    auto back = buttons.historyEntries(false);
    // With P20 showing, the list starts at P19 and stops after 15 entries, at P5 (19 - 14).
    ASSERT_EQ(back.size(), 15u);
    EXPECT_EQ(back.front().title, "P19");
    EXPECT_EQ(back.back().title, "P5");
    EXPECT_TRUE(buttons.historyEntries(true).empty());

    // A stale error page gives way when the user goes back through the menu.
    runtime->loadError.set(PageLoadError{});
    // The index counts from zero, nearest page first: 0 is P19, 1 is P18, 2 is P17.
    buttons.goToHistoryItem(false, 2);
    // Checked before the main loop runs again, so the error has to be cleared within the call
    // itself, not when the page arrives.
    EXPECT_EQ(runtime->loadError.get(), std::nullopt);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return runtime->urlString.get() == server.url("/p17"); }));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return buttons.forwardButton().get_sensitive(); }));
    const auto forward = buttons.historyEntries(true);
    // From P17 the pages ahead are P18, P19 and P20, again nearest first.
    ASSERT_EQ(forward.size(), 3u);
    EXPECT_EQ(forward[0].title, "P18");
    EXPECT_EQ(forward[2].title, "P20");
    EXPECT_EQ(buttons.historyEntries(false).front().title, "P16");
}

TEST(NavigationButtonsGui, TitlesWithUnderscoresShowWholeInTheHistoryMenu) {
    QV_REQUIRE_DISPLAY();
    HttpTestServer server;
    server.route("/one", HttpTestServer::Response{.body = "<title>snake_case_title</title><p>one</p>"});
    server.route("/two", HttpTestServer::Response{.body = "<title>Two</title><p>two</p>"});
    WebScene scene;
    const auto& [dir, store, environment, tab, runtime] = scene;
    store->pool().webView(tab, environment);

    Gtk::Window window;
    auto* buttons = Gtk::make_managed<NavigationButtons>(store);
    window.set_child(*buttons);
    window.present();
    // The underscored page is loaded first because the back menu lists only pages behind the
    // current one.
    for (const std::string title : {"snake_case_title", "Two"}) {
        store->navigate({.environmentId = environment.id, .tabId = tab.id}, server.url(title == "Two" ? "/two" : "/one"));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return runtime->title.get() == title && !runtime->isLoading.get(); }));
    }
    ASSERT_TRUE(test::runMainLoopUntil([&] { return buttons->backButton().get_sensitive(); }));

    buttons->openHistoryMenu(false);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return buttons->historyMenu().get_mapped(); }));
    std::vector<std::string> shown;
    const std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        // GTK returns the label's text as displayed, without mnemonic underscores, so a title
        // parsed for mnemonics would come back altered.
        if (GTK_IS_LABEL(widget)) shown.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
            walk(child);
        }
    };
    walk(GTK_WIDGET(buttons->historyMenu().gobj()));
    // Comparing the whole list also shows that the current page, "Two", has no entry.
    EXPECT_EQ(shown, std::vector<std::string>{"snake_case_title"});
    buttons->historyMenu().popdown();
    window.destroy();
}

// The back button's right click, held for a moment as a hand does, then a click on a page of the
// list: the tab goes there.
TEST(NavigationButtonsGui, AHeldRightClickOnBackListsThePagesAndAClickedOneIsShown) {
    QV_REQUIRE_DISPLAY();
    if (test::sharedPrivateXServer().display() == nullptr) GTEST_SKIP() << "needs Xvfb for a private display";
    HttpTestServer server;
    // Adding 1 to the pointer skips the slash, so "/a" gets the title "Page a".
    for (const char* page : {"/a", "/b", "/c"})
        server.route(page, HttpTestServer::Response{.body = std::string("<title>Page ") + (page + 1) + "</title><p>x</p>"});
    WebScene scene;
    const auto& [dir, store, environment, tab, runtime] = scene;
    store->pool().webView(tab, environment);
    for (const char* page : {"/a", "/b", "/c"}) {
        store->navigate({.environmentId = environment.id, .tabId = tab.id}, server.url(page));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return runtime->title.get() == std::string("Page ") + (page + 1) && !runtime->isLoading.get(); }));
    }
    auto window = test::makePrivateWindow(300, 60);
    auto* buttons = Gtk::make_managed<NavigationButtons>(store);
    window->set_child(*buttons);
    // An insensitive button takes no clicks, so the history must have reached it first.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return buttons->backButton().get_sensitive(); }));
    if (!test::presentForClicks(*window, buttons->backButton())) GTEST_SKIP() << "needs an X server with the test extension";

    Gtk::Popover* menu = test::openContextMenuByHand(buttons->backButton(), *buttons);
    ASSERT_NE(menu, nullptr);
    // "Page a" lies two steps behind "Page c", so the click has to jump past "Page b".
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Page a"));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return runtime->urlString.get() == server.url("/a") && runtime->title.get() == "Page a"; }));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !buttons->historyMenu().get_visible(); }));
    // The window holds the managed buttons, so the pointer must not be used from here on.
    window->unset_child();
    window->destroy();
}

}  // namespace
}  // namespace qv
