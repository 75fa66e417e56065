/*
 * Runs a WebViewPool with real WebKit views against a local HTTP server and checks what its
 * callers see: views, runtime states, cookies, folders on disk and web processes. The fixture
 * gives each test a fresh server and pool, and most tests build environments, open tabs in them
 * and then compare the pool's answers with the requests that reached the server. Page loads,
 * titles and process exits arrive through the main loop, so expectations on them follow a wait for
 * a condition, or a short pause where nothing should happen. A recording extension manager stands
 * in where the pool's reports to extensions matter.
 */
#include "web/WebViewPool.hpp"

#include "store/ExtensionManagerInterface.hpp"
#include "support/MainLoop.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "support/PopupTabs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace qv {
namespace {

using test::evaluate;
using test::HttpTestServer;
using test::LoadCounter;
using test::makeEnvironment;
using test::runMainLoopUntil;

// Declares the server before the pool, so on destruction the pool and its views go first, while
// the server they may still be talking to is alive.
class WebViewPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        pool = std::make_unique<WebViewPool>(std::make_shared<test::PopupTabs>());
        server.route("/page", HttpTestServer::Response{200, "text/html", "<title>Page</title><p>hello</p>"});
    }

    // The tab's web view, created by the pool, once its first load has ended.
    WebKitWebView* openTab(const TabItem& tab, const BrowserEnvironment& environment) {
        WebKitWebView* view = WebViewPool::widget(pool->webView(tab, environment));
        EXPECT_NE(view, nullptr);
        // The load has already been asked for, but its end is delivered by the main loop, which
        // does not run again before waitFor. Connecting the counter here therefore misses nothing.
        LoadCounter loads(view);
        // EXPECT and not ASSERT, because the fatal form returns without a value and this function
        // has to return the view.
        EXPECT_TRUE(loads.waitFor(1)) << "no load ended for " << tab.urlString;
        return view;
    }

    HttpTestServer server;
    std::unique_ptr<WebViewPool> pool;
};

TEST_F(WebViewPoolTest, CreatesOneWebViewPerTabAndLoadsItsAddressOnce) {
    auto environment = makeEnvironment({server.url("/page"), ""});
    const TabItem& tab = environment.tabs[0];
    std::vector<std::tuple<Uuid, Uuid, std::string, std::string>> reports;
    pool->onTabMetadataChanged = [&](TabMetadataChange change) {
        reports.emplace_back(change.tab.environmentId, change.tab.tabId, change.title, change.url);
    };

    WebKitWebView* view = openTab(tab, environment);
    // Asking again gives the same view. Together with the single request counted below, this shows
    // that the second call did not load the page again.
    EXPECT_EQ(WebViewPool::widget(pool->webView(tab, environment)), view);
    // The title can reach the runtime state after the load has ended, so it needs a wait of its
    // own.
    ASSERT_TRUE(runMainLoopUntil([&] { return pool->runtimeState(tab.id, nullptr)->title.get() == "Page"; }));
    EXPECT_EQ(server.countRequestsTo("/page"), 1u);

    auto state = pool->runtimeState(tab.id, nullptr);
    EXPECT_EQ(state->urlString.get(), server.url("/page"));
    EXPECT_FALSE(state->isLoading.get());
    EXPECT_DOUBLE_EQ(state->estimatedProgress.get(), 1.0);
    ASSERT_FALSE(reports.empty());
    // The last report is the one compared, since earlier ones may come before the title is known.
    EXPECT_EQ(reports.back(), std::make_tuple(environment.id, tab.id, std::string("Page"), server.url("/page")));

    // A blank tab gets a web view that loads nothing.
    test::runMainLoopFor(std::chrono::milliseconds(200));
    // Counted after the pause, so that late requests from the first page are not blamed on the
    // blank tab.
    const std::size_t requestsBefore = server.requests().size();
    WebKitWebView* blank = WebViewPool::widget(pool->webView(environment.tabs[1], environment));
    ASSERT_NE(blank, nullptr);
    test::runMainLoopFor(std::chrono::milliseconds(200));
    // WebKit answers null, not an empty string, for a view that was never given an address.
    EXPECT_EQ(webkit_web_view_get_uri(blank), nullptr);
    EXPECT_EQ(server.requests().size(), requestsBefore);
}

TEST_F(WebViewPoolTest, TypedTextWithSpacesBecomesASearchAndLoadClearsTheError) {
    auto environment = makeEnvironment({""});
    TabItem tab = environment.tabs[0];
    // Takes the state before the tab has any view and plants an error and a status in it, so that
    // the load below has something to clear.
    auto state = pool->runtimeState(tab.id, &tab);
    PageLoadError error;
    error.failedURLString = "http://old.invalid/";
    state->loadError.set(error);
    state->httpStatusCode.set(500);

    // The space makes the text a search, not an address. The call also creates the view, since
    // none was asked for before.
    pool->load(tab, environment, "two words");
    ASSERT_TRUE(pool->hasLiveWebView(tab.id));
    EXPECT_FALSE(state->loadError.get().has_value());
    EXPECT_FALSE(state->httpStatusCode.get().has_value());
    // rfind with position 0 matches at the very start or not at all, so a result of 0 means that
    // the address begins with this prefix.
    EXPECT_EQ(state->urlString.get().rfind("https://www.google.com/search?", 0), 0u) << state->urlString.get();

    pool->load(tab, environment, "   ");  // nothing to load: nothing changes
    EXPECT_EQ(state->urlString.get().rfind("https://www.google.com/search?", 0), 0u);
}

TEST_F(WebViewPoolTest, RuntimeStatesOutliveSleepButNotClosing) {
    auto environment = makeEnvironment({server.url("/page"), ""});
    const TabItem& tab = environment.tabs[0];
    openTab(tab, environment);
    ASSERT_TRUE(runMainLoopUntil([&] { return pool->runtimeState(tab.id, nullptr)->title.get() == "Page"; }));
    auto state = pool->runtimeState(tab.id, nullptr);
    // Moves the zoom from 1.0 to 1.3. Without this, a zoom of 1.0 after waking would not show
    // whether it was reset or kept.
    pool->adjustZoom(tab.id, 0.3);

    // The environment has two tabs but the answer is 1, because it counts the views that were
    // closed and the second tab never had one.
    EXPECT_EQ(pool->unloadEnvironment(environment), 1);
    EXPECT_FALSE(pool->hasLiveWebView(tab.id));
    // The state object itself survives, not just its values, so whoever observes it stays
    // connected to the tab while it sleeps.
    EXPECT_EQ(pool->runtimeState(tab.id, nullptr), state);
    EXPECT_EQ(state->title.get(), "Page");
    EXPECT_FALSE(state->isLoading.get());

    // Shown again, the tab gets a new web view at the default zoom, loading its stored address.
    openTab(tab, environment);
    EXPECT_DOUBLE_EQ(state->pageZoom.get(), 1.0);
    EXPECT_EQ(server.countRequestsTo("/page"), 2u);

    // Unlike sleep, destroying the view also drops the state: the next request for it builds a new
    // one with an empty address.
    pool->destroyWebView(tab.id);
    EXPECT_FALSE(pool->hasLiveWebView(tab.id));
    auto fresh = pool->runtimeState(tab.id, nullptr);
    EXPECT_NE(fresh, state);
    EXPECT_EQ(fresh->urlString.get(), "");
    // With no live view left there is nothing to unload, so even an empty list of exceptions gives
    // 0.
    EXPECT_EQ(pool->unloadWebViewsExcept({}), 0);
}

TEST_F(WebViewPoolTest, ZoomStepsRoundToHundredthsWithinTheirLimits) {
    auto environment = makeEnvironment({""});
    const TabItem& tab = environment.tabs[0];
    WebKitWebView* view = WebViewPool::widget(pool->webView(tab, environment));
    double zoom = 1.0;
    // Twelve steps of 0.1 from 1.0 would reach 2.2; the zoom stops at the upper limit of 2.0.
    for (int i = 0; i < 12; ++i) zoom = pool->adjustZoom(tab.id, 0.1);
    EXPECT_EQ(zoom, 2.0);
    EXPECT_EQ(webkit_web_view_get_zoom_level(view), 2.0);
    // These are exact comparisons of doubles. They hold because the pool rounds to hundredths, so
    // small errors from repeated steps do not pile up in the stored zoom.
    EXPECT_EQ(pool->adjustZoom(tab.id, -0.8), 1.2);  // not 1.2000000000000002
    EXPECT_EQ(pool->runtimeState(tab.id, nullptr)->pageZoom.get(), 1.2);
    // A step that is not a number ends at 0.5, so NaN reaches neither the state nor the view.
    EXPECT_EQ(pool->adjustZoom(tab.id, std::nan("")), 0.5);

    AppSettings settings;
    settings.defaultPageZoom = 1.0005;  // too small a change to touch the tab
    pool->applySettings(settings);
    EXPECT_EQ(webkit_web_view_get_zoom_level(view), 0.5);
    // A real change of the default overrides a zoom set by hand: the tab goes from 0.5 to 1.25, in
    // the view and in its state alike.
    settings.defaultPageZoom = 1.25;
    pool->applySettings(settings);
    EXPECT_EQ(webkit_web_view_get_zoom_level(view), 1.25);
    EXPECT_EQ(pool->runtimeState(tab.id, nullptr)->pageZoom.get(), 1.25);

    // Without a web view or a state, reset still answers the default.
    EXPECT_EQ(pool->resetZoom(Uuid::random()), 1.25);
}

TEST_F(WebViewPoolTest, UserAgentFollowsTheDeviceModeAndOnlyTheActiveTabReloads) {
    std::vector<std::string> agents;
    // Each request for the page adds one entry, so the size of the list counts page loads and its
    // order is the order of those loads.
    server.route("/ua", [&](const HttpTestServer::Request& request) {
        agents.push_back(request.header("User-Agent"));
        return HttpTestServer::Response{200, "text/html", "<title>UA</title>"};
    });
    auto environment = makeEnvironment({server.url("/ua"), server.url("/ua")});
    WebKitWebView* active = openTab(environment.tabs[0], environment);
    WebKitWebView* other = openTab(environment.tabs[1], environment);
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_EQ(agents[0], WebViewPool::kDesktopUserAgent);
    // Checks what a script can see, since pages may tell a phone by its touch support and not by
    // the user agent alone.
    EXPECT_EQ(evaluate(active, "navigator.maxTouchPoints > 1 || 'ontouchstart' in window"), "false");

    LoadCounter reloads(active);
    pool->applyDeviceMode(DeviceMode::mobile, environment);
    ASSERT_TRUE(reloads.waitFor(1));
    // Leaves time for an unwanted reload of the other tab to reach the server, so that the count
    // of 3 below means something.
    test::runMainLoopFor(std::chrono::milliseconds(200));
    ASSERT_EQ(agents.size(), 3u);  // the other tab did not reload
    EXPECT_EQ(agents[2], WebViewPool::kMobileUserAgent);
    EXPECT_EQ(evaluate(active, "navigator.maxTouchPoints + ':' + ('ontouchstart' in window)"), "5:true");
    // The other view already carries the mobile agent although its page was loaded with the
    // desktop one; its next load will send the new one.
    EXPECT_STREQ(webkit_settings_get_user_agent(webkit_web_view_get_settings(other)), WebViewPool::kMobileUserAgent.data());

    // Asking for a live web view under another mode changes the agent and loads nothing.
    environment.deviceMode = DeviceMode::desktop;
    // The mode comes from the environment passed in, so changing the local copy is enough to
    // switch the agent of the live view.
    pool->webView(environment.tabs[1], environment);
    EXPECT_STREQ(webkit_settings_get_user_agent(webkit_web_view_get_settings(other)), WebViewPool::kDesktopUserAgent.data());
    test::runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(agents.size(), 3u);
}

TEST_F(WebViewPoolTest, CookiesStorageAndCacheStayInsideTheirEnvironment) {
    // Counts the requests for the script that do reach the server; a load served from a cache
    // leaves it unchanged.
    int cachedFetches = 0;
    server.route("/app", HttpTestServer::Response{200, "text/html", "<title>App</title><script src=\"/lib.js\"></script>"});
    server.route("/lib.js", [&](const HttpTestServer::Request&) {
        ++cachedFetches;
        // The max-age lets a later page use the stored script without asking the server again,
        // which is what makes the cache visible in the count.
        return HttpTestServer::Response{200, "text/javascript", "window.lib = 1;", {{"Cache-Control", "max-age=3600"}}};
    });
    auto first = makeEnvironment({server.url("/app"), server.url("/app")});
    auto second = makeEnvironment({server.url("/app")});

    WebKitWebView* writer = openTab(first.tabs[0], first);
    // The promise resolves when the transaction completes, not when the put succeeds, so the value
    // is committed before another tab reads it. The last argument lets the script use await and
    // return.
    ASSERT_TRUE(evaluate(writer, R"JS(
        document.cookie = "who=first; max-age=3600; path=/";
        localStorage.setItem("who", "first");
        return await new Promise((resolve, reject) => {
            const open = indexedDB.open("db", 1);
            open.onupgradeneeded = () => open.result.createObjectStore("s");
            open.onsuccess = () => {
                const tx = open.result.transaction("s", "readwrite");
                tx.objectStore("s").put("first", "who");
                tx.oncomplete = () => resolve("stored");
                tx.onerror = () => reject(tx.error);
            };
            open.onerror = () => reject(open.error);
        });)JS", true));

    // Joins the cookie, the local storage entry and the database entry with bars. In an empty
    // store these are an empty string, null and undefined, which gives "|null|undefined". The
    // object store is created here too, because opening a new database without one would make the
    // transaction throw.
    const char* readAll = R"JS(
        const stored = await new Promise((resolve) => {
            const open = indexedDB.open("db", 1);
            open.onupgradeneeded = () => open.result.createObjectStore("s");
            open.onsuccess = () => {
                const request = open.result.transaction("s").objectStore("s").get("who");
                request.onsuccess = () => resolve(String(request.result));
                request.onerror = () => resolve("error");
            };
            open.onerror = () => resolve("error");
        });
        return [document.cookie, String(localStorage.getItem("who")), stored].join("|");)JS";

    WebKitWebView* sameEnvironment = openTab(first.tabs[1], first);
    EXPECT_EQ(evaluate(sameEnvironment, readAll, true), "who=first|first|first");
    WebKitWebView* otherEnvironment = openTab(second.tabs[0], second);
    EXPECT_EQ(evaluate(otherEnvironment, readAll, true), "|null|undefined");

    // The server saw the cookie only from the first environment, and the script came once per
    // environment: the second tab of the first one took it from that environment's cache.
    auto loads = server.requestsTo("/app");
    // The loads are listed in the order the tabs were opened: the writer, its neighbour in the
    // same environment, then the tab of the other environment.
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_EQ(loads[1].header("Cookie"), "who=first");
    EXPECT_EQ(loads[2].header("Cookie"), "");
    EXPECT_EQ(cachedFetches, 2);
}

TEST_F(WebViewPoolTest, CookiesSurviveARestartOfThePool) {
    server.route("/set", HttpTestServer::Response{200, "text/html", "<title>Set</title>",
                                                  {{"Set-Cookie", "kept=yes; Max-Age=86400; Path=/"}}});
    auto environment = makeEnvironment({server.url("/set")});
    openTab(environment.tabs[0], environment);
    // The old pool has to go before the new one is made. A plain assignment would build the new
    // pool first, and two pools would then hold the same stored cookies at once.
    pool.reset();

    pool = std::make_unique<WebViewPool>(std::make_shared<test::PopupTabs>());
    // The second identifier belongs to no environment. The export has one entry, so an unknown
    // environment is left out instead of appearing with an empty list.
    auto exported = test::awaitTask(pool->exportCookies({environment.id, Uuid::random()}));
    ASSERT_TRUE(exported);
    ASSERT_EQ(exported->size(), 1u);
    const auto& cookies = exported->at(environment.id.toString());
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].name, "kept");
    EXPECT_EQ(cookies[0].value, "yes");
    // The Max-Age sent by the server comes back as an expiry date; a cookie without one would last
    // no longer than its session.
    EXPECT_TRUE(cookies[0].expiresDate.has_value());

    environment.tabs[0].urlString = server.url("/page");
    openTab(environment.tabs[0], environment);
    // No earlier request for this page was made, so the first one shows that the new pool sends
    // the stored cookie. If none arrived, at() throws where an index would read past the end.
    EXPECT_EQ(server.requestsTo("/page").at(0).header("Cookie"), "kept=yes");
}

// The cookie inspector's list is sorted off the main loop; the pool, and with it the session,
// may go meanwhile (the window closed), and the list still arrives.
TEST_F(WebViewPoolTest, CookiesAreListedWhenThePoolGoesWhileTheyAreSorted) {
    auto environment = makeEnvironment({""});
    std::vector<SerializedCookie> many;
    // The names all differ, so no cookie replaces another. The 50 domains get 60 cookies each: c0,
    // c50 and c100 all belong to site0.test.
    for (int i = 0; i < 3000; ++i) {
        SerializedCookie cookie;
        cookie.name = "c" + std::to_string(i);
        cookie.value = "1";
        cookie.domain = "site" + std::to_string(i % 50) + ".test";
        cookie.path = "/";
        many.push_back(std::move(cookie));
    }
    ASSERT_EQ(test::awaitTask(pool->importCookies({{environment.id.toString(), many}})), 3000);
    // The task is kept and awaited after the pool is gone, so it must not depend on the pool being
    // alive to deliver its list.
    auto listing = pool->cookies(environment.id);
    pool.reset();
    auto cookies = test::awaitTask(std::move(listing));
    ASSERT_TRUE(cookies);
    EXPECT_EQ(cookies->size(), 3000u);
}

TEST_F(WebViewPoolTest, ImportedCookiesReachTheirEnvironmentOnly) {
    auto target = makeEnvironment({server.url("/page")});
    auto bystander = makeEnvironment({server.url("/page")});
    SerializedCookie session;
    session.name = "session";
    session.value = "1";
    // Has to match the host of the test server, or the view would not send the cookie and the
    // header check below would fail.
    session.domain = "127.0.0.1";
    session.path = "/";
    SerializedCookie broken = session;
    // A semicolon separates cookies in a header and cannot be part of a name, so this cookie has
    // to be passed over without stopping the rest.
    broken.name = "bad;name";
    CookiesByEnvironment document{{target.id.toString(), {session, broken}}, {"not-a-uuid", {session}}};

    // Of the three cookies in the document one is counted: the badly named one and the one filed
    // under a key that is no identifier are skipped.
    EXPECT_EQ(test::awaitTask(pool->importCookies(document)), 1);
    // Importing again counts 1 again but replaces the cookie instead of adding a second, as the
    // export below confirms with a size of 1.
    EXPECT_EQ(test::awaitTask(pool->importCookies(document)), 1);  // the same again

    openTab(target.tabs[0], target);
    openTab(bystander.tabs[0], bystander);
    auto loads = server.requestsTo("/page");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].header("Cookie"), "session=1");
    EXPECT_EQ(loads[1].header("Cookie"), "");

    auto exported = test::awaitTask(pool->exportCookies({target.id}));
    ASSERT_TRUE(exported);
    ASSERT_EQ(exported->at(target.id.toString()).size(), 1u);
    // A cookie imported without an expiry date is exported without one; the round trip does not
    // turn it into a lasting cookie.
    EXPECT_FALSE(exported->at(target.id.toString())[0].expiresDate.has_value());
}

TEST_F(WebViewPoolTest, RemovingADataStoreDeletesItsFoldersAndLeavesAFreshStore) {
    server.route("/set", HttpTestServer::Response{200, "text/html", "<title>Set</title>",
                                                  {{"Set-Cookie", "gone=soon; Max-Age=86400; Path=/"}}});
    auto environment = makeEnvironment({server.url("/set")});
    openTab(environment.tabs[0], environment);
    const auto data = WebsiteDataStores::dataFolder(environment.id);
    const auto cache = WebsiteDataStores::cacheFolder(environment.id);
    ASSERT_TRUE(std::filesystem::exists(data));
    ASSERT_TRUE(std::filesystem::exists(cache));
    // A folder with a name that is no identifier lies beside the store, and the listing has to
    // cope with it.
    std::filesystem::create_directories(WebsiteDataStores::dataRoot() / "not-an-identifier");
    auto stored = WebsiteDataStores::storedIdentifiers();
    EXPECT_NE(std::find(stored.begin(), stored.end(), environment.id), stored.end());

    // Two results are nested here: the outer one tells whether the task delivered an answer, the
    // inner one whether the removal succeeded.
    auto removed = test::awaitTask(pool->removeDataStore(environment));
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->has_value());
    EXPECT_FALSE(pool->hasLiveWebView(environment.tabs[0].id));
    EXPECT_FALSE(pool->dataStores().hasSession(environment.id));
    // Gives anything still shutting down time to write, so that a folder that came back after the
    // removal would be noticed.
    test::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(data));
    EXPECT_FALSE(std::filesystem::exists(cache));
    stored = WebsiteDataStores::storedIdentifiers();
    EXPECT_EQ(std::find(stored.begin(), stored.end(), environment.id), stored.end());

    auto exported = test::awaitTask(pool->exportCookies({environment.id}));
    ASSERT_TRUE(exported);
    // Asking for the cookies of a removed store gives an empty result and no error.
    EXPECT_TRUE(exported->empty());

    // A store never created in this run is removed all the same.
    auto never = makeEnvironment({});
    // The folder is made by hand, with content, because no view or session of this environment was
    // ever opened.
    std::filesystem::create_directories(WebsiteDataStores::dataFolder(never.id) / "leftover");
    auto removedNever = test::awaitTask(pool->removeDataStore(never));
    ASSERT_TRUE(removedNever);
    EXPECT_TRUE(removedNever->has_value());
    EXPECT_FALSE(std::filesystem::exists(WebsiteDataStores::dataFolder(never.id)));
}

// What the start-up sweep may remove: stores named by a canonical identifier in either root,
// never anything a store's folder leads to outside it.
TEST_F(WebViewPoolTest, StoredStoresAreTheCanonicallyNamedDataFoldersAndNothingOutsideIsRemoved) {
    namespace fs = std::filesystem;
    // One identifier for each case: a cache without data, a name in lower case, a file where a
    // folder is expected, and a link that leads out of the root.
    const Uuid cacheOnly = Uuid::random(), lowerCase = Uuid::random(), plainFile = Uuid::random(), link = Uuid::random();
    fs::create_directories(WebsiteDataStores::cacheFolder(cacheOnly) / "entries");
    std::string lower = lowerCase.toString();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may have.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fs::create_directories(WebsiteDataStores::dataRoot() / lower);
    std::ofstream(WebsiteDataStores::dataRoot() / plainFile.toString()) << "not a folder";
    const fs::path outside = WebsiteDataStores::dataRoot().parent_path() / "elsewhere";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "kept";
    // The link bears a proper identifier and leads to a folder, so it is listed as a store.
    // Whether it may be deleted is decided later, at the removal.
    fs::create_directory_symlink(outside, WebsiteDataStores::dataFolder(link));

    auto stored = pool->storedDataStoreIds();
    auto holds = [&](Uuid id) { return std::find(stored.begin(), stored.end(), id) != stored.end(); };
    // The cache root is shared with other data folders: a cache alone is not ours to sweep.
    EXPECT_FALSE(holds(cacheOnly));
    EXPECT_FALSE(holds(lowerCase));
    EXPECT_FALSE(holds(plainFile));
    EXPECT_TRUE(holds(link));

    BrowserEnvironment gone;
    gone.id = cacheOnly;
    // Being absent from the list does not prevent a removal: when asked for by its identifier, a
    // store that has only a cache folder is still deleted.
    auto removed = test::awaitTask(pool->removeDataStore(gone));
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->has_value());
    EXPECT_FALSE(fs::exists(WebsiteDataStores::cacheFolder(cacheOnly)));

    // A store that resolves outside its root is refused, and what it points at stays whole.
    gone.id = link;
    removed = test::awaitTask(pool->removeDataStore(gone));
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->has_value());
    std::string kept;
    std::getline(std::ifstream(outside / "keep.txt"), kept);
    EXPECT_EQ(kept, "kept");
    // Neither removal touched its neighbour in the data root.
    EXPECT_TRUE(fs::exists(WebsiteDataStores::dataRoot() / lower));
}

// Whether the environment's store (the network process, not the page's own process) holds
// data of all of `types`: what a page writes reaches it a moment later.
bool storeHolds(WebKitWebView* view, WebKitWebsiteDataTypes types) {
    struct Answer {
        bool done = false;
        WebKitWebsiteDataTypes found = static_cast<WebKitWebsiteDataTypes>(0);
    } answer;
    WebKitWebsiteDataManager* manager =
        webkit_network_session_get_website_data_manager(webkit_web_view_get_network_session(view));
    webkit_website_data_manager_fetch(
        manager, types, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<Answer*>(data);
            GList* records = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
            for (GList* item = records; item != nullptr; item = item->next) {
                // Records are kept per site and their types are merged, so cookies of one site and
                // local storage of another together satisfy a request for both. The cast is needed
                // because combining C enum values gives an integer in C++.
                answer->found = static_cast<WebKitWebsiteDataTypes>(
                    answer->found | webkit_website_data_get_types(static_cast<WebKitWebsiteData*>(item->data)));
            }
            // The caller owns both the list and its records. A failed fetch gives a null list,
            // which is fine to free and leaves the found types at zero.
            g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
            answer->done = true;
        },
        &answer);
    // The callback writes to `answer`: it must have come before the frame goes.
    runMainLoopUntil([&] { return answer.done; }, std::chrono::minutes(2));
    // Every requested type must be present: with cookies found but no local storage, a request for
    // both gives false.
    return (answer.found & types) == types;
}

TEST_F(WebViewPoolTest, ClearingWebsiteDataEmptiesTheStoreAndReloadsOnlyPages) {
    auto environment = makeEnvironment({server.url("/page"), server.url("/page"), ""});
    WebKitWebView* first = openTab(environment.tabs[0], environment);
    WebKitWebView* second = openTab(environment.tabs[1], environment);
    pool->webView(environment.tabs[2], environment);
    ASSERT_TRUE(evaluate(first, "document.cookie = 'c=1; max-age=3600; path=/'; localStorage.setItem('k', 'v')"));
    const auto written = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_COOKIES | WEBKIT_WEBSITE_DATA_LOCAL_STORAGE);
    // Waits until the writes have reached the store. Clearing earlier could empty it before they
    // arrive, and they would then survive the clearing.
    ASSERT_TRUE(runMainLoopUntil([&] { return storeHolds(first, written); }));
    // The counters start before the clearing, so a reload that ends while the task is still being
    // awaited is counted as well.
    LoadCounter firstReloads(first);
    LoadCounter secondReloads(second);

    auto cleared = test::awaitTask(pool->clearWebsiteData(environment));
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->has_value());
    ASSERT_TRUE(firstReloads.waitFor(1));
    ASSERT_TRUE(secondReloads.waitFor(1));
    auto loads = server.requestsTo("/page");
    // Two first loads and one reload for each of the two pages make 4.
    ASSERT_EQ(loads.size(), 4u);  // nothing was loaded into the blank tab
    EXPECT_EQ(loads[2].header("Cookie"), "");
    EXPECT_EQ(loads[3].header("Cookie"), "");
    EXPECT_EQ(evaluate(first, "document.cookie + '|' + localStorage.getItem('k')"), "|null");
}

// Whether the big link of /links is drawn in its visited colour (red) rather than blue; none
// while the picture shows neither.
std::optional<bool> linkLooksVisited(WebViewPool& pool, Uuid tabId) {
    auto snapshot = test::awaitTask(pool.snapshot(tabId));
    if (!snapshot || !snapshot->has_value() || !snapshot->value()) return std::nullopt;
    const PageSnapshot& picture = *snapshot->value();
    // The pixel read below is at column 50, row 50, so a smaller picture would put it out of
    // bounds.
    if (picture.width < 60 || picture.height < 60) return std::nullopt;
    std::uint32_t pixel = 0;
    // Skips 50 rows of stride bytes, then 50 pixels of 4 bytes. With a stride of 1600 this is byte
    // 80200. Copying avoids reading a 32-bit value through a pointer to another type.
    std::memcpy(&pixel, picture.pixels.data() + 50 * picture.stride + 50 * 4, sizeof pixel);
    // Red is in bits 16 to 23 and blue in the lowest 8. The unvisited link gives red 0 and blue
    // 255, so the answer is false; a white page has both at 255 and gives no answer.
    const std::uint32_t red = (pixel >> 16) & 0xff;
    const std::uint32_t blue = pixel & 0xff;
    if (red > 200 && blue < 50) return true;
    if (blue > 200 && red < 50) return false;
    return std::nullopt;
}

TEST_F(WebViewPoolTest, VisitedLinksAreStyledOnlyInTheEnvironmentThatVisitedThem) {
    server.route("/target", HttpTestServer::Response{200, "text/html", "<title>Target</title>"});
    // With no margin and a size of 300 by 300, the link covers the sampled pixel at 50, 50.
    server.route("/links", HttpTestServer::Response{
                               200, "text/html",
                               "<style>body{margin:0} a{display:block;width:300px;height:300px;background:rgb(0,0,255)}"
                               " a:visited{background:rgb(255,0,0)}</style><a href='/target'></a>"});
    auto visitor = makeEnvironment({server.url("/target")});
    auto stranger = makeEnvironment({server.url("/links")});
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
    gtk_window_present(GTK_WINDOW(window));
    // Waits until the view has been given a width, since a view without a size has nothing useful
    // to picture.
    auto show = [&](WebKitWebView* view) {
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
        EXPECT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_width(GTK_WIDGET(view)) > 100; }));
    };

    // The visit is recorded for the view that made it; navigating on in a window also shows
    // that swipe navigation is safe on screen.
    WebKitWebView* own = openTab(visitor.tabs[0], visitor);
    show(own);
    LoadCounter loads(own);
    webkit_web_view_load_uri(own, server.url("/links").c_str());
    ASSERT_TRUE(loads.waitFor(1));
    // An empty answer does not equal true, so the wait goes on through pictures that show neither
    // colour and through those still blue.
    EXPECT_TRUE(runMainLoopUntil([&] { return linkLooksVisited(*pool, visitor.tabs[0].id) == true; },
                                 std::chrono::seconds(10)));

    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    show(openTab(stranger.tabs[0], stranger));
    std::optional<bool> strangerSees;
    // Waits for either colour and checks which one afterwards, so a link wrongly drawn as visited
    // fails at once instead of running into the timeout.
    EXPECT_TRUE(runMainLoopUntil([&] { return (strangerSees = linkLooksVisited(*pool, stranger.tabs[0].id)).has_value(); }));
    EXPECT_EQ(strangerSees, false);

    // The view is taken out before the window is destroyed, because it belongs to the pool and not
    // to the window.
    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
}

// A tab that was on screen and is now behind another (its view taken out of the window) keeps
// its page running: the page may change its address and navigate without taking the program
// down, and the tab follows it.
TEST_F(WebViewPoolTest, APageTakenOffScreenCanStillChangeItsAddress) {
    server.route("/second", HttpTestServer::Response{200, "text/html", "<title>Second</title>"});
    auto environment = makeEnvironment({server.url("/page")});
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
    gtk_window_present(GTK_WINDOW(window));
    WebKitWebView* view = openTab(environment.tabs[0], environment);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    // The view must really have been on screen first, otherwise taking it out again would not
    // reproduce the switch to another tab.
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_realized(GTK_WIDGET(view)); }));
    gtk_window_set_child(GTK_WINDOW(window), nullptr);

    auto address = [&] { return pool->existingRuntimeState(environment.tabs[0].id)->urlString.get(); };
    // Changing the history entry loads nothing, so there is no load to count and the tab's address
    // is watched instead. The closing 1 gives the script a plain value to return.
    test::evaluate(view, "history.pushState({}, '', '/pushed'); 1");
    EXPECT_TRUE(runMainLoopUntil([&] { return address() == server.url("/pushed"); })) << address();
    LoadCounter loads(view);
    test::evaluate(view, "location.href = '/second'; 1");
    EXPECT_TRUE(loads.waitFor(1));
    EXPECT_TRUE(runMainLoopUntil([&] { return address() == server.url("/second"); })) << address();
    gtk_window_destroy(GTK_WINDOW(window));
}

// Records what the pool tells the extension manager.
class RecordingExtensions final : public ExtensionManagerInterface {
public:
    void setPool(std::weak_ptr<WebViewPoolInterface>) override {}
    Task<void> loadInstalledExtensions() override { co_return; }
    // The answer tells the pool whether the environment now has a controller. While no extension
    // is installed it is false and nothing is recorded, which is how views come to be built
    // without one.
    bool attachController(Uuid environment) override {
        if (extensionsInstalled) withController.insert(environment);
        return extensionsInstalled;
    }
    std::vector<Uuid> environmentsWithControllers() const override {
        return std::vector<Uuid>(withController.begin(), withController.end());
    }
    void didActivateTab(EnvironmentTab) override {}
    void didOpenTab(EnvironmentTab tab) override { opened.push_back(tab.tabId); }
    void didCloseTab(Uuid tab) override { closed.push_back(tab); }
    void didChangeTabProperties(Uuid tab, unsigned properties) override { changes.emplace_back(tab, properties); }
    void closeEnvironment(Uuid environment) override {
        withController.erase(environment);
        closedEnvironments.push_back(environment);
    }
    void setInspectable(bool value) override { inspectable = value; }
    // Ignores which extension is meant and records the environments alone.
    void removeExtensionData(std::optional<std::string>, std::vector<Uuid> environments) override {
        dataRemovedFor.insert(dataRemovedFor.end(), environments.begin(), environments.end());
    }

    bool extensionsInstalled = false;
    // Empty until the pool first sets it, so a value never sent differs from one sent as false.
    std::optional<bool> inspectable;
    std::set<Uuid> withController;
    std::vector<Uuid> opened, closed, dataRemovedFor, closedEnvironments;
    std::vector<std::pair<Uuid, unsigned>> changes;
};

TEST_F(WebViewPoolTest, TellsTheExtensionManagerWhichTabsOpenAndClose) {
    auto extensions = std::make_shared<RecordingExtensions>();
    pool->setExtensions(extensions);
    auto environment = makeEnvironment({"", ""});
    const Uuid first = environment.tabs[0].id;
    const Uuid second = environment.tabs[1].id;

    pool->webView(environment.tabs[0], environment);
    EXPECT_EQ(extensions->opened, std::vector<Uuid>{first});
    // Sleep reports every tab of the environment closed, also one that never had a web view.
    EXPECT_EQ(pool->unloadEnvironment(environment), 1);
    EXPECT_EQ(extensions->closed, (std::vector<Uuid>{first, second}));

    pool->webView(environment.tabs[1], environment);
    // Forgets the reports from the sleep above, so that the list compared below comes from the
    // removal alone.
    extensions->closed.clear();
    auto removed = test::awaitTask(pool->removeDataStore(environment));
    ASSERT_TRUE(removed);
    EXPECT_EQ(extensions->closed, (std::vector<Uuid>{first, second}));
    EXPECT_EQ(extensions->dataRemovedFor, std::vector<Uuid>{environment.id});
    // The controller is closed once for the whole environment, while the closed tabs are reported
    // one by one.
    EXPECT_EQ(extensions->closedEnvironments, std::vector<Uuid>{environment.id});

    // Destroying the web view of a tab that has none still reports it closed.
    const Uuid stray = Uuid::random();
    pool->destroyWebView(stray);
    EXPECT_EQ(extensions->closed.back(), stray);
}

TEST_F(WebViewPoolTest, ViewsBuiltBeforeTheFirstExtensionAreRebuiltWithTheirPage) {
    auto extensions = std::make_shared<RecordingExtensions>();
    pool->setExtensions(extensions);
    auto environment = makeEnvironment({server.url("/page"), server.url("/page")});
    const Uuid first = environment.tabs[0].id;
    openTab(environment.tabs[0], environment);
    auto* before = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
    // Loading changes are reported through the main loop, and the wait ends at the first change of
    // any kind.
    ASSERT_TRUE(runMainLoopUntil([&] { return !extensions->changes.empty(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(std::any_of(extensions->changes.begin(), extensions->changes.end(),
                            [&](const auto& change) { return change.first == first && (change.second & kTabLoadingChanged); }));

    // From here on the recorder accepts controllers, as if the first extension had just been
    // installed while a view was already open.
    extensions->extensionsInstalled = true;
    environment.tabs[0].urlString = "https://stale.invalid/";  // the view's own page wins
    // Rebuilds 1 view, not 2, because the second tab has no live view to replace.
    EXPECT_EQ(pool->rebuildWebViewsForExtensions({environment}), 1);
    auto* after = WebViewPool::widget(pool->webView(environment.tabs[0], environment));
    EXPECT_NE(after, before);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(after)), server.url("/page"));
    // The rebuilt tab is announced as opened a second time with no closing in between: to
    // extensions it is still the same tab.
    EXPECT_EQ(extensions->opened, (std::vector<Uuid>{first, first}));
    EXPECT_TRUE(extensions->closed.empty());
    // The environment has its controller now, so a second call finds nothing to rebuild and
    // repeated calls do no harm.
    EXPECT_EQ(pool->rebuildWebViewsForExtensions({environment}), 0);

    AppSettings settings;
    settings.enableWebInspector = true;
    pool->applySettings(settings);
    EXPECT_EQ(extensions->inspectable, true);
    pool->tearDownAll();
    EXPECT_EQ(extensions->closedEnvironments, std::vector<Uuid>{environment.id});
}

TEST_F(WebViewPoolTest, ASleepingEnvironmentEndsItsWebProcessesAndNoOtherPage) {
    auto awake = makeEnvironment({server.url("/page")});
    WebKitWebView* awakeView = openTab(awake.tabs[0], awake);
    // Lets the number of web processes settle, since everything below is measured against it.
    test::spinMainLoopFor(std::chrono::milliseconds(500));
    const int withoutSleeper = test::webProcessCount();

    // The query gives the second tab an address of its own while the same route is still meant to
    // answer it.
    auto sleeper = makeEnvironment({server.url("/page"), server.url("/page?second")});
    for (const TabItem& tab : sleeper.tabs) openTab(tab, sleeper);
    ASSERT_GT(test::webProcessCount(), withoutSleeper);

    EXPECT_EQ(pool->unloadEnvironment(sleeper), 2);
    // Equality is stricter than a mere drop: the sleeper's processes must all end, and the one
    // serving the awake page must not go with them.
    EXPECT_TRUE(runMainLoopUntil([&] { return test::webProcessCount() == withoutSleeper; }, std::chrono::seconds(10)))
        << test::webProcessCount() << " web processes against " << withoutSleeper << " before";
    for (const TabItem& tab : sleeper.tabs)
        EXPECT_FALSE(pool->runtimeState(tab.id, nullptr)->loadError.get().has_value()) << "no crash page on waking";

    // The other environment's page lives on, and the sleeper wakes into a working page.
    EXPECT_EQ(evaluate(awakeView, "document.title"), std::optional<std::string>("Page"));
    EXPECT_FALSE(pool->runtimeState(awake.tabs[0].id, nullptr)->loadError.get().has_value());
    // The sleeping tab kept its address in the environment, so opening it again builds a new view
    // with a running process behind it.
    WebKitWebView* woken = openTab(sleeper.tabs[0], sleeper);
    EXPECT_EQ(evaluate(woken, "document.title"), std::optional<std::string>("Page"));
    EXPECT_FALSE(pool->runtimeState(sleeper.tabs[0].id, nullptr)->loadError.get().has_value());
}

TEST_F(WebViewPoolTest, NoWebProcessOutlivesThePool) {
    auto first = makeEnvironment({server.url("/page")});
    auto second = makeEnvironment({server.url("/page")});
    openTab(first.tabs[0], first);
    openTab(second.tabs[0], second);
    // Makes sure that there is something to end; with no process running, the check for zero would
    // pass without showing anything.
    EXPECT_GE(test::webProcessCount(), 1);

    pool.reset();
    // Processes end some time after the pool has let go of them, so the count is polled for up to
    // 10 seconds instead of being read once.
    EXPECT_TRUE(runMainLoopUntil([] { return test::webProcessCount() == 0; }, std::chrono::seconds(10)))
        << test::webProcessCount() << " web processes left";
}

}  // namespace
}  // namespace qv
