/*
 * Tests the find bar in real GTK windows: searching pages served over loopback, leaving or closing
 * a searched page, and the look of its panel. Text set in the field goes through the bar's model
 * to the web view pool, and the answer returns on the main loop, so tests wait for a visible
 * effect before they read results. The page tests first wait until the page has loaded, since a
 * search needs its text in place. The look test needs no page and reads drawn pixels instead.
 */
#include "window/FindBar.hpp"

#include "platform/gtk/Appearance.hpp"
#include "store/TabRuntimeState.hpp"
#include "support/MainLoop.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/FindInPage.hpp"
#include "web/WebTestSupport.hpp"
#include "window/WidgetPixels.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::HttpTestServer;

// A loopback page in a window with the primary pane's find bar over it, loaded and ready; the
// store shows `environments` environments on that page, the first in the primary pane.
struct PageWithFindBar {
    // Leaves `loaded` false when the pool gives no view, and then `bar` and `state` stay null. A
    // test must therefore assert `loaded` before it touches either.
    explicit PageWithFindBar(const std::string& html, std::size_t environments = 1) {
        server.route("/find", HttpTestServer::Response{200, "text/html", html});
        store = fixture.make();
        envs = fixture.showEnvironments(std::vector<std::string>(environments, server.url("/find")), SplitLayoutMode::single);
        const auto env = *store->environmentById(envs[0].id);
        view = WebViewPool::widget(store->pool().webView(env.tabs[0], env));
        if (view == nullptr) return;
        overlay.set_child(*Glib::wrap(GTK_WIDGET(view)));
        bar = std::make_unique<FindBar>(*store, PaneSlot::primary);
        overlay.add_overlay(*bar);
        window.set_child(overlay);
        window.set_default_size(600, 400);
        window.present();
        state = store->pool().runtimeState(env.tabs[0].id, nullptr);
        // The title shows that the served page itself was parsed, and the loading flag that it has
        // finished; each alone could hold too early.
        loaded = test::runMainLoopUntil([&] { return state->title.get() == "Find" && !state->isLoading.get(); });
    }
    // Takes the web view out of the overlay and the overlay out of the window while all members
    // are still alive. After this body they are destroyed in reverse order, the bar and the
    // overlay before the window.
    ~PageWithFindBar() {
        overlay.unset_child();
        window.unset_child();
    }

    // Declared first and so destroyed last: the server outlives the store and the views that load
    // from it.
    HttpTestServer server;
    test::RealPoolStore fixture;
    std::shared_ptr<AppStore> store;
    std::vector<BrowserEnvironment> envs;
    WebKitWebView* view = nullptr;
    Gtk::Window window;
    Gtk::Overlay overlay;
    std::unique_ptr<FindBar> bar;
    std::shared_ptr<TabRuntimeState> state;
    bool loaded = false;
};

TEST(FindBarPage, FindsHighlightsAndCountsMatchesInARealPage) {
    QV_REQUIRE_DISPLAY();
    PageWithFindBar page("<title>Find</title><p>apple pear Apple</p><p>an apple a day</p>");
    ASSERT_TRUE(page.loaded);
    auto& store = page.store;
    auto& bar = *page.bar;
    auto& window = page.window;
    const auto env = *store->environmentById(page.envs[0].id);

    store->requestFindBar();
    EXPECT_TRUE(bar.model().showFindBar.get());
    // A GTK text field gives the focus to a text widget inside it, so a focused descendant of the
    // field counts too.
    EXPECT_TRUE(test::runMainLoopUntil([&] { auto* focus = window.get_focus();
        return focus && (focus == &bar.field() || focus->is_ancestor(bar.field())); }));
    // With the field still empty there is nothing to step through.
    EXPECT_FALSE(bar.nextButton().get_sensitive());

    bar.field().set_text("apple");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return bar.result().get_visible(); }));
    EXPECT_EQ(std::string(bar.result().get_text()), "Match");
    EXPECT_TRUE(bar.nextButton().get_sensitive());

    // The page holds three matches (case-insensitive), as the pool counts them.
    std::optional<FindOutcome> outcome;
    // The coroutine takes its values as parameters, not captures: the lambda is a temporary that
    // is gone after this statement, while parameters are copied into the coroutine's frame. The
    // detached task writes through the pointer later, so `outcome` must live until the wait below
    // sees it filled.
    [](WebViewPool* pool, Uuid tab, std::optional<FindOutcome>* out) -> Task<void> {
        *out = co_await pool->find(tab, "apple", false, false);
    }(dynamic_cast<WebViewPool*>(&store->pool()), env.tabs[0].id, &outcome).detach();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->found);
    // "apple", "Apple" and the "apple" of the second paragraph make three; with case respected
    // there would be two.
    EXPECT_EQ(outcome->matchCount, 3u);

    // A step from the menu and Match Case search again; a query only of line breaks finds nothing.
    store->requestFindStep(false);
    bar.matchCaseButton().set_active(true);
    EXPECT_TRUE(bar.model().findCaseSensitive.get());
    bar.field().set_text("zebra");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return std::string(bar.result().get_text()) == "No match"; }));
    bar.field().set_text("\n\n");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return bar.model().findMatchFound.get() == false; }));

    // Emitting the signal runs its handlers before the call returns, so the closed state can be
    // checked without a turn of the main loop.
    g_signal_emit_by_name(bar.closeButton().gobj(), "clicked");
    EXPECT_FALSE(bar.model().showFindBar.get());
    EXPECT_FALSE(bar.result().get_visible());
    EXPECT_EQ(bar.model().findQuery.get(), "\n\n");
}

// The bar belongs to its pane: when the pane shows another environment, the page it searched
// there before must not keep the found text highlighted.
TEST(FindBarPage, ThePageTheBarLeavesLosesItsHighlights) {
    QV_REQUIRE_DISPLAY();
    // Both environments show the same address, but `view` stays the web view of the first, the one
    // that is searched and then left.
    PageWithFindBar page("<title>Find</title><p>apple pear</p>", 2);
    ASSERT_TRUE(page.loaded);
    auto& store = page.store;
    auto& bar = *page.bar;
    WebKitWebView* view = page.view;

    store->requestFindBar();
    bar.field().set_text("apple");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return std::string(bar.result().get_text()) == "Match"; }));
    const std::string selection = "window.getSelection().toString()";
    // Proves that the match was selected at first; otherwise the wait for an empty selection below
    // could pass with nothing ever found.
    ASSERT_EQ(test::evaluate(view, selection), "apple");

    store->showEnvironment(page.envs[1].id, PaneSlot::primary);
    ASSERT_EQ(store->environmentIdInPane(PaneSlot::primary), page.envs[1].id);
    // Asks the page that was left, not the one now in the pane, and asks repeatedly because the
    // page answers from another process.
    EXPECT_TRUE(test::runMainLoopUntil([&] { return test::evaluate(view, selection) == ""; }));
    EXPECT_FALSE(bar.result().get_visible());
}

// The engine's find controller goes with its view, before the view lets go of what it carries:
// closing a tab that was searched must not reach the controller then.
TEST(FindBarPage, ClosingASearchedTabReachesNoFreedController) {
    QV_REQUIRE_DISPLAY();
    HttpTestServer server;
    server.route("/find", HttpTestServer::Response{200, "text/html", "<title>Find</title><p>apple pear</p>"});
    test::RealPoolStore fixture;
    auto store = fixture.make();
    const auto envs = fixture.showEnvironments({server.url("/find")}, SplitLayoutMode::single);
    const auto env = *store->environmentById(envs[0].id);
    // The second tab keeps the environment from running out of tabs when the searched one is
    // closed.
    store->newTab(env.id, server.url("/find"), false);
    // `env` is a copy made before the new tab, so the environment is read again. `tab` below
    // refers into this new copy and stays valid after the store closes the tab.
    const auto searched = *store->environmentById(env.id);
    ASSERT_EQ(searched.tabs.size(), 2u);
    const TabItem& tab = searched.tabs[0];
    WebKitWebView* view = WebViewPool::widget(store->pool().webView(tab, searched));
    ASSERT_NE(view, nullptr);
    Gtk::Window window;
    window.set_child(*Glib::wrap(GTK_WIDGET(view)));
    window.set_default_size(600, 400);
    window.present();
    auto state = store->pool().runtimeState(tab.id, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return state->title.get() == "Find" && !state->isLoading.get(); }));

    std::optional<FindOutcome> outcome;
    [](WebViewPool* pool, Uuid id, std::optional<FindOutcome>* out) -> Task<void> {
        *out = co_await pool->find(id, "apple", false, false);
    }(dynamic_cast<WebViewPool*>(&store->pool()), tab.id, &outcome).detach();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->found);

    bool gone = false;
    // GObject calls this when the view is disposed of, which tells the test that the view really
    // went. It writes to a local, so `gone` has to outlive the view.
    g_object_weak_ref(G_OBJECT(view), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &gone);
    // Listening starts before the view is taken down, so that criticals logged at any point of the
    // teardown are collected.
    test::CriticalLog objectCriticals("GLib-GObject");
    // A parent holds a reference to its child; while the window kept the view, closing the tab
    // could not free it.
    window.unset_child();
    store->closeTab({.environmentId = env.id, .tabId = tab.id});
    EXPECT_TRUE(test::runMainLoopUntil([&] { return gone; }));
    // Comparing with an empty list, not just a count, prints the logged messages when the test
    // fails.
    EXPECT_EQ(objectCriticals.messages, std::vector<std::string>{});
}

// The panel floats over the page, so its own background must cover the page: without it the
// dark appearance's light text lands on a white page and cannot be read.
TEST(FindBarLook, ItsPanelCoversThePageInLightAndDark) {
    QV_REQUIRE_DISPLAY();
    test::RealPoolStore fixture;
    auto store = fixture.make();
    fixture.showEnvironments({""}, SplitLayoutMode::single);
    Gtk::Window window;
    window.set_default_size(500, 120);
    FindBar bar(*store, PaneSlot::primary);
    window.set_child(bar);
    auto css = Gtk::CssProvider::create();
    css->load_from_resource("/app/quorvel/Quorvel/style.css");
    // The provider applies to the whole display, not just this window, so it is removed again at
    // the end.
    Gtk::StyleContext::add_provider_for_display(window.get_display(), css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    window.present();

    store->requestFindBar();
    Gtk::Widget* panel = bar.get_child();
    // The child counts as revealed only when the reveal animation has ended; before that the panel
    // may be partly shown and its pixels would mislead.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return bar.get_child_revealed() && panel->get_width() > 0; }));
    for (bool dark : {false, true}) {
        applyAppearance(dark ? AppAppearance::dark : AppAppearance::light);
        // Gives the new style time to be applied and drawn before the pixels are read.
        test::runMainLoopFor(std::chrono::milliseconds(200));
        test::WidgetPixels pixels(*panel);
        ASSERT_FALSE(pixels.empty());
        // In the padding before the magnifying glass, half way down.
        const test::Pixel background = pixels.at(5, panel->get_height() / 2);
        // Alpha runs to 255, so 230 asks for about nine tenths opacity and leaves a little room
        // for a slightly translucent panel.
        EXPECT_GE(background.a, 230) << (dark ? "dark" : "light");
        // The mean of the three channels stands for brightness: a grey of 40, 40, 46 gives 42 and
        // passes as dark, while 250, 250, 250 gives 250 and passes as light.
        const int level = (background.r + background.g + background.b) / 3;
        if (dark) {
            EXPECT_LT(level, 128);
        } else {
            EXPECT_GT(level, 128);
        }
    }
    // The appearance is set without naming a window, so it is put back for tests that follow in
    // the same process.
    applyAppearance(AppAppearance::system);
    Gtk::StyleContext::remove_provider_for_display(window.get_display(), css);
    window.unset_child();
}

}  // namespace
}  // namespace qv
