#include "web/WebViewPool.hpp"

#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <string>

namespace qv {
namespace {

using Case = PageLoadError::Kind::Case;
using test::makeEnvironment;
using test::runMainLoopUntil;

// An HTTPS server on loopback with a freshly made self-signed certificate for "localhost".
class SelfSignedServer {
public:
    SelfSignedServer() {
        const std::string key = (folder.path() / "key.pem").string();
        const std::string cert = (folder.path() / "cert.pem").string();
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " +
                                    key + " -out " + cert;
        gint status = -1;
        if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) || status != 0) return;
        GTlsCertificate* certificate = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), nullptr);
        if (certificate == nullptr) return;
        server_ = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", certificate, nullptr));
        g_object_unref(certificate);
        soup_server_add_handler(
            server_, "/",
            +[](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
                const char body[] = "<title>Secure</title><p>local</p>";
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body, sizeof body - 1);
            },
            nullptr, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server_, 0, static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_HTTPS |
                                                                                     SOUP_SERVER_LISTEN_IPV4_ONLY),
                                      &error)) {
            g_clear_error(&error);
            return;
        }
        GSList* uris = soup_server_get_uris(server_);
        if (uris != nullptr) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~SelfSignedServer() {
        if (server_ != nullptr) g_object_unref(server_);
    }
    bool running() const { return port_ > 0; }
    std::string url(const std::string& host) const { return "https://" + host + ":" + std::to_string(port_) + "/"; }

private:
    test::TempDir folder;
    SoupServer* server_ = nullptr;
    int port_ = 0;
};

// One pool for every case, as in the running program: what a setting let through must not
// outlive the setting.
class LocalCertificatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        ASSERT_TRUE(server.running()) << "could not make a certificate or start the server";
        pool = std::make_unique<WebViewPool>();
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
        EXPECT_TRUE(runMainLoopUntil([&] {
            return state->loadError.get().has_value() || state->title.get() == "Secure";
        })) << address;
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
        pool->load(other.tabs[0], other, plain.url("/"));
        ASSERT_TRUE(runMainLoopUntil([&] { return plain.countRequestsTo("/") == 1; }));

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

}  // namespace
}  // namespace qv
