#include "web/TabWebViewCoordinator.hpp"

#include "support/MainLoop.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "support/gui/ProxyProcess.hpp"
#include "web/WebTestSupport.hpp"
#include "web/WebViewPool.hpp"
#include "support/PopupTabs.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::evaluate;
using test::HttpTestServer;
using test::LoadCounter;
using test::makeEnvironment;
using test::runMainLoopUntil;
using Case = PageLoadError::Kind::Case;

class CoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        pool = std::make_unique<WebViewPool>(popups, WebViewPool::Options{.loadTimeoutSeconds = 0.5});
    }

    // Opens a tab on `address` and gives back its runtime state once the load ended.
    std::shared_ptr<TabRuntimeState> open(const std::string& address, BrowserEnvironment* into = nullptr) {
        environment = makeEnvironment({address});
        if (into != nullptr) *into = environment;
        view = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
        auto state = pool->runtimeState(environment.tabs[0].id, nullptr);
        EXPECT_TRUE(runMainLoopUntil([&] { return state->loadError.get() || (!state->isLoading.get() && webkit_web_view_get_estimated_load_progress(view) == 1.0); }));
        return state;
    }

    HttpTestServer server;
    // What opens the windows pages ask for while a test says how.
    std::shared_ptr<test::PopupTabs> popups = std::make_shared<test::PopupTabs>();
    std::unique_ptr<WebViewPool> pool;
    BrowserEnvironment environment;
    WebKitWebView* view = nullptr;
};

TEST_F(CoordinatorTest, ErrorStatusesShowTheErrorViewOnlyWhenThePageIsEmpty) {
    server.route("/gone", HttpTestServer::Response{404, "text/html", "<p>Not here, sorry</p>"});
    server.route("/down", HttpTestServer::Response{503, "text/html", "<div><span></span></div>"});
    server.route("/ok", HttpTestServer::Response{200, "text/html", "<p>fine</p>"});

    auto text404 = open(server.url("/gone"));
    test::runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(text404->loadError.get().has_value());
    EXPECT_EQ(text404->httpStatusCode.get(), 404);

    auto empty503 = open(server.url("/down"));
    ASSERT_TRUE(runMainLoopUntil([&] { return empty503->loadError.get().has_value(); }));
    const PageLoadError& error = *empty503->loadError.get();
    EXPECT_EQ(error.kind, PageLoadError::Kind::httpStatus(503));
    EXPECT_EQ(error.errorCodeLabel, "HTTP 503");
    EXPECT_EQ(error.failedURLString, server.url("/down"));
    EXPECT_TRUE(error.isLocalHost);
    EXPECT_EQ(empty503->httpStatusCode.get(), 503);

    // The next navigation clears the error and the status at its start.
    LoadCounter loads(view);
    webkit_web_view_load_uri(view, server.url("/ok").c_str());
    ASSERT_TRUE(loads.waitFor(1));
    EXPECT_FALSE(empty503->loadError.get().has_value());
    EXPECT_FALSE(empty503->httpStatusCode.get().has_value());
}

TEST_F(CoordinatorTest, FailedLoadsBecomeErrorsOfTheirKind) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/x";
    auto state = open(refused);
    ASSERT_TRUE(state->loadError.get().has_value());
    EXPECT_EQ(state->loadError.get()->kind, Case::cannotConnect) << *state->loadError.get()->errorCodeLabel;
    EXPECT_EQ(state->loadError.get()->failedURLString, refused);
    EXPECT_EQ(state->urlString.get(), refused);
    EXPECT_TRUE(state->loadError.get()->isLocalHost);
    EXPECT_FALSE(state->isLoading.get());

    server.route("/hang", HttpTestServer::Response{.hang = true});
    auto slow = open(server.url("/hang"));
    ASSERT_TRUE(runMainLoopUntil([&] { return slow->loadError.get().has_value(); }));
    EXPECT_EQ(slow->loadError.get()->kind, Case::timedOut);
}

TEST_F(CoordinatorTest, TitlesFallBackToTheHostAndAreReportedToTheStore) {
    server.route("/blank-title", HttpTestServer::Response{200, "text/html", "<title>  \n </title><p>x</p>"});
    server.route("/named", HttpTestServer::Response{200, "text/html", "<title>Named</title>"});
    std::vector<std::pair<std::string, std::string>> reports;
    int placeholderReports = 0;
    pool->onTabMetadataChanged = [&](TabMetadataChange change) {
        reports.emplace_back(change.title, change.url);
        if (change.titleIsPlaceholder) ++placeholderReports;
    };

    auto state = open(server.url("/blank-title"));
    ASSERT_TRUE(runMainLoopUntil([&] { return state->title.get() == "127.0.0.1:" + std::to_string(server.port()); }));
    EXPECT_EQ(reports.back().second, server.url("/blank-title"));

    LoadCounter loads(view);
    webkit_web_view_load_uri(view, server.url("/named").c_str());
    ASSERT_TRUE(loads.waitFor(1));
    ASSERT_TRUE(runMainLoopUntil([&] { return state->title.get() == "Named"; }));
    EXPECT_EQ(reports.back(), std::make_pair(std::string("Named"), server.url("/named")));
    // A page with an address has a title of its own, the host at least.
    EXPECT_FALSE(state->titleIsPlaceholder.get());
    EXPECT_EQ(placeholderReports, 0);
    EXPECT_TRUE(state->canGoBack.get());
    EXPECT_FALSE(state->canGoForward.get());
}

TEST_F(CoordinatorTest, ALoginInTheAddressIsNeitherShownNorReportedToTheStore) {
    server.route("/in", HttpTestServer::Response{200, "text/html", "<title>In</title>"});
    std::vector<std::string> reported;
    pool->onTabMetadataChanged = [&](TabMetadataChange change) { reported.push_back(change.url); };
    const std::string shown = "http://ann@127.0.0.1:" + std::to_string(server.port()) + "/in";

    auto state = open(server.url("/"));
    pool->load(environment.tabs[0], environment, "http://ann:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/in");
    EXPECT_EQ(state->urlString.get(), shown);
    ASSERT_TRUE(runMainLoopUntil([&] { return state->title.get() == "In"; }));
    EXPECT_EQ(state->urlString.get(), shown);
    ASSERT_FALSE(reported.empty());
    for (const auto& address : reported) EXPECT_EQ(address.find("s3cret"), std::string::npos) << address;
    EXPECT_EQ(reported.back(), shown);

    // A failed load names the page without the password too.
    const std::string port = std::to_string(test::freeLoopbackPort());
    pool->load(environment.tabs[0], environment, "http://ann:s3cret@127.0.0.1:" + port + "/x");
    ASSERT_TRUE(runMainLoopUntil([&] { return state->loadError.get().has_value(); }));
    EXPECT_EQ(state->loadError.get()->failedURLString, "http://ann@127.0.0.1:" + port + "/x");
    EXPECT_EQ(state->urlString.get(), "http://ann@127.0.0.1:" + port + "/x");
}

TEST_F(CoordinatorTest, AnEndedContentProcessShowsItsErrorAndKeepsTheStatus) {
    server.route("/gone", HttpTestServer::Response{404, "text/html", "<p>Not here</p>"});
    auto state = open(server.url("/gone"));
    webkit_web_view_terminate_web_process(view);
    ASSERT_TRUE(runMainLoopUntil([&] { return state->loadError.get().has_value(); }));
    EXPECT_EQ(state->loadError.get()->kind, Case::processTerminated);
    EXPECT_EQ(state->loadError.get()->errorCodeLabel, "WebContentProcessTerminated");
    EXPECT_EQ(state->httpStatusCode.get(), 404);

    // Reload is the retry: it clears the error and loads the page again.
    pool->reload(environment.tabs[0]);
    EXPECT_FALSE(state->loadError.get().has_value());
    ASSERT_TRUE(runMainLoopUntil([&] { return server.countRequestsTo("/gone") == 2; }));
}

TEST_F(CoordinatorTest, PagesOpenWindowsAsTabsOfTheirEnvironmentAndCloseThem) {
    server.route("/opener", HttpTestServer::Response{200, "text/html", "<title>opener</title>"});
    server.route("/popup", HttpTestServer::Response{200, "text/html", "<title>popup</title>"});
    const Uuid popupTab = Uuid::random();
    std::optional<std::string> requested;
    popups->open = [&](EnvironmentTab opener, PopupRequest& request,
                                    std::optional<std::string> address) -> WebViewHandle* {
        EXPECT_EQ(opener.environmentId, environment.id);
        EXPECT_EQ(opener.tabId, environment.tabs[0].id);
        requested = address;
        pool->addAudioControlScript(request, false);
        return pool->makeWebView({.environmentId = opener.environmentId, .tabId = popupTab}, request,
                                 DeviceMode::desktop, nullptr);
    };
    std::vector<Uuid> closeRequests;
    pool->onTabCloseRequested = [&](EnvironmentTab tab) { closeRequests.push_back(tab.tabId); };

    open(server.url("/opener"));
    evaluate(view, "document.cookie = 'shared=yes; path=/'; window.open('/popup'); 0");
    ASSERT_TRUE(runMainLoopUntil([&] { return server.countRequestsTo("/popup") == 1; }));
    EXPECT_EQ(requested, server.url("/popup"));
    WebKitWebView* popup = pool->existingWebView(popupTab);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(server.requestsTo("/popup")[0].header("Cookie"), "shared=yes");
    auto state = pool->runtimeState(popupTab, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return state->title.get() == "popup"; }));

    evaluate(popup, "window.close(); 0");
    ASSERT_TRUE(runMainLoopUntil([&] { return !closeRequests.empty(); }));
    EXPECT_EQ(closeRequests[0], popupTab);
    // Closed, the pop-up's view goes for good: nobody else holds on to it.
    g_object_add_weak_pointer(G_OBJECT(popup), reinterpret_cast<gpointer*>(&popup));
    pool->destroyWebView(popupTab);
    EXPECT_EQ(pool->existingWebView(popupTab), nullptr);
    EXPECT_TRUE(runMainLoopUntil([&] { return popup == nullptr; }));
}

}  // namespace
}  // namespace qv
