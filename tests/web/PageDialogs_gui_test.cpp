#include "web/PageDialogs.hpp"

#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "web/WebViewPool.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace qv {
namespace {

using test::evaluate;
using test::HttpTestServer;
using test::makeEnvironment;
using test::runMainLoopUntil;

// Answers every question from queues the test fills, and keeps what was asked.
class ScriptedPresenter final : public PageDialogPresenter {
public:
    void askLogin(GtkWidget*, const LoginPrompt& prompt, std::function<void(std::optional<LoginAnswer>)> answer) override {
        logins.push_back(prompt);
        std::optional<LoginAnswer> next;
        if (!loginAnswers.empty()) {
            next = loginAnswers.front();
            loginAnswers.pop_front();
        }
        answer(next);
    }
    void runScriptDialog(GtkWidget*, const ScriptPrompt& prompt, std::function<void(ScriptAnswer)> answer) override {
        scripts.push_back(prompt);
        answer(scriptAnswer);
    }
    void chooseFiles(GtkWidget*, bool multiple, std::function<void(std::optional<std::vector<std::string>>)> answer) override {
        choices.push_back(multiple);
        answer(std::nullopt);
    }

    std::deque<std::optional<LoginAnswer>> loginAnswers;
    std::vector<LoginPrompt> logins;
    ScriptAnswer scriptAnswer;
    std::vector<ScriptPrompt> scripts;
    std::vector<bool> choices;
};

class PageDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        setPageDialogPresenter(&presenter);
        pool = std::make_unique<WebViewPool>();
        // "user:right" is the only login the server takes.
        server.route("/private", [](const HttpTestServer::Request& request) {
            if (request.header("authorization") == "Basic dXNlcjpyaWdodA==")
                return HttpTestServer::Response{200, "text/html", "<title>Inside</title>"};
            return HttpTestServer::Response{401, "text/html", "<title>Refused</title>",
                                            {{"WWW-Authenticate", "Basic realm=\"test\""}}};
        });
        server.route("/page", HttpTestServer::Response{200, "text/html", "<title>Page</title>"});
    }
    void TearDown() override { setPageDialogPresenter(nullptr); }

    WebKitWebView* open(const std::string& address) {
        environment = makeEnvironment({address});
        WebKitWebView* view = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
        state = pool->runtimeState(environment.tabs[0].id, nullptr);
        return view;
    }

    ScriptedPresenter presenter;
    HttpTestServer server;
    std::unique_ptr<WebViewPool> pool;
    BrowserEnvironment environment;
    std::shared_ptr<TabRuntimeState> state;
};

TEST_F(PageDialogsTest, AWrongLoginIsAskedAgainWithTheRetryLineAndTheRightOneGetsIn) {
    presenter.loginAnswers = {LoginAnswer{"user", "wrong"}, LoginAnswer{"user", "right"}};
    open(server.url("/private"));
    ASSERT_TRUE(runMainLoopUntil([&] { return state->title.get() == "Inside"; }));
    ASSERT_EQ(presenter.logins.size(), 2u);
    EXPECT_EQ(presenter.logins[0].title, "Log in to 127.0.0.1");
    EXPECT_EQ(presenter.logins[0].message, "Your user name and password will be sent unencrypted.");
    EXPECT_EQ(presenter.logins[1].message,
              "The user name or password was incorrect. Try again.\n"
              "Your user name and password will be sent unencrypted.");
}

TEST_F(PageDialogsTest, ACancelledLoginShowsTheSitesRefusalAndAsksNoMore) {
    presenter.loginAnswers = {std::nullopt};
    open(server.url("/private"));
    ASSERT_TRUE(runMainLoopUntil([&] { return state->title.get() == "Refused"; }));
    test::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(presenter.logins.size(), 1u);
}

TEST_F(PageDialogsTest, ScriptDialogsAreTitledWithTheHostAndAnswerThePage) {
    WebKitWebView* view = open(server.url("/page"));
    ASSERT_TRUE(runMainLoopUntil([&] { return state->title.get() == "Page"; }));

    presenter.scriptAnswer = {true, "typed"};
    EXPECT_EQ(evaluate(view, "alert('hello'); 1"), "1");
    EXPECT_EQ(evaluate(view, "confirm('sure?')"), "true");
    EXPECT_EQ(evaluate(view, "prompt('name?', 'x')"), "typed");
    presenter.scriptAnswer = {false, "typed"};
    EXPECT_EQ(evaluate(view, "confirm('sure?')"), "false");
    EXPECT_EQ(evaluate(view, "String(prompt('name?'))"), "null");

    ASSERT_EQ(presenter.scripts.size(), 5u);
    EXPECT_EQ(presenter.scripts[0].kind, ScriptDialogKind::alert);
    EXPECT_EQ(presenter.scripts[0].message, "hello");
    EXPECT_EQ(presenter.scripts[2].defaultText, "x");
    for (const ScriptPrompt& prompt : presenter.scripts) EXPECT_EQ(prompt.title, "127.0.0.1");
}

TEST(PageDialogTitlesTest, APageWithoutHostGetsTheDialogsOwnTitle) {
    EXPECT_EQ(scriptDialogTitle(ScriptDialogKind::alert, "file:///home/me/page.html"), "Page Alert");
    EXPECT_EQ(scriptDialogTitle(ScriptDialogKind::confirm, ""), "Confirm");
    EXPECT_EQ(scriptDialogTitle(ScriptDialogKind::prompt, "about:blank"), "Page Prompt");
    EXPECT_EQ(scriptDialogTitle(ScriptDialogKind::alert, "https://example.com:8443/x"), "example.com");
    EXPECT_EQ(loginMessage(false, true), "Your user name and password will be sent securely.");
}

}  // namespace
}  // namespace qv
