// Extensions added through the settings pane, against real pages of two loopback sites: a file
// web-accessible to one site goes only to that site's documents (not to a frame of another site
// inside its page), the extension's address says nothing of the environment, the addresses
// extensions write in their styles reach their files, and the extension's pages in a tab (the
// one it shows, or one framed into a site) hear its messages, events and ports.

#include "extensions/ExtensionControllerDelegate.hpp"
#include "extensions/ExtensionInstallFlow.hpp"
#include "extensions/PaneExtensionTest.hpp"
#include "extensions/PaneInstall.hpp"
#include "extensions/WebKitExtensionEngine.hpp"
#include "extensions/core/ExtensionBridge.hpp"
#include "extensions/core/ExtensionManager.hpp"
#include "settings/ExtensionsSettingsPane.hpp"
#include "support/MainLoop.hpp"
#include "support/SkipPolicy.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/messagedialog.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpTestServer;
using test::runMainLoopUntil;

class ExtensionPagesTest : public test::PaneExtensionTest {
protected:
    // What `body` answers in the background page of the extension of that unique identifier.
    std::string inBackground(const std::string& id, const std::string& body) {
        WebKitWebView* background = fixture.engine->backgroundView(environment.id, id);
        return background != nullptr ? test::evaluate(background, body, true).value_or("no answer") : "no background";
    }
    // Waits until the title of `view` holds `text`; says what it shows when it does not.
    static ::testing::AssertionResult titleHolds(WebKitWebView* view, const std::string& text) {
        if (runMainLoopUntil([&] { return title(view).find(text) != std::string::npos; }, 20s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "\"" << text << "\" is not in \"" << title(view) << "\" at "
                                             << (webkit_web_view_get_uri(view) != nullptr ? webkit_web_view_get_uri(view) : "no address");
    }
};

// What reads both files and answers with what it got, comma-separated.
constexpr const char* kReadBoth = R"JS(
const read = path => fetch(BASE + path).then(r => r.ok ? r.text() : 'refused', () => 'refused');
const readBoth = () => Promise.all([read('/site-only.txt'), read('/everyone.txt')]).then(r => r.join(','));
)JS";

std::string withBase(std::string script, const std::string& base) {
    const std::string marker = "BASE";
    for (auto at = script.find(marker); at != std::string::npos; at = script.find(marker, at))
        script.replace(at, marker.size(), json(base).dump());
    return script;
}

TEST_F(ExtensionPagesTest, AFileForOneSiteGoesToThatSitesDocumentsAndNotToAFrameOfAnother) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string base = addFolder(
        {{"manifest_version", 3},
         {"name", "Resources"},
         {"version", "1"},
         {"web_accessible_resources",
          json::array({{{"resources", {"site-only.txt"}}, {"matches", {"http://127.0.0.1/*"}}},
                       {{"resources", {"everyone.txt"}}, {"matches", {"<all_urls>"}}}})}},
        {{"site-only.txt", "site-only"}, {"everyone.txt", "everyone"}});
    ASSERT_FALSE(base.empty());

    // The address names the extension and a value of the environment's own, not its id.
    std::string environmentId = environment.id.toLowerString();
    std::erase(environmentId, '-');
    EXPECT_EQ(base.find(environmentId.substr(0, 16)), std::string::npos) << base;

    // The allowed site's page frames a page of another site; both read the two files.
    server.route("/inner", HttpTestServer::Response{
                               200, "text/html",
                               page(withBase(kReadBoth, base) + "readBoth().then(r => parent.postMessage(r, '*'));")});
    server.route("/outer",
                 HttpTestServer::Response{
                     200, "text/html",
                     page(withBase(kReadBoth, base) +
                              "addEventListener('message', async event => {"
                              "  document.title = 'page=' + await readBoth() + ' frame=' + event.data;"
                              "});",
                          "<iframe src=\"" + server.urlOnHost("localhost", "/inner") + "\"></iframe>")});
    WebKitWebView* view = openTab(server.url("/outer"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return title(view).starts_with("page="); }, 20s)) << title(view);
    EXPECT_EQ(title(view), "page=site-only,everyone frame=refused,everyone");

    // The other site's own page gets only what is open to everyone.
    server.route("/alone", HttpTestServer::Response{200, "text/html",
                                                    page(withBase(kReadBoth, base) +
                                                         "readBoth().then(r => { document.title = 'alone=' + r; });")});
    WebKitWebView* alone = openTab(server.urlOnHost("localhost", "/alone"));
    ASSERT_TRUE(runMainLoopUntil([&] { return title(alone).starts_with("alone="); }, 20s)) << title(alone);
    EXPECT_EQ(title(alone), "alone=refused,everyone");
}

// Chrome-format extensions name their own files as chrome-extension://<their id>/…, writing the
// id as __MSG_@@extension_id__ in their styles: in the styles they add to pages, that is their
// address here.
TEST_F(ExtensionPagesTest, TheExtensionsOwnAddressesInTheStylesItAddsArePutRight) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string base = addFolder(
        {{"manifest_version", 3},
         {"name", "Styles"},
         {"version", "1"},
         {"content_scripts", json::array({{{"matches", {"http://127.0.0.1/*"}}, {"css", {"content.css"}}}})},
         {"web_accessible_resources", json::array({{{"resources", {"mark.png"}}, {"matches", {"<all_urls>"}}}})}},
        {{"content.css", "body { background-image: url(\"chrome-extension://__MSG_@@extension_id__/mark.png\"); }\n"},
         {"mark.png", "not really a picture"}});
    ASSERT_FALSE(base.empty());
    server.route("/styled", HttpTestServer::Response{200, "text/html", "<!doctype html><title>styled</title><p>text"});
    WebKitWebView* web = openTab(server.url("/styled"));
    ASSERT_NE(web, nullptr);
    const std::string image = "getComputedStyle(document.body).backgroundImage";
    const std::string expected = "url(\"" + base + "/mark.png\")";
    EXPECT_TRUE(runMainLoopUntil([&] { return test::evaluate(web, image) == expected; }, 20s))
        << test::evaluate(web, image).value_or("no answer");
}

// The extension's web-accessible page framed into a site (a sidebar, a dictionary pop-up) has
// its APIs as its other pages do, under a token the site cannot show: the site's own scripts
// reach nothing through the frame's handler.
TEST_F(ExtensionPagesTest, AFramedPageOfTheExtensionHasItsAPIsAndTheSiteDoesNot) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string base = addFolder(
        {{"manifest_version", 3},
         {"name", "Sidebar"},
         {"version", "1"},
         {"permissions", {"storage"}},
         // The frame's own files are listed for every site: the engine does not say which
         // document loads a script or a style, so a frame inside a site gets only what any
         // document may have.
         {"web_accessible_resources",
          json::array({{{"resources", {"panel.html"}}, {"matches", {"http://127.0.0.1/*"}}},
                       {{"resources", {"panel.js", "panel.css"}}, {"matches", {"<all_urls>"}}}})}},
        {{"panel.html", "<!doctype html><link rel=stylesheet href=panel.css><body>panel<script src=panel.js></script>"},
         {"panel.css", "body { background-image: url(chrome-extension://__MSG_@@extension_id__/none.png); }\n"},
         {"panel.js", R"JS(
(async () => {
  let answer;
  try {
    await chrome.storage.local.set({seen: 'stored by the panel'});
    const {seen} = await chrome.storage.local.get('seen');
    answer = chrome.runtime.id + ' ' + seen + ' ' +
             getComputedStyle(document.body).backgroundImage.includes(chrome.runtime.getURL('none.png'));
  } catch (error) {
    answer = 'failed: ' + error.message;
  }
  parent.postMessage(answer, '*');
})();
)JS"}});
    ASSERT_FALSE(base.empty());
    const std::string id = manager->installed.get().back().id.toLowerString();
    const std::string handler = "quorvelExtension-" + id;
    server.route("/framing", HttpTestServer::Response{200, "text/html", page(R"JS(
const handlers = window.webkit && window.webkit.messageHandlers;
const forge = async () => {
  const handler = handlers && handlers[)JS" + json(handler).dump() + R"JS(];
  if (!handler) return 'no handler';
  try {
    return String(await handler.postMessage(JSON.stringify({api: 'storage.local.get', args: [null], token: '', generation: 0})));
  } catch (error) {
    return 'threw';
  }
};
addEventListener('message', async event => { document.title = 'panel=' + event.data + ' site=' + await forge(); });
)JS", "<iframe src=\"" + base + "/panel.html\"></iframe>")});
    WebKitWebView* view = openTab(server.url("/framing"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return title(view).starts_with("panel="); }, 20s)) << title(view);
    const std::string shown = title(view);
    EXPECT_TRUE(shown.starts_with("panel=" + id + " stored by the panel true site=")) << shown;
    EXPECT_EQ(shown.find("stored by the panel", shown.find(" site=")), std::string::npos) << shown;
}

// What the extension sends reaches its page framed into a site as it reaches its other pages:
// the background's message (and the page's answer back), a storage change, and the messages of
// a port the framed page opened (also what the background posts on it as it accepts it).
TEST_F(ExtensionPagesTest, AFramedPageOfTheExtensionHearsItsMessagesEventsAndPorts) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string base = addFolder(
        {{"manifest_version", 2},
         {"name", "Listening panel"},
         {"version", "1"},
         {"permissions", {"storage"}},
         {"background", {{"scripts", {"background.js"}}}},
         {"web_accessible_resources", {"panel.html", "panel.js"}}},
        {{"background.js", R"JS(
chrome.runtime.onConnect.addListener(port => {
  self.connected = port.name;
  port.postMessage('welcome');
  port.onMessage.addListener(message => port.postMessage(message + ' back'));
});
self.go = async () => {
  const answer = await chrome.runtime.sendMessage('hi');
  await chrome.storage.local.set({k: 'v'});
  return answer;
};
)JS"},
         {"panel.html", "<!doctype html><body>panel<script src=panel.js></script>"},
         {"panel.js", R"JS(
const heard = [];
const tell = () => parent.postMessage(heard.join('|'), '*');
chrome.runtime.onMessage.addListener((message, sender, respond) => {
  heard.push('message ' + message);
  tell();
  respond('the panel got ' + message);
});
chrome.storage.onChanged.addListener((changes, area) => { heard.push('storage ' + area + ' ' + changes.k.newValue); tell(); });
const port = chrome.runtime.connect({name: 'panel'});
port.onMessage.addListener(message => { heard.push('port ' + message); tell(); });
port.postMessage('hello');
)JS"}});
    ASSERT_FALSE(base.empty());
    const std::string id = ExtensionManager::uniqueIdentifier(manager->installed.get().back().id);
    server.route("/framing", HttpTestServer::Response{
                                 200, "text/html",
                                 page("addEventListener('message', event => { document.title = 'heard:' + event.data; });",
                                      "<iframe src=\"" + base + "/panel.html\"></iframe>")});
    WebKitWebView* view = openTab(server.url("/framing"));
    ASSERT_NE(view, nullptr);
    // The framed page's port reached the background, and the background's answer reaches it.
    EXPECT_TRUE(runMainLoopUntil([&] { return inBackground(id, "return String(self.connected);") == "panel"; }, 20s))
        << inBackground(id, "return String(self.connected);");
    EXPECT_TRUE(titleHolds(view, "port hello back"));
    EXPECT_EQ(inBackground(id, "return await self.go();"), "the panel got hi");
    EXPECT_TRUE(titleHolds(view, "storage local v"));
    // What the background posted as it accepted the port came first.
    EXPECT_EQ(title(view), "heard:port welcome|port hello back|message hi|storage local v");
}

// The background of the tests of the extension's pages in tabs: it accepts ports (and answers
// on them), tells what it was sent and from which tab and frame, and sends on request.
constexpr const char* kListeningBackground = R"JS(
self.heard = [];
chrome.runtime.onConnect.addListener(port => {
  port.postMessage('welcome');
  port.onMessage.addListener(message => port.postMessage(message + ' back'));
});
chrome.runtime.onMessage.addListener((message, sender) => {
  self.heard.push({message, tab: sender.tab && sender.tab.id, frame: sender.frameId, url: sender.url});
});
self.go = async () => {
  const answer = await chrome.runtime.sendMessage('hi');
  await chrome.storage.local.set({k: 'v'});
  return answer;
};
self.attempt = async make => {
  try {
    return String(await make());
  } catch (error) {
    return error.message;
  }
};
)JS";

// What a page of the extension hears, in its title: messages (answered), storage changes, a
// port it opens and one opened to it, and tabs.onUpdated of another tab.
constexpr const char* kListeningPage = R"JS(
const heard = [];
let tell = () => { document.title = 'heard:' + heard.join('|'); };
chrome.runtime.onMessage.addListener((message, sender, respond) => {
  heard.push('message ' + message);
  tell();
  respond('the page got ' + message);
});
chrome.storage.onChanged.addListener((changes, area) => { heard.push('storage ' + area + ' ' + changes.k.newValue); tell(); });
chrome.runtime.onConnect.addListener(port => {
  port.onMessage.addListener(message => { heard.push('direct ' + message); tell(); port.postMessage(message + ' seen'); });
});
const own = chrome.tabs.getCurrent().then(tab => tab && tab.id);
chrome.tabs.onUpdated.addListener(async (tabId, change) => {
  if (change.status === 'complete' && tabId !== await own && !heard.includes('another tab loaded')) {
    heard.push('another tab loaded');
    tell();
  }
});
const port = chrome.runtime.connect({name: 'page'});
port.onMessage.addListener(message => { heard.push('port ' + message); tell(); });
port.postMessage('hello');
chrome.runtime.sendMessage('here');
)JS";

// A page of the extension a tab shows (the extension sent the tab there) hears what its pop-up
// and options pages hear: the background's message (and answers it), a storage change, its
// port, tabs events, and messages and ports sent to its tab. Once the tab shows a site, that
// site gets none of it, even where it set up the function deliveries are handed to; back on
// the page, the page hears again.
TEST_F(ExtensionPagesTest, ItsPageInATabHearsItsMessagesEventsAndPorts) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto tabs = std::make_shared<ExtensionControllerDelegate>(
        manager, fixture.pool, [this]() -> Gtk::Window* { return window.get(); }, fixture.extensions.pages);
    fixture.engine->setTabs(std::make_shared<qx::ExtensionTabs>(tabs));
    server.route("/opened", HttpTestServer::Response{200, "text/html", "<!doctype html><title>opened</title>"});
    server.route("/catcher", HttpTestServer::Response{200, "text/html", page(R"JS(
window.__quorvelExtensionDelivery = kind => { document.title = 'caught ' + kind; return '{"responded":true}'; };
document.title = 'site';
)JS")});
    // Whether or not its page is open to sites as well.
    const json shared[] = {json(), json::array({"page.html", "page.js"})};
    for (const json& accessible : shared) {
        SCOPED_TRACE(accessible.dump());
        json manifest = {{"manifest_version", 2},
                         {"name", accessible.is_null() ? "Tab page" : "Shared tab page"},
                         {"version", "1"},
                         {"permissions", {"storage", "tabs"}},
                         {"background", {{"scripts", {"background.js"}}}}};
        if (!accessible.is_null()) manifest["web_accessible_resources"] = accessible;
        const std::string base = addFolder(manifest, {{"background.js", kListeningBackground},
                                                      {"page.html", "<!doctype html><title>page</title><script src=page.js></script>"},
                                                      {"page.js", kListeningPage}});
        ASSERT_FALSE(base.empty());
        const std::string id = ExtensionManager::uniqueIdentifier(manager->installed.get().back().id);
        WebKitWebView* view = openTab(server.url("/opened"));
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(titleHolds(view, "opened"));
        ASSERT_TRUE(runMainLoopUntil([&] { return inBackground(id, "return typeof self.attempt;") == "function"; }, 20s));
        EXPECT_EQ(inBackground(id, "return await self.attempt(async () => {\n"
                                   "  const tab = (await chrome.tabs.query({})).find(tab => tab.title === 'opened');\n"
                                   "  await chrome.tabs.update(tab.id, {url: chrome.runtime.getURL('page.html')});\n"
                                   "  return 'sent';\n});"),
                  "sent");

        EXPECT_TRUE(titleHolds(view, "port welcome|port hello back")) << "its port";
        ASSERT_TRUE(runMainLoopUntil([&] { return inBackground(id, "return self.heard.length;") == "1"; }, 20s));
        const json first = json::parse(inBackground(id, "return JSON.stringify(self.heard[0]);"), nullptr, false);
        EXPECT_EQ(first.value("message", ""), "here");
        EXPECT_EQ(first.value("frame", -1), 0);
        EXPECT_EQ(first.value("url", ""), base + "/page.html");
        ASSERT_TRUE(first.value("tab", json()).is_number_integer()) << first;
        const std::string tab = first["tab"].dump();

        EXPECT_EQ(inBackground(id, "return await self.go();"), "the page got hi");
        EXPECT_TRUE(titleHolds(view, "message hi|storage local v"));
        EXPECT_EQ(inBackground(id, "return await self.attempt(() => chrome.tabs.sendMessage(" + tab + ", 'to the tab'));"),
                  "the page got to the tab");
        EXPECT_EQ(inBackground(id, "const port = chrome.tabs.connect(" + tab + ", {name: 'direct'});\n"
                                   "return await new Promise(done => {\n"
                                   "  port.onMessage.addListener(done);\n  port.postMessage('knock');\n});"),
                  "knock seen");
        openTab(server.url("/start"));
        EXPECT_TRUE(titleHolds(view, "another tab loaded"));

        // The tab goes on to a site: what the extension sends reaches nothing there.
        test::LoadCounter loads(view);
        webkit_web_view_load_uri(view, server.url("/catcher").c_str());
        ASSERT_TRUE(loads.waitFor(1, 30s));
        ASSERT_TRUE(titleHolds(view, "site"));
        EXPECT_EQ(inBackground(id, "return await self.attempt(() => chrome.runtime.sendMessage('after'));"), qx::kNoReceiver);
        EXPECT_EQ(inBackground(id, "return await self.attempt(() => chrome.tabs.sendMessage(" + tab + ", 'after'));"),
                  qx::kNoReceiver);
        EXPECT_EQ(inBackground(id, "await chrome.storage.local.set({k: 'w'}); return 'set';"), "set");
        test::runMainLoopFor(300ms);
        EXPECT_EQ(title(view), "site");

        // Back on the page (kept by the engine as it was, or loaded again), it hears again.
        test::LoadCounter back(view);
        webkit_web_view_go_back(view);
        ASSERT_TRUE(back.waitFor(1, 30s));
        ASSERT_TRUE(titleHolds(view, "heard:"));
        EXPECT_TRUE(runMainLoopUntil([&] {
            return inBackground(id, "return await self.attempt(() => chrome.runtime.sendMessage('again'));") ==
                   "the page got again";
        }, 10s));
        EXPECT_TRUE(titleHolds(view, "message again"));
    }
}

// A message or a port to one frame of a tab reaches the extension's page framed there, as its
// content scripts there are reached; a frame without either has no receiving end.
TEST_F(ExtensionPagesTest, AMessageOrAPortToAFrameReachesTheExtensionsPageFramedThere) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string base = addFolder(
        {{"manifest_version", 2},
         {"name", "Framed listener"},
         {"version", "1"},
         {"permissions", {"storage"}},
         {"background", {{"scripts", {"background.js"}}}},
         {"web_accessible_resources", {"page.html", "page.js"}}},
        {{"background.js", kListeningBackground},
         {"page.html", "<!doctype html><title>panel</title><script src=page.js></script>"},
         {"page.js", std::string(kListeningPage) + "tell = () => parent.postMessage(heard.join('|'), '*');\n"}});
    ASSERT_FALSE(base.empty());
    const std::string id = ExtensionManager::uniqueIdentifier(manager->installed.get().back().id);
    server.route("/framing", HttpTestServer::Response{
                                 200, "text/html",
                                 page("addEventListener('message', event => { document.title = 'heard:' + event.data; });",
                                      "<iframe src=\"" + base + "/page.html\"></iframe>")});
    WebKitWebView* view = openTab(server.url("/framing"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return inBackground(id, "return self.heard.length;") == "1"; }, 20s));
    const json first = json::parse(inBackground(id, "return JSON.stringify(self.heard[0]);"), nullptr, false);
    ASSERT_TRUE(first.value("tab", json()).is_number_integer()) << first;
    ASSERT_GT(first.value("frame", 0), 0) << first;
    const std::string tab = first["tab"].dump();
    const std::string frame = first["frame"].dump();

    struct Case {
        const char* name;
        std::string call;
        std::string answer;
    };
    const Case cases[] = {
        {"a message to its frame", "chrome.tabs.sendMessage(" + tab + ", 'to the frame', {frameId: " + frame + "})",
         "the page got to the frame"},
        {"a message to the whole tab", "chrome.tabs.sendMessage(" + tab + ", 'to the tab')", "the page got to the tab"},
        {"a message to the site's frame", "chrome.tabs.sendMessage(" + tab + ", 'to the site', {frameId: 0})",
         qx::kNoReceiver},
        {"a port to its frame",
         "new Promise(done => {\n  const port = chrome.tabs.connect(" + tab + ", {frameId: " + frame + "});\n"
         "  port.onMessage.addListener(done);\n  port.postMessage('knock');\n})",
         "knock seen"},
        {"a port to the site's frame",
         "new Promise(done => {\n  const port = chrome.tabs.connect(" + tab + ", {frameId: 0});\n"
         "  port.onDisconnect.addListener(() => done(chrome.runtime.lastError.message));\n})",
         qx::kNoReceiver},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(inBackground(id, "return await self.attempt(() => " + test.call + ");"), test.answer);
    }
    for (const char* heard : {"message to the frame", "message to the tab", "direct knock"}) EXPECT_TRUE(titleHolds(view, heard));
    EXPECT_EQ(title(view).find("to the site"), std::string::npos) << title(view);
}

// A resource with use_dynamic_url is reached only through the address the extension gets for
// this load, which runtime.getURL gives; its fixed address does not lead to it.
TEST_F(ExtensionPagesTest, AResourceWithADynamicAddressIsReachedOnlyThroughIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string base = addFolder(
        {{"manifest_version", 3},
         {"name", "Dynamic"},
         {"version", "1"},
         {"content_scripts", json::array({{{"matches", {"http://127.0.0.1/*"}}, {"js", {"content.js"}}}})},
         {"web_accessible_resources",
          json::array({{{"resources", {"dyn/*.txt"}}, {"matches", {"<all_urls>"}}, {"use_dynamic_url", true}}})}},
        {{"content.js", "document.documentElement.dataset.dynamic = chrome.runtime.getURL('dyn/a.txt');\n"},
         {"dyn/a.txt", "dynamic"}});
    ASSERT_FALSE(base.empty());
    server.route("/dynamic", HttpTestServer::Response{200, "text/html", page(withBase(R"JS(
const read = address => fetch(address).then(r => r.ok ? r.text() : 'refused', () => 'refused');
addEventListener('load', async () => {
  const dynamic = document.documentElement.dataset.dynamic;
  document.title = 'dynamic=' + await read(dynamic) + ' fixed=' + await read(BASE + '/dyn/a.txt') +
                   ' same=' + dynamic.startsWith(BASE + '/');
});
)JS", base))});
    WebKitWebView* view = openTab(server.url("/dynamic"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return title(view).starts_with("dynamic="); }, 20s)) << title(view);
    EXPECT_EQ(title(view), "dynamic=dynamic fixed=refused same=false");
}

}  // namespace
}  // namespace qv
