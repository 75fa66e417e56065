#include "window/FindBar.hpp"

#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/FindInPage.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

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

    // The page holds three matches (case-insensitive), as the pool counts them.
    std::optional<FindOutcome> outcome;
    [](WebViewPool* pool, Uuid tab, std::optional<FindOutcome>* out) -> Task<void> {
        *out = co_await pool->find(tab, "apple", false, false);
    }(dynamic_cast<WebViewPool*>(&store->pool()), env.tabs[0].id, &outcome).detach();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->found);
    EXPECT_EQ(outcome->matchCount, 3u);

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
