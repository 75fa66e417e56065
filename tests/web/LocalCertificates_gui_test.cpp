#include "web/WebViewPool.hpp"

#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "support/gui/ProxyProcess.hpp"
#include "support/gui/SelfSignedServer.hpp"
#include "web/WebTestSupport.hpp"
#include "support/PopupTabs.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

using Case = PageLoadError::Kind::Case;
using test::makeEnvironment;
using test::SelfSignedServer;
using test::runMainLoopUntil;

// One pool for every case, as in the running program: what a setting let through must not
// outlive the setting.
class LocalCertificatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        ASSERT_TRUE(server.running()) << "could not make a certificate or start the server";
        pool = std::make_unique<WebViewPool>(std::make_shared<test::PopupTabs>());
    }

    // Turns the setting on or off; gives how many live web views the pool let go of for it.
    int allow(bool allowed) {
        AppSettings settings;
        settings.allowSelfSignedLocalCerts = allowed;
        return pool->applySettings(settings);
    }

    // Loads `address` into the environment's first tab (a new view when it has none) and gives
    // the tab's state once the load ended.
    std::shared_ptr<TabRuntimeState> load(BrowserEnvironment& environment, const std::string& address) {
        const TabItem& tab = environment.tabs[0];
        auto state = pool->runtimeState(tab.id, nullptr);
        state->title.set("");
        pool->load(tab, environment, address);
        WebKitWebView* view = pool->existingWebView(tab.id);
        EXPECT_NE(view, nullptr);
        // Generous: an accepted certificate costs a refused attempt and a second load, and a
        // busy machine can make each slow.
        EXPECT_TRUE(runMainLoopUntil([&] {
            return state->loadError.get().has_value() || state->title.get() == "Secure";
        }, std::chrono::seconds(40))) << address;
        test::LoadCounter loads(view);
        test::runMainLoopFor(std::chrono::milliseconds(500));
        loadsSeen = loads.ended;
        return state;
    }

    static void expectRefused(const TabRuntimeState& state, const std::string& host) {
        ASSERT_TRUE(state.loadError.get().has_value()) << host << " " << state.title.get();
        EXPECT_EQ(state.loadError.get()->kind, Case::sslCertificate) << host;
    }

    SelfSignedServer server;
    test::HttpTestServer plain;
    std::unique_ptr<WebViewPool> pool;
    int loadsSeen = 0;
};

TEST_F(LocalCertificatesTest, ALocalSelfSignedCertificateIsAcceptedOnlyWhileTheSettingIsOn) {
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        auto environment = makeEnvironment({""});
        auto other = makeEnvironment({""});
        EXPECT_EQ(allow(false), 0);
        expectRefused(*load(environment, server.url(host)), host);
        // No load after the refusal: nothing tries again on its own.
        EXPECT_EQ(loadsSeen, 0) << host;

        EXPECT_EQ(allow(true), 0);
        auto accepted = load(environment, server.url(host));
        EXPECT_FALSE(accepted->loadError.get().has_value()) << host;
        EXPECT_EQ(accepted->title.get(), "Secure") << host;
        // A tab of an environment that took no certificate keeps its page when the setting goes off.
        const std::size_t plainLoads = plain.countRequestsTo("/");
        pool->load(other.tabs[0], other, plain.url("/"));
        ASSERT_TRUE(runMainLoopUntil([&] { return plain.countRequestsTo("/") == plainLoads + 1; }));

        // Turned off, the exception goes with the views of the environment that took it: its
        // tab and the other environment's are refused again.
        EXPECT_EQ(allow(false), 1) << host;
        EXPECT_FALSE(pool->hasLiveWebView(environment.tabs[0].id));
        EXPECT_TRUE(pool->hasLiveWebView(other.tabs[0].id));
        expectRefused(*load(environment, server.url(host)), host);
        EXPECT_EQ(loadsSeen, 0) << host;
        expectRefused(*load(other, server.url(host) + "?again"), host);
    }
}

// An HTTPS server on 127.0.0.1 speaking one TLS version through OpenSSL, which hands out session
// tickets and keeps a session cache as servers do. It serves connections side by side (the
// engine may hold one open while it sends its request on another) and counts the handshakes
// that resumed an earlier session.
class ResumptionCountingServer {
public:
    ResumptionCountingServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                             int version)
        : context_(SSL_CTX_new(TLS_server_method())) {
        if (context_ == nullptr || SSL_CTX_set_min_proto_version(context_, version) != 1 ||
            SSL_CTX_set_max_proto_version(context_, version) != 1 ||
            SSL_CTX_use_certificate_chain_file(context_, certificate.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        listener_ = test::listenOnLoopback(port_);
        if (listener_ < 0) return;
        acceptor_ = std::thread([this] { acceptConnections(); });
    }
    ~ResumptionCountingServer() {
        stopping_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        // Each connection gives up within its read time-out once stopping_ is set.
        for (std::thread& connection : connections_) connection.join();
        if (listener_ >= 0) close(listener_);
        SSL_CTX_free(context_);
    }
    ResumptionCountingServer(const ResumptionCountingServer&) = delete;
    ResumptionCountingServer& operator=(const ResumptionCountingServer&) = delete;

    bool running() const { return port_ > 0; }
    std::string url() const { return "https://localhost:" + std::to_string(port_) + "/"; }
    int handshakes() const { return handshakes_; }
    int resumed() const { return resumed_; }

private:
    void acceptConnections() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (poll(&waiting, 1, 100) != 1) continue;
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Whether an SSL call that returned `result` should be made again: it only ran into the
    // socket's short receive time-out, the server is not stopping and the client has had less
    // than half a minute. A busy machine can keep the engine from sending for seconds; the short
    // time-out lets the destructor end connections the engine opened and never used.
    bool tryAgain(SSL* tls, int result, std::chrono::steady_clock::time_point since) const {
        return SSL_get_error(tls, result) == SSL_ERROR_WANT_READ && !stopping_ &&
               std::chrono::steady_clock::now() - since < std::chrono::seconds(30);
    }

    void serve(int fd) {
        const timeval limit{0, 100'000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* tls = SSL_new(context_);
        SSL_set_fd(tls, fd);
        const auto since = std::chrono::steady_clock::now();
        int accepted = SSL_accept(tls);
        while (accepted != 1 && tryAgain(tls, accepted, since)) accepted = SSL_accept(tls);
        const bool shaken = accepted == 1;
        if (SSL_session_reused(tls) == 1) ++resumed_;
        ++handshakes_;
        std::string request;
        char chunk[1024];
        while (shaken && !stopping_ && request.find("\r\n\r\n") == std::string::npos) {
            const int got = SSL_read(tls, chunk, sizeof chunk);
            if (got > 0) {
                request.append(chunk, static_cast<std::size_t>(got));
            } else if (!tryAgain(tls, got, since)) {
                break;
            }
        }
        if (request.find("\r\n\r\n") != std::string::npos) {
            const std::string body = "<title>Secure</title><p>local</p>";
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            SSL_write(tls, answer.data(), static_cast<int>(answer.size()));
            SSL_shutdown(tls);
        }
        SSL_free(tls);
        close(fd);
    }

    SSL_CTX* context_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> handshakes_ = 0;
    std::atomic<int> resumed_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // the acceptor's alone until it is joined
};

// The network process every environment shares keeps TLS sessions for resumption, and a resumed
// session skips the certificate check: what one environment accepted would let the next one in,
// and a site would see two environments continue one session.
using TlsSessionsTest = LocalCertificatesTest;

TEST_F(TlsSessionsTest, EnvironmentsNeverResumeEachOthersTlsSessions) {
    struct Case {
        const char* protocol;
        int version;
    };
    // GLib's TLS layer resumes only sessions of TLS 1.3 servers; TLS 1.2 must still work.
    for (const Case c : {Case{"TLS 1.3", TLS1_3_VERSION}, Case{"TLS 1.2", TLS1_2_VERSION}}) {
        ResumptionCountingServer site(server.certificateFile(), server.keyFile(), c.version);
        ASSERT_TRUE(site.running()) << c.protocol;
        EXPECT_EQ(allow(true), 0);
        std::vector<BrowserEnvironment> environments;
        for (int i = 0; i < 3; ++i) {
            environments.push_back(makeEnvironment({""}));
            auto state = load(environments.back(), site.url());
            EXPECT_FALSE(state->loadError.get().has_value()) << c.protocol;
            EXPECT_EQ(state->title.get(), "Secure") << c.protocol;
        }
        // Each environment met the certificate, refused it, took it and loaded the page.
        EXPECT_GE(site.handshakes(), 6) << c.protocol;
        EXPECT_EQ(site.resumed(), 0) << c.protocol << ": an environment resumed another one's session";
        allow(false);
    }
}

TEST_F(TlsSessionsTest, AnEnvironmentIsRefusedACertificateOnlyAnotherOneTook) {
    ResumptionCountingServer site(server.certificateFile(), server.keyFile(), TLS1_3_VERSION);
    ASSERT_TRUE(site.running());
    EXPECT_EQ(allow(true), 0);
    auto accepting = makeEnvironment({""});
    EXPECT_EQ(load(accepting, site.url())->title.get(), "Secure");
    // The setting off, the environment that took the certificate lets it go; one that never
    // took it must not get in on a session the other left behind.
    EXPECT_EQ(allow(false), 1);
    auto other = makeEnvironment({""});
    expectRefused(*load(other, site.url()), "localhost");
    EXPECT_EQ(loadsSeen, 0);
    EXPECT_EQ(site.resumed(), 0);
}

// The network process takes its TLS settings from the program's environment. A priority string
// the user set stays in force, with session tickets turned off; each value here is one the
// network process could start with without changing what the tests above see.
TEST(TlsSessionPriority, TheUsersOwnPriorityIsKeptWithSessionTicketsOff) {
    struct Case {
        const char* chosen;  // null: not set
        const char* expected;
    };
    const Case cases[] = {
        {"", "NORMAL:%COMPAT:%NO_TICKETS"},
        {"NORMAL:%COMPAT", "NORMAL:%COMPAT:%NO_TICKETS"},
        {"NORMAL:%NO_TICKETS", "NORMAL:%NO_TICKETS"},
        {nullptr, "NORMAL:%COMPAT:%NO_TICKETS"},
    };
    for (const Case& c : cases) {
        if (c.chosen == nullptr)
            g_unsetenv("G_TLS_GNUTLS_PRIORITY");
        else
            g_setenv("G_TLS_GNUTLS_PRIORITY", c.chosen, TRUE);
        { WebsiteDataStores stores; }
        EXPECT_STREQ(g_getenv("G_TLS_GNUTLS_PRIORITY"), c.expected) << (c.chosen ? c.chosen : "(not set)");
    }
}

}  // namespace
}  // namespace qv
