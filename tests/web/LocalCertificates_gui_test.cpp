#include "web/WebViewPool.hpp"

#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "support/gui/SelfSignedServer.hpp"
#include "web/WebTestSupport.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <string>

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
