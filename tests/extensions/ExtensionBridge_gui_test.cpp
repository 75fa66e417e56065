// The extension runtime against real web views and loopback pages: the chrome.* bridge exists in
// the extension's own script world and pages and nowhere in the page's; content scripts,
// the background page and tabs message each other; storage is kept per environment and across
// a restart; the background hears how it started; its action calls reach the toolbar; an
// extension turned off has its calls refused; and the real word counter works on a page.

#include "extensions/WebKitExtensionEngine.hpp"

#include "extensions/ExtensionWebTestSupport.hpp"
#include "extensions/core/ExtensionManager.hpp"
#include "extensions/core/ExtensionTabs.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "web/WebViewPool.hpp"
#include "window/MenuTestSupport.hpp"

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

const Uuid kExtension = *Uuid::parse("C1B2C3D4-E5F6-4A7B-8C9D-AABBCCDDEEFF");
const std::string kId = kExtension.toLowerString();

constexpr const char* kBackground = R"JS(
chrome.runtime.onInstalled.addListener(details => { self.started = details.reason; });
chrome.runtime.onStartup.addListener(() => { self.started = 'startup'; });
chrome.action.onClicked.addListener(tab => { self.clicked = tab.id; });
chrome.runtime.onConnect.addListener(port => {
  port.onMessage.addListener(message => port.postMessage(port.name + ' got ' + message));
  port.onDisconnect.addListener(() => { self.portClosed = port.name; });
});
self.tabEvents = [];
chrome.tabs.onCreated.addListener(tab => self.tabEvents.push('created ' + tab.id));
chrome.tabs.onActivated.addListener(info => self.tabEvents.push('activated ' + info.tabId));
chrome.tabs.onUpdated.addListener((id, change, tab) => {
  if (change.status === 'complete') self.tabEvents.push('complete ' + id + ' ' + (tab.url || 'no address'));
});
chrome.tabs.onRemoved.addListener(id => self.tabEvents.push('removed ' + id));
chrome.storage.onChanged.addListener((changes, area) => {
  if (changes.colour) self.colourChange = area + ':' + changes.colour.oldValue + '>' + changes.colour.newValue;
});
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  switch (message.kind) {
  case 'hello':
    sendResponse({echo: message.text, tab: sender.tab.id, url: sender.url});
    return;
  case 'later':
    setTimeout(() => sendResponse('later ' + message.text), 20);
    return true;
  case 'promise':
    return Promise.resolve('promised ' + message.text);
  case 'badge':
    chrome.action.setBadgeText({text: message.text, tabId: sender.tab.id});
    chrome.action.setBadgeText({text: 'all'});
    chrome.action.setTitle({title: 'Tab title', tabId: sender.tab.id});
    chrome.action.setBadgeBackgroundColor({color: '#123456'});
    chrome.action.setIcon({path: {16: 'a16.png', 32: '/a32.png'}});
    chrome.action.disable(sender.tab.id);
    sendResponse('set');
    return;
  }
  // Anything else is not answered by this listener.
});
)JS";

constexpr const char* kContent = R"JS(
document.documentElement.dataset.changed = 'by the extension';
chrome.runtime.sendMessage({kind: 'hello', text: document.title}, reply => {
  document.documentElement.dataset.reply = JSON.stringify(reply);
});
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message === 'ping') sendResponse('pong from ' + document.title + ' for ' + sender.id);
});
)JS";

class ExtensionBridgeTest : public test::ExtensionWebTest {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        const json manifest = {
            {"manifest_version", 3},
            {"name", "__MSG_name__"},
            {"version", "1"},
            {"default_locale", "en"},
            {"permissions", {"storage"}},
            // A page, so that the tests can script the background where it runs; service
            // workers, which run as workers, have their own tests.
            {"background", {{"page", "background.html"}}},
            {"action", {{"default_title", "Bridge"}}},
            {"options_page", "options.html"},
            {"optional_permissions", {"tabs"}},
            {"optional_host_permissions", {"http://example.com/*"}},
            {"content_scripts", json::array({{{"matches", {"http://127.0.0.1/page*"}}, {"js", {"content.js"}}}})}};
        const fs::path root = test::installTestExtension(extensions(), kExtension, manifest);
        writeText(root / "background.js", kBackground);
        writeText(root / "background.html", "<!doctype html><script src=background.js></script>");
        writeText(root / "content.js", kContent);
        writeText(root / "_locales" / "en" / "messages.json",
                  R"({"name": {"message": "Bridge test"}, "hello": {"message": "Hello $1 and $2"}})");
        for (const char* path : {"/page", "/page-two"})
            server_.route(path, HttpTestServer::Response{200, "text/html",
                                                         std::string("<!doctype html><title>") + (path + 1) +
                                                             "</title><p>one two three</p>"});
        server_.route("/other", HttpTestServer::Response{200, "text/html", "<!doctype html><title>other</title>"});
        startExtensions();
    }

    // A new tab of `environment` showing `path` once the content script ran there (its files
    // are read after the extension loads, so the first load may come before them).
    WebKitWebView* tab(BrowserEnvironment& environment, const std::string& path = "/page") {
        environment.tabs.push_back(test::makeEnvironment({""}).tabs.front());
        environment.activeTabId = environment.tabs.back().id;
        WebKitWebView* view = WebViewPool::widget(pool_->webView(environment.tabs.back(), environment));
        EXPECT_NE(view, nullptr);
        // As the store reports the tab it selects.
        manager_->didActivateTab({.environmentId = environment.id, .tabId = environment.tabs.back().id});
        EXPECT_TRUE(runMainLoopUntil(
            [&] {
                load(view, server_.url(path));
                return !path.starts_with("/page") || read(view, "document.documentElement.dataset.changed") != "undefined";
            },
            std::chrono::seconds(120)));
        return view;
    }

    static void load(WebKitWebView* view, const std::string& address) {
        test::LoadCounter loads(view);
        webkit_web_view_load_uri(view, address.c_str());
        // Generous: a busy machine can be slow to start a page's process.
        EXPECT_TRUE(loads.waitFor(1, std::chrono::seconds(60))) << address;
    }

    static std::string read(WebKitWebView* view, const std::string& expression) {
        return test::evaluate(view, "String(" + expression + ")").value_or("no answer");
    }

    // The result of an async function body run in the extension's content script world.
    static std::string inContent(WebKitWebView* view, const std::string& body) {
        const std::string world = WebKitExtensionEngine::worldName(kId);
        return test::evaluate(view, body, true, world.c_str()).value_or("no answer");
    }

    // The background page of the extension in `environment`, once its scripts heard how it started.
    WebKitWebView* background(const BrowserEnvironment& environment) {
        WebKitWebView* view = nullptr;
        EXPECT_TRUE(runMainLoopUntil(
            [&] {
                view = engine_->backgroundView(environment.id, kId);
                return view != nullptr && read(view, "self.started") != "undefined";
            },
            std::chrono::seconds(60)));
        return view;
    }

    static std::string inPage(WebKitWebView* view, const std::string& body) {
        return test::evaluate(view, body, true).value_or("no answer");
    }

    // A view for a page of the extension, made as the toolbar makes its pop-ups: in the
    // environment's session, given the bridge before it loads anything.
    WebKitWebView* extensionPage(const BrowserEnvironment& environment, const std::string& uniqueIdentifier) {
        auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", pool_->dataStores().context(), "network-session",
                         pool_->dataStores().existingSession(environment.id), nullptr)));
        engine_->attachExtensionPage(environment.id, uniqueIdentifier, view);
        return view;
    }
    void closeExtensionPage(WebKitWebView* view) {
        engine_->detachView(webkit_web_view_get_user_content_manager(view));
        g_object_unref(view);
    }

    int tabId(const BrowserEnvironment& environment, size_t index) const {
        return manager_->extensionTabId(environment.tabs.at(index).id).value_or(-1);
    }
};

TEST_F(ExtensionBridgeTest, AContentScriptChangesThePageAndItsBackgroundAnswers) {
    BrowserEnvironment environment = test::makeEnvironment({});
    WebKitWebView* view = tab(environment);
    EXPECT_EQ(read(view, "document.documentElement.dataset.changed"), "by the extension");

    // The message sent while the background was still starting waited for it.
    const json expected = {{"echo", "page"}, {"tab", tabId(environment, 0)}, {"url", server_.url("/page")}};
    EXPECT_TRUE(runMainLoopUntil([&] { return read(view, "document.documentElement.dataset.reply") == expected.dump(); },
                                 std::chrono::seconds(60)))
        << read(view, "document.documentElement.dataset.reply");

    // Answers that come later, from a promise, or not at all.
    struct Case {
        const char* message;
        const char* answer;
    };
    for (const Case& c : {Case{"{kind: 'later', text: 'a'}", "later a"}, Case{"{kind: 'promise', text: 'b'}", "promised b"},
                          Case{"{kind: 'nobody'}", "undefined"}}) {
        EXPECT_EQ(inContent(view, std::string("return String(await chrome.runtime.sendMessage(") + c.message + "));"),
                  c.answer)
            << c.message;
    }

    // The background reaches the tab's content script, which answers.
    WebKitWebView* host = background(environment);
    EXPECT_EQ(inPage(host, "return await chrome.tabs.sendMessage(" + std::to_string(tabId(environment, 0)) + ", 'ping');"),
              "pong from page for " + kId);
    EXPECT_EQ(inPage(host, "try { await chrome.tabs.sendMessage(9999, 'ping'); } catch (e) { return e.message; }"),
              "No tab with id: 9999.");
}

TEST_F(ExtensionBridgeTest, AnExtensionPageAndTheBackgroundMessageEachOther) {
    BrowserEnvironment environment = test::makeEnvironment({});
    tab(environment);
    WebKitWebView* host = background(environment);
    writeText(extensions() / kExtension.toString() / "popup.html", "<!doctype html><title>pop-up</title>");
    WebKitWebView* popup = extensionPage(environment, kId);
    load(popup, manager_->baseURL(kExtension, environment.id) + "/popup.html");

    EXPECT_EQ(inPage(popup, "return await chrome.runtime.sendMessage({kind: 'promise', text: 'p'});"), "promised p");
    // The background's message reaches the pop-up, not the background itself.
    EXPECT_EQ(inPage(popup, "chrome.runtime.onMessage.addListener((m, s, reply) => { reply('pop-up got ' + m +"
                            "  ' from ' + s.url.split('/').pop()); }); return 'listening';"),
              "listening");
    EXPECT_EQ(inPage(host, "return await chrome.runtime.sendMessage('news');"),
              "pop-up got news from background.html");
    closeExtensionPage(popup);
    EXPECT_EQ(inPage(host, "try { await chrome.runtime.sendMessage('news'); } catch (e) { return e.message; }"),
              "Could not establish connection. Receiving end does not exist.");
}

TEST_F(ExtensionBridgeTest, PortsCarryMessagesBothWaysUntilAnEndCloses) {
    BrowserEnvironment environment = test::makeEnvironment({});
    WebKitWebView* view = tab(environment);
    WebKitWebView* host = background(environment);

    // A content script's port to the background; what it posts before the background accepted
    // still arrives.
    EXPECT_EQ(inContent(view, "const port = chrome.runtime.connect({name: 'feed'});"
                              "const answers = [];"
                              "const both = new Promise(done => port.onMessage.addListener(m => {"
                              "  answers.push(m); if (answers.length === 2) done(); }));"
                              "port.postMessage(1); port.postMessage(2); await both;"
                              "port.disconnect(); return answers.join();"),
              "feed got 1,feed got 2");
    EXPECT_TRUE(runMainLoopUntil([&] { return read(host, "self.portClosed") == "feed"; }, std::chrono::seconds(30)));

    // The background's port to the tab; nobody there listens, so it closes with the error.
    EXPECT_EQ(inPage(host, "const port = chrome.tabs.connect(" + std::to_string(tabId(environment, 0)) + ");"
                           "return await new Promise(done => port.onDisconnect.addListener("
                           "  () => done(chrome.runtime.lastError.message)));"),
              "Could not establish connection. Receiving end does not exist.");
    // A port to a tab whose content script listens: the tab's going closes it.
    EXPECT_EQ(inContent(view, "chrome.runtime.onConnect.addListener(port => {"
                              "  port.onMessage.addListener(m => port.postMessage('tab got ' + m)); });"
                              "return 'listening';"),
              "listening");
    EXPECT_EQ(inPage(host, "self.tabPort = chrome.tabs.connect(" + std::to_string(tabId(environment, 0)) +
                               ", {name: 'to tab'});"
                               "self.tabPort.onDisconnect.addListener(() => { self.tabPortClosed = true; });"
                               "return await new Promise(done => { self.tabPort.onMessage.addListener(done);"
                               "  self.tabPort.postMessage('x'); });"),
              "tab got x");
    // The tab loading another page takes the content script, and its end of the port, away.
    load(view, server_.url("/other"));
    EXPECT_TRUE(runMainLoopUntil([&] { return read(host, "self.tabPortClosed") == "true"; }, std::chrono::seconds(30)));
    // A port to the tab whose view goes closes as well.
    load(view, server_.url("/page"));
    EXPECT_EQ(inContent(view, "chrome.runtime.onConnect.addListener(() => {}); return 'listening';"), "listening");
    EXPECT_EQ(inPage(host, "self.tabPortClosed = false; self.tabPort = chrome.tabs.connect(" +
                               std::to_string(tabId(environment, 0)) + ");"
                               "self.tabPort.onDisconnect.addListener(() => { self.tabPortClosed = true; });"
                               "return 'connected';"),
              "connected");
    pool_->destroyWebView(environment.tabs.at(0).id);
    EXPECT_TRUE(runMainLoopUntil([&] { return read(host, "self.tabPortClosed") == "true"; }, std::chrono::seconds(30)));
}

TEST_F(ExtensionBridgeTest, TabsAreListedWithAddressesOnlyWhereTheExtensionMayRead) {
    BrowserEnvironment environment = test::makeEnvironment({});
    tab(environment, "/page");
    tab(environment, "/other");
    WebKitWebView* host = background(environment);
    // The content script's pattern grants /page; without the "tabs" permission /other shows no address.
    const std::string listed = inPage(host, "return JSON.stringify((await chrome.tabs.query({})).map("
                                            "t => [t.index, t.active, t.url || null, t.title || null]));");
    EXPECT_EQ(listed, json::array({json::array({0, false, server_.url("/page"), "page"}),
                                   json::array({1, true, nullptr, nullptr})})
                          .dump());
    EXPECT_EQ(inPage(host, "return (await chrome.tabs.query({active: true})).length + '/' +"
                           "(await chrome.tabs.query({url: 'http://127.0.0.1/*'})).length;"),
              "1/1");
    EXPECT_EQ(inPage(host, "return (await chrome.tabs.get(" + std::to_string(tabId(environment, 0)) + ")).title;"),
              "page");

    // The background heard the tabs open, turn active and finish loading (with the address
    // only where it may read it), and close.
    const std::string first = std::to_string(tabId(environment, 0));
    const std::string second = std::to_string(tabId(environment, 1));
    pool_->destroyWebView(environment.tabs.at(1).id);
    std::string events;
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            events = read(host, "self.tabEvents.join('|')");
            return events.find("removed " + second) != std::string::npos;
        },
        std::chrono::seconds(30)))
        << events;
    for (const std::string& expected : {"created " + first, "activated " + first, "created " + second,
                                        "activated " + second, "complete " + first + " " + server_.url("/page"),
                                        "complete " + second + " no address"})
        EXPECT_NE(events.find(expected), std::string::npos) << expected << " in " << events;
}

// The browser's side of the tabs layer, recording what extensions ask it to do.
class RecordingTabs final : public qx::NullControllerDelegate {
public:
    std::vector<qx::TabState> tabs(Uuid) const override { return {qx::TabState{5, 0, "http://127.0.0.1/x", "x"}}; }
    std::optional<int> openTab(Uuid, std::optional<std::string> url, bool) override {
        opened.push_back(url.value_or("new tab"));
        return std::nullopt;
    }
    void openExtensionPage(Uuid, Uuid, std::string url) override { opened.push_back(url); }
    int windowId(Uuid) override { return 42; }
    void promptForAccess(Uuid, Uuid, std::vector<std::string> lines, std::function<void(bool)> answer) override {
        prompts.push_back(lines);
        answer(allow);
    }
    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> prompts;
    bool allow = false;
};

TEST_F(ExtensionBridgeTest, TabsAndWindowsCallsGoThroughTheBrowsersTabsLayer) {
    auto delegate = std::make_shared<RecordingTabs>();
    engine_->setTabs(std::make_shared<qx::ExtensionTabs>(delegate));
    BrowserEnvironment environment = test::makeEnvironment({});
    tab(environment);
    WebKitWebView* host = background(environment);

    // Its options page, which openOptionsPage opens only when it is there; the permission
    // requests below are made from it.
    writeText(extensions() / kExtension.toString() / "options.html",
              "<!doctype html><title>options</title><body style='margin:0'><button id=ask "
              "style='width:300px;height:200px'>Ask</button><script src=options.js></script>");
    writeText(extensions() / kExtension.toString() / "options.js", R"JS(
document.getElementById('ask').addEventListener('click', () => {
  const answer = text => { document.body.dataset.answer = text; };
  chrome.permissions.request(self.asking).then(String, error => error.message).then(answer);
});
)JS");
    EXPECT_EQ(inPage(host, "await chrome.tabs.create({url: 'http://127.0.0.1/new'}); return 'asked';"), "asked");
    EXPECT_EQ(inPage(host, "try { await chrome.tabs.create({url: 'javascript:alert(1)'}); return 'opened'; }"
                           "catch (e) { return e.message; }"),
              "Cannot navigate to 'javascript:alert(1)': an extension may open only web addresses and its own pages.");
    EXPECT_EQ(inPage(host, "await chrome.runtime.openOptionsPage(); return 'asked';"), "asked");
    EXPECT_EQ(delegate->opened, (std::vector<std::string>{"http://127.0.0.1/new",
                                                          manager_->baseURL(kExtension, environment.id) +
                                                              "/options.html"}));
    EXPECT_EQ(inPage(host, "return (await chrome.windows.getAll()).map(w => w.id).join();"), "42");

    // Optional permissions go through one prompt that lists them; refused, nothing is granted.
    // The person asks with a click in the extension's page; its background, which no one sees,
    // may not.
    WebKitWebView* options = extensionPage(environment, kId);
    load(options, manager_->baseURL(kExtension, environment.id) + "/options.html");
    if (!test::sharedPrivateXServer().display()) GTEST_SKIP() << "needs Xvfb";
    auto window = test::makePrivateWindow(320, 240);
    Gtk::Widget* optionsWidget = Glib::wrap(GTK_WIDGET(options));
    window->set_child(*optionsWidget);
    ASSERT_TRUE(test::presentForClicks(*window, *optionsWidget));
    // What the person's click on the page's button is answered; on the test display a click
    // now and then does not count as the person's activation, and the person clicks again.
    auto askByClick = [&](const std::string& asking) {
        inPage(options, "self.asking = " + asking + "; delete document.body.dataset.answer;");
        const std::string refused = "This function must be called during a user gesture";
        std::string answer = refused;
        for (int click = 0; click < 3 && answer == refused; ++click) {
            test::runMainLoopFor(std::chrono::milliseconds(300));
            test::clickWidget(*optionsWidget);
            runMainLoopUntil([&] { return (answer = read(options, "document.body.dataset.answer")) != "undefined"; },
                             std::chrono::seconds(10));
        }
        return answer;
    };
    EXPECT_EQ(inPage(host, "try { await chrome.permissions.request({permissions: ['tabs']}); return 'asked'; }"
                           "catch (e) { return e.message; }"),
              "This function must be called during a user gesture");
    const std::string request = "{permissions: ['tabs'], origins: ['http://example.com/*']}";
    const std::string holdsBoth = "return String(await chrome.permissions.contains({permissions: ['tabs'],"
                                  "  origins: ['http://example.com/*']}));";
    EXPECT_EQ(askByClick(request), "false");
    EXPECT_EQ(inPage(host, holdsBoth), "false");
    delegate->allow = true;
    EXPECT_EQ(askByClick(request), "true");
    EXPECT_EQ(inPage(host, holdsBoth), "true");
    EXPECT_EQ(delegate->prompts, (std::vector<std::vector<std::string>>(2, {"http://example.com/*", "tabs"})));
    EXPECT_EQ(inPage(host, "return (await chrome.permissions.getAll()).permissions.join();"), "storage,tabs");
    EXPECT_EQ(askByClick("{permissions: ['cookies']}"), "Only permissions specified in the manifest may be requested.");
    EXPECT_EQ(inPage(options, "try { await chrome.permissions.remove({permissions: ['storage']}); return 'done'; }"
                              " catch (e) { return e.message; }"),
              "You cannot remove required permissions.");
    window->unset_child();
    closeExtensionPage(options);
    EXPECT_EQ(inPage(host, "await chrome.permissions.remove({permissions: ['tabs']});"
                           "return String(await chrome.permissions.contains({permissions: ['tabs']}));"),
              "false");
    EXPECT_EQ(inPage(host, "return (await chrome.tabs.query({})).map(t => t.id).join();"), "5");
}

TEST_F(ExtensionBridgeTest, OnlyTheExtensionsWorldAndPagesReachTheBridge) {
    BrowserEnvironment environment = test::makeEnvironment({});
    WebKitWebView* view = tab(environment);

    EXPECT_EQ(read(view, "typeof chrome + '/' + typeof browser"), "undefined/undefined");
    EXPECT_EQ(read(view, "window.webkit.messageHandlers['" + WebKitExtensionEngine::worldName(kId) + "']"), "undefined");
    EXPECT_EQ(read(view, "window.webkit.messageHandlers.quorvelExtension"), "undefined");

    EXPECT_EQ(inContent(view, "return chrome.runtime.id;"), kId);
    EXPECT_EQ(inContent(view, "return browser.runtime.getURL('/a/b.html');"),
              manager_->baseURL(kExtension, environment.id) + "/a/b.html");
    EXPECT_EQ(inContent(view, "return chrome.i18n.getMessage('HELLO', ['you', 'me']);"), "Hello you and me");
    EXPECT_EQ(inContent(view, "return chrome.runtime.getManifest().version;"), "1");
    // Content scripts get what Chrome gives them, and no more.
    EXPECT_EQ(inContent(view, "return typeof chrome.tabs + '/' + typeof chrome.action;"), "undefined/undefined");
    // An API the program does not have is there to be called, and its calls fail saying so.
    EXPECT_EQ(inContent(view, "return typeof chrome.webRequest + ' ' + String(chrome.webRequest).startsWith('function');"),
              "function true");
    EXPECT_EQ(inContent(view, "return await chrome.webRequest.handlerBehaviorChanged().catch(error => error.message);"),
              "chrome.webRequest.handlerBehaviorChanged is not available in this browser.");

    // The background page's handler takes nothing without the page's token.
    WebKitWebView* host = background(environment);
    EXPECT_EQ(inPage(host, "return JSON.parse(await window.webkit.messageHandlers.quorvelExtension.postMessage("
                           "JSON.stringify({api: 'storage.local.get', args: [null], generation: 1}))).error;"),
              "Extension context invalidated.");
    EXPECT_EQ(inPage(host, "return String(typeof chrome.action.setBadgeText);"), "function");
}

TEST_F(ExtensionBridgeTest, StorageIsKeptPerEnvironmentAndAcrossARestart) {
    BrowserEnvironment first = test::makeEnvironment({});
    BrowserEnvironment second = test::makeEnvironment({});
    WebKitWebView* a = tab(first);
    EXPECT_EQ(inContent(a, "await chrome.storage.local.set({colour: 'red', size: 2});"
                           "await chrome.storage.sync.remove('size');"
                           "return JSON.stringify(await chrome.storage.local.get(null));"),
              R"({"colour":"red"})");
    // Callbacks get the result, and runtime.lastError while they run when the call fails.
    EXPECT_EQ(inContent(a, "return await new Promise(done => chrome.storage.local.get({colour: 'x', other: 'y'},"
                           "  items => done(JSON.stringify(items))));"),
              R"({"colour":"red","other":"y"})");
    EXPECT_EQ(inContent(a, "return await new Promise(done => chrome.storage.local.set('bad',"
                           "  () => done(chrome.runtime.lastError.message)));"),
              "storage.set takes an object.");
    EXPECT_EQ(inContent(a, "return String(chrome.runtime.lastError);"), "undefined");
    // The background heard of the change.
    WebKitWebView* host = background(first);
    EXPECT_TRUE(runMainLoopUntil([&] { return read(host, "self.colourChange") == "local:undefined>red"; },
                                 std::chrono::seconds(30)))
        << read(host, "self.colourChange");
    // Session storage is shared by the extension's scripts and kept in memory only.
    EXPECT_EQ(inContent(a, "await chrome.storage.session.set({visits: 3}); return 'set';"), "set");
    EXPECT_EQ(inPage(host, "return String((await chrome.storage.session.get('visits')).visits);"), "3");

    WebKitWebView* b = tab(second);
    EXPECT_EQ(inContent(b, "return JSON.stringify(await chrome.storage.local.get('colour'));"), "{}");

    startExtensions();
    WebKitWebView* again = tab(first);
    EXPECT_EQ(inContent(again, "return (await chrome.storage.local.get('colour')).colour;"), "red");
    EXPECT_EQ(inContent(again, "return JSON.stringify(await chrome.storage.session.get(null));"), "{}");
}

TEST_F(ExtensionBridgeTest, TheBackgroundHearsItWasInstalledThenThatItStarts) {
    BrowserEnvironment environment = test::makeEnvironment({});
    tab(environment);
    EXPECT_EQ(read(background(environment), "self.started"), "install");

    startExtensions();
    tab(environment);
    EXPECT_EQ(read(background(environment), "self.started"), "startup");

    // Another environment is a first install of its own.
    BrowserEnvironment other = test::makeEnvironment({});
    tab(other);
    EXPECT_EQ(read(background(other), "self.started"), "install");
}

TEST_F(ExtensionBridgeTest, TheBackgroundsActionCallsReachTheToolbar) {
    BrowserEnvironment environment = test::makeEnvironment({});
    WebKitWebView* view = tab(environment);
    qx::EngineController* controller = manager_->controller(environment.id);
    ASSERT_NE(controller, nullptr);
    const int tabNumber = tabId(environment, 0);

    auto initial = controller->actionForTab(kId, tabNumber);
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->label, "Bridge");
    EXPECT_EQ(initial->badgeText, "");
    EXPECT_TRUE(initial->isEnabled);

    const long long revision = manager_->actionRevision.get();
    EXPECT_EQ(inContent(view, "return await chrome.runtime.sendMessage({kind: 'badge', text: '7'});"), "set");
    EXPECT_GT(manager_->actionRevision.get(), revision);

    auto forTab = controller->actionForTab(kId, tabNumber);
    auto byDefault = controller->actionForTab(kId, std::nullopt);
    ASSERT_TRUE(forTab && byDefault);
    EXPECT_EQ(forTab->badgeText, "7");
    EXPECT_EQ(forTab->label, "Tab title");
    EXPECT_FALSE(forTab->isEnabled);
    EXPECT_EQ(byDefault->badgeText, "all");
    EXPECT_EQ(byDefault->label, "Bridge");
    EXPECT_TRUE(byDefault->isEnabled);
    for (const auto& action : {*forTab, *byDefault}) {
        EXPECT_EQ(action.badgeBackgroundColor, "#123456");
        EXPECT_EQ(action.iconPath, "a32.png");
    }
    WebKitWebView* host = background(environment);
    EXPECT_EQ(inPage(host, "return await chrome.action.getBadgeText({tabId: " + std::to_string(tabNumber) + "});"), "7");
    EXPECT_EQ(inPage(host, "try { await chrome.action.setPopup({popup: 'https://example.com/'}); }"
                           "catch (e) { return e.message; }"),
              "The pop-up must be a page of the extension.");

    // A click on the button reaches the background's listener with the tab.
    controller->performAction(kId, tabNumber);
    EXPECT_TRUE(runMainLoopUntil([&] { return read(host, "self.clicked") == std::to_string(tabNumber); },
                                 std::chrono::seconds(30)));
}

TEST_F(ExtensionBridgeTest, AnExtensionTurnedOffHasItsCallsRefused) {
    BrowserEnvironment environment = test::makeEnvironment({});
    WebKitWebView* view = tab(environment);
    EXPECT_EQ(inContent(view, "await chrome.storage.local.set({k: 1}); return 'stored';"), "stored");

    manager_->setEnabled(kExtension, false);
    EXPECT_EQ(engine_->backgroundView(environment.id, kId), nullptr);
    // The page that was open keeps its scripts, but nothing it asks is answered any more, not
    // even once the extension is back on.
    const std::string ask = "try { await chrome.storage.local.get('k'); return 'answered'; }"
                            "catch (error) { return error.message; }";
    EXPECT_EQ(inContent(view, ask), "Extension context invalidated.");
    manager_->setEnabled(kExtension, true);
    EXPECT_EQ(inContent(view, ask), "Extension context invalidated.");
}

// The word counter as Chromium packed it: its content script counts the words of any page and
// stores them, and its pop-up shows the count.
TEST_F(ExtensionBridgeTest, TheRealWordCounterCountsAPage) {
    const fs::path fixture = fs::path(QV_SOURCE_DIR) / "tests" / "fixtures" / "extensions" / "word-counter.crx";
    auto pending = test::awaitTask(manager_->prepareInstall(fixture));
    ASSERT_TRUE(pending && pending->has_value()) << (pending && !pending->has_value() ? pending->error() : "");
    manager_->confirmInstall(**pending);
    const std::string counter = ExtensionManager::uniqueIdentifier((*pending)->id);

    BrowserEnvironment environment = test::makeEnvironment({});
    WebKitWebView* view = tab(environment);
    (void)view;

    WebKitWebView* popup = extensionPage(environment, counter);
    const std::string address = manager_->baseURL((*pending)->id, environment.id) + "/popup.html";
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            load(popup, address);
            return runMainLoopUntil([&] { return read(popup, "document.getElementById('n').textContent") == "3"; },
                                    std::chrono::seconds(5));
        },
        std::chrono::seconds(90)))
        << read(popup, "document.getElementById('n').textContent");
    closeExtensionPage(popup);
}

}  // namespace
}  // namespace qv
