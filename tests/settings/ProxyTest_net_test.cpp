// The environment editor's proxy test, run for real: through microsocks on loopback to an
// IP-echo service of the test's own.

#include "settings/EnvironmentEditorModel.hpp"
#include "settings/EnvironmentEditorSheet.hpp"
#include "web/ProxyTester.hpp"

#include "support/LanguageScope.hpp"
#include "support/MainLoop.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "support/gui/ProxyProcess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <memory>
#include <string>

namespace qv {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kUser = "tester";
constexpr const char* kPassword = "Edit0r-s3cret";

// Joins a local SOCKS5 proxy that asks for a login with an echo server, both on this machine. The
// options send the editor's proxy test to that server, so what it reports can be compared with
// what the proxy and the server know.
class EditorProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        proxy_ = test::ProxyProcess::startSocks5(kUser, kPassword);
        // The failure is fatal, so the test body does not run and proxy_ is not used while it is
        // null.
        if (!proxy_) GTEST_FAIL() << "cannot start microsocks";
        // Answers like the public services: the caller's address and where it is.
        echo_.route("/", [](const test::HttpTestServer::Request& request) {
            test::HttpTestServer::Response response;
            response.contentType = "application/json";
            // The address is that of whoever opened the connection. For a request through the
            // proxy this is the proxy's outgoing address, which the tests expect as the exit
            // address.
            response.body = R"({"ip":")" + request.clientAddress + R"(","city":"Testville","country_code":"QV"})";
            return response;
        });
    }

    EnvironmentEditorOptions options() const {
        ProxyTestOptions testOptions;
        // The three addresses lead to the test's own server, so no public service is asked.
        testOptions.endpoints.urls = {echo_.url("/"), echo_.url("/json"), echo_.url("/?format=json")};
        EnvironmentEditorOptions options;
        // The options are copied into the function, because the local variable is gone by the time
        // a test is run.
        options.onTestProxy = [testOptions](EnvProxyConfig config) { return testProxy(config, testOptions); };
        return options;
    }

    // The proxy as a person types it into the form.
    void fillIn(EnvironmentEditorModel& model, const std::string& password) const {
        model.setProxyType(ProxyType::socks5);
        // The spaces are deliberate: the run with the right password must succeed although the
        // host was typed with blanks around it.
        model.setProxyHost(" 127.0.0.1 ");
        model.setProxyPortText(std::to_string(proxy_->port()));
        model.setProxyUsername(kUser);
        model.setProxyPassword(password);
    }

    // The expected texts are English, so the language is fixed for the whole life of the fixture.
    // Declared first, it is set before the other members exist and released after them.
    test::LanguageScope english_{InterfaceLanguage::en};
    std::unique_ptr<test::ProxyProcess> proxy_;
    test::HttpTestServer echo_;
};

TEST_F(EditorProxyTest, ReportsTheExitAddressOrAClearFailureWithoutTheCredentials) {
    struct Case {
        const char* password;
        bool succeeds;
    };
    for (const Case& c : {Case{kPassword, true}, Case{"Wr0ng-pass-9", false}}) {
        SCOPED_TRACE(c.password);
        // A new model for each password, so the result of the first run can't be taken for that of
        // the second.
        auto model = EnvironmentEditorModel::make(options());
        fillIn(*model, c.password);
        ASSERT_TRUE(model->canTestProxy());
        model->runProxyTest();
        // The test runs in the background and needs the main loop to finish. If it had not started
        // at all, this wait would end at once and the missing result would fail the next check.
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return !model->isTestingProxy(); }, 60s));
        ASSERT_TRUE(model->proxyTestResult());
        const ProxyTestResult& result = *model->proxyTestResult();
        const std::string line = proxyTestResultText(result);
        EXPECT_EQ(result.isSuccess, c.succeeds) << line;
        if (c.succeeds) {
            // The echo service saw the proxy's outgoing address: the request took the proxy.
            EXPECT_EQ(result.exitIP, proxy_->outgoingAddress());
            // The latency differs from run to run, so it is taken from the result while the rest
            // of the line is fixed.
            EXPECT_EQ(line, "Connected · " + std::to_string(result.latencyMs) + " ms · " +
                                proxy_->outgoingAddress() + " (Testville, QV)");
        } else {
            EXPECT_FALSE(line.empty());
            EXPECT_THAT(line, Not(HasSubstr(c.password)));
            EXPECT_THAT(line, Not(HasSubstr(kUser)));
            // With the login refused, the test must not reach the echo server by a direct
            // connection instead.
            EXPECT_TRUE(echo_.requests().empty());
        }
        // The successful run leaves requests behind, which would make the check for none fail in
        // the next case.
        echo_.clearRequests();
    }
}

TEST_F(EditorProxyTest, TheSheetsTestButtonShowsTheRealResult) {
    QV_REQUIRE_DISPLAY();
    Gtk::Window parent;
    parent.present();
    EnvironmentEditorOptions editing = options();
    BrowserEnvironment env;
    env.name = "Proxied";
    // The sheet opens with the proxy already filled in, so this test needs no typing and goes
    // through the widgets alone.
    env.proxyConfig = EnvProxyConfig{.type = ProxyType::socks5, .host = "127.0.0.1", .port = proxy_->port(),
                                     .username = kUser, .password = kPassword};
    editing.editing = env;
    bool closed = false;
    auto* sheet = EnvironmentEditorSheet::present(parent, editing, [&] { closed = true; });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheet->get_mapped(); }));

    auto find = [sheet](const std::string& name) {
        // Searches depth first by widget name and returns null if nothing matches. It is a
        // std::function because it has to call itself.
        std::function<Gtk::Widget*(Gtk::Widget&)> walk = [&](Gtk::Widget& w) -> Gtk::Widget* {
            if (w.get_name().raw() == name) return &w;
            for (Gtk::Widget* c = w.get_first_child(); c; c = c->get_next_sibling()) {
                if (Gtk::Widget* found = walk(*c)) return found;
            }
            return nullptr;
        };
        return walk(*sheet);
    };
    auto* button = dynamic_cast<Gtk::Button*>(find("proxy-test"));
    auto* result = dynamic_cast<Gtk::Label*>(find("proxy-result"));
    ASSERT_TRUE(button && result);
    // Emits the signal directly instead of moving a pointer, so the test needs no fake input on
    // this display.
    g_signal_emit_by_name(button->gobj(), "clicked");
    // The button is blocked while the proxy test runs, so its becoming usable again marks the end.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return button->get_sensitive(); }, 60s));
    EXPECT_THAT(result->get_text().raw(), HasSubstr(proxy_->outgoingAddress() + " (Testville, QV)"));
    sheet->dismiss();
    // Checked without running the main loop, so dismiss has to call the closing function before it
    // returns.
    EXPECT_TRUE(closed);
    // Lets the sheet finish closing while its parent window still exists.
    test::runMainLoopFor(50ms);
}

}  // namespace
}  // namespace qv
