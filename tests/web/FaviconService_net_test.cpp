/*
 * Runs icon downloads over real HTTP and checks which addresses are asked, in what order, and
 * which answers are kept. One loopback server plays both the visited site and the public icon
 * service, told apart by path, so its request log shows the whole sequence. A test starts a fetch,
 * lets settle run the main loop until the site's key is no longer in flight, then reads the cached
 * image, the failure mark or the log. Results are kept per origin, so all pages of the server
 * share one entry.
 */
#include "web/FaviconService.hpp"

#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/FaviconTestSupport.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::HttpTestServer;
using test::spinMainLoopUntil;
using Route = FaviconService::Route;

class FaviconDownloadTest : public ::testing::Test {
protected:
    // Uses folder and server to build the service, so both must stay declared above it: members
    // are constructed in the order of their declaration. The public service's address points at
    // the loopback server, which keeps the tests off the real one.
    FaviconDownloadTest() : service({.cacheDirectory = folder.path(), .publicServiceBase = server.url(""),
                                     .requestTimeoutSeconds = 3.0}) {}

    // Runs until no download is under way for `key`.
    void settle(const std::string& key) {
        // Fifteen seconds leave room for several requests in a row that each run into the
        // three-second timeout.
        ASSERT_TRUE(spinMainLoopUntil([&] { return !service.isInFlight(key); }, std::chrono::seconds(15)));
    }

    std::vector<std::string> paths() const {
        std::vector<std::string> seen;
        for (const auto& request : server.requests()) seen.push_back(request.path);
        return seen;
    }

    test::TempDir folder;
    HttpTestServer server;
    FaviconService service;
};

TEST_F(FaviconDownloadTest, TriesThePagesLinkThenTheSitesIconAndNeverThePublicServiceForLocalSites) {
    server.route("/favicon.ico", HttpTestServer::Response{200, "image/png", test::iconPng(64)});
    server.route("/s2/favicons", HttpTestServer::Response{200, "image/png", test::iconPng()});
    const std::string key = *FaviconService::cacheKey(server.url("/"));

    // The relative link is resolved against the page, which gives /section/icons/missing.png. No
    // route answers there, so the download moves on to /favicon.ico.
    service.fetch(server.url("/section/page.html"), "icons/missing.png", Route::direct);
    EXPECT_TRUE(service.isInFlight(key));
    service.fetch(server.url("/other"), "other.png", Route::direct);  // one download per site at a time
    settle(key);

    // The absence of /other.png shows that the second call was dropped, not queued until the first
    // had finished.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/section/icons/missing.png", "/favicon.ico"}));
    EXPECT_EQ(server.requests()[0].header("User-Agent"), FaviconService::kUserAgent);
    EXPECT_EQ(server.requests()[0].header("Cookie"), "");
    FaviconImage icon = service.cachedImage(server.url("/"));
    ASSERT_TRUE(icon);
    // The site served 64 pixels; what is kept has been reduced to 32.
    EXPECT_EQ(gdk_pixbuf_get_width(icon.get()), 32);
    EXPECT_TRUE(std::filesystem::exists(service.cacheFileURL(key)));

    // Known now: nothing more is fetched, with or without a link.
    service.fetch(server.url("/again"), std::nullopt, Route::direct);
    service.fetch(server.url("/again"), "new.png", Route::direct);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(FaviconDownloadTest, ASiteWithoutIconIsAskedAgainOnlyWhenAPageNamesOne) {
    const std::string key = *FaviconService::cacheKey(server.url("/"));
    server.route("/favicon.ico", HttpTestServer::Response{200, "image/png", ""});  // empty body

    service.fetch(server.url("/"), std::nullopt, Route::direct);
    settle(key);
    EXPECT_TRUE(service.hasFailed(key));
    // The failure is remembered for the whole origin, so another page without a link starts
    // nothing and the count stays at one.
    service.fetch(server.url("/page"), std::nullopt, Route::direct);
    EXPECT_FALSE(service.isInFlight(key));
    EXPECT_EQ(server.requests().size(), 1u);

    server.route("/declared.png", HttpTestServer::Response{200, "image/png", test::iconPng()});
    // A link named by the page overrides the remembered failure, and the success then clears it.
    service.fetch(server.url("/page"), server.url("/declared.png"), Route::direct);
    settle(key);
    EXPECT_FALSE(service.hasFailed(key));
    EXPECT_TRUE(service.cachedImage(server.url("/")));
}

TEST_F(FaviconDownloadTest, OversizedOrBlankAnswersAreRefused) {
    const std::string key = *FaviconService::cacheKey(server.url("/"));
    std::string padded = test::iconPng();
    // One byte over the limit, with a valid picture in front, so the length alone can be the
    // reason for refusing it.
    padded.resize(FaviconService::kMaximumBodyBytes + 1, '\0');  // a PNG decoder ignores the tail
    server.route("/big-body.png", HttpTestServer::Response{200, "image/png", padded});
    // A single colour compresses well, so this one is aimed at the limit on the picture's sides
    // rather than on the body's size.
    GdkPixbuf* huge = test::makePicture(2000, 2000, {0, 0, 0, 255});
    server.route("/big-picture.png", HttpTestServer::Response{200, "image/png", test::pngBytes(huge)});
    g_object_unref(huge);
    GdkPixbuf* white = test::makePicture(16, 16, {255, 255, 255, 255});
    // This is also the fallback for the links below. Being blank, it is refused too, so it cannot
    // hide a bad link by supplying an icon in its place.
    server.route("/favicon.ico", HttpTestServer::Response{200, "image/png", test::pngBytes(white)});
    g_object_unref(white);
    // The body is a usable icon; the 404 status alone has to rule it out.
    server.route("/error.png", HttpTestServer::Response{404, "image/png", test::iconPng()});

    // Each round names a link, so the failure recorded by the round before does not stop its
    // download.
    for (const char* link : {"/big-body.png", "/big-picture.png", "/error.png"}) {
        service.fetch(server.url("/"), server.url(link), Route::direct);
        settle(key);
        EXPECT_FALSE(service.cachedImage(server.url("/"))) << link;
    }
    service.fetch(server.url("/"), std::nullopt, Route::direct);
    settle(key);
    EXPECT_TRUE(service.hasFailed(key));
    EXPECT_FALSE(std::filesystem::exists(service.cacheFileURL(key)));

    // The same padding within the limit is fine: the size is what was refused.
    padded.resize(FaviconService::kMaximumBodyBytes);
    server.route("/fits.png", HttpTestServer::Response{200, "image/png", padded});
    service.fetch(server.url("/"), server.url("/fits.png"), Route::direct);
    settle(key);
    EXPECT_TRUE(service.cachedImage(server.url("/")));
}

TEST_F(FaviconDownloadTest, OtherSitesMayAskThePublicServiceForTheirHostOnly) {
    server.route("/s2/favicons", HttpTestServer::Response{200, "image/png", test::iconPng()});
    // ".invalid" never resolves, so the site's own icon fails and the service is asked.
    service.fetch("http://shop.invalid:8080/cart", std::nullopt, Route::direct);
    // The key is the origin and keeps the port, unlike the host sent to the public service.
    settle("http://shop.invalid:8080");
    ASSERT_EQ(server.requestsTo("/s2/favicons").size(), 1u);
    // The port and the path /cart are left out, so the service learns the host name and nothing
    // else about the visit.
    EXPECT_EQ(server.requestsTo("/s2/favicons")[0].query, "domain=shop.invalid&sz=64");
    EXPECT_TRUE(service.cachedImage("http://shop.invalid:8080/"));

    // Behind an environment's own proxy, and for a shared list's site no environment without
    // one visited, nothing is asked of anybody.
    for (Route route : {Route::viaProxy, Route::cachedOnly}) {
        service.fetch("http://hidden.invalid/", std::nullopt, route);
        // Read right after the call, before the main loop could finish a download, so false means
        // that none was begun.
        EXPECT_FALSE(service.isInFlight("http://hidden.invalid"));
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

}  // namespace
}  // namespace qv
