// A page's window.open and window.close through the program's own store, pool and pane, on real
// pages of a loopback server.

#include "store/AppStore.hpp"
#include "store/TabRuntimeState.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "web/WebViewPool.hpp"
#include "window/BrowserPane.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <chrono>

namespace qv {
namespace {

using test::HttpTestServer;
using test::runMainLoopUntil;

TEST(PageWindows, AWindowOpensAsTheShownEnvironmentsNextTabAndClosingItselfGivesTheOpenerBack) {
    QV_REQUIRE_DISPLAY();
    HttpTestServer server;
    server.route("/opener", HttpTestServer::Response{200, "text/html", "<title>Opener</title>"});
    server.route("/popup", HttpTestServer::Response{200, "text/html", "<title>Popup</title>"});
    test::RealPoolStore harness;
    auto store = harness.make();
    // This is a copy taken before the popup exists. Later checks look the environment up again by
    // id, because the copy goes on listing one tab.
    const BrowserEnvironment shown = harness.showEnvironments({server.url("/opener")}, SplitLayoutMode::single)[0];
    const Uuid environmentId = shown.id;
    const Uuid openerTab = shown.tabs.front().id;
    auto pane = std::make_unique<BrowserPane>(*store, PaneSlot::primary, environmentId, false);
    // The pane belongs to its unique_ptr and the window is deleted by hand, so the two lifetimes
    // are separate and the end of the test has to part them in order.
    auto* window = new Gtk::Window();
    window->set_default_size(900, 640);
    window->set_child(*pane);
    window->present();
    ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped() && pane->get_width() > 0; }));
    WebKitWebView* opener = WebViewPool::widget(store->pool().webView(shown.tabs.front(), shown));
    const auto openerState = store->pool().runtimeState(openerTab, nullptr);
    // The script below needs the loaded document: its cookie and the relative address /popup both
    // resolve against the opener's own address. The title shows that the document has arrived.
    ASSERT_TRUE(runMainLoopUntil([&] { return openerState->title.get() == "Opener"; }, std::chrono::seconds(20)));

    // The cookie is set before the window opens, so that the popup's first request can carry it.
    // The closing 0 gives the script a plain number as its result instead of the window object
    // that window.open returns.
    test::evaluate(opener, "document.cookie = 'shared=yes; path=/'; window.open('/popup'); 0");
    // The page runs in another process, so its request reaches the store only while the main loop
    // turns.
    ASSERT_TRUE(runMainLoopUntil([&] { return store->environmentById(environmentId)->tabs.size() == 2; }));
    const BrowserEnvironment environment = *store->environmentById(environmentId);
    const Uuid popupTab = environment.tabs.back().id;
    EXPECT_EQ(environment.activeTabId, popupTab);
    EXPECT_EQ(environment.tabs.back().urlString, server.url("/popup"));
    const auto popupState = store->pool().runtimeState(popupTab, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return popupState->title.get() == "Popup"; }, std::chrono::seconds(20)));
    // The pane shows the window's own view, the one the engine loads the page into.
    EXPECT_EQ(pane->webContent().host().hostedWebView(), harness.pool->existingWebView(popupTab));
    // The window's page shares its opener's session.
    ASSERT_EQ(server.requestsTo("/popup").size(), 1u);
    // No route sends a Set-Cookie header. The value exists only because the opener's script wrote
    // it, so finding it here proves that both views use one session.
    EXPECT_EQ(server.requestsTo("/popup")[0].header("Cookie"), "shared=yes");

    test::evaluate(harness.pool->existingWebView(popupTab), "window.close(); 0");
    ASSERT_TRUE(runMainLoopUntil([&] { return store->environmentById(environmentId)->tabs.size() == 1; }));
    EXPECT_EQ(store->environmentById(environmentId)->activeTabId, openerTab);
    // The pane is taken out before the window goes, since the unique_ptr still owns it and deletes
    // it after this.
    window->unset_child();
    window->destroy();
    delete window;
}

}  // namespace
}  // namespace qv
