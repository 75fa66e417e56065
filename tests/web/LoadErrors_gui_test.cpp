/*
 * Makes page loads fail in different ways in a real web view and checks the error left in the
 * tab's runtime state. The fixture's tests work on a bare pool: failingTab opens one tab and runs
 * the main loop until loadError is set, and the test then compares kind, label and address. The
 * LoadErrorsInStore tests go through an AppStore instead, because the title they follow is kept in
 * the stored environment. The failures come from loopback servers, closed ports and a host that
 * cannot resolve, so no outside site is involved.
 */
#include "web/WebViewPool.hpp"

#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "support/gui/ProxyProcess.hpp"
#include "support/gui/SelfSignedServer.hpp"
#include "web/WebTestSupport.hpp"
#include "window/TabChipModel.hpp"
#include "window/WindowTestSupport.hpp"
#include "support/PopupTabs.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <dirent.h>
#include <signal.h>

#include <fstream>

namespace qv {
namespace {

using test::HttpTestServer;
using test::makeEnvironment;
using test::runMainLoopUntil;
using Case = PageLoadError::Kind::Case;

class LoadErrorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        pool = std::make_unique<WebViewPool>(std::make_shared<test::PopupTabs>(), WebViewPool::Options{.loadTimeoutSeconds = 0.5});
    }

    // Opens a tab of a new environment on `address` and waits for the error view's record.
    std::shared_ptr<TabRuntimeState> failingTab(const std::string& address,
                                                std::optional<EnvProxyConfig> proxy = std::nullopt) {
        environment = makeEnvironment({address});
        // Set before webView is called, as that call hands the environment to the pool and starts
        // the load.
        environment.proxyConfig = std::move(proxy);
        view = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
        auto state = pool->runtimeState(environment.tabs[0].id, nullptr);
        // Not a fatal assertion, since those need a function that returns void. The callers
        // therefore check loadError again before they dereference it.
        EXPECT_TRUE(runMainLoopUntil([&] { return state->loadError.get().has_value(); })) << address;
        return state;
    }

    HttpTestServer server;
    std::unique_ptr<WebViewPool> pool;
    BrowserEnvironment environment;
    // Borrowed from the pool; the fixture never releases it. Each call of failingTab points it at
    // the newest view.
    WebKitWebView* view = nullptr;
};

TEST_F(LoadErrorsTest, EmptyErrorPagesBecomeHttpStatusErrors) {
    server.route("/broken", HttpTestServer::Response{500, "text/html", ""});
    // No route exists for /missing, so the server answers 404 by itself, while /broken is a 500
    // without a body. With nothing to show, the status becomes the error: 404 gives
    // httpStatus(404) and the label "HTTP 404".
    for (auto [path, status] : {std::pair{"/missing", 404}, std::pair{"/broken", 500}}) {
        auto state = failingTab(server.url(path));
        ASSERT_TRUE(state->loadError.get());
        EXPECT_EQ(state->loadError.get()->kind, PageLoadError::Kind::httpStatus(status)) << path;
        EXPECT_EQ(state->loadError.get()->errorCodeLabel, "HTTP " + std::to_string(status));
        EXPECT_EQ(state->httpStatusCode.get(), status);
        // The exchange itself worked, so there is no message from the network layer to pass on.
        EXPECT_FALSE(state->loadError.get()->underlyingMessage.has_value());
    }
}

TEST_F(LoadErrorsTest, AnUnknownHostIsANameLookupFailure) {
    auto state = failingTab("http://nowhere.invalid/page");
    ASSERT_TRUE(state->loadError.get());
    // The kind depends on the machine running the test, so it is read once and compared with what
    // the network monitor reports.
    const Case kind = state->loadError.get()->kind.kindCase();
    // Without any network the same failure reads as being offline.
    if (g_network_monitor_get_network_available(g_network_monitor_get_default()))
        EXPECT_EQ(kind, Case::dnsLookupFailed) << *state->loadError.get()->errorCodeLabel;
    else
        EXPECT_EQ(kind, Case::offline) << *state->loadError.get()->errorCodeLabel;
    EXPECT_EQ(state->loadError.get()->failedURLString, "http://nowhere.invalid/page");
    EXPECT_FALSE(state->loadError.get()->isLocalHost);
    EXPECT_FALSE(state->isLoading.get());
}

TEST_F(LoadErrorsTest, AProxyThatRefusesConnectionsIsAProxyError) {
    EnvProxyConfig proxy;
    proxy.type = ProxyType::http;
    proxy.host = "127.0.0.1";
    // A port just found to be free has no listener, so the connection to the proxy is refused.
    proxy.port = test::freeLoopbackPort();
    auto state = failingTab(server.url("/page"), proxy);
    ASSERT_TRUE(state->loadError.get());
    EXPECT_EQ(state->loadError.get()->kind, Case::proxyError) << *state->loadError.get()->errorCodeLabel;
    // The page's own server is up and would have answered, so an empty log shows that the load did
    // not go around the proxy.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LoadErrorsTest, AnUntrustedCertificateIsACertificateErrorWhenLocalOnesAreNotAllowed) {
    test::SelfSignedServer secure;
    ASSERT_TRUE(secure.running());
    AppSettings settings;
    settings.allowSelfSignedLocalCerts = false;
    // Applied before the tab is opened, so its first load already runs under the stricter setting.
    pool->applySettings(settings);
    auto state = failingTab(secure.url("127.0.0.1"));
    ASSERT_TRUE(state->loadError.get());
    EXPECT_EQ(state->loadError.get()->kind, Case::sslCertificate) << *state->loadError.get()->errorCodeLabel;
    // A loopback address is marked as local even though its certificate was refused.
    EXPECT_TRUE(state->loadError.get()->isLocalHost);
    EXPECT_EQ(state->loadError.get()->failedURLString, secure.url("127.0.0.1"));
}

TEST_F(LoadErrorsTest, AKilledContentProcessShowsAnErrorAndReloadBringsThePageBack) {
    server.route("/page", HttpTestServer::Response{200, "text/html", "<title>Alive</title><p>alive</p>"});
    // Opened by hand, because failingTab waits for an error and this page has to load properly
    // first.
    environment = makeEnvironment({server.url("/page")});
    view = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
    auto state = pool->runtimeState(environment.tabs[0].id, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return state->title.get() == "Alive" && !state->isLoading.get(); }));

    auto processes = test::webProcesses();
    // Without this check an empty list would kill nothing, and the test would only fail later, at
    // the wait for the error.
    ASSERT_FALSE(processes.empty());
    // SIGKILL cannot be caught, so the processes end without any shutdown of their own. The list
    // does not tell which one serves this tab, so all of them are killed.
    for (pid_t pid : processes) kill(pid, SIGKILL);
    ASSERT_TRUE(runMainLoopUntil([&] { return state->loadError.get().has_value(); }));
    EXPECT_EQ(state->loadError.get()->kind, Case::processTerminated);
    EXPECT_EQ(state->loadError.get()->failedURLString, server.url("/page"));
    EXPECT_FALSE(state->isLoading.get());

    pool->reload(environment.tabs[0]);
    // Loading is already false after the crash, so that alone would end the wait at once. The
    // second request, after the one from the first load, shows that the reload really went out.
    ASSERT_TRUE(runMainLoopUntil([&] { return server.countRequestsTo("/page") == 2 && !state->isLoading.get(); }));
    EXPECT_FALSE(state->loadError.get().has_value());
    // Read by script from the document, which needs a content process that is running again.
    EXPECT_EQ(test::evaluate(view, "document.body.innerText"), "alive");
}

// A failed load leaves the view without a title or address of its own; the tab keeps the title
// of the page it showed, in the store (saved state, switcher) and on its chip in the strip.
TEST(LoadErrorsInStore, AFailedLoadKeepsTheTitleOfThePageTheTabShowed) {
    QV_REQUIRE_DISPLAY();
    HttpTestServer server;
    server.route("/kept", HttpTestServer::Response{200, "text/html", "<title>Kept</title><p>here</p>"});
    test::RealPoolStore fixture;
    auto store = fixture.make();
    const auto made = fixture.showEnvironments({server.url("/kept")}, SplitLayoutMode::single);
    const Uuid environmentId = made[0].id;
    const Uuid tabId = made[0].tabs[0].id;
    const auto environment = *store->environmentById(environmentId);
    ASSERT_NE(WebViewPool::widget(store->pool().webView(environment.tabs[0], environment)), nullptr);
    auto state = store->pool().runtimeState(tabId, nullptr);
    // Looks the tab up afresh on each call, as the environment above is a copy that later changes
    // in the store do not reach.
    const auto storedTitle = [&] { return store->environmentById(environmentId)->tabs[0].title; };
    // The title has to be in the store before the failing load starts, or finding it there
    // afterwards would prove nothing.
    ASSERT_TRUE(runMainLoopUntil([&] { return storedTitle() == "Kept" && !state->isLoading.get(); }));

    // Nothing listens on this port, so the connection is refused and the error is cannotConnect,
    // with no HTTP status involved.
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/";
    store->navigate({.environmentId = environmentId, .tabId = tabId}, closed);
    ASSERT_TRUE(runMainLoopUntil([&] { return state->loadError.get().has_value(); }));
    // Reports of the view's title still on their way arrive after the error.
    test::runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_EQ(state->loadError.get()->kind, Case::cannotConnect) << *state->loadError.get()->errorCodeLabel;
    EXPECT_EQ(storedTitle(), "Kept");
    // The chip works its title out from the runtime state and the stored tab together, so it can
    // go wrong even when the store is right.
    EXPECT_EQ(tabDisplayTitle(state->title.get(), state->titleIsPlaceholder.get(),
                              store->environmentById(environmentId)->tabs[0]), "Kept");
}

// The same for a tab whose page no longer answers when its view first loads it (a tab brought
// back from the saved state, or woken from sleep).
TEST(LoadErrorsInStore, ATabWhoseFirstLoadFailsKeepsItsStoredTitle) {
    QV_REQUIRE_DISPLAY();
    test::RealPoolStore fixture;
    auto store = fixture.make();
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/";
    auto made = fixture.showEnvironments({closed}, SplitLayoutMode::single);
    // No page ever supplies this title. It is written into the list and stored before the view
    // exists, as it would be for a restored tab.
    made[0].tabs[0].title = "Kept";
    store->environments.set(made);
    const Uuid environmentId = made[0].id;
    const Uuid tabId = made[0].tabs[0].id;
    const auto environment = *store->environmentById(environmentId);
    // Nothing navigates in this test; asking for the view is what starts the tab's first load.
    ASSERT_NE(WebViewPool::widget(store->pool().webView(environment.tabs[0], environment)), nullptr);
    auto state = store->pool().runtimeState(tabId, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return state->loadError.get().has_value(); }));
    // A title report arriving after the error could still overwrite the stored one, so it is given
    // time to come in.
    test::runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_EQ(store->environmentById(environmentId)->tabs[0].title, "Kept");
    EXPECT_EQ(tabDisplayTitle(state->title.get(), state->titleIsPlaceholder.get(),
                              store->environmentById(environmentId)->tabs[0]), "Kept");
}

}  // namespace
}  // namespace qv
