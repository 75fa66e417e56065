/*
 * Runs a WebViewPool with live web views against a local HTTP server and checks what it does to
 * one tab's page: searching, history, retrying, snapshots, cookies and printing. A test registers
 * its routes first, then opens an address and waits for the load, and only then calls the pool
 * with the tab's id. Answers come back as tasks, which awaitTask runs the main loop for, or as
 * values in the tab's runtime state. The fixture's environment is what tab() reads, so it has to
 * be filled before tab() is used. The cookie order test stands apart and calls a plain function.
 */
#include "web/WebViewPool.hpp"

#include "support/MainLoop.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/CookieList.hpp"
#include "web/PagePrinting.hpp"
#include "web/WebTestSupport.hpp"
#include "support/PopupTabs.hpp"

#include <gtk/gtkunixprint.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

namespace qv {
namespace {

using test::awaitTask;
using test::HttpTestServer;
using test::LoadCounter;
using test::makeEnvironment;
using test::runMainLoopUntil;

// Members are destroyed in reverse order, so the pool and its views go before the server that
// their pages were loaded from.
class PageOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        pool = std::make_unique<WebViewPool>(std::make_shared<test::PopupTabs>());
    }

    // Replaces the environment with one that has a single tab, has the pool make that tab's view,
    // and returns once a load is counted. It uses EXPECT because the ASSERT macros need a function
    // that returns void.
    WebKitWebView* open(const std::string& address) {
        environment = makeEnvironment({address});
        WebKitWebView* view = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
        // The counter is attached before the main loop runs again, so the end of the load started
        // above cannot pass unseen.
        LoadCounter loads(view);
        EXPECT_TRUE(loads.waitFor(1));
        return view;
    }

    // A failed ASSERT leaves only this helper; the calling test goes on to its next statement.
    void loadAndWait(WebKitWebView* view, const std::string& address) {
        LoadCounter loads(view);
        webkit_web_view_load_uri(view, address.c_str());
        ASSERT_TRUE(loads.waitFor(1));
    }

    // Valid only once the environment has a tab, since indexing an empty vector is undefined.
    Uuid tab() const { return environment.tabs[0].id; }

    HttpTestServer server;
    std::unique_ptr<WebViewPool> pool;
    BrowserEnvironment environment;
};

TEST_F(PageOperationsTest, FindsTextByCaseAndCountsItsMatches) {
    // Without regard to case "apple" occurs four times: in Apple, apple, APPLE and at the end of
    // pineapple. With case it occurs twice, as the word itself and inside pineapple, and "APPLE"
    // once.
    server.route("/text", HttpTestServer::Response{200, "text/html", "<p>Apple apple APPLE and a pear, pineapple</p>"});
    open(server.url("/text"));

    struct Case {
        const char* query;
        bool caseSensitive;
        bool found;
        unsigned matches;
    };
    // The query "\napple\r\n" must count like "apple", giving 2, while " pear," matches only
    // because the text has that very space and comma. A query of line breaks alone has nothing
    // left to look for and reports no match, not an error.
    const Case cases[] = {
        {"apple", false, true, 4},
        {"apple", true, true, 2},
        {"APPLE", true, true, 1},
        {"\napple\r\n", true, true, 2},  // line breaks at the ends are not searched for
        {" pear,", false, true, 1},      // spaces are
        {"kiwi", false, false, 0},
        {"\n\r\n", false, false, 0},
    };
    // Each search is awaited before the next begins, so the cases share one page without
    // overlapping.
    for (const Case& c : cases) {
        auto outcome = awaitTask(pool->find(tab(), c.query, false, c.caseSensitive));
        ASSERT_TRUE(outcome) << c.query;
        EXPECT_EQ(outcome->found, c.found) << c.query;
        EXPECT_EQ(outcome->matchCount, c.matches) << c.query;
    }
    // The third argument sets the direction and the fourth the case rule.
    auto backwards = awaitTask(pool->find(tab(), "pear", true, false));
    ASSERT_TRUE(backwards);
    EXPECT_TRUE(backwards->found);

    // A tab without a web view finds nothing.
    auto none = awaitTask(pool->find(Uuid::random(), "apple", false, false));
    // The task must still finish with an outcome; only its found flag is false.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->found);
}

TEST_F(PageOperationsTest, SearchesStartedTogetherAreAnsweredInTheirOrder) {
    server.route("/text", HttpTestServer::Response{200, "text/html", "<p>one two three</p>"});
    open(server.url("/text"));
    // All three searches start before the main loop can deliver an answer. WebKit's find
    // controller belongs to the view, and its signals do not name the query they answer, so the
    // pool has to match answers to searches itself.
    Task<FindOutcome> first = pool->find(tab(), "two", false, false);
    Task<FindOutcome> second = pool->find(tab(), "four", false, false);
    Task<FindOutcome> third = pool->find(tab(), "three", false, false);
    auto a = awaitTask(std::move(first));
    auto b = awaitTask(std::move(second));
    auto c = awaitTask(std::move(third));
    ASSERT_TRUE(a && b && c);
    // The middle query is the one missing from the page, so an answer handed to its neighbour
    // would turn up as a wrong flag here.
    EXPECT_TRUE(a->found);
    EXPECT_FALSE(b->found);
    EXPECT_TRUE(c->found);

    // Closing the find bar drops the page's selection; a later search still works.
    pool->clearSelection(tab());
    WebKitWebView* view = pool->existingWebView(tab());
    EXPECT_EQ(test::evaluate(view, "String(window.getSelection().toString())"), "");
    auto again = awaitTask(pool->find(tab(), "one", false, false));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->found);
}

// The value of the interrupted search is left open, and only its completion is required. The next
// query, "nine", is absent from the page, so a late answer to "two" that reached it would show as
// found. "three" then checks that the answers are still in step.
TEST_F(PageOperationsTest, ClosingTheFindBarDuringASearchStillAnswersIt) {
    server.route("/text", HttpTestServer::Response{200, "text/html", "<p>one two three</p>"});
    open(server.url("/text"));
    Task<FindOutcome> pending = pool->find(tab(), "two", false, false);
    pool->clearSelection(tab());
    EXPECT_TRUE(awaitTask(std::move(pending)));
    auto next = awaitTask(pool->find(tab(), "nine", false, false));
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->found);
    auto last = awaitTask(pool->find(tab(), "three", false, false));
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->found);
}

TEST_F(PageOperationsTest, ASearchWhoseViewGoesAwayFindsNothing) {
    server.route("/text", HttpTestServer::Response{200, "text/html", "<p>one two three</p>"});
    open(server.url("/text"));
    Task<FindOutcome> pending = pool->find(tab(), "two", false, false);
    // The view goes while its search is still waiting, so the pending task has to be completed
    // without an answer from the page.
    pool->destroyWebView(tab());
    auto outcome = awaitTask(std::move(pending));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->found);
}

TEST_F(PageOperationsTest, HistoryListsAreNearestFirstAndGoingToAnItemClearsTheError) {
    // Each title is the path without its slash, so "/b" has the title "b", which the last check
    // reads back.
    for (const char* path : {"/a", "/b", "/c"})
        server.route(path, HttpTestServer::Response{200, "text/html", std::string("<title>") + (path + 1) + "</title>"});
    WebKitWebView* view = open(server.url("/a"));
    loadAndWait(view, server.url("/b"));
    loadAndWait(view, server.url("/c"));

    auto uris = [](const std::vector<BackForwardItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.uri());
        return out;
    };
    // The flag picks the list, false for back and true for forward, and the number is the most
    // items wanted. With /c showing, the back list is /b then /a, and the current page is in
    // neither list.
    EXPECT_EQ(uris(pool->backForwardItems(tab(), false, 15)),
              (std::vector<std::string>{server.url("/b"), server.url("/a")}));
    // A limit of 1 keeps the nearest item, /b, not the oldest.
    EXPECT_EQ(uris(pool->backForwardItems(tab(), false, 1)), (std::vector<std::string>{server.url("/b")}));
    EXPECT_TRUE(pool->backForwardItems(tab(), true, 15).empty());
    // A limit of zero and an unknown tab both give an empty list.
    EXPECT_TRUE(pool->backForwardItems(tab(), false, 0).empty());
    EXPECT_TRUE(pool->backForwardItems(Uuid::random(), false, 15).empty());

    auto state = pool->runtimeState(tab(), nullptr);
    // The error is planted by hand, as all three pages loaded, so that its removal can be
    // observed.
    PageLoadError shown;
    shown.kind = PageLoadError::Kind::Case::generic;
    shown.failedURLString = server.url("/c");
    state->loadError.set(shown);
    auto back = pool->backForwardItems(tab(), false, 15);
    LoadCounter loads(view);
    // Index 1 is /a, two steps back, which makes this a jump over /b and not a plain step back.
    pool->goToBackForwardItem(tab(), back[1]);
    // Checked before the main loop runs, so the call itself must clear the error and not the load
    // that follows.
    EXPECT_FALSE(state->loadError.get().has_value());
    ASSERT_TRUE(loads.waitFor(1));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), server.url("/a"));
    // From /a the forward list starts with /b, so nearest first holds in this direction too.
    EXPECT_EQ(uris(pool->backForwardItems(tab(), true, 15)),
              (std::vector<std::string>{server.url("/b"), server.url("/c")}));
    EXPECT_EQ(pool->backForwardItems(tab(), true, 15)[0].title(), "b");
}

TEST_F(PageOperationsTest, RetryLoadsTheFailedAddressOnlyWhenNoPageIsShown) {
    // A first load that never got an answer leaves the view without a page.
    pool = std::make_unique<WebViewPool>(std::make_shared<test::PopupTabs>(), WebViewPool::Options{.loadTimeoutSeconds = 0.5});
    server.route("/flaky", HttpTestServer::Response{.hang = true});
    environment = makeEnvironment({server.url("/flaky")});
    WebKitWebView* view = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
    auto state = pool->runtimeState(tab(), nullptr);
    // Waits for the error and not for a page, which is why this test does not use open().
    ASSERT_TRUE(runMainLoopUntil([&] { return state->loadError.get().has_value(); }));

    // The same address now answers, so the retry can succeed without any change to the tab.
    server.route("/flaky", HttpTestServer::Response{200, "text/html", "<title>Back</title>"});
    pool->reload(environment.tabs[0]);
    // The old error has to be gone as soon as reload returns, before the new answer arrives.
    EXPECT_FALSE(state->loadError.get().has_value());
    ASSERT_TRUE(runMainLoopUntil([&] { return state->title.get() == "Back" && !state->isLoading.get(); }));
    // One request was left hanging and one came from the retry.
    EXPECT_EQ(server.countRequestsTo("/flaky"), 2u);

    // With a page shown, the retry reloads that page whatever address the error names.
    PageLoadError shown;
    // The error names an address that was never shown, so a retry that followed it would ask for
    // /elsewhere.
    shown.failedURLString = server.url("/elsewhere");
    state->loadError.set(shown);
    state->httpStatusCode.set(500);
    LoadCounter loads(view);
    pool->reload(environment.tabs[0]);
    EXPECT_FALSE(state->loadError.get().has_value());
    // The status is cleared together with the error, again before the main loop runs.
    EXPECT_FALSE(state->httpStatusCode.get().has_value());
    ASSERT_TRUE(loads.waitFor(1));
    // The two earlier requests plus this reload make three, and the address in the error got none.
    EXPECT_EQ(server.countRequestsTo("/flaky"), 3u);
    EXPECT_EQ(server.countRequestsTo("/elsewhere"), 0u);
}

TEST_F(PageOperationsTest, ASnapshotNeedsAViewLargerThanTenPixels) {
    server.route("/page", HttpTestServer::Response{200, "text/html", "<body style='background:#0f0'></body>"});
    WebKitWebView* view = open(server.url("/page"));
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    // Ten is the largest width that still yields no picture, since the view has to be wider than
    // that.
    gtk_window_set_default_size(GTK_WINDOW(window), 10, 200);
    gtk_window_present(GTK_WINDOW(window));
    test::runMainLoopFor(std::chrono::milliseconds(300));
    // A default size is only a request and the window may come out wider, so the narrow case is
    // checked only when the view really got ten pixels or fewer.
    if (gtk_widget_get_width(GTK_WIDGET(view)) <= 10) {
        auto narrow = awaitTask(pool->snapshot(tab()));
        // The result has layers: the task finished, it holds a value, and that value may or may
        // not be a picture. Too narrow a view is an empty picture, not a failure.
        ASSERT_TRUE(narrow && narrow->has_value());
        EXPECT_FALSE(narrow->value().has_value());
    }
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
    // The new width arrives with a later layout pass, so it has to be waited for.
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_width(GTK_WIDGET(view)) > 10; }));
    // Gives the page time to draw at its new size before the picture is taken.
    test::runMainLoopFor(std::chrono::milliseconds(300));
    auto picture = awaitTask(pool->snapshot(tab()));
    ASSERT_TRUE(picture && picture->has_value());
    ASSERT_TRUE(picture->value().has_value());
    EXPECT_GT(picture->value()->width, 10);

    // An unknown tab gives the same empty picture as a view that is too narrow.
    auto none = awaitTask(pool->snapshot(Uuid::random()));
    ASSERT_TRUE(none && none->has_value());
    EXPECT_FALSE(none->value().has_value());
    // Takes the view out first, so that destroying the window does not take the pool's widget with
    // it.
    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
}

// The arguments are domain and name of the first cookie, then domain and name of the second. Names
// are compared only when the domains are equal.
TEST(CookieOrder, ByDomainThenByNameIgnoringCase) {
    EXPECT_TRUE(cookieComesBefore("alpha.test", "z", "beta.test", "a"));
    EXPECT_FALSE(cookieComesBefore("beta.test", "a", "alpha.test", "z"));
    EXPECT_TRUE(cookieComesBefore("Alpha.test", "z", "beta.test", "a"));
    // In plain byte order "Banana" would precede "apple", because capitals sort before small
    // letters; ignoring case puts apple first.
    EXPECT_TRUE(cookieComesBefore("alpha.test", "apple", "alpha.test", "Banana"));
    EXPECT_TRUE(cookieComesBefore("alpha.test", "Apple", "alpha.test", "banana"));
    // Domains that differ only in case are equal: names do not order them.
    EXPECT_FALSE(cookieComesBefore("ALPHA.test", "a", "alpha.test", "b"));
    EXPECT_FALSE(cookieComesBefore("alpha.test", "b", "ALPHA.test", "a"));
    // Equal cookies do not precede each other, as a strict order for sorting requires.
    EXPECT_FALSE(cookieComesBefore("alpha.test", "same", "alpha.test", "same"));
}

TEST_F(PageOperationsTest, TheInspectorListsCookiesInOrderAndDeletesOne) {
    auto make = [](const char* domain, const char* name) {
        SerializedCookie cookie;
        cookie.name = name;
        cookie.value = "v";
        cookie.domain = domain;
        cookie.path = "/";
        return cookie;
    };
    // The document keys its cookies by the id's text, and the same id then fetches them, with no
    // tab or view opened.
    const Uuid id = Uuid::random();
    // The cookies are given out of order on purpose, so the listing cannot pass by keeping the
    // order of import.
    CookiesByEnvironment document{{id.toString(),
                                   {make("beta.test", "a"), make("alpha.test", "Zed"), make("alpha.test", "apple"),
                                    make("alpha.test", "Banana")}}};
    ASSERT_EQ(awaitTask(pool->importCookies(document)), 4);

    auto listed = awaitTask(pool->cookies(id));
    ASSERT_TRUE(listed);
    std::vector<std::string> names;
    for (const auto& cookie : *listed)
        names.push_back(std::string(soup_cookie_get_domain(cookie.get())) + " " + soup_cookie_get_name(cookie.get()));
    // beta.test comes last although its cookie has the smallest name, because the domain decides
    // first.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha.test apple", "alpha.test Banana", "alpha.test Zed", "beta.test a"}));

    // deleteCookie takes over the pointer it is given, so it gets a copy and the list keeps its
    // own cookie. Index 1 is Banana in the order checked above.
    SoupCookiePtr doomed(soup_cookie_copy((*listed)[1].get()));
    ASSERT_TRUE(awaitTask(pool->deleteCookie(std::move(doomed), id)));
    auto after = awaitTask(pool->cookies(id));
    ASSERT_TRUE(after);
    // Checking the size first keeps an empty list from passing the loop below.
    ASSERT_EQ(after->size(), 3u);
    for (const auto& cookie : *after) EXPECT_STRNE(soup_cookie_get_name(cookie.get()), "Banana");

    // Another environment's list is its own.
    auto other = awaitTask(pool->cookies(Uuid::random()));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->empty());
}

TEST_F(PageOperationsTest, PrintingShowsTheDialogOverTheTabsWindowOnly) {
    server.route("/page", HttpTestServer::Response{200, "text/html", "<p>print me</p>"});
    WebKitWebView* view = open(server.url("/page"));

    // Not in a window: nothing to put a dialog on, nothing happens.
    pool->printPage(tab());
    pool->printPage(Uuid::random());
    // Lets the main loop run for a moment, so that anything the two calls had put off would happen
    // here.
    test::runMainLoopFor(std::chrono::milliseconds(100));

    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));

    // Shared with the timer callback through its data pointer; parent stays null until a print
    // dialog with a parent has been found.
    struct Seen {
        GtkWindow* window = nullptr;
        GtkWindow* parent = nullptr;
    } seen;
    seen.window = GTK_WINDOW(window);
    // The dialog is modal: answer it from the main loop that runs inside the call.
    guint watcher = g_timeout_add(
        50,
        +[](gpointer data) -> gboolean {
            auto* seen = static_cast<Seen*>(data);
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* item = toplevels; item != nullptr; item = item->next) {
                // The list holds every top-level window, including the test's own, so anything but
                // a print dialog is skipped.
                if (!GTK_IS_PRINT_UNIX_DIALOG(item->data)) continue;
                // The parent is read before the response is sent, because the response may close
                // the dialog.
                seen->parent = gtk_window_get_transient_for(GTK_WINDOW(item->data));
                gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
            }
            // Only the list is freed; the windows in it are not owned by the caller.
            g_list_free(toplevels);
            // The timer keeps firing until a parent was seen, so a dialog that appears late is
            // still answered.
            return seen->parent != nullptr ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        &seen);
    pool->printPage(tab());
    EXPECT_EQ(seen.parent, GTK_WINDOW(window));
    // Once the parent was seen the callback has removed its own source, and removing it twice is
    // an error in GLib. Otherwise it has to go here, because it points at a local variable.
    if (seen.parent == nullptr) g_source_remove(watcher);
    // The settings exist even though the dialog was cancelled.
    EXPECT_NE(sharedPrintSettings(), nullptr);

    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace
}  // namespace qv
