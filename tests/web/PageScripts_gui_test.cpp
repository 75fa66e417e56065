/*
 * Checks the scripts that run in the pool's pages by playing the page's part: JavaScript evaluated
 * in a view sends events or messages, and the test watches the tab's runtime state for the effect.
 * Pages report asynchronously, so an expected change is waited for, while an unwanted one is given
 * a fixed time to appear. Muting goes the other way, from the pool into the page, and is read back
 * by evaluating page variables and by asking the engine.
 */
#include "web/WebViewPool.hpp"

#include "support/MainLoop.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "support/PopupTabs.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::evaluate;
using test::HttpTestServer;
using test::LoadCounter;
using test::makeEnvironment;
using test::runMainLoopUntil;

class PageScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        pool = std::make_unique<WebViewPool>(std::make_shared<test::PopupTabs>());
    }

    // Serves the given HTML at one fixed path, opens it in a new environment's only tab and waits
    // for the load. The state is fetched afterwards by the tab's id.
    WebKitWebView* openPage(const std::string& html) {
        server.route("/page", HttpTestServer::Response{200, "text/html", html});
        environment = makeEnvironment({server.url("/page")});
        WebKitWebView* view = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
        LoadCounter loads(view);
        EXPECT_TRUE(loads.waitFor(1));
        state = pool->runtimeState(environment.tabs[0].id, nullptr);
        return view;
    }

    HttpTestServer server;
    std::unique_ptr<WebViewPool> pool;
    BrowserEnvironment environment;
    // A shared pointer, so a test can still read the state after the tab's view has been unloaded.
    std::shared_ptr<TabRuntimeState> state;
};

TEST_F(PageScriptsTest, LinkHoverReportsTheAddressUnderThePointer) {
    // The path alone is 3001 characters, so the full address is well past the 2048 checked below.
    const std::string longPath = "/" + std::string(3000, 'a');
    WebKitWebView* view = openPage("<a id=plain href='/next'><span id=inner>next</span></a>"
                                   "<a id=script href='javascript:void 0'>script</a>"
                                   "<a id=long href='" + longPath + "'>long</a><p id=text>text</p>");
    // The event bubbles, so a listener further up the document hears it as it would a pointer
    // movement. The closing 0 gives the script a plain result.
    auto hover = [&](const char* id) {
        evaluate(view, std::string("document.getElementById('") + id +
                           "').dispatchEvent(new MouseEvent('mouseover', {bubbles: true})); 0");
    };

    hover("inner");  // inside the link counts as the link
    // The href is only "/next", but the report carries the full address.
    ASSERT_TRUE(runMainLoopUntil([&] { return state->hoveredLinkURL.get() == server.url("/next"); }));
    hover("text");
    ASSERT_TRUE(runMainLoopUntil([&] { return state->hoveredLinkURL.get().empty(); }));
    hover("long");
    ASSERT_TRUE(runMainLoopUntil([&] { return state->hoveredLinkURL.get().size() == 2048; }));
    // What is kept is the start of the address; the part beyond 2048 characters is cut off.
    EXPECT_EQ(state->hoveredLinkURL.get(), server.url(longPath).substr(0, 2048));
    // Comes right after a link with an address, so the empty value shows that the script link
    // cleared it and was not merely ignored.
    hover("script");
    ASSERT_TRUE(runMainLoopUntil([&] { return state->hoveredLinkURL.get().empty(); }));
    // Sets an address again, so that the clearing by mouseout below can be seen.
    hover("plain");
    ASSERT_TRUE(runMainLoopUntil([&] { return !state->hoveredLinkURL.get().empty(); }));
    // The pointer leaves the page.
    evaluate(view, "document.body.dispatchEvent(new MouseEvent('mouseout', {bubbles: true, relatedTarget: null})); 0");
    ASSERT_TRUE(runMainLoopUntil([&] { return state->hoveredLinkURL.get().empty(); }));

    // The page's own scripts cannot see the reporter's world.
    EXPECT_EQ(evaluate(view, "typeof window.webkit.messageHandlers.quorvelLinkHover"), "undefined");
}

TEST_F(PageScriptsTest, MutingReachesThePageAndDocumentsLoadedLater) {
    WebKitWebView* view = openPage("<audio id=a></audio>");
    // Reads both flags at once: the script is installed and it starts unmuted.
    EXPECT_EQ(evaluate(view, "window.__quorvelAudioInstalled + ':' + window.__quorvelMuted"), "true:false");

    pool->setTabMuted(true, environment.tabs[0].id);
    // The change travels to the page asynchronously, so the flag is asked for repeatedly until it
    // turns.
    ASSERT_TRUE(runMainLoopUntil([&] { return evaluate(view, "String(window.__quorvelMuted)") == "true"; }));
    // The audio element was there before the change, so muting has to reach existing elements.
    EXPECT_EQ(evaluate(view, "String(document.getElementById('a').muted)"), "true");
    EXPECT_TRUE(webkit_web_view_get_is_muted(view));

    // A document loaded after the change stays silent through the engine's own mute.
    LoadCounter loads(view);
    webkit_web_view_reload(view);
    ASSERT_TRUE(loads.waitFor(1));
    // The engine's mute belongs to the view and not to the document, so the reload does not lift
    // it.
    EXPECT_TRUE(webkit_web_view_get_is_muted(view));
    pool->setTabMuted(false, environment.tabs[0].id);
    EXPECT_FALSE(webkit_web_view_get_is_muted(view));

    // A tab whose environment is muted starts muted.
    auto muted = makeEnvironment({server.url("/page")});
    // Has to be set before the pool makes the view, because the environment is handed over in that
    // call.
    muted.isMuted = true;
    WebKitWebView* quiet = WebViewPool::widget(pool->webView(muted.tabs[0], muted));
    LoadCounter quietLoads(quiet);
    ASSERT_TRUE(quietLoads.waitFor(1));
    EXPECT_EQ(evaluate(quiet, "String(window.__quorvelMuted)"), "true");
    EXPECT_TRUE(webkit_web_view_get_is_muted(quiet));
}

TEST_F(PageScriptsTest, AudioReportsSetThePlayingFlagOnlyWhenTheyCarryABoolean) {
    WebKitWebView* view = openPage("<title>audio</title>");
    // The body is inserted as JavaScript source, so a test can send a value of any type.
    auto post = [&](const char* body) {
        evaluate(view, std::string("window.webkit.messageHandlers.quorvelAudio.postMessage(") + body + "); 0");
    };
    // The number 1 counts as true in JavaScript, and the second message is no object at all;
    // neither may set the flag.
    post("{playing: 1}");
    post("'playing'");
    // Nothing is expected to happen, so there is no change to wait for, only time for a wrong one
    // to show.
    test::runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(state->isPlayingAudio.get());
    post("{playing: true}");
    ASSERT_TRUE(runMainLoopUntil([&] { return state->isPlayingAudio.get(); }));
    post("{playing: false}");
    ASSERT_TRUE(runMainLoopUntil([&] { return !state->isPlayingAudio.get(); }));

    // Once the tab's web view is gone its page's reports change nothing.
    WebKitWebView* kept = WEBKIT_WEB_VIEW(g_object_ref(view));
    pool->unloadEnvironment(environment);
    // The handler may be gone by now; the check in front keeps the script from failing on a
    // missing one.
    evaluate(kept, "window.webkit.messageHandlers.quorvelAudio && "
                   "window.webkit.messageHandlers.quorvelAudio.postMessage({playing: true}); 0");
    test::runMainLoopFor(std::chrono::milliseconds(100));
    // The flag was false before the unload, so a true report that got through would be visible.
    EXPECT_FALSE(state->isPlayingAudio.get());
    g_object_unref(kept);
}

}  // namespace
}  // namespace qv
