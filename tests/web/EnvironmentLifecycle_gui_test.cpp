/*
 * Drives a real WebViewPool against a loopback HTTP server and checks what the pool holds and
 * drops as environments are opened, reconfigured, closed and deleted. The tests build environments
 * from server addresses, load their tabs through openAll, then look at the pool's views, runtime
 * states, sessions and folders on disk. The /set page plants one cookie, the mark by which a test
 * tells whether an environment's data survived. Loads and tasks advance with the main loop, so the
 * tests run it before they look at a result.
 */
#include "web/WebViewPool.hpp"

#include "support/MainLoop.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "support/PopupTabs.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qv {
namespace {

using test::awaitTask;
using test::HttpTestServer;
using test::LoadCounter;
using test::makeEnvironment;
using test::runMainLoopUntil;

class EnvironmentLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        pool = std::make_unique<WebViewPool>(std::make_shared<test::PopupTabs>());
        server.route("/page", HttpTestServer::Response{200, "text/html", "<title>Page</title><p>hello</p>"});
        // Max-Age makes this a persistent cookie, not a session one, so it can be written to disk
        // and read again after the environment was closed.
        server.route("/set", HttpTestServer::Response{200, "text/html", "<title>Set</title>",
                                                      {{"Set-Cookie", "kept=1; Max-Age=86400; Path=/"}}});
    }

    // Opens every tab of `environment` and waits for their first loads.
    void openAll(const BrowserEnvironment& environment) {
        for (const TabItem& tab : environment.tabs) {
            WebKitWebView* view = WebViewPool::widget(pool->webView(tab, environment));
            // Attached before the main loop turns again, so the end of the load cannot pass
            // uncounted.
            LoadCounter loads(view);
            ASSERT_TRUE(loads.waitFor(1));
        }
    }

    HttpTestServer server;
    // Declared after the server and so destroyed before it: the views are gone by the time the
    // server stops.
    std::unique_ptr<WebViewPool> pool;
};

TEST_F(EnvironmentLifecycleTest, ANewDefaultZoomReplacesTabZoomsOnlyWhenItReallyChanges) {
    auto environment = makeEnvironment({server.url("/page"), server.url("/page")});
    openAll(environment);
    const Uuid first = environment.tabs[0].id;
    const Uuid second = environment.tabs[1].id;
    // Zooms the first tab from 1.0 to 1.2 and leaves the second alone, so the steps below cover a
    // zoomed and an untouched tab.
    EXPECT_DOUBLE_EQ(pool->adjustZoom(first, 0.2), 1.2);

    AppSettings settings;
    // Only 0.0005 away from the zoom in force, which must count as no change: the first tab keeps
    // its 1.2. The inspector switch in the same call must still reach both views.
    settings.defaultPageZoom = 1.0005;
    settings.enableWebInspector = true;
    pool->applySettings(settings);
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(pool->existingWebView(first)), 1.2);
    EXPECT_DOUBLE_EQ(pool->existingRuntimeState(first)->pageZoom.get(), 1.2);
    for (Uuid tab : {first, second})
        EXPECT_TRUE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(pool->existingWebView(tab))));

    // A real change this time. It replaces the first tab's 1.2 as well as the second tab's
    // default, and the view and the runtime state must agree on 1.25.
    settings.defaultPageZoom = 1.25;
    settings.enableWebInspector = false;
    pool->applySettings(settings);
    for (Uuid tab : {first, second}) {
        WebKitWebView* view = pool->existingWebView(tab);
        EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 1.25);
        EXPECT_DOUBLE_EQ(pool->existingRuntimeState(tab)->pageZoom.get(), 1.25);
        EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
    }
    // No tab has this identifier, so there is no view to reset; the answer is still the new
    // default.
    EXPECT_DOUBLE_EQ(pool->resetZoom(Uuid::random()), 1.25);
}

TEST_F(EnvironmentLifecycleTest, AStoreRemovedWhileItsDataIsStillBeingReadStaysGone) {
    auto environment = makeEnvironment({server.url("/set")});
    openAll(environment);

    // Work on the store is under way when the environment is deleted; none of it may bring the
    // store back once it has answered.
    Task<std::expected<void, WebRuntimeFailure>> clearing = pool->clearWebsiteData(environment);
    Task<CookiesByEnvironment> exporting = pool->exportCookies({environment.id});
    Task<std::vector<SoupCookiePtr>> listing = pool->cookies(environment.id);
    // Awaited ahead of the three tasks started before it, so the removal overlaps them. The outer
    // check says that an answer came, the inner one that the removal succeeded.
    auto removed = awaitTask(pool->removeDataStore(environment));
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->has_value());
    EXPECT_TRUE(awaitTask(std::move(clearing)));
    EXPECT_TRUE(awaitTask(std::move(exporting)));
    EXPECT_TRUE(awaitTask(std::move(listing)));
    // Gives late callbacks time to run; a store brought back by one of them would show in the
    // checks below.
    test::runMainLoopFor(std::chrono::milliseconds(500));

    EXPECT_FALSE(pool->dataStores().hasSession(environment.id));
    EXPECT_FALSE(pool->existingRuntimeState(environment.tabs[0].id));
    EXPECT_FALSE(std::filesystem::exists(WebsiteDataStores::dataFolder(environment.id)));
    EXPECT_FALSE(std::filesystem::exists(WebsiteDataStores::cacheFolder(environment.id)));

    // A later session of the same identifier starts empty.
    auto cookies = awaitTask(pool->cookies(environment.id));
    ASSERT_TRUE(cookies);
    // The /set page had left one cookie here, so an empty list shows that it went with the store.
    EXPECT_TRUE(cookies->empty());
}

TEST_F(EnvironmentLifecycleTest, ClosingAnEnvironmentForgetsItsTabsButKeepsItsDataOnDisk) {
    auto closing = makeEnvironment({server.url("/set"), server.url("/page")});
    auto staying = makeEnvironment({server.url("/page")});
    openAll(closing);
    openAll(staying);
    pool->unloadEnvironment(closing);  // a sleeping tab still has its runtime state
    // Wakes the first tab only, so closing has to deal with one live view and one sleeping tab.
    pool->webView(closing.tabs[0], closing);

    pool->closeEnvironment(closing);
    for (const TabItem& tab : closing.tabs) {
        EXPECT_FALSE(pool->hasLiveWebView(tab.id));
        EXPECT_FALSE(pool->existingRuntimeState(tab.id));
    }
    EXPECT_FALSE(pool->dataStores().hasSession(closing.id));
    EXPECT_TRUE(std::filesystem::exists(WebsiteDataStores::dataFolder(closing.id)));
    EXPECT_TRUE(pool->hasLiveWebView(staying.tabs[0].id));

    // The session was gone a moment ago, so the one cookie found here has to come from the data
    // left on disk.
    auto cookies = awaitTask(pool->cookies(closing.id));
    ASSERT_TRUE(cookies);
    EXPECT_EQ(cookies->size(), 1u);

    // Must also drop the environment that stayed open, and any session the cookie query has just
    // opened.
    pool->tearDownAll();
    EXPECT_FALSE(pool->hasLiveWebView(staying.tabs[0].id));
    EXPECT_FALSE(pool->existingRuntimeState(staying.tabs[0].id));
    EXPECT_TRUE(pool->dataStores().sessionIds().empty());
}

TEST_F(EnvironmentLifecycleTest, ARedirectToAGoodPageClearsTheErrorStatus) {
    server.route("/missing", HttpTestServer::Response{404, "text/html", "<p>not here</p>"});
    server.route("/moved", HttpTestServer::Response{301, "text/html", "", {{"Location", "/page"}}});
    auto environment = makeEnvironment({server.url("/missing")});
    openAll(environment);
    // The same state object is watched across both loads, so the 404 seen here is the very value
    // that has to be cleared later.
    auto state = pool->existingRuntimeState(environment.tabs[0].id);
    ASSERT_TRUE(runMainLoopUntil([&] { return state->httpStatusCode.get() == 404; }));

    pool->load(environment.tabs[0], environment, server.url("/moved"));
    // Waits for title and end of loading together, as a title can arrive while the page is still
    // loading.
    ASSERT_TRUE(runMainLoopUntil([&] { return state->title.get() == "Page" && !state->isLoading.get(); }));
    EXPECT_FALSE(state->httpStatusCode.get().has_value());
    EXPECT_FALSE(state->loadError.get().has_value());
}

}  // namespace
}  // namespace qv
