// Content scripts against real web views: an extension's scripts and styles reach the loopback
// pages its patterns name, in a script world of their own unless they ask for the page's, in
// subframes only when asked, and no longer once the extension is turned off.

#include "extensions/WebKitExtensionEngine.hpp"

#include "extensions/ExtensionWebTestSupport.hpp"
#include "extensions/core/ExtensionManager.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "web/WebViewPool.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HttpTestServer;
using test::runMainLoopUntil;
using test::writeText;

const Uuid kExtension = *Uuid::parse("B1B2C3D4-E5F6-4A7B-8C9D-AABBCCDDEEFF");

class ContentScriptTest : public test::ExtensionWebTest {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        const json manifest = {
            {"manifest_version", 3},
            {"name", "Content test"},
            {"version", "1"},
            {"content_scripts",
             json::array({{{"matches", {"http://127.0.0.1/page*"}},
                           {"exclude_matches", {"*://*/page-skip*"}},
                           {"js", {"first.js", "second.js"}},
                           {"css", {"style.css"}},
                           {"all_frames", true}},
                          {{"matches", {"<all_urls>"}}, {"js", {"start.js"}}, {"run_at", "document_start"}},
                          {{"matches", {"*://127.0.0.1/*"}}, {"js", {"main.js"}}, {"world", "MAIN"}}})}};
        const fs::path root = test::installTestExtension(extensions(), kExtension, manifest);
        // Files run in order in one world: the second sees what the first left there.
        writeText(root / "first.js", "var fromFirst = 'first';\n");
        writeText(root / "second.js",
                  "window.contentOnly = 'isolated';\n"
                  "document.documentElement.dataset.marked = fromFirst + '+' + (window.pageOwn || 'no page');\n");
        writeText(root / "style.css", "p { color: rgb(1, 2, 3); }\n");
        writeText(root / "start.js", "document.documentElement.dataset.start = document.readyState;\n");
        writeText(root / "main.js", "window.mainWorldMark = 'main';\n");
        startExtensions();
        if (HasFatalFailure()) return;

        const std::string page = "<!doctype html><title>web</title><script>window.pageOwn = 'page';</script><p>text</p>";
        for (const char* path : {"/page", "/page-skip", "/other", "/frame"})
            server_.route(path, HttpTestServer::Response{200, "text/html", page});
        server_.route("/page-framed",
                      HttpTestServer::Response{200, "text/html", "<!doctype html><iframe src=\"/page\"></iframe>"});
    }

    WebKitWebView* view(BrowserEnvironment& environment) {
        environment.tabs.push_back(test::makeEnvironment({""}).tabs.front());
        WebKitWebView* made = WebViewPool::widget(pool_->webView(environment.tabs.back(), environment));
        EXPECT_NE(made, nullptr);
        return made;
    }

    static void load(WebKitWebView* view, const std::string& address) {
        test::LoadCounter loads(view);
        webkit_web_view_load_uri(view, address.c_str());
        EXPECT_TRUE(loads.waitFor(1)) << address;
    }

    // What the page's own script world reads with `expression`.
    static std::string read(WebKitWebView* view, const std::string& expression) {
        return test::evaluate(view, "String(" + expression + ")").value_or("no answer");
    }

    // Loads `address` until the extension's scripts have reached it: they are read from disk
    // after the extension loads, so the first load may come before them.
    void loadOnceScriptsArrive(WebKitWebView* view, const std::string& address) {
        EXPECT_TRUE(runMainLoopUntil(
            [&] {
                load(view, address);
                return read(view, "document.documentElement.dataset.start") != "undefined";
            },
            std::chrono::seconds(20)));
    }
};

TEST_F(ContentScriptTest, ScriptsAndStylesChangeTheMatchingPageFromTheirOwnWorld) {
    BrowserEnvironment environment = test::makeEnvironment({});
    WebKitWebView* web = view(environment);
    loadOnceScriptsArrive(web, server_.url("/page"));

    // The content script changed the page's document, yet saw none of the page's variables,
    // and the page sees none of its own.
    EXPECT_EQ(read(web, "document.documentElement.dataset.marked"), "first+no page");
    EXPECT_EQ(read(web, "window.contentOnly"), "undefined");
    EXPECT_EQ(read(web, "getComputedStyle(document.querySelector('p')).color"), "rgb(1, 2, 3)");
    EXPECT_EQ(read(web, "document.documentElement.dataset.start"), "loading");
    // A "MAIN" world script runs beside the page's own.
    EXPECT_EQ(read(web, "window.mainWorldMark"), "main");
}

TEST_F(ContentScriptTest, PatternsAndFramesDecideWhereScriptsRun) {
    BrowserEnvironment environment = test::makeEnvironment({});
    WebKitWebView* web = view(environment);
    loadOnceScriptsArrive(web, server_.url("/page"));

    struct Case {
        const char* path;
        const char* marked;  // the first script's mark
        const char* start;   // the <all_urls> document-start script's mark
    };
    for (const Case& c : {Case{"/page-skip", "undefined", "loading"},  // excluded
                          Case{"/other", "undefined", "loading"},      // not matched
                          Case{"/page", "first+no page", "loading"}}) {
        load(web, server_.url(c.path));
        EXPECT_EQ(read(web, "document.documentElement.dataset.marked"), c.marked) << c.path;
        EXPECT_EQ(read(web, "document.documentElement.dataset.start"), c.start) << c.path;
    }

    // The first script asks for every frame; the document-start one runs in the top frame only.
    load(web, server_.url("/page-framed"));
    const std::string frame = "document.querySelector('iframe').contentDocument.documentElement.dataset";
    EXPECT_TRUE(runMainLoopUntil([&] { return read(web, frame + ".marked") == "first+no page"; },
                                 std::chrono::seconds(15)))
        << read(web, frame + ".marked");
    EXPECT_EQ(read(web, frame + ".start"), "undefined");
}

TEST_F(ContentScriptTest, TurningTheExtensionOffAndOnReachesTheNextLoad) {
    BrowserEnvironment environment = test::makeEnvironment({});
    WebKitWebView* web = view(environment);
    loadOnceScriptsArrive(web, server_.url("/page"));

    manager_->setEnabled(kExtension, false);
    load(web, server_.url("/page"));
    EXPECT_EQ(read(web, "document.documentElement.dataset.marked"), "undefined");
    EXPECT_EQ(read(web, "window.mainWorldMark"), "undefined");
    EXPECT_EQ(read(web, "getComputedStyle(document.querySelector('p')).color"), "rgb(0, 0, 0)");

    // Turned on again, it reaches the pages this open view loads from then on.
    manager_->setEnabled(kExtension, true);
    loadOnceScriptsArrive(web, server_.url("/page"));
    EXPECT_EQ(read(web, "document.documentElement.dataset.marked"), "first+no page");
}

}  // namespace
}  // namespace qv
