/*
 * Checks how WebKit views move between the hosts that show them. The pool makes and keeps the view
 * of a tab, and a host or container takes it as a child widget, which GTK allows in one parent at
 * a time. Script variables set in the page and the server's request count show that a moved view
 * kept its document and was not loaded again.
 */
#include "web/WebViewContainer.hpp"

#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "web/WebViewPool.hpp"
#include "support/PopupTabs.hpp"

#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

using test::evaluate;
using test::runMainLoopUntil;

class WebViewHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        server.route("/one", test::HttpTestServer::Response{.body = "<title>One</title>one"});
        server.route("/two", test::HttpTestServer::Response{.body = "<title>Two</title>two"});
        pool = std::make_unique<WebViewPool>(std::make_shared<test::PopupTabs>());
        window = new Gtk::Window();
        window->set_default_size(800, 600);
        window->set_child(box);
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped(); }));
    }
    // Also runs when SetUp returned early, in which case window may still be null. The box is a
    // member and outlives the window, so it is detached before the window is destroyed.
    void TearDown() override {
        if (window) {
            window->unset_child();
            window->destroy();
            delete window;
        }
    }

    // A host of its own in the window, sharing the room with the others.
    WebViewHostView& addHost() {
        // Held by pointer, so the returned references stay valid while the vector grows.
        hosts.push_back(std::make_unique<WebViewHostView>());
        box.append(*hosts.back());
        return *hosts.back();
    }
    WebKitWebView* loaded(const TabItem& tab, const BrowserEnvironment& environment) {
        WebKitWebView* view = WebViewPool::widget(pool->webView(tab, environment));
        // Attached before the main loop runs again, so the load that webView started is still
        // counted.
        test::LoadCounter loads(view);
        EXPECT_TRUE(loads.waitFor(1));
        return view;
    }

    test::HttpTestServer server;
    std::unique_ptr<WebViewPool> pool;
    Gtk::Window* window = nullptr;
    Gtk::Box box;
    std::vector<std::unique_ptr<WebViewHostView>> hosts;
};

TEST_F(WebViewHostTest, SwitchingTabsSwapsThePageAndTheFirstOneKeepsItsState) {
    auto environment = test::makeEnvironment({server.url("/one"), server.url("/two")});
    auto& host = addHost();
    WebViewContainer container;
    box.append(container.host());
    container.update(*pool, environment.tabs[0], environment);
    WebKitWebView* one = container.host().hostedWebView();
    ASSERT_NE(one, nullptr);
    // A new view may not be loading yet, so the wait also asks for a URI and does not end before
    // the load has begun.
    ASSERT_TRUE(runMainLoopUntil([&] { return !webkit_web_view_is_loading(one) && webkit_web_view_get_uri(one); }));
    // A script variable dies with its document; reading 7 back later shows that the page was not
    // reloaded.
    ASSERT_EQ(evaluate(one, "window.kept = 7; window.kept"), "7");

    container.update(*pool, environment.tabs[1], environment);
    WebKitWebView* two = container.host().hostedWebView();
    ASSERT_NE(two, nullptr);
    EXPECT_NE(two, one);
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(one)), nullptr);
    container.update(*pool, environment.tabs[0], environment);
    EXPECT_EQ(container.host().hostedWebView(), one);
    EXPECT_EQ(evaluate(one, "window.kept"), "7");
    EXPECT_EQ(server.countRequestsTo("/one"), 1u);

    // The page fills the host exactly, also after the window changes size.
    (void)host;
    window->set_default_size(1000, 700);
    // The new size arrives through the main loop. Asking for a width above 0 keeps two unallocated
    // widgets from comparing as equal.
    EXPECT_TRUE(runMainLoopUntil([&] {
        return container.host().get_width() > 0 &&
               gtk_widget_get_width(GTK_WIDGET(one)) == container.host().get_width() &&
               gtk_widget_get_height(GTK_WIDGET(one)) == container.host().get_height();
    }));
    // The container is local while the box belongs to the fixture, so its host has to leave the
    // box before it is destroyed.
    box.remove(container.host());
}

TEST_F(WebViewHostTest, TheNewerShownHostKeepsThePageAndTheOlderTakesItBackWhenShownAgain) {
    auto environment = test::makeEnvironment({server.url("/one")});
    WebKitWebView* view = loaded(environment.tabs[0], environment);
    auto& older = addHost();
    auto& newer = addHost();
    // The serial grows with creation order and tells which host is the newer one; while both are
    // shown, the newer keeps the page.
    EXPECT_LT(older.serial(), newer.serial());

    older.setDesiredWebView(view);
    EXPECT_EQ(older.hostedWebView(), view);
    newer.setDesiredWebView(view);
    EXPECT_EQ(newer.hostedWebView(), view);
    EXPECT_EQ(older.hostedWebView(), nullptr);
    // The older host asks again while the newer one is shown: it stays empty.
    older.setDesiredWebView(view);
    EXPECT_EQ(newer.hostedWebView(), view);
    EXPECT_EQ(older.hostedWebView(), nullptr);

    // Once the newer host has left the window, the older one takes the page when it is shown.
    box.remove(newer);
    // Hiding and showing is what prompts the older host; it still remembers the view it asked for
    // above.
    older.set_visible(false);
    older.set_visible(true);
    EXPECT_TRUE(runMainLoopUntil([&] { return older.hostedWebView() == view; }));
    EXPECT_EQ(server.countRequestsTo("/one"), 1u);
}

TEST_F(WebViewHostTest, AHostThatGoesAwayLeavesItsPageToThePool) {
    auto environment = test::makeEnvironment({server.url("/one")});
    WebKitWebView* view = loaded(environment.tabs[0], environment);
    ASSERT_EQ(evaluate(view, "window.kept = 'yes'; window.kept"), "yes");
    {
        auto gone = std::make_unique<WebViewHostView>();
        box.append(*gone);
        gone->setDesiredWebView(view);
        ASSERT_EQ(gone->hostedWebView(), view);
        // Removed from the box first, then destroyed at the end of the scope without its page
        // being taken off it by the test.
        box.remove(*gone);
    }
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(view)), nullptr);
    EXPECT_EQ(pool->existingWebView(environment.tabs[0].id), view);
    auto& next = addHost();
    next.setDesiredWebView(view);
    EXPECT_EQ(next.hostedWebView(), view);
    EXPECT_EQ(evaluate(view, "window.kept"), "yes");
    EXPECT_EQ(server.countRequestsTo("/one"), 1u);
}

}  // namespace
}  // namespace qv
