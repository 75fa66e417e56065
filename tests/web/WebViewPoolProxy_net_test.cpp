#include "web/WebViewPool.hpp"

#include "support/MainLoop.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "support/gui/ProxyProcess.hpp"
#include "support/TempHome.hpp"
#include "web/FaviconService.hpp"
#include "web/FaviconTestSupport.hpp"
#include "web/PageDialogs.hpp"
#include "web/WebTestSupport.hpp"
#include "support/PopupTabs.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::HttpTestServer;
using test::LoadCounter;
using test::makeEnvironment;
using test::ProxyProcess;
using test::runMainLoopUntil;

// Characters that must be percent-encoded in a proxy URI, and letters of both cases, which
// must reach the proxy unchanged.
constexpr const char* kSocksUser = "Alice";
constexpr const char* kSocksPassword = "MiXeD:Pa@ss/w0rd%";
constexpr const char* kHttpUser = "Bob";
constexpr const char* kHttpPassword = "TinY-Pr0xy-PaSS";

EnvProxyConfig proxyConfig(ProxyType type, std::uint16_t port, std::string user, std::string password) {
    EnvProxyConfig proxy;
    proxy.type = type;
    proxy.host = "127.0.0.1";
    proxy.port = port;
    proxy.username = std::move(user);
    proxy.password = std::move(password);
    return proxy;
}

class WebViewPoolProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        pool = std::make_unique<WebViewPool>(popups);
        server.route("/who", [](const HttpTestServer::Request& request) {
            return HttpTestServer::Response{200, "text/html", "<title>" + request.clientAddress + "</title>"};
        });
    }

    // Opens the tab and waits until its load ended; gives back the view.
    WebKitWebView* openTab(const TabItem& tab, const BrowserEnvironment& environment) {
        WebKitWebView* view = WebViewPool::widget(pool->webView(tab, environment));
        LoadCounter loads(view);
        EXPECT_TRUE(loads.waitFor(1));
        return view;
    }

    std::vector<std::string> clientsOf(const std::string& path) const {
        std::vector<std::string> clients;
        for (const auto& request : server.requestsTo(path)) clients.push_back(request.clientAddress);
        return clients;
    }

    HttpTestServer server;
    // What opens the windows pages ask for while a test says how.
    std::shared_ptr<test::PopupTabs> popups = std::make_shared<test::PopupTabs>();
    std::unique_ptr<WebViewPool> pool;
};

TEST_F(WebViewPoolProxyTest, SocksEnvironmentGoesThroughItsProxyWhileAnotherConnectsDirectly) {
    auto socks = ProxyProcess::startSocks5(kSocksUser, kSocksPassword);
    ASSERT_TRUE(socks) << "microsocks did not start";
    auto proxied = makeEnvironment({server.url("/who")});
    proxied.proxyConfig = proxyConfig(ProxyType::socks5, socks->port(), kSocksUser, kSocksPassword);
    auto direct = makeEnvironment({server.url("/who")});

    openTab(proxied.tabs[0], proxied);
    openTab(direct.tabs[0], direct);
    EXPECT_EQ(clientsOf("/who"), (std::vector<std::string>{"127.0.0.5", "127.0.0.1"}));
    auto state = pool->runtimeState(proxied.tabs[0].id, nullptr);
    EXPECT_FALSE(state->loadError.get().has_value());
}

TEST_F(WebViewPoolProxyTest, AWrongSocksPasswordFailsAsAProxyErrorWithoutReachingTheServer) {
    auto socks = ProxyProcess::startSocks5(kSocksUser, kSocksPassword);
    ASSERT_TRUE(socks);
    auto environment = makeEnvironment({server.url("/who")});
    // Only the letter case differs: a proxy that folded case would let it through.
    environment.proxyConfig = proxyConfig(ProxyType::socks5, socks->port(), kSocksUser, "mixed:pa@ss/w0rd%");

    pool->webView(environment.tabs[0], environment);
    auto state = pool->runtimeState(environment.tabs[0].id, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return state->loadError.get().has_value(); }, std::chrono::seconds(15)));
    EXPECT_EQ(state->loadError.get()->kind, PageLoadError::Kind::Case::proxyError)
        << state->loadError.get()->errorCodeLabel.value_or("") << " "
        << state->loadError.get()->underlyingMessage.value_or("");
    EXPECT_EQ(state->loadError.get()->underlyingMessage.value_or("").find("pa@ss"), std::string::npos);
    EXPECT_TRUE(server.requestsTo("/who").empty());
}

TEST_F(WebViewPoolProxyTest, HttpProxyChallengeIsAnsweredFromTheEnvironmentsCredential) {
    auto http = ProxyProcess::startHttp(kHttpUser, kHttpPassword);
    ASSERT_TRUE(http) << "tinyproxy did not start";
    auto environment = makeEnvironment({server.url("/who")});
    environment.proxyConfig = proxyConfig(ProxyType::http, http->port(), kHttpUser, kHttpPassword);

    openTab(environment.tabs[0], environment);
    EXPECT_EQ(clientsOf("/who"), std::vector<std::string>{"127.0.0.6"});
    auto state = pool->runtimeState(environment.tabs[0].id, nullptr);
    EXPECT_TRUE(runMainLoopUntil([&] { return state->title.get() == "127.0.0.6"; }));

    // A refused credential is not tried again, shows no dialog and never reaches the page's
    // server: tinyproxy answers it with its own 401 page.
    auto refused = makeEnvironment({server.url("/who")});
    refused.proxyConfig = proxyConfig(ProxyType::http, http->port(), kHttpUser, "tiny-pr0xy-pass");
    openTab(refused.tabs[0], refused);
    EXPECT_EQ(server.requestsTo("/who").size(), 1u);
    auto refusedState = pool->runtimeState(refused.tabs[0].id, nullptr);
    EXPECT_TRUE(refusedState->loadError.get().has_value() || refusedState->httpStatusCode.get() >= 400);
}

TEST_F(WebViewPoolProxyTest, AnHttpProxyLoginWithLettersOfLatinOneWorksForPagesAndPopUps) {
    // Letters that fit Latin-1 (which the network library would send as such) and one that does
    // not: squid reads the login as UTF-8, as current proxies and curl do.
    struct Login {
        const char* user;
        const char* password;
    };
    for (const Login login : {Login{"J\u00fcrgen", "Gr\u00fc\u00dfe-Caf\u00e9"}, Login{"\u00e9l\u00e8ve", "\u20ac-\u00fc-42"}}) {
        SCOPED_TRACE(login.user);
        auto squid = ProxyProcess::startSquid(login.user, login.password);
        ASSERT_TRUE(squid) << "squid did not start";
        server.route("/opener", HttpTestServer::Response{200, "text/html", "<title>opener</title>"});
        auto environment = makeEnvironment({server.url("/who")});
        environment.proxyConfig = proxyConfig(ProxyType::http, squid->port(), login.user, login.password);

        WebKitWebView* view = openTab(environment.tabs[0], environment);
        auto state = pool->runtimeState(environment.tabs[0].id, nullptr);
        EXPECT_TRUE(runMainLoopUntil([&] { return state->title.get() == squid->outgoingAddress(); }))
            << "title: " << state->title.get() << ", status " << state->httpStatusCode.get().value_or(0);

        const Uuid popupTab = Uuid::random();
        popups->open = [&](EnvironmentTab opener, PopupRequest& request, std::optional<std::string>) {
            return pool->makeWebView({.environmentId = opener.environmentId, .tabId = popupTab}, request,
                                 DeviceMode::desktop, nullptr);
        };
        server.clearRequests();
        test::evaluate(view, "window.open('/who?popup'); 0");
        ASSERT_TRUE(runMainLoopUntil([&] { return pool->existingWebView(popupTab) != nullptr; }));
        auto popupState = pool->runtimeState(popupTab, nullptr);
        EXPECT_TRUE(runMainLoopUntil([&] { return popupState->title.get() == squid->outgoingAddress(); }))
            << "pop-up title: " << popupState->title.get();
        EXPECT_EQ(clientsOf("/who"), std::vector<std::string>{squid->outgoingAddress()});
        pool->destroyWebView(popupTab);
        pool->destroyWebView(environment.tabs[0].id);
    }
}

TEST_F(WebViewPoolProxyTest, AHeldEnvironmentMakesNoRequestUntilItsPasswordArrivesThenGoesThroughItsProxy) {
    // At start the keyring's answer may come after the pane made its web view: the proxy must
    // never be tried without its password.
    auto socks = ProxyProcess::startSocks5(kSocksUser, kSocksPassword);
    ASSERT_TRUE(socks);
    auto environment = makeEnvironment({server.url("/who"), server.url("/who?second")});
    environment.proxyConfig = proxyConfig(ProxyType::socks5, socks->port(), kSocksUser, "");

    pool->holdPageLoads(environment.id, true);
    WebKitWebView* first = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
    pool->webView(environment.tabs[1], environment);
    test::spinMainLoopFor(std::chrono::milliseconds(1500));
    EXPECT_TRUE(server.requestsTo("/who").empty());
    auto state = pool->runtimeState(environment.tabs[0].id, nullptr);
    EXPECT_FALSE(state->loadError.get().has_value()) << "a held page has not failed either";

    environment.proxyConfig->password = kSocksPassword;
    pool->applyProxy(environment.proxyConfig, environment);
    LoadCounter loads(first);
    pool->holdPageLoads(environment.id, false);
    EXPECT_TRUE(loads.waitFor(1));
    ASSERT_TRUE(runMainLoopUntil([&] { return server.requestsTo("/who").size() == 2; }, std::chrono::seconds(15)));
    EXPECT_EQ(clientsOf("/who"), (std::vector<std::string>{"127.0.0.5", "127.0.0.5"}));
    EXPECT_FALSE(state->loadError.get().has_value());
}

// Stands in for the login dialog while it lives: keeps the titles it was asked with and the
// last question, which the test answers later, as a person would.
class LoginDialogs final : public PageDialogPresenter {
public:
    LoginDialogs() { setPageDialogPresenter(this); }
    ~LoginDialogs() override { setPageDialogPresenter(nullptr); }
    void askLogin(GtkWidget*, const LoginPrompt& prompt, std::function<void(std::optional<LoginAnswer>)> answer) override {
        asked.push_back(prompt.title);
        pending = std::move(answer);
    }
    void runScriptDialog(GtkWidget*, const ScriptPrompt&, std::function<void(ScriptAnswer)> answer) override {
        answer({});
    }
    void chooseFiles(GtkWidget*, bool, std::function<void(std::optional<std::vector<std::string>>)> answer) override {
        answer(std::nullopt);
    }

    std::vector<std::string> asked;
    std::function<void(std::optional<LoginAnswer>)> pending;
};

TEST_F(WebViewPoolProxyTest, ASiteBehindALoginProxyAsksForItsOwnLoginButTheProxysRefusalAsksNothing) {
    auto http = ProxyProcess::startHttp(kHttpUser, kHttpPassword);
    ASSERT_TRUE(http) << "tinyproxy did not start";
    LoginDialogs dialogs;
    // "visitor:letmein" is the only login the site takes.
    server.route("/members", [](const HttpTestServer::Request& request) {
        if (request.header("authorization") == "Basic dmlzaXRvcjpsZXRtZWlu")
            return HttpTestServer::Response{200, "text/html", "<title>Members</title>"};
        return HttpTestServer::Response{401, "text/html", "<title>Refused</title>",
                                        {{"WWW-Authenticate", "Basic realm=\"members\""}}};
    });

    auto environment = makeEnvironment({server.url("/members")});
    environment.proxyConfig = proxyConfig(ProxyType::http, http->port(), kHttpUser, kHttpPassword);
    // A site's login is asked over its own tab, once that tab is on screen.
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(WebViewPool::widget(pool->webView(environment.tabs[0], environment))));
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(runMainLoopUntil([&] { return dialogs.pending != nullptr; }, std::chrono::seconds(15)))
        << "the site's login was never asked for";
    EXPECT_EQ(dialogs.asked, std::vector<std::string>{"Log in to 127.0.0.1"});
    std::exchange(dialogs.pending, nullptr)(LoginAnswer{"visitor", "letmein"});
    // The answer goes to the site, through the proxy.
    ASSERT_TRUE(runMainLoopUntil([&] { return server.countRequestsTo("/members") == 2; }));
    const auto answered = server.requestsTo("/members").back();
    EXPECT_EQ(answered.header("authorization"), "Basic dmlzaXRvcjpsZXRtZWlu");
    EXPECT_EQ(answered.clientAddress, "127.0.0.6");

    // A wrong proxy password: tinyproxy refuses it with a 401 of its own, which must not ask
    // for a login that would then go to the proxy.
    auto refused = makeEnvironment({server.url("/members")});
    refused.proxyConfig = proxyConfig(ProxyType::http, http->port(), kHttpUser, "tiny-pr0xy-pass");
    openTab(refused.tabs[0], refused);
    test::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.pending, nullptr);
    EXPECT_EQ(server.countRequestsTo("/members"), 2u);
    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
}

TEST_F(WebViewPoolProxyTest, AnHttpProxyLoginWithoutCredentialIsAProxyError) {
    auto http = ProxyProcess::startHttp(kHttpUser, kHttpPassword);
    ASSERT_TRUE(http);
    auto environment = makeEnvironment({server.url("/who")});
    environment.proxyConfig = proxyConfig(ProxyType::http, http->port(), "", "");

    pool->webView(environment.tabs[0], environment);
    auto state = pool->runtimeState(environment.tabs[0].id, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return state->loadError.get().has_value(); }));
    EXPECT_EQ(state->loadError.get()->kind, PageLoadError::Kind::Case::proxyError);
    EXPECT_TRUE(server.requestsTo("/who").empty());
}

TEST_F(WebViewPoolProxyTest, AStoreFirstMadeByACookieOperationStillUsesTheProxy) {
    auto socks = ProxyProcess::startSocks5(kSocksUser, kSocksPassword);
    ASSERT_TRUE(socks);
    auto environment = makeEnvironment({server.url("/who")});
    environment.proxyConfig = proxyConfig(ProxyType::socks5, socks->port(), kSocksUser, kSocksPassword);
    ASSERT_TRUE(test::awaitTask(pool->exportCookies({environment.id})));
    ASSERT_TRUE(pool->dataStores().hasSession(environment.id));

    openTab(environment.tabs[0], environment);
    EXPECT_EQ(clientsOf("/who"), std::vector<std::string>{"127.0.0.5"});
}

TEST_F(WebViewPoolProxyTest, ApplyingAProxyReroutesAndReloadsLivePagesOnly) {
    auto socks = ProxyProcess::startSocks5(kSocksUser, kSocksPassword);
    ASSERT_TRUE(socks);
    auto environment = makeEnvironment({server.url("/who"), ""});
    WebKitWebView* page = openTab(environment.tabs[0], environment);
    WebKitWebView* blank = WebViewPool::widget(pool->webView(environment.tabs[1], environment));

    LoadCounter reloads(page);
    pool->applyProxy(proxyConfig(ProxyType::socks5, socks->port(), kSocksUser, kSocksPassword), environment);
    ASSERT_TRUE(reloads.waitFor(1));
    pool->applyProxy(std::nullopt, environment);
    ASSERT_TRUE(reloads.waitFor(2));
    EXPECT_EQ(clientsOf("/who"), (std::vector<std::string>{"127.0.0.1", "127.0.0.5", "127.0.0.1"}));
    EXPECT_EQ(webkit_web_view_get_uri(blank), nullptr);
}

// Whether the view's pages may have names looked up by this machine's resolver.
bool prefetchesNames(WebKitWebView* view) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    std::optional<bool> enabled;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == "LinkDNSPrefetch")
            enabled = webkit_settings_get_feature_enabled(webkit_web_view_get_settings(view), feature);
    }
    webkit_feature_list_unref(features);
    EXPECT_TRUE(enabled.has_value()) << "this WebKit has no LinkDNSPrefetch feature";
    return enabled.value_or(true);
}

TEST_F(WebViewPoolProxyTest, ViewsBehindAProxyNeverPrefetchNamesPopUpsAndLaterProxiesIncluded) {
    auto socks = ProxyProcess::startSocks5(kSocksUser, kSocksPassword);
    ASSERT_TRUE(socks);
    const auto proxy = proxyConfig(ProxyType::socks5, socks->port(), kSocksUser, kSocksPassword);
    server.route("/opener", HttpTestServer::Response{200, "text/html", "<title>opener</title>"});
    server.route("/popup", HttpTestServer::Response{200, "text/html", "<title>popup</title>"});
    auto proxied = makeEnvironment({server.url("/opener")});
    proxied.proxyConfig = proxy;
    auto direct = makeEnvironment({server.url("/who"), ""});

    WebKitWebView* behind = openTab(proxied.tabs[0], proxied);
    WebKitWebView* page = openTab(direct.tabs[0], direct);
    EXPECT_FALSE(prefetchesNames(behind));
    EXPECT_TRUE(prefetchesNames(page));

    const Uuid popupTab = Uuid::random();
    popups->open = [&](EnvironmentTab opener, PopupRequest& request, std::optional<std::string>) {
        return pool->makeWebView({.environmentId = opener.environmentId, .tabId = popupTab}, request,
                                 DeviceMode::desktop, nullptr);
    };
    test::evaluate(behind, "window.open('/popup'); 0");
    ASSERT_TRUE(runMainLoopUntil([&] { return pool->existingWebView(popupTab) != nullptr; }));
    EXPECT_FALSE(prefetchesNames(pool->existingWebView(popupTab)));

    // A proxy applied later holds for the environment's live views, and for views built after.
    WebKitWebView* blank = WebViewPool::widget(pool->webView(direct.tabs[1], direct));
    pool->applyProxy(proxy, direct);
    EXPECT_FALSE(prefetchesNames(page));
    EXPECT_FALSE(prefetchesNames(blank));
    direct.proxyConfig = proxy;
    pool->destroyWebView(direct.tabs[1].id);
    EXPECT_FALSE(prefetchesNames(WebViewPool::widget(pool->webView(direct.tabs[1], direct))));
    direct.proxyConfig.reset();
    pool->applyProxy(std::nullopt, direct);
    EXPECT_TRUE(prefetchesNames(page));
    EXPECT_FALSE(prefetchesNames(behind));
}

TEST_F(WebViewPoolProxyTest, SiteIconsOfAProxiedEnvironmentComeOnlyThroughItsProxy) {
    auto socks = ProxyProcess::startSocks5(kSocksUser, kSocksPassword);
    ASSERT_TRUE(socks);
    test::TempDir iconFolder;
    FaviconService icons({.cacheDirectory = iconFolder.path(), .publicServiceBase = server.url("")});
    pool = std::make_unique<WebViewPool>(popups, WebViewPool::Options{.favicons = &icons});
    server.route("/site", HttpTestServer::Response{200, "text/html", "<title>Site</title><link rel=icon href=/icon.png>"});
    server.route("/icon.png", HttpTestServer::Response{200, "image/png", test::iconPng()});
    auto proxied = makeEnvironment({server.url("/site")});
    proxied.proxyConfig = proxyConfig(ProxyType::socks5, socks->port(), kSocksUser, kSocksPassword);

    openTab(proxied.tabs[0], proxied);
    ASSERT_TRUE(runMainLoopUntil([&] { return icons.cachedImage(server.url("/")) != nullptr; }));
    ASSERT_FALSE(server.requestsTo("/icon.png").empty());
    for (const auto& request : server.requests()) EXPECT_EQ(request.clientAddress, "127.0.0.5") << request.path;

    // A direct environment's icon is fetched by the icon service itself, from the link.
    icons.clearCache();
    server.clearRequests();
    auto direct = makeEnvironment({server.url("/site")});
    openTab(direct.tabs[0], direct);
    ASSERT_TRUE(runMainLoopUntil([&] { return icons.cachedImage(server.url("/")) != nullptr; }));
    EXPECT_EQ(clientsOf("/icon.png"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(server.requestsTo("/icon.png")[0].header("User-Agent"), FaviconService::kUserAgent);
}

}  // namespace
}  // namespace qv
