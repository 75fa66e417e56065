/*
 * Checks the questions a page can raise: logins, script dialogs and their titles. Most tests put a
 * scripted presenter in place of the program's own, load pages from a local HTTP server through a
 * WebViewPool, and run the main loop until the tab's title shows how the load went. One test asks
 * the program's own presenter instead and works its login window through GTK. The presenter is set
 * for the whole process, so the fixture installs it before the pool exists and takes it back after
 * each test.
 */
#include "web/PageDialogs.hpp"

#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "web/WebViewPool.hpp"
#include "support/PopupTabs.hpp"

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
    // Answers before it returns, with the next login in the queue. An empty queue gives no login,
    // the same as a person cancelling, so an unexpected extra question cannot hang a test. Whether
    // the view was mapped is noted at the moment of asking, since it may change later.
    void askLogin(GtkWidget* view, const LoginPrompt& prompt, std::function<void(std::optional<LoginAnswer>)> answer) override {
        logins.push_back(prompt);
        askedWhileShown.push_back(gtk_widget_get_mapped(view));
        std::optional<LoginAnswer> next;
        if (!loginAnswers.empty()) {
            next = loginAnswers.front();
            loginAnswers.pop_front();
        }
        answer(next);
    }
    // The same answer serves every dialog until the test sets another.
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
    std::vector<bool> askedWhileShown;
    ScriptAnswer scriptAnswer;
    std::vector<ScriptPrompt> scripts;
    std::vector<bool> choices;
};

class PageDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        setPageDialogPresenter(&presenter);
        pool = std::make_unique<WebViewPool>(std::make_shared<test::PopupTabs>());
        // "user:right" is the only login the server takes.
        server.route("/private", [](const HttpTestServer::Request& request) {
            if (request.header("authorization") == "Basic dXNlcjpyaWdodA==")
                return HttpTestServer::Response{200, "text/html", "<title>Inside</title>"};
            // The WWW-Authenticate header is what makes the engine ask for a login. The body is
            // seen only when no login is given, so the title "Refused" marks a cancelled question.
            return HttpTestServer::Response{401, "text/html", "<title>Refused</title>",
                                            {{"WWW-Authenticate", "Basic realm=\"test\""}}};
        });
        server.route("/page", HttpTestServer::Response{200, "text/html", "<title>Page</title>"});
    }
    void TearDown() override {
        // The presenter is a member of this fixture and about to be destroyed, so the process-wide
        // pointer to it must go first.
        setPageDialogPresenter(nullptr);
        // Still null when a test was skipped or never showed its view.
        if (window != nullptr) gtk_window_destroy(GTK_WINDOW(window));
    }

    // The page's web view, loading `address`; in a window of its own, or in none as a tab
    // loading in the background is.
    WebKitWebView* open(const std::string& address, bool shown = true) {
        environment = makeEnvironment({address});
        WebKitWebView* view = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
        state = pool->runtimeState(environment.tabs[0].id, nullptr);
        if (shown) show(view);
        return view;
    }
    // Presenting the window is what gets the view mapped. Only one window is remembered for
    // TearDown, so a test may call this once, either through open() or by itself.
    void show(WebKitWebView* view) {
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
        gtk_window_present(GTK_WINDOW(window));
    }

    GtkWidget* window = nullptr;

    // Declared before the pool and so destroyed after it.
    ScriptedPresenter presenter;
    HttpTestServer server;
    std::unique_ptr<WebViewPool> pool;
    BrowserEnvironment environment;
    std::shared_ptr<TabRuntimeState> state;
};

TEST_F(PageDialogsTest, AWrongLoginIsAskedAgainWithTheRetryLineAndTheRightOneGetsIn) {
    // The first answer earns another 401 and with it a second question; the second answer matches
    // the route's header and loads "Inside".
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
    // Leaves time for a second question, which would raise the count below to 2.
    test::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(presenter.logins.size(), 1u);
}

TEST_F(PageDialogsTest, ABackgroundTabsLoginIsAskedOnlyOnceTheTabIsShown) {
    presenter.loginAnswers = {LoginAnswer{"user", "right"}};
    WebKitWebView* view = open(server.url("/private"), false);
    // The request has come and waits: the page neither loads nor gets its refusal.
    ASSERT_TRUE(runMainLoopUntil([&] { return server.countRequestsTo("/private") >= 1; }));
    // Half a second in which a question asked too early would show up.
    test::runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(presenter.logins.empty());
    // This title would mean the login had been cancelled for the hidden tab instead of held back.
    EXPECT_NE(state->title.get(), "Refused");

    show(view);
    ASSERT_TRUE(runMainLoopUntil([&] { return state->title.get() == "Inside"; }));
    ASSERT_EQ(presenter.logins.size(), 1u);
    EXPECT_TRUE(presenter.askedWhileShown[0]);
    EXPECT_EQ(presenter.logins[0].title, "Log in to 127.0.0.1");
}

TEST_F(PageDialogsTest, ScriptDialogsAreTitledWithTheHostAndAnswerThePage) {
    WebKitWebView* view = open(server.url("/page"));
    ASSERT_TRUE(runMainLoopUntil([&] { return state->title.get() == "Page"; }));

    presenter.scriptAnswer = {true, "typed"};
    // alert() returns undefined, so the trailing 1 gives the script a value to compare.
    EXPECT_EQ(evaluate(view, "alert('hello'); 1"), "1");
    EXPECT_EQ(evaluate(view, "confirm('sure?')"), "true");
    EXPECT_EQ(evaluate(view, "prompt('name?', 'x')"), "typed");
    // The text stays set on purpose: a dismissed prompt must give null and not "typed". String()
    // below turns that null into text.
    presenter.scriptAnswer = {false, "typed"};
    EXPECT_EQ(evaluate(view, "confirm('sure?')"), "false");
    EXPECT_EQ(evaluate(view, "String(prompt('name?'))"), "null");

    // One entry per call above, in order, so index 2 is the prompt that had the default 'x'.
    ASSERT_EQ(presenter.scripts.size(), 5u);
    EXPECT_EQ(presenter.scripts[0].kind, ScriptDialogKind::alert);
    EXPECT_EQ(presenter.scripts[0].message, "hello");
    EXPECT_EQ(presenter.scripts[2].defaultText, "x");
    for (const ScriptPrompt& prompt : presenter.scripts) EXPECT_EQ(prompt.title, "127.0.0.1");
}

// The program's own login window: the fields a person types into, in screen order.
std::vector<GtkWidget*> editablesOf(GtkWidget* widget) {
    std::vector<GtkWidget*> found;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        // An entry holds a text widget of its own: the entry is the field, not its parts.
        if (GTK_IS_EDITABLE(child) && !GTK_IS_TEXT(child)) {
            found.push_back(child);
            continue;
        }
        // Other widgets are searched in turn and their fields added at this point, which keeps the
        // result in the order of the widget tree.
        auto inner = editablesOf(child);
        found.insert(found.end(), inner.begin(), inner.end());
    }
    return found;
}

GtkWindow* toplevelTitled(const std::string& title) {
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
        // The list hands out a new reference. GTK keeps its own until the window is destroyed, so
        // the plain pointer stays usable after this.
        g_object_unref(window);
        const char* current = gtk_window_get_title(window);
        // A window may have no title, and comparing a string with null is undefined, so null is
        // ruled out first.
        if (current != nullptr && title == current && gtk_widget_get_visible(GTK_WIDGET(window))) return window;
    }
    return nullptr;
}

// Runs without the fixture, so no scripted presenter is installed and the question opens a real
// window.
TEST(PageLoginWindowTest, ThePasswordIsTypedIntoAPasswordFieldThatInputMethodsMustNotLearn) {
    QV_REQUIRE_DISPLAY();
    GtkWidget* host = gtk_window_new();
    GtkWidget* view = gtk_label_new("page");
    gtk_window_set_child(GTK_WINDOW(host), view);
    gtk_window_present(GTK_WINDOW(host));

    // The outer optional tells whether the callback has run, the inner one whether it brought a
    // login or a cancellation.
    std::optional<std::optional<LoginAnswer>> answered;
    pageDialogPresenter().askLogin(view, LoginPrompt{"Log in to 127.0.0.1", "", "user"},
                                   [&](std::optional<LoginAnswer> answer) { answered = std::move(answer); });
    GtkWindow* window = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (window = toplevelTitled("Log in to 127.0.0.1")) != nullptr; }));
    const auto fields = editablesOf(GTK_WIDGET(window));
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_FALSE(GTK_IS_PASSWORD_ENTRY(fields[0]));
    GtkWidget* password = fields[1];
    EXPECT_TRUE(GTK_IS_PASSWORD_ENTRY(password)) << G_OBJECT_TYPE_NAME(password);
    // What an input method is told about the field it types into.
    GtkEditable* text = gtk_editable_get_delegate(GTK_EDITABLE(password));
    // The password entry wraps an inner text widget, its delegate; purpose, visibility and focus
    // are read from that one.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(gtk_text_get_input_purpose(GTK_TEXT(text)), GTK_INPUT_PURPOSE_PASSWORD);
    EXPECT_FALSE(gtk_text_get_visibility(GTK_TEXT(text)));
    EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(text)));

    gtk_editable_set_text(GTK_EDITABLE(password), "s3cret");
    // Enter in the field, as GTK hands it on.
    g_signal_emit_by_name(text, "activate");
    ASSERT_TRUE(runMainLoopUntil([&] { return answered.has_value(); }));
    ASSERT_TRUE(answered->has_value());
    // Never typed here: it comes from the "user" handed over in the prompt.
    EXPECT_EQ((*answered)->username, "user");
    EXPECT_EQ((*answered)->password, "s3cret");
    gtk_window_destroy(GTK_WINDOW(host));
}

TEST(PageDialogTitlesTest, APageWithoutHostGetsTheDialogsOwnTitle) {
    // The first three addresses have no host, so each kind falls back to its own title;
    // example.com:8443 shows that the port is left out.
    EXPECT_EQ(scriptDialogTitle(ScriptDialogKind::alert, "file:///home/me/page.html"), "Page Alert");
    EXPECT_EQ(scriptDialogTitle(ScriptDialogKind::confirm, ""), "Confirm");
    EXPECT_EQ(scriptDialogTitle(ScriptDialogKind::prompt, "about:blank"), "Page Prompt");
    EXPECT_EQ(scriptDialogTitle(ScriptDialogKind::alert, "https://example.com:8443/x"), "example.com");
    EXPECT_EQ(loginMessage(false, true), "Your user name and password will be sent securely.");
}

}  // namespace
}  // namespace qv
