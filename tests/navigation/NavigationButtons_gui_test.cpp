#include "navigation/NavigationButtons.hpp"

#include "store/WebViewPoolInterface.hpp"
#include "store/support/MemoryPasswordVault.hpp"
#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebViewPool.hpp"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

namespace qv {
namespace {

using test::HttpTestServer;

TEST(NavigationButtonsGui, HistoryMenusListTheNearestPagesFirstAndGoThere) {
    QV_REQUIRE_DISPLAY();
    HttpTestServer server;
    for (int i = 1; i <= 20; ++i) {
        const std::string page = "/p" + std::to_string(i);
        server.route(page, HttpTestServer::Response{.body = "<title>P" + std::to_string(i) + "</title><p>page</p>"});
    }
    test::TempDir dir;
    AppStoreDependencies deps;
    deps.makePool = [] { return std::make_shared<WebViewPool>(); };
    deps.makePasswordVault = [] { return std::make_unique<test::MemoryPasswordVault>(); };
    deps.dataDirectory = dir.path() / "data";
    auto store = AppStore::create(std::move(deps));
    const BrowserEnvironment environment = store->environments.get().front();
    const TabItem tab = *environment.activeTab();
    auto runtime = store->pool().runtimeState(tab.id, &tab);

    NavigationButtons buttons(store);
    EXPECT_FALSE(buttons.backButton().get_sensitive());
    EXPECT_FALSE(buttons.forwardButton().get_sensitive());
    EXPECT_TRUE(buttons.historyEntries(false).empty());  // no web view yet

    store->pool().webView(tab, environment);
    for (int i = 1; i <= 20; ++i) {
        const std::string url = server.url("/p" + std::to_string(i));
        store->navigate(environment.id, tab.id, url);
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
    ASSERT_EQ(back.size(), 15u);
    EXPECT_EQ(back.front().title, "P19");
    EXPECT_EQ(back.back().title, "P5");
    EXPECT_TRUE(buttons.historyEntries(true).empty());

    // A stale error page gives way when the user goes back through the menu.
    runtime->loadError.set(PageLoadError{});
    buttons.goToHistoryItem(false, 2);
    EXPECT_EQ(runtime->loadError.get(), std::nullopt);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return runtime->urlString.get() == server.url("/p17"); }));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return buttons.forwardButton().get_sensitive(); }));
    const auto forward = buttons.historyEntries(true);
    ASSERT_EQ(forward.size(), 3u);
    EXPECT_EQ(forward[0].title, "P18");
    EXPECT_EQ(forward[2].title, "P20");
    EXPECT_EQ(buttons.historyEntries(false).front().title, "P16");
}

}  // namespace
}  // namespace qv
