// The extension scheme against real web views: an extension's page loads from its folder, a web
// page reaches only the files the manifest makes web-accessible, no path leaves the extension's
// folder, and each environment keeps the storage of its extension pages to itself.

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

const Uuid kExtension = *Uuid::parse("A1B2C3D4-E5F6-4A7B-8C9D-AABBCCDDEEFF");

class ExtensionSchemeTest : public test::ExtensionWebTest {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        const json manifest = {
            {"manifest_version", 3},
            {"name", "Scheme test"},
            {"version", "1"},
            {"web_accessible_resources", json::array({{{"resources", {"public/*"}}, {"matches", {"http://127.0.0.1/*"}}}})}};
        const fs::path root = test::installTestExtension(extensions(), kExtension, manifest);
        writeText(root / "page.html", "<!doctype html><title>start</title><script src=\"page.js\"></script>");
        // Inline scripts are refused by the extension pages' policy, so the page's script is a file.
        writeText(root / "page.js",
                  "let seen;\n"
                  "try { seen = localStorage.getItem('k'); localStorage.setItem('k', location.host); }\n"
                  "catch (error) { seen = 'error ' + error.name; }\n"
                  "document.title = 'page:' + (seen === null ? 'none' : seen);\n");
        writeText(root / "secret.js", "window.loaded = 'secret';");
        writeText(root / "public" / "ok.js", "window.loaded = 'public';");
        writeText(extensions() / "outside.js", "window.loaded = 'outside';");
        fs::create_symlink(extensions() / "outside.js", root / "link.js");
        startExtensions();
        if (HasFatalFailure()) return;

        server_.route("/web", HttpTestServer::Response{200, "text/html", "<title>web</title><p>a web page</p>"});
    }

    // A view of a tab of `environment` that has loaded `address`.
    WebKitWebView* open(BrowserEnvironment& environment, const std::string& address) {
        environment.tabs.push_back(test::makeEnvironment({""}).tabs.front());
        WebKitWebView* view = WebViewPool::widget(pool_->webView(environment.tabs.back(), environment));
        EXPECT_NE(view, nullptr);
        test::LoadCounter loads(view);
        webkit_web_view_load_uri(view, address.c_str());
        EXPECT_TRUE(loads.waitFor(1)) << address;
        return view;
    }

    std::string base(const BrowserEnvironment& environment) const {
        return manager_->baseURL(kExtension, environment.id);
    }

    // What a script element of the page makes of `src`: "public", "secret", ... or "refused".
    static std::string loadScript(WebKitWebView* view, const std::string& src) {
        const std::string body = "return await new Promise(resolve => {"
                                 "  window.loaded = undefined;"
                                 "  const script = document.createElement('script');"
                                 "  script.src = " + json(src).dump() + ";"
                                 "  script.onload = () => resolve(String(window.loaded));"
                                 "  script.onerror = () => resolve('refused');"
                                 "  document.head.appendChild(script);"
                                 "});";
        return test::evaluate(view, body, true).value_or("no answer");
    }

    // What a fetch of the page makes of `address`: its text, or "refused".
    static std::string fetchText(WebKitWebView* view, const std::string& address) {
        return test::evaluate(view,
                              "return await fetch(" + json(address).dump() +
                                  ").then(r => r.ok ? r.text() : 'refused', () => 'refused');",
                              true)
            .value_or("no answer");
    }

    static std::string title(WebKitWebView* view) {
        const char* text = webkit_web_view_get_title(view);
        return text != nullptr ? text : "";
    }
};

TEST_F(ExtensionSchemeTest, AnExtensionPageLoadsAndReachesItsOwnFilesOnly) {
    BrowserEnvironment environment = test::makeEnvironment({});
    WebKitWebView* view = open(environment, base(environment) + "/page.html");
    ASSERT_TRUE(runMainLoopUntil([&] { return title(view).starts_with("page:"); }, std::chrono::seconds(15)))
        << title(view);

    EXPECT_EQ(loadScript(view, "secret.js"), "secret");
    EXPECT_EQ(loadScript(view, "public/ok.js"), "public");
    EXPECT_EQ(loadScript(view, "link.js"), "refused");
    EXPECT_EQ(loadScript(view, "..%2foutside.js"), "refused");
    EXPECT_EQ(loadScript(view, "public/..%2f..%2foutside.js"), "refused");
    EXPECT_EQ(loadScript(view, "missing.js"), "refused");
}

// A file web-accessible to some sites goes to a document of those sites as the request names it
// (a fetch says who asks); a plain script element does not say, so it gets nothing limited.
TEST_F(ExtensionSchemeTest, AWebPageGetsOnlyWebAccessibleResources) {
    BrowserEnvironment environment = test::makeEnvironment({});
    WebKitWebView* view = open(environment, server_.url("/web"));
    EXPECT_EQ(fetchText(view, base(environment) + "/public/ok.js"), "window.loaded = 'public';");
    EXPECT_EQ(fetchText(view, base(environment) + "/secret.js"), "refused");
    EXPECT_EQ(loadScript(view, base(environment) + "/public/ok.js"), "refused");
    EXPECT_EQ(loadScript(view, base(environment) + "/secret.js"), "refused");
    EXPECT_EQ(loadScript(view, base(environment) + "/page.html"), "refused");
}

TEST_F(ExtensionSchemeTest, EnvironmentsKeepTheirExtensionStorageApart) {
    BrowserEnvironment first = test::makeEnvironment({});
    BrowserEnvironment second = test::makeEnvironment({});
    WebKitWebView* a = open(first, base(first) + "/page.html");
    ASSERT_TRUE(runMainLoopUntil([&] { return title(a) == "page:none"; }, std::chrono::seconds(15))) << title(a);
    WebKitWebView* again = open(first, base(first) + "/page.html");
    const std::string firstHost = base(first).substr(std::string("webkit-extension://").size());
    EXPECT_TRUE(runMainLoopUntil([&] { return title(again) == "page:" + firstHost; }, std::chrono::seconds(15)))
        << title(again);

    WebKitWebView* b = open(second, base(second) + "/page.html");
    EXPECT_TRUE(runMainLoopUntil([&] { return title(b) == "page:none"; }, std::chrono::seconds(15))) << title(b);
    // The second environment's page is not served from the first one's address either.
    EXPECT_EQ(loadScript(b, base(first) + "/secret.js"), "refused");
}

TEST_F(ExtensionSchemeTest, ClosingTheEnvironmentStopsServingItsExtension) {
    BrowserEnvironment environment = test::makeEnvironment({});
    WebKitWebView* web = open(environment, server_.url("/web"));
    const std::string shown = "window.loaded = 'public';";
    EXPECT_EQ(fetchText(web, base(environment) + "/public/ok.js"), shown);
    BrowserEnvironment other = test::makeEnvironment({});
    WebKitWebView* otherWeb = open(other, server_.url("/web"));
    pool_->closeEnvironment(environment);
    EXPECT_FALSE(manager_->hasController(environment.id));
    EXPECT_EQ(fetchText(otherWeb, base(environment) + "/public/ok.js"), "refused");
    EXPECT_EQ(fetchText(otherWeb, base(other) + "/public/ok.js"), shown);
}

}  // namespace
}  // namespace qv
