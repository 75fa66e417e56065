#include "window/FindBar.hpp"

#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

namespace qv {
namespace {

using test::HttpTestServer;

TEST(FindBarPage, FindsHighlightsAndCountsMatchesInARealPage) {
    QV_REQUIRE_DISPLAY();
    HttpTestServer server;
    server.route("/find", HttpTestServer::Response{
                              200, "text/html", "<title>Find</title><p>apple pear Apple</p><p>an apple a day</p>"});
    test::RealPoolStore fixture;
    auto store = fixture.make();
    const auto envs = fixture.showEnvironments({server.url("/find")}, SplitLayoutMode::single);
    const auto env = *store->environmentById(envs[0].id);
    WebKitWebView* view = WebViewPool::widget(store->pool().webView(env.tabs[0], env));
    ASSERT_NE(view, nullptr);

    Gtk::Window window;
    Gtk::Overlay overlay;
    overlay.set_child(*Glib::wrap(GTK_WIDGET(view)));
    FindBar bar(*store, PaneSlot::primary);
    overlay.add_overlay(bar);
    window.set_child(overlay);
    window.set_default_size(600, 400);
    window.present();
    auto state = store->pool().runtimeState(env.tabs[0].id, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return state->title.get() == "Find" && !state->isLoading.get(); }));

    store->requestFindBar();
    EXPECT_TRUE(bar.model().showFindBar.get());
    EXPECT_TRUE(test::runMainLoopUntil([&] { auto* focus = window.get_focus();
        return focus && (focus == &bar.field() || focus->is_ancestor(bar.field())); }));
    EXPECT_FALSE(bar.nextButton().get_sensitive());

    bar.field().set_text("apple");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return bar.result().get_visible(); }));
    EXPECT_EQ(std::string(bar.result().get_text()), "Match");
    EXPECT_TRUE(bar.nextButton().get_sensitive());

    // WebKit counts the occurrences of the query as the bar searches it (case-insensitive).
    auto* controller = webkit_web_view_get_find_controller(view);
    guint counted = 0;
    const auto handler = g_signal_connect(controller, "counted-matches",
                                          G_CALLBACK(+[](WebKitFindController*, guint n, gpointer out) {
                                              *static_cast<guint*>(out) = n;
                                          }),
                                          &counted);
    webkit_find_controller_count_matches(controller, "apple", WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE, G_MAXUINT);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return counted > 0; }));
    EXPECT_EQ(counted, 3u);
    g_signal_handler_disconnect(controller, handler);

    // A step from the menu and Match Case search again; a query only of line breaks finds nothing.
    store->requestFindStep(false);
    bar.matchCaseButton().set_active(true);
    EXPECT_TRUE(bar.model().findCaseSensitive.get());
    bar.field().set_text("zebra");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return std::string(bar.result().get_text()) == "No match"; }));
    bar.field().set_text("\n\n");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return bar.model().findMatchFound.get() == false; }));

    g_signal_emit_by_name(bar.closeButton().gobj(), "clicked");
    EXPECT_FALSE(bar.model().showFindBar.get());
    EXPECT_FALSE(bar.result().get_visible());
    EXPECT_EQ(bar.model().findQuery.get(), "\n\n");
    overlay.unset_child();
    window.unset_child();
}

}  // namespace
}  // namespace qv
