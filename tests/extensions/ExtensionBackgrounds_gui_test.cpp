// Extension backgrounds as a person gets them: each extension is added through Settings ›
// Extensions ("Add Folder…" and the confirmation), then messaged from a content script in a
// loopback page and from a page of its own, before and after the browser starts again. Service
// workers run as workers (no document or window; importScripts, fetch of their own files, and
// their install events); version 2 backgrounds run as pages. Backgrounds that start when needed
// stop when idle and start again for an event they listen to; a persistent one keeps running.
// The items they add to a page's context menu show there and reach them through a real right
// click, a stopped background started for it, before and after a restart.

#include "extensions/ExtensionControllerDelegate.hpp"
#include "extensions/ExtensionInstallFlow.hpp"
#include "extensions/ExtensionTestSupport.hpp"
#include "extensions/WebKitExtensionEngine.hpp"
#include "extensions/core/ExtensionTabs.hpp"
#include "settings/ExtensionsSettingsPane.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoop.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/FakeInput.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/messagedialog.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpTestServer;
using test::runMainLoopFor;
using test::runMainLoopUntil;
using test::writeText;

// What every background of these tests does: it says where it runs and what it heard.
constexpr const char* kCore = R"JS(
self.instance = Math.random().toFixed(10);
chrome.runtime.onInstalled.addListener(details => { self.installReason = details.reason; });
chrome.runtime.onStartup.addListener(() => { self.heardStartup = true; });
self.addEventListener('install', event => { self.installEvent = typeof event.waitUntil; });
self.addEventListener('activate', () => { self.activated = true; });
chrome.action && chrome.action.onClicked.addListener(tab => { chrome.action.setBadgeText({text: 'hi'}); });
chrome.runtime.onConnect.addListener(port => {
  port.onMessage.addListener(message => port.postMessage('got ' + message));
});
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message !== 'describe') return;
  fetch('/data.txt').then(response => response.text()).then(text => sendResponse({
    library: self.libraryValue,
    fetched: text.trim(),
    document: typeof document,
    window: typeof window,
    importScripts: typeof importScripts,
    installReason: self.installReason || 'none',
    installEvent: self.installEvent || 'none',
    activated: !!self.activated,
    startup: !!self.heardStartup,
    instance: self.instance,
    from: sender.tab ? 'tab' : 'page',
  }), error => sendResponse({error: String(error)}));
  return true;
});
)JS";

// One row of the parameterised suite. It describes the package to build, and `worker` decides what
// the answers should be: a worker row expects no document or window and a heard install event,
// while a page row expects both objects and no such event.
struct BackgroundKind {
    const char* name;
    int manifestVersion;
    // This goes into the manifest's "background" key unchanged. The test also reads its "type", so
    // a row with {"type", "module"} is left out of the importScripts check, while a row without
    // the key reads as "" and gets it.
    json background;
    // Keys are paths relative to the package folder, so "sw/lib.js" lands in a subfolder.
    // package() writes these after its common files, so a row needs to list only what is its own.
    std::map<std::string, std::string> files;
    bool worker;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BackgroundKind. Without it a failing case would print the struct as raw bytes instead of, say,
// ClassicWorker.
void PrintTo(const BackgroundKind& kind, std::ostream* out) { *out << kind.name; }

// Every row sets self.libraryValue to 'from lib' by the loading means its kind has: importScripts,
// a module import, a scripts list or script tags. The shared core reads that value only when it is
// asked to describe itself, so one expected answer proves that each way of loading worked. The
// core fetches "/data.txt" with a leading slash, which reaches the package root even from
// sw/worker.js.
std::vector<BackgroundKind> backgroundKinds() {
    const std::string core = kCore;
    return {
        // In a folder of its own, so that its relative imports are found beside it.
        {"ClassicWorker", 3, {{"service_worker", "sw/worker.js"}},
         {{"sw/worker.js", "importScripts('lib.js');\n" + core}, {"sw/lib.js", "self.libraryValue = 'from lib';"}},
         true},
        {"ModuleWorker", 3, {{"service_worker", "module.js"}, {"type", "module"}},
         {{"module.js", "import {value} from './lib.js';\nself.libraryValue = value;\n" + core},
          {"lib.js", "export const value = 'from lib';"}},
         true},
        {"BackgroundScripts", 2, {{"scripts", {"lib.js", "core.js"}}},
         {{"lib.js", "self.libraryValue = 'from lib';"}, {"core.js", core}}, false},
        {"BackgroundPage", 2, {{"page", "background.html"}},
         {{"background.html", "<!doctype html><script src=lib.js></script><script src=core.js></script>"},
          {"lib.js", "self.libraryValue = 'from lib';"},
          {"core.js", core}},
         false},
    };
}

// Drives a real store, pool and extension engine through whole browser runs. start() opens a run
// on one loopback tab, addThroughSettings() installs a package and returns its id, and the asking
// helpers then send JavaScript either into the tab's content script world or into an extension
// page held in `page`. restart() ends the run and begins another with the same environments.
// Anything set on `fixture` has to be set before start(), which builds the store from it.
class ExtensionBackgroundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        // The skip leaves SetUp at once, so nothing below it is prepared. A derived SetUp still
        // goes on after calling this one and has to check IsSkipped() for itself.
        if (!test::sharedPrivateXServer().display()) GTEST_SKIP() << "needs Xvfb";
        // Set here because fixture.make() runs later, in start(). The idle time and the alarm
        // minimum that some tests change follow the same order.
        fixture.realExtensions = true;
        server.route("/page", HttpTestServer::Response{200, "text/html", "<!doctype html><title>page</title><p>page"});
    }
    void TearDown() override {
        // The extension page goes first, while the engine it must be detached from is still there.
        // The pane goes before the fixture's members are destroyed, since it was built on the
        // store.
        closePage();
        // A test that stopped halfway through an install can leave its confirmation on screen. It
        // is answered as if its window had been closed, so that it does not stay open into the
        // next test.
        if (auto* dialog = test::shownMessageDialog()) dialog->response(Gtk::ResponseType::DELETE_EVENT);
        closePane();
        runMainLoopFor(20ms);
    }

    // A package folder written as a person would download it.
    fs::path package(const std::string& name, json manifest, const std::map<std::string, std::string>& files) {
        // The folder is named after the extension, so two packages in one test need different
        // names or they would write over each other's files.
        const fs::path source = fixture.dir.path() / "packages" / name;
        manifest["name"] = name;
        manifest["version"] = "1.0";
        // This pattern decides where the helpers work. It covers /page and /page-menus but not
        // /other, /third, /framed or /later, so on those pages the mark that
        // pageWithContentScript() waits for never appears.
        manifest["content_scripts"] = json::array({{{"matches", {"http://127.0.0.1/page*"}}, {"js", {"content.js"}}}});
        // Version 3 manifests call the toolbar button "action" and version 2 ones
        // "browser_action". The shared core therefore checks that chrome.action exists before it
        // adds a click listener.
        manifest[manifest["manifest_version"] == 3 ? "action" : "browser_action"] = {{"default_title", name}};
        writeText(source / "manifest.json", manifest.dump());
        // The mark is put on the document element, which all script worlds of a page share, so it
        // can be read from the page's own world. Every package writes the same word, so with two
        // extensions installed the mark does not tell which of them ran.
        writeText(source / "content.js", "document.documentElement.dataset.extension = 'here';");
        writeText(source / "data.txt", "own file\n");
        writeText(source / "page.html", "<!doctype html><title>own page</title>");
        for (const auto& [path, text] : files) writeText(source / path, text);
        return source;
    }

    // The store with one environment on the loopback page, as the program starts.
    void start() {
        // Assertions in here return from this function only, not from the test that called it.
        // Callers therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a
        // null manager.
        store = fixture.make();
        // The first run creates the environment. Later runs put the same one back, because base
        // addresses, network sessions and the running() check all go by its id, and a fresh id
        // would not find what the extension did in the run before.
        if (environments.empty()) {
            environments = fixture.showEnvironments({server.url("/page")}, SplitLayoutMode::single);
        } else {
            // The saved list is set before the pane is given environments[0].id, so that the id
            // already names an environment of this store.
            store->environments.set(environments);
            store->setLayoutMode(SplitLayoutMode::single);
            store->setEnvironmentIdInPane(environments[0].id, PaneSlot::primary);
        }
        manager = fixture.extensions.manager;
        ASSERT_NE(manager, nullptr);
        ASSERT_NE(tabView(), nullptr);
    }
    // Quits and starts again on the same data folder.
    void restart() {
        // What depends on something is dropped before what it depends on: the page is detached
        // through the engine, and the pane was built with the store and the manager. The test's
        // own pointers are reset as well as the fixture's, since one shared pointer left over
        // would keep an object of the old run alive beside the new one.
        closePage();
        closePane();
        manager.reset();
        store.reset();
        fixture.store.reset();
        fixture.engine.reset();
        fixture.pool.reset();
        // Work that the teardown left on the main loop gets a turn here, before a second engine
        // and pool are built on the same folder.
        runMainLoopFor(100ms);
        start();
    }

    // Adds the package through Settings › Extensions: "Add Folder…", then "Add Extension".
    std::string addThroughSettings(const fs::path& source) {
        // The pane lives only for this one install. It is built from the current store and
        // manager, so the helper works the same in a run after a restart.
        pane = std::make_unique<ExtensionsSettingsPane>(*store, ExtensionsPaneServices{manager, fixture.extensions.pages, [] {}});
        paneWindow = test::makePrivateWindow(560, 600);
        paneWindow->set_child(*pane);
        EXPECT_TRUE(test::presentForClicks(*paneWindow, *pane));
        // The chooser is replaced with one that answers at once with the package folder. The click
        // below then goes through the pane's own path without a native file dialog, which the test
        // could not operate.
        pane->chooser = [source](Gtk::Widget&, bool, ExtensionsSettingsPane::ChooserAnswer answer) { answer(source); };
        // The count is taken before the click, so the check below means that exactly one extension
        // was added, however many the test had installed already.
        const size_t before = manager->installed.get().size();
        test::clickWidget(pane->addFolderButton());
        // Two dialogs come one after the other, the confirmation and then the notice that it is
        // done. They must be answered in this order, and the check on the installed count only
        // makes sense after the second.
        EXPECT_EQ(test::answerMessageDialog("Add Extension").first.empty(), false);
        EXPECT_EQ(test::answerMessageDialog("OK").first, "Extension Added");
        EXPECT_EQ(manager->installed.get().size(), before + 1);
        closePane();
        // The new extension is taken to be the last in the list. The string returned is the form
        // the engine takes for an id, and baseURL() parses it back into a Uuid.
        return ExtensionManager::uniqueIdentifier(manager->installed.get().back().id);
    }
    void closePane() {
        // The pane belongs to its unique_ptr and not to the window, so it is taken out before
        // either is destroyed. With both pointers null this does nothing, which lets TearDown and
        // restart() call it at any time.
        if (paneWindow) paneWindow->unset_child();
        pane.reset();
        paneWindow.reset();
    }

    WebKitWebView* tabView() {
        // The environment is read from the store on each call instead of from the saved copy, so
        // its tabs are those of the current run. The id must be in the store, since the result is
        // dereferenced without a check.
        const auto environment = *store->environmentById(environments[0].id);
        return WebViewPool::widget(store->pool().webView(environment.tabs[0], environment));
    }
    // The tab's page once the extension's content script ran in it (the first install reloads
    // open pages).
    WebKitWebView* pageWithContentScript() {
        // This stays null if no view could be had in time. The expectation below is not fatal, so
        // a caller may receive null or a view without the mark after the 60 seconds.
        WebKitWebView* view = nullptr;
        EXPECT_TRUE(runMainLoopUntil(
            [&] {
                // The view is asked for again on every round and may be null for a while. Until
                // the script has run, the dataset entry is undefined and String() turns it into
                // "undefined", which is not "here", so the wait goes on through a reload.
                view = tabView();
                return view != nullptr &&
                       test::evaluate(view, "String(document.documentElement.dataset.extension)") == "here";
            },
            60s));
        return view;
    }
    std::string fromContentScript(const std::string& id, const std::string& body) {
        // The script runs in the extension's own named world, where its chrome.* is, and not in
        // the page's. The body is run as a function that may await, so it has to return its
        // answer. Since the mark is waited for first, this works only while the tab shows a page
        // under /page.
        const std::string world = WebKitExtensionEngine::worldName(id);
        return test::evaluate(pageWithContentScript(), body, true, world.c_str()).value_or("no answer");
    }
    // What the background answers to "describe", asked from the tab's content script.
    json describeFromTab(const std::string& id) {
        // Parsing is told not to throw. Text that is not JSON, such as "no answer", becomes a
        // discarded value, for which is_object() is false, so the caller's assertion stops the
        // test and shows it.
        return json::parse(fromContentScript(id, "return JSON.stringify(await chrome.runtime.sendMessage('describe'));"),
                           nullptr, false);
    }
    // The same asked from a page of the extension, opened as its pop-ups are.
    json describeFromPage(const std::string& id) {
        // The message comes from a view that is not a tab, so the core finds no sender.tab and
        // reports "page". The view stays open afterwards for further fromOwnPage() calls.
        openOwnPage(id);
        return json::parse(fromOwnPage("return JSON.stringify(await chrome.runtime.sendMessage('describe'));"), nullptr,
                           false);
    }
    void openOwnPage(const std::string& id, const std::string& path = "page.html") {
        // Only one extension page is open at a time, so a second call replaces the first and
        // whatever JavaScript state it had is gone.
        closePage();
        // A new widget has a floating reference. Sinking it gives this fixture a reference of its
        // own, which closePage() gives back. The context and the session are those of the tab's
        // environment, so the page and the tab share one set of site data.
        page = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", fixture.pool->dataStores().context(), "network-session",
            fixture.pool->dataStores().existingSession(environments[0].id), nullptr)));
        // The view is attached before the load begins, so that chrome.* is in place when the
        // page's first script runs. closePage() undoes this through the view's content manager.
        engine()->attachExtensionPage(environments[0].id, id, page);
        test::LoadCounter loads(page);
        webkit_web_view_load_uri(page, (baseURL(id) + "/" + path).c_str());
        EXPECT_TRUE(loads.waitFor(1, 30s));
    }
    // Runs in the page's own world, since an extension page has chrome.* there and needs no named
    // world. openOwnPage() must have been called in the current run, because restart() closes the
    // page.
    std::string fromOwnPage(const std::string& body) { return test::evaluate(page, body, true).value_or("no answer"); }
    void closePage() {
        if (page == nullptr) return;
        // The engine may be null when a test ended before start() got that far. The view is
        // detached while its reference is still held, since its content manager is read from it.
        if (auto found = engine()) found->detachView(webkit_web_view_get_user_content_manager(page));
        // The member is cleared before the reference is dropped, so a second call finds null and
        // returns.
        g_object_unref(std::exchange(page, nullptr));
    }

    // Null before the first start() and, for a moment, within restart(). A copy kept by a test
    // would keep the old engine alive across a restart, so tests call this each time.
    std::shared_ptr<WebKitExtensionEngine> engine() const { return fixture.engine; }
    std::string baseURL(const std::string& id) const {
        return manager->baseURL(*Uuid::parse(id), environments[0].id);
    }
    // Asks about the first environment only, since a background is looked up by environment and
    // extension together. It just looks and starts nothing, so tests can poll it while they wait
    // for a worker to stop.
    bool running(const std::string& id) const { return engine()->backgroundRunning(environments[0].id, id); }

    // Members are destroyed in reverse order, so being first keeps the fixture, and the folder
    // with all data, alive until the pointers below are gone.
    test::RealPoolStore fixture;
    HttpTestServer server;
    std::shared_ptr<AppStore> store;
    // Filled by the first start() and kept through restart(), which is what makes a later run a
    // continuation of the earlier one.
    std::vector<BrowserEnvironment> environments;
    std::shared_ptr<ExtensionManager> manager;
    std::unique_ptr<ExtensionsSettingsPane> pane;
    std::unique_ptr<Gtk::Window> paneWindow;
    // A reference this fixture owns, or null when no extension page is open.
    WebKitWebView* page = nullptr;
};

class EveryBackgroundKind : public ExtensionBackgroundsTest, public ::testing::WithParamInterface<BackgroundKind> {};

// One background should answer a tab and a page alike within a run, and a new one should answer in
// the next run. The random `instance` each background picks as it loads tells these apart: equal
// values mean the same background, different values mean that its script ran again.
TEST_P(EveryBackgroundKind, AnswersATabAndAPageBeforeAndAfterARestart) {
    const BackgroundKind& kind = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string id = addThroughSettings(
        package(kind.name, {{"manifest_version", kind.manifestVersion}, {"background", kind.background}}, kind.files));

    // The answer needs the whole chain: the content script's message, the background's listener,
    // its fetch of its own file and the late reply it announced by returning true. If the fetch
    // fails the answer holds only "error", and the first comparison below fails with an empty
    // "from".
    const json first = describeFromTab(id);
    ASSERT_TRUE(first.is_object()) << first.dump();
    EXPECT_EQ(first.value("from", ""), "tab");
    EXPECT_EQ(first.value("library", ""), "from lib");
    // The file holds "own file" and a line break, which the core trims away before it answers.
    EXPECT_EQ(first.value("fetched", ""), "own file");
    EXPECT_EQ(first.value("installReason", ""), "install");
    // A worker has its scope alone, and heard the install events of a service worker first.
    EXPECT_EQ(first.value("document", ""), kind.worker ? "undefined" : "object");
    // The scope is told by typeof, which gives "undefined" for a name that does not exist instead
    // of throwing. The same script can therefore ask in a worker and in a page.
    EXPECT_EQ(first.value("window", ""), kind.worker ? "undefined" : "object");
    EXPECT_EQ(first.value("installEvent", ""), kind.worker ? "function" : "none");
    EXPECT_EQ(first.value("activated", false), kind.worker);
    // Only the classic worker is asked about importScripts. The module row has a "type" and the
    // two version 2 rows are no workers, so neither gets past this condition.
    if (kind.worker && kind.background.value("type", "") != "module") {
        EXPECT_EQ(first.value("importScripts", ""), "function");
    }

    const json fromPage = describeFromPage(id);
    ASSERT_TRUE(fromPage.is_object()) << fromPage.dump();
    EXPECT_EQ(fromPage.value("from", ""), "page");
    // The two defaults differ on purpose. If both answers lacked an instance, "" against "?" would
    // still fail instead of passing as equal.
    EXPECT_EQ(fromPage.value("instance", ""), first.value("instance", "?"));

    // In the new run the background hears runtime.onStartup and not runtime.onInstalled, so the
    // reason is back to "none" and startup is true. An install reason here would mean that the
    // restart was taken for a new installation.
    ASSERT_NO_FATAL_FAILURE(restart());
    const json again = describeFromTab(id);
    ASSERT_TRUE(again.is_object()) << again.dump();
    EXPECT_EQ(again.value("library", ""), "from lib");
    EXPECT_EQ(again.value("installReason", ""), "none");
    EXPECT_TRUE(again.value("startup", false));
    EXPECT_NE(again.value("instance", ""), first.value("instance", ""));
    EXPECT_EQ(describeFromPage(id).value("from", ""), "page");
}

// The row's name becomes the end of the test's name, as in
// Kinds/EveryBackgroundKind.….../ModuleWorker. GoogleTest accepts only letters, digits and
// underscores there, and the names have to differ from each other.
INSTANTIATE_TEST_SUITE_P(Kinds, EveryBackgroundKind, ::testing::ValuesIn(backgroundKinds()),
                         [](const auto& info) { return std::string(info.param.name); });

// A worker that listens to messages, ports and its button's clicks, with a short idle time.
constexpr const char* kWorker = R"JS(
self.instance = Math.random().toFixed(10);
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message === 'who') sendResponse(self.instance);
});
chrome.runtime.onConnect.addListener(port => port.onMessage.addListener(m => port.postMessage('got ' + m)));
chrome.action.onClicked.addListener(() => chrome.action.setBadgeText({text: 'woke'}));
)JS";

// Goes through the ways a stopped worker comes back: a message, a port and a click on its button.
// Each step first waits until running() is false, since a worker that never stopped would also
// answer and would prove nothing.
TEST_F(ExtensionBackgroundsTest, AnIdleWorkerStopsAndTheEventsItListensToStartItAgain) {
    // One second makes the idle stop come soon. The waits below are measured against it: 3 seconds
    // must outlast it, and 20 seconds leave ample room for it.
    fixture.backgroundIdleSeconds = 1;
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string id = addThroughSettings(
        package("Sleeper", {{"manifest_version", 3}, {"background", {{"service_worker", "worker.js"}}}},
                {{"worker.js", kWorker}}));
    // toFixed(10) writes the random number as "0." and ten digits, so the prefix tells a real
    // answer from "no answer" or an error text.
    const std::string first = fromContentScript(id, "return await chrome.runtime.sendMessage('who');");
    ASSERT_TRUE(first.starts_with("0.")) << first;

    // Idle, it stops; a message starts it again and is answered by the new one.
    EXPECT_TRUE(runMainLoopUntil([&] { return !running(id); }, 20s));
    const std::string second = fromContentScript(id, "return await chrome.runtime.sendMessage('who');");
    EXPECT_TRUE(second.starts_with("0.")) << second;
    // The worker picks its number once, when its script runs. A different number therefore shows
    // that the script ran anew and that the first worker was not merely paused.
    EXPECT_NE(second, first);

    // An open port keeps it running; once closed, it stops again.
    EXPECT_EQ(fromContentScript(id, "self.port = chrome.runtime.connect({name: 'keep'});"
                                    "return await new Promise(done => { self.port.onMessage.addListener(done);"
                                    "self.port.postMessage('one'); });"),
              "got one");
    // Three times the idle time passes without any traffic on the port. If only messages counted
    // as activity, the worker would have stopped by now.
    runMainLoopFor(3s);
    EXPECT_TRUE(running(id));
    // The port was kept on `self` in the content script's world, so this later call, a separate
    // script in the same world, can still reach it. That holds only as long as the page has not
    // been reloaded.
    fromContentScript(id, "self.port.disconnect(); return 'closed';");
    EXPECT_TRUE(runMainLoopUntil([&] { return !running(id); }, 20s));

    // A click on its button wakes it for action.onClicked.
    qx::EngineController* controller = manager->controller(environments[0].id);
    ASSERT_NE(controller, nullptr);
    // No tab is named, here or in the lookup below, so the badge that the worker sets without a
    // tab id is the one that is read.
    controller->performAction(id, std::nullopt);
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            // The click's effect arrives in steps: the worker starts, hears the event and sets the
            // badge. The lookup is repeated because the action may be absent, or its badge still
            // empty, until then.
            auto action = controller->actionForTab(id, std::nullopt);
            return action && action->badgeText == "woke";
        },
        30s));

    // After a restart it knows what it listens to: it is not started for the start itself (it
    // has no runtime.onStartup listener), only for the message.
    ASSERT_NO_FATAL_FAILURE(restart());
    // Waiting for the content script first shows that the extension has been loaded in this run.
    // Without it, running() could be false simply because nothing had been loaded yet.
    pageWithContentScript();
    // This gives a wrong start time to show itself before the check that the worker is not
    // running.
    runMainLoopFor(2s);
    EXPECT_FALSE(running(id));
    EXPECT_EQ(fromContentScript(id, "return (await chrome.runtime.sendMessage('who')).slice(0, 2);"), "0.");
}

// A page of its own that a tab shows keeps an idle worker running, as its pop-up would; once the
// tab shows a site again, the worker stops.
TEST_F(ExtensionBackgroundsTest, ItsPageInATabKeepsAnIdleWorkerRunning) {
    // The one-second idle time is what the extension page has to hold off. The 3-second wait
    // further down is long enough to see it fail.
    fixture.backgroundIdleSeconds = 1;
    ASSERT_NO_FATAL_FAILURE(start());
    // The worker calls chrome.tabs.update, so the engine is given a tabs layer over the real pool.
    // There is no browser window in this test, hence the function that returns null. It is set
    // before the install, so it is there when the worker starts.
    engine()->setTabs(std::make_shared<qx::ExtensionTabs>(std::make_shared<ExtensionControllerDelegate>(
        manager, fixture.pool, []() -> Gtk::Window* { return nullptr; }, fixture.extensions.pages)));
    const std::string id = addThroughSettings(
        package("Page keeper", {{"manifest_version", 3}, {"background", {{"service_worker", "worker.js"}}}},
                {{"worker.js", "chrome.runtime.onMessage.addListener((message, sender, reply) => {\n"
                               "  if (message !== 'show your page') return reply('here');\n"
                               "  chrome.tabs.update(sender.tab.id, {url: chrome.runtime.getURL('page.html')});\n"
                               "  reply('going');\n});"}}));
    WebKitWebView* tab = pageWithContentScript();
    // The request comes from the tab's content script because the worker takes the tab to change
    // from sender.tab.id, which a message from a page outside the tabs would not have.
    EXPECT_EQ(fromContentScript(id, "return await chrome.runtime.sendMessage('show your page');"), "going");
    // The content script's mark is gone once the tab has left the site, so from here the view
    // taken earlier is used directly. fromContentScript() would wait in vain for the mark.
    ASSERT_TRUE(runMainLoopUntil([&] { return test::evaluate(tab, "document.title") == "own page"; }, 20s));
    EXPECT_EQ(webkit_web_view_get_uri(tab), baseURL(id) + "/page.html");
    // On a slow machine the page can come after the one-second idle stop; its message starts the
    // worker again, and from then on the page alone must keep it running.
    EXPECT_EQ(test::evaluate(tab, "return await chrome.runtime.sendMessage('still there?');", true), "here");
    runMainLoopFor(3s);
    EXPECT_TRUE(running(id));

    // The counter is made before the load starts, so that a quick load cannot finish unseen.
    // Leaving the extension's page takes away what held the worker, and the idle stop follows.
    test::LoadCounter loads(tab);
    webkit_web_view_load_uri(tab, server.url("/page").c_str());
    ASSERT_TRUE(loads.waitFor(1, 30s));
    EXPECT_TRUE(runMainLoopUntil([&] { return !running(id); }, 20s));
}

// A content script that opens a port and posts on it at once, while the stopped worker starts
// for the port, is answered: what it posted waits for the worker instead of being dropped.
TEST_F(ExtensionBackgroundsTest, WhatIsPostedOnAPortWhileTheWorkerStartsForItIsAnswered) {
    fixture.backgroundIdleSeconds = 1;
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string id = addThroughSettings(
        package("Porter", {{"manifest_version", 3}, {"background", {{"service_worker", "worker.js"}}}},
                {{"worker.js", kWorker}}));
    // The first message makes sure that the worker has run and its listeners are known. Only then
    // is it let go idle, so that connect() below meets a stopped worker that is known to listen
    // for ports.
    ASSERT_EQ(fromContentScript(id, "return (await chrome.runtime.sendMessage('who')).slice(0, 2);"), "0.");
    ASSERT_TRUE(runMainLoopUntil([&] { return !running(id); }, 20s));
    // Both messages are posted before the worker can have a listener. The promise settles with the
    // first reply and ignores later ones, so "got one" shows that the earliest message was kept
    // and came first.
    EXPECT_EQ(fromContentScript(id, "const port = chrome.runtime.connect({name: 'at once'});"
                                    "return await new Promise(done => { port.onMessage.addListener(done);"
                                    "port.postMessage('one'); port.postMessage('two'); });"),
              "got one");
}

// The two packages have the same script and differ only in the manifest. A version 2 background
// without "persistent" keeps running, and one with "persistent" set to false is an event page, so
// any difference in behaviour comes from that key alone.
TEST_F(ExtensionBackgroundsTest, APersistentBackgroundKeepsRunningAndAnEventPageStops) {
    fixture.backgroundIdleSeconds = 1;
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string persistent = addThroughSettings(
        package("Persistent", {{"manifest_version", 2}, {"background", {{"scripts", {"worker.js"}}}}},
                {{"worker.js", "chrome.runtime.onMessage.addListener((m, s, reply) => reply('here'));"}}));
    const std::string event = addThroughSettings(
        package("EventPage", {{"manifest_version", 2}, {"background", {{"scripts", {"worker.js"}}, {"persistent", false}}}},
                {{"worker.js", "chrome.runtime.onMessage.addListener((m, s, reply) => reply('here'));"}}));
    // The second install asks to reload open pages, which is done.
    {
        // Both extensions write the same mark, so the first one's mark would satisfy the helper
        // even if the second one's script had not reached the page. The explicit reload settles
        // that before the second one's world is used.
        test::LoadCounter loads(tabView());
        webkit_web_view_reload(tabView());
        ASSERT_TRUE(loads.waitFor(1, 30s));
    }
    EXPECT_EQ(fromContentScript(event, "return await chrome.runtime.sendMessage('x');"), "here");
    // Idle, the event page stops; the persistent one runs on.
    EXPECT_TRUE(runMainLoopUntil([&] { return !running(event); }, 20s));
    // Twice the idle time has then passed since the event page stopped, with no message to either
    // background. The persistent one had every chance to stop as well.
    runMainLoopFor(2s);
    EXPECT_TRUE(running(persistent));
    EXPECT_FALSE(running(event));
    // This message has to start the event page again, while the next one is answered by a
    // background that ran all along.
    EXPECT_EQ(fromContentScript(event, "return await chrome.runtime.sendMessage('x');"), "here");
    EXPECT_EQ(fromContentScript(persistent, "return await chrome.runtime.sendMessage('x');"), "here");
}

TEST_F(ExtensionBackgroundsTest, ErrorsTheBackgroundsDoNotCatchReachTheLog) {
    // The capture begins before the first run, since a script can throw the moment its background
    // starts.
    test::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start());
    // Three paths to an uncaught error: a timer, a rejected promise that nobody handles, and a
    // listener. The first two fire by themselves, and the third needs the message sent below.
    const std::string worker = addThroughSettings(
        package("Thrower", {{"manifest_version", 3}, {"background", {{"service_worker", "worker.js"}}}},
                {{"worker.js", "setTimeout(() => { throw new Error('thrown later'); }, 0);\n"
                               "Promise.reject(new Error('rejected at once'));\n"
                               "chrome.runtime.onMessage.addListener(() => { throw new Error('thrown by a listener'); });\n"}}));
    // Whether the message is answered or refused does not matter here, so the error is swallowed
    // and only the listener is set off.
    fromContentScript(worker, "try { await chrome.runtime.sendMessage('x'); } catch (e) {} return 'sent';");
    // This background throws while its script is first being read, before any listener exists.
    // Installing it is enough to start it, so no message is sent and the id is not kept.
    addThroughSettings(package("PageThrower", {{"manifest_version", 2}, {"background", {{"scripts", {"top.js"}}}}},
                               {{"top.js", "throw new Error('thrown at the top');"}}));
    // The errors come from several sources with no fixed order, so each text is waited for by
    // itself instead of comparing the log as a list.
    for (const char* text : {"thrown later", "rejected at once", "thrown by a listener", "thrown at the top"})
        EXPECT_TRUE(runMainLoopUntil([&] { return log.contains(text); }, 30s)) << text;
    const auto lines = log.messagesOf("extensions");
    // The line has to name the extension by its manifest name and say that the background threw,
    // so that a reader of the log can tell whose error it is.
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        return line.starts_with("Extension \"Thrower\": its background: ") && line.find("thrown later") != std::string::npos;
    })) << testing::PrintToString(lines);
}

// Tries what this program does not offer, as published extensions call it, and answers what
// each call gave and what the console was told meanwhile.
constexpr const char* kMissingProbe = R"JS(
const said = [];
const error = console.error;
console.error = (...args) => { said.push(args.join(' ')); };
try {
  const out = {};
  const calls = [['notifications.create', () => chrome.notifications.create('n', {})],
                 ['notifications.create again', () => chrome.notifications.create('m', {})],
                 ['runtime.reload', () => chrome.runtime.reload()]];
  if (chrome.windows) calls.push(['windows.create', () => chrome.windows.create({url: 'about:blank'})]);
  for (const [name, run] of calls) {
    try {
      await run();
      out[name] = 'resolved';
    } catch (failure) {
      out[name] = failure.message;
    }
  }
  out.callback = await new Promise(done => chrome.notifications.getAll(value => done(
      [value === undefined, chrome.runtime.lastError ? chrome.runtime.lastError.message : 'none'])));
  chrome.notifications.onClicked.addListener(() => {});
  out.hasListener = chrome.notifications.onClicked.hasListener(() => {});
  out.said = said;
  return JSON.stringify(out);
} finally {
  console.error = error;
}
)JS";

TEST_F(ExtensionBackgroundsTest, WhatIsNotOfferedSaysSoOnceAndFailsAsACall) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The same probe text is used twice. Here it becomes the body of an async function inside the
    // worker, and below it is run directly as a content script. Its `return` and `await` are valid
    // in both places only because each wraps it in a function.
    const std::string worker = std::string("const probe = async () => {") + kMissingProbe +
                               "};\nchrome.runtime.onMessage.addListener((m, s, reply) => {"
                               " if (m === 'probe') { probe().then(reply); return true; } });";
    const std::string id = addThroughSettings(
        package("Missing", {{"manifest_version", 3}, {"background", {{"service_worker", "worker.js"}}}},
                {{"worker.js", worker}}));
    // Builds the sentence that every refusal should carry, so message("runtime.reload") gives
    // "chrome.runtime.reload is not available in this browser."
    auto message = [](const std::string& api) { return "chrome." + api + " is not available in this browser."; };
    struct Where {
        const char* name;
        std::string answer;
        bool hasWindows;
    };
    // The probes run here, while the array is being filled, and not in the loop below. Content
    // scripts have no chrome.windows, so the probe makes three calls there and four in the worker.
    const Where places[] = {
        {"worker", fromContentScript(id, "return await chrome.runtime.sendMessage('probe');"), true},
        {"content script", fromContentScript(id, kMissingProbe), false},
    };
    for (const Where& where : places) {
        SCOPED_TRACE(where.name);
        const json out = json::parse(where.answer, nullptr, false);
        ASSERT_TRUE(out.is_object()) << where.answer;
        EXPECT_EQ(out.value("notifications.create", ""), message("notifications.create"));
        // The second call fails with the same text as the first. The difference lies in the
        // console, where only the first one leaves a line.
        EXPECT_EQ(out.value("notifications.create again", ""), message("notifications.create"));
        EXPECT_EQ(out.value("runtime.reload", ""), message("runtime.reload"));
        if (where.hasWindows) {
            EXPECT_EQ(out.value("windows.create", ""), message("windows.create"));
        }
        // The callback form hears it through runtime.lastError, which it read.
        EXPECT_EQ(out["callback"], json::array({true, message("notifications.getAll")}));
        // The probe asks about a function it never added, so the answer is false although a
        // listener was added just before. The default of true makes a missing answer fail.
        EXPECT_FALSE(out.value("hasListener", true));
        // Each once, however often it was used.
        json said = json::array({message("notifications.create"), message("runtime.reload")});
        // The expected list follows the order of the calls in the probe. The worker gets five
        // lines: notifications.create, runtime.reload, windows.create, notifications.getAll and
        // notifications.onClicked. The content script gets the same without windows.create.
        if (where.hasWindows) said.push_back(message("windows.create"));
        said.push_back(message("notifications.getAll"));
        said.push_back(message("notifications.onClicked"));
        EXPECT_EQ(out["said"], said);
    }
}

// A worker that sets alarms when asked and notes each alarm it hears in its storage.
constexpr const char* kAlarmWorker = R"JS(
chrome.alarms.onAlarm.addListener(alarm => {
  chrome.storage.local.get('rang').then(({rang = []}) => chrome.storage.local.set({rang: [...rang, alarm.name]}));
});
chrome.runtime.onMessage.addListener((message, sender, reply) => {
  const answer = promise => { promise.then(reply, error => reply('failed: ' + error.message)); return true; };
  if (message.create) return answer(chrome.alarms.create(message.create, message.info).then(() => 'made'));
  if (message.clear) return answer(chrome.alarms.clear(message.clear));
  if (message === 'list')
    return answer(Promise.all([chrome.alarms.get('soon'), chrome.alarms.get('nothing'), chrome.alarms.getAll()])
                    .then(([soon, nothing, all]) => ({soon: soon ? soon.name : 'none', nothing: nothing === undefined,
                                                      all: all.map(alarm => alarm.name + ' ' + alarm.scheduledTime).sort()})));
  if (message === 'callback') {
    chrome.alarms.create('bad', {when: Date.now() + 60000, delayInMinutes: 1}, () =>
        reply(chrome.runtime.lastError ? chrome.runtime.lastError.message : 'no error'));
    return true;
  }
  if (message === 'rang') return answer(chrome.storage.local.get('rang').then(({rang = []}) => rang));
});
)JS";

// Keeps apart what could start the worker. While an alarm is awaited the test only polls
// running(), because any ask() sends a message and would start the worker by itself. What the
// worker heard is asked for afterwards, from its storage.
TEST_F(ExtensionBackgroundsTest, AnAlarmWakesAStoppedWorkerAndOutlivesARestart) {
    fixture.backgroundIdleSeconds = 1;
    // The alarms below are due after 0.1 and 0.05 minutes, which is 6 and 3 seconds. The minimum
    // is set to zero so that it does not stand in the way of delays this short.
    fixture.alarmMinimumMinutes = 0;
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string id = addThroughSettings(
        package("Alarms", {{"manifest_version", 3}, {"permissions", {"alarms", "storage"}},
                           {"background", {{"service_worker", "worker.js"}}}},
                {{"worker.js", kAlarmWorker}}));
    // The message is written into the script as JSON, which is also valid JavaScript. A plain
    // string such as "list" arrives with its quotes and an object as a literal, so neither needs
    // escaping of its own.
    auto ask = [&](const json& message) {
        return json::parse(fromContentScript(id, "return JSON.stringify(await chrome.runtime.sendMessage(" +
                                                     message.dump() + "));"),
                           nullptr, false);
    };
    auto create = [&](const std::string& name, const json& info) { return ask({{"create", name}, {"info", info}}); };
    EXPECT_EQ(create("soon", {{"delayInMinutes", 0.1}}), "made");
    EXPECT_EQ(create("later", {{"delayInMinutes", 60}}), "made");
    EXPECT_EQ(create("gone", {{"delayInMinutes", 60}}), "made");
    EXPECT_EQ(ask({{"clear", "gone"}}), true);
    // Clearing tells whether there was something to clear. The same name gives true the first time
    // and false the second, which also shows that the alarm is really gone.
    EXPECT_EQ(ask({{"clear", "gone"}}), false);
    // The worker asks for both a time and a delay, which exclude each other. In the callback form
    // the refusal arrives through runtime.lastError, and the alarm 'bad' must not turn up in the
    // list below.
    EXPECT_EQ(ask("callback"), "Cannot set both when and delayInMinutes.");
    const json listed = ask("list");
    ASSERT_TRUE(listed.is_object()) << listed.dump();
    EXPECT_EQ(listed.value("soon", ""), "soon");
    EXPECT_TRUE(listed.value("nothing", false));
    // Of the three alarms made, "gone" was cleared and the refused one never existed, so "later"
    // and "soon" remain. The worker sorts them as text, which puts "later" first.
    ASSERT_EQ(listed["all"].size(), 2u) << listed.dump();
    EXPECT_TRUE(listed["all"][0].get<std::string>().starts_with("later ")) << listed.dump();
    // The entry is the name followed by the due time. Keeping the whole text lets the last check
    // show that the alarm kept its original time through a restart, and was not set anew for an
    // hour from then.
    const std::string later = listed["all"][0];

    // Stopped before it is due, the worker is started by the alarm alone and hears it.
    EXPECT_TRUE(runMainLoopUntil([&] { return !running(id); }, 20s));
    // No message is sent between the stop and this wait, so the alarm is the only thing that can
    // make running() true. With 6 seconds to go and one idle second, the worker has time to stop
    // first.
    EXPECT_TRUE(runMainLoopUntil([&] { return running(id); }, 30s));
    // The worker notes the alarm by reading and then writing its storage, so the name can appear a
    // little after it started. That is why this is polled too.
    EXPECT_TRUE(runMainLoopUntil([&] { return ask("rang") == json::array({"soon"}); }, 10s)) << ask("rang").dump();
    // An alarm without a period is used up when it rings, so asking for it by name now finds
    // nothing.
    EXPECT_EQ(ask("list").value("soon", ""), "none");

    // An alarm due while the browser was not running wakes the worker in the next run; the
    // others are kept as they were.
    EXPECT_EQ(create("due", {{"delayInMinutes", 0.05}}), "made");
    // The alarm is due in 3 seconds and the browser is closed right after it is made. Its time
    // therefore comes during the restart or soon after it, and it must not be lost.
    ASSERT_NO_FATAL_FAILURE(restart());
    pageWithContentScript();
    // As before, running() is waited for before anything is asked, so that the start comes from
    // the alarm and not from a message.
    EXPECT_TRUE(runMainLoopUntil([&] { return running(id); }, 30s));
    EXPECT_TRUE(runMainLoopUntil([&] { return ask("rang") == json::array({"soon", "due"}); }, 10s)) << ask("rang").dump();
    EXPECT_EQ(ask("list")["all"], json::array({later}));
}

// A page of the extension injects into the tab as extensions do, with and without access.
TEST_F(ExtensionBackgroundsTest, ScriptingRunsFunctionsFilesAndStylesInATabItMayReach) {
    // Three kinds of page are needed: /page has the content script and access, /other has access
    // only, and /third has neither.
    server.route("/other", HttpTestServer::Response{200, "text/html", "<!doctype html><title>other</title><p>other"});
    server.route("/third", HttpTestServer::Response{200, "text/html", "<!doctype html><title>third</title><p>third"});
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string id = addThroughSettings(package(
        "Injector", {{"manifest_version", 3}, {"permissions", {"scripting", "tabs"}}, {"host_permissions", {"http://127.0.0.1/page*", "http://127.0.0.1/other*"}}},
        {{"first.js", "var shared = 40;"}, {"second.js", "document.body.dataset.injected = 'yes';\nshared + 2"}}));
    WebKitWebView* tab = pageWithContentScript();
    // Set in the page's own world. The cases below use it to tell the worlds apart: the
    // extension's world must see "undefined" and the "MAIN" world must see 'main'.
    test::evaluate(tab, "window.pageValue = 'main'; return 'set';", true);
    openOwnPage(id);
    // Runs one chrome.scripting call from the extension's page. `call` names the method, and the
    // rest is passed on as its argument. The case's target is spread after the tab's id, so it can
    // add frames or, with tabId: 999, replace the tab. A refusal is returned as text with "failed:
    // " in front, so that one string can hold either outcome.
    auto inTab = [&](const std::string& injection) {
        return fromOwnPage("const [tab] = await chrome.tabs.query({});\n"
                           "const injection = " + injection + ";\ninjection.target = {tabId: tab.id, ...injection.target};\n"
                           "try {\n  return JSON.stringify(await chrome.scripting[injection.call](injection));\n"
                           "} catch (error) {\n  return 'failed: ' + error.message;\n}");
    };
    struct Case {
        const char* name;
        std::string injection;
        std::string answer;
    };
    // The order matters at the end of the list: the style case is last and leaves its style in the
    // page for the checks after the loop. In the case with two files, the first declares shared as
    // 40 and the second ends with shared + 2, so 42 shows both the order and that they share one
    // world.
    const Case cases[] = {
        {"function with arguments", "{call: 'executeScript', func: (a, b) => document.title + a + b, args: ['-', 1]}",
         R"([{"frameId":0,"result":"page-1"}])"},
        {"its own world", "{call: 'executeScript', func: () => typeof window.pageValue}", R"([{"frameId":0,"result":"undefined"}])"},
        {"the page's world", "{call: 'executeScript', world: 'MAIN', func: () => window.pageValue}",
         R"([{"frameId":0,"result":"main"}])"},
        {"a promise", "{call: 'executeScript', func: async () => 'later'}", R"([{"frameId":0,"result":"later"}])"},
        {"files in order", "{call: 'executeScript', files: ['first.js', 'second.js']}",
         R"([{"frameId":0,"result":42}])"},
        {"the top frame", "{call: 'executeScript', target: {frameIds: [0]}, func: () => 1}", R"([{"frameId":0,"result":1}])"},
        {"another frame", "{call: 'executeScript', target: {frameIds: [3]}, func: () => 1}", "failed: No frame with id 3 in tab with id "},
        {"a missing file", "{call: 'executeScript', files: ['none.js']}", "failed: Could not load file: 'none.js'."},
        {"no tab", "{call: 'executeScript', target: {tabId: 999}, func: () => 1}", "failed: No tab with id: 999."},
        {"both kinds", "{call: 'executeScript', func: () => 1, files: ['first.js']}",
         "failed: Exactly one of 'func' and 'files' must be specified."},
        {"a style", "{call: 'insertCSS', css: 'p { color: rgb(1, 2, 3) }'}", "null"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string answer = inTab(test.injection);
        // This message ends with the tab's id, which differs between runs, so only its beginning
        // is compared. All other answers must match to the last character.
        if (test.answer.starts_with("failed: No frame")) EXPECT_TRUE(answer.starts_with(test.answer)) << answer;
        else EXPECT_EQ(answer, test.answer);
    }
    // The second file wrote to the document, which both worlds share. So the page's own world can
    // see it even though the file ran in the extension's.
    EXPECT_EQ(test::evaluate(tab, "return document.body.dataset.injected;", true), "yes");
    auto color = [&] { return test::evaluate(tab, "return getComputedStyle(document.querySelector('p')).color;", true); };
    EXPECT_TRUE(runMainLoopUntil([&] { return color() == "rgb(1, 2, 3)"; }, 5s)) << color().value_or("");
    // The style is removed by giving the same text again. The paragraph then falls back to black,
    // since the page sets no colour of its own.
    EXPECT_EQ(inTab("{call: 'removeCSS', css: 'p { color: rgb(1, 2, 3) }'}"), "null");
    EXPECT_TRUE(runMainLoopUntil([&] { return color() == "rgb(0, 0, 0)"; }, 5s)) << color().value_or("");

    // Uses the view taken at the start. The extension page in `page` stays open meanwhile, so
    // inTab() works on whatever the tab shows at that time.
    auto load = [&](const char* path) {
        test::LoadCounter loads(tab);
        webkit_web_view_load_uri(tab, server.url(path).c_str());
        return loads.waitFor(1, 30s);
    };
    // A page no content script of the extension matches: what it injects still has its chrome.*.
    ASSERT_TRUE(load("/other"));
    // The comparison is false on this page, so the function goes on to return the extension's id.
    // That takes both chrome.runtime.getURL and chrome.runtime.id, in a page where no content
    // script had prepared them.
    EXPECT_EQ(inTab("{call: 'executeScript', func: () => chrome.runtime.getURL('x') === location.href ? 0 : chrome.runtime.id}"),
              R"([{"frameId":0,"result":")" + id + R"("}])");

    // A page its host permissions do not reach is refused.
    ASSERT_TRUE(load("/third"));
    EXPECT_EQ(inTab("{call: 'executeScript', func: () => document.title}"),
              "failed: Cannot access contents of the page. Extension manifest must request permission to access the "
              "respective host.");
    // "failed: " is 8 characters and "Cannot access contents" is 22, so the first 30 hold exactly
    // the text compared.
    EXPECT_EQ(inTab("{call: 'insertCSS', css: 'p { color: red }'}").substr(0, 30), "failed: Cannot access contents");
    // The refusal must leave the page as it was, still loaded and under its own title.
    EXPECT_EQ(test::evaluate(tab, "return document.title;", true), "third");
}


// ---- Context menus -------------------------------------------------------------------------

// A worker that makes its menu items when it is installed (and, through the start-up script
// staging adds, at every start) and notes every click it hears in its storage.
constexpr const char* kMenuWorker = R"JS(
chrome.runtime.onInstalled.addListener(() => {
  chrome.contextMenus.create({id: 'look', title: 'Look up “%s”', contexts: ['selection']});
  chrome.contextMenus.create({id: 'page', title: 'Page item', contexts: ['page']});
  chrome.menus.create({id: 'link', title: 'Link item', contexts: ['link'], targetUrlPatterns: ['*://*/target*']});
  chrome.contextMenus.create({id: 'nested', parentId: 'link', title: 'Nested', contexts: ['link']},
                             () => chrome.storage.local.set({made: chrome.runtime.lastError ? chrome.runtime.lastError.message : true}));
});
chrome.contextMenus.onClicked.addListener((info, tab) => {
  chrome.storage.local.get('clicks').then(({clicks = []}) =>
      chrome.storage.local.set({clicks: [...clicks, {info, tab: tab ? tab.url : 'none', started: self.started}]}));
});
self.started = Math.random().toFixed(10);
)JS";

// Adds a page full of click targets, a window to click in and helpers that work the menu as a
// person would. A test calls start(), installs, then showTab(), and only then rightClick()
// followed by choose() on the menu it returned. What the extension heard is read back separately
// through its storage or by a message.
class ExtensionMenusTest : public ExtensionBackgroundsTest {
protected:
    void SetUp() override {
        ExtensionBackgroundsTest::SetUp();
        // A skip in the base SetUp returns only from there. Without this check the routes below
        // would be set up for a test that is not going to run.
        if (IsSkipped()) return;
        // The path starts with /page so that the packages' content script runs here. The ids name
        // the targets: text, a word, a link, an image, a field and a frame.
        server.route("/page-menus",
                     HttpTestServer::Response{200, "text/html",
                                              "<!doctype html><title>menus</title><style>body{margin:0;font-size:30px}"
                                              "p{margin:40px}</style><p id=plain>plain text here</p>"
                                              "<p><span id=word>Quorvel</span></p><p><a id=link href=/target>a link</a></p>"
                                              "<p><img id=image src=/image.svg width=60 height=60></p>"
                                              "<p><input id=field value='typed words'></p>"
                                              "<iframe id=frame src=/frame-menus style='position:absolute;right:10px;"
                                              "top:10px;width:250px;height:150px'></iframe>"});
        // The frame's address does not fall under the content script's pattern, and its body is
        // tall enough that the middle of the frame is part of the document.
        server.route("/frame-menus", HttpTestServer::Response{200, "text/html",
                                                              "<!doctype html><body style='height:140px'>framed"});
        server.route("/image.svg", HttpTestServer::Response{200, "image/svg+xml",
                                                            "<svg xmlns='http://www.w3.org/2000/svg' width='60' height='60'>"
                                                            "<rect width='60' height='60' fill='teal'/></svg>"});
    }
    void TearDown() override {
        // The menu hangs on the web view and the view sits in the window, so they are taken apart
        // from the inside out. The base TearDown comes last, since it needs nothing of the window.
        closeMenu();
        if (window) window->unset_child();
        window.reset();
        ExtensionBackgroundsTest::TearDown();
    }

    // The tab on the menus page, in a window on the private display, once the extension's
    // content script ran in it.
    void showTab() {
        // The view belongs to the pool and is only lent to the window. It is taken out of an
        // earlier window first, because a widget can have just one parent.
        if (window) window->unset_child();
        window = test::makePrivateWindow(800, 600);
        Gtk::Widget* view = Glib::wrap(GTK_WIDGET(tabView()));
        ASSERT_EQ(view->get_parent(), nullptr);
        window->set_child(*view);
        ASSERT_TRUE(test::presentForClicks(*window, *view));
        // The page is loaded only once the view is on screen, so its layout is that of the 800 by
        // 600 window and the positions measured later are right for it.
        test::LoadCounter loads(tabView());
        webkit_web_view_load_uri(tabView(), server.url("/page-menus").c_str());
        ASSERT_TRUE(loads.waitFor(1, 30s));
        pageWithContentScript();
    }
    // Looked up on each call, so after a restart it gives the new run's view without any helper
    // having to be told.
    Gtk::Widget& viewWidget() { return *Glib::wrap(GTK_WIDGET(tabView())); }
    // The middle of the element `id` of the page, in the view's coordinates.
    std::pair<double, double> middleOf(const std::string& id) {
        // The page computes the middle itself, relative to its visible area. A box at left 10 and
        // top 20 that is 60 wide and 60 high gives [40, 50]. If there is no such element the text
        // does not parse to an array, the check fails, and 0, 0 is returned so that the caller
        // need not handle it.
        const json box = json::parse(test::evaluate(tabView(), "const r = document.getElementById('" + id +
                                                                   "').getBoundingClientRect();"
                                                                   "return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]);",
                                                    true)
                                         .value_or("null"),
                                     nullptr, false);
        EXPECT_TRUE(box.is_array()) << box.dump();
        return box.is_array() ? std::pair{box[0].get<double>(), box[1].get<double>()} : std::pair{0.0, 0.0};
    }
    // Right-clicks the element `id` and gives the menu that opened.
    Gtk::Popover* rightClick(const std::string& id) {
        // An older menu still open would be found by the search below and taken for the new one,
        // so it is closed before the click.
        closeMenu();
        const auto [x, y] = middleOf(id);
        test::holdClick(viewWidget(), x, y, GDK_BUTTON_SECONDARY);
        // Stays null when no menu opens within the time, and the expectation below does not end
        // the test. Callers therefore assert on the result before they use it.
        Gtk::Popover* menu = nullptr;
        EXPECT_TRUE(runMainLoopUntil([&] {
            auto open = test::openPopovers(viewWidget());
            menu = open.empty() ? nullptr : open.front();
            return menu != nullptr && menu->get_mapped();
        }, 10s)) << "no menu for " << id;
        // The menu is mapped before it has settled. This short wait lets it take its place before
        // an item in it is clicked.
        runMainLoopFor(200ms);
        return menu;
    }
    void closeMenu() {
        // Nothing can be open before showTab() has made a window, and this return keeps TearDown
        // from asking for a view in a test that never got that far.
        if (!window) return;
        for (Gtk::Popover* open : test::openPopovers(viewWidget())) open->popdown();
        runMainLoopFor(100ms);
    }
    // Clicks the item of the open menu that reads `title`.
    void choose(Gtk::Popover& menu, const std::string& title) {
        // The item is looked up twice, first to wait until it exists and again after the pause,
        // because the widget found earlier may have been moved or replaced by then. If it is gone
        // the second time nothing is clicked, and the caller's next check shows it.
        Gtk::Widget* item = nullptr;
        EXPECT_TRUE(runMainLoopUntil([&] { return (item = test::menuItem(menu, title)) != nullptr; }, 5s)) << title;
        // A submenu slides in: its items are where they stay once it stopped moving.
        runMainLoopFor(500ms);
        if ((item = test::menuItem(menu, title)) != nullptr) test::clickWidget(*item);
    }
    bool shows(Gtk::Popover& menu, const std::string& title) { return test::menuItem(menu, title) != nullptr; }
    // Clicks the element `id` `times` times in a row (twice selects a word), until the page's selection reads `selected` when given.
    void clickOn(const std::string& id, int times, std::optional<std::string> selected) {
        // Works by real pointer input, so it also moves the focus as a person's click would. The
        // position is measured once, before the first click.
        const auto [x, y] = middleOf(id);
        test::FakeInput input(viewWidget());
        input.moveTo(viewWidget(), x, y);
        // A double click's two clicks are quick ones: two held ones may outlast the double-click time.
        if (times == 1) {
            input.click();
        } else {
            for (int click = 0; click < times; ++click) input.quickClick();
        }
        // No value and an empty one mean different things. Without a value there is no wait at
        // all, while "" waits until the page has no selection left.
        if (!selected) return;
        EXPECT_TRUE(runMainLoopUntil([&] { return test::evaluate(tabView(), "String(getSelection())") == selected; }, 5s))
            << test::evaluate(tabView(), "String(getSelection())").value_or("?");
    }

    // The clicks the worker noted, read by the content script (which starts no background).
    json clicks(const std::string& id) {
        // Storage is read from the content script and no message is sent, so polling this cannot
        // wake the worker or keep it from going idle. That is what lets the tests say that the
        // click alone started it.
        return json::parse(fromContentScript(id, "const {clicks = []} = await chrome.storage.local.get('clicks');"
                                                 "return JSON.stringify(clicks);"),
                           nullptr, false);
    }
    json waitForClicks(const std::string& id, size_t count) {
        json seen;
        // Waits for at least `count`, and the last value read is returned even when time runs out.
        // Tests then assert the exact size, so a click that was heard twice is noticed.
        EXPECT_TRUE(runMainLoopUntil([&] { return (seen = clicks(id)).is_array() && seen.size() >= count; }, 30s))
            << seen.dump();
        return seen;
    }

    // Holds the tab's view for clicking. Null until showTab(), and emptied of the view before it
    // is replaced or destroyed.
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(ExtensionMenusTest, ItemsShowUnderTheExtensionAndAClickWakesTheWorkerBeforeAndAfterARestart) {
    fixture.backgroundIdleSeconds = 1;
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string id = addThroughSettings(
        package("Menus", {{"manifest_version", 3}, {"permissions", {"contextMenus", "storage"}},
                          {"background", {{"service_worker", "worker.js"}}}},
                {{"worker.js", kMenuWorker}}));
    ASSERT_NO_FATAL_FAILURE(showTab());
    const std::string pageUrl = server.url("/page-menus");
    // Waits inside the page until the worker has stored `made`. That happens in the callback of
    // its last create() call, so by then all four items have been made. The value is true, or the
    // error text of that call, which the comparison would show.
    auto made = [&] {
        return fromContentScript(id, "for (;;) { const {made} = await chrome.storage.local.get('made');"
                                     " if (made) return String(made); await new Promise(done => setTimeout(done, 100)); }");
    };
    EXPECT_EQ(made(), "true");

    // On the page, its one matching item stands alone below the engine's own items.
    Gtk::Popover* menu = rightClick("plain");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(shows(*menu, "Page item"));
    // A single matching item is put directly in the menu, and a submenu with the extension's name
    // appears only when there are several. So "Menus" must not be there.
    EXPECT_FALSE(shows(*menu, "Menus"));
    EXPECT_FALSE(shows(*menu, "Link item"));
    choose(*menu, "Page item");
    json seen = waitForClicks(id, 1);
    ASSERT_EQ(seen.size(), 1u) << seen.dump();
    // The whole object is compared, so an extra key, such as a link or selection that does not
    // belong to a click on plain text, would fail as well.
    EXPECT_EQ(seen[0]["info"], json({{"menuItemId", "page"}, {"pageUrl", pageUrl}, {"frameId", 0}, {"editable", false}}));
    EXPECT_EQ(seen[0]["tab"], pageUrl);

    // A word the user selected stands in the title and comes with the click.
    clickOn("word", 2, "Quorvel");
    menu = rightClick("word");
    ASSERT_NE(menu, nullptr);
    // With a selection the item for the context "page" no longer applies. "Look up" is then the
    // only match and again stands in the menu itself.
    EXPECT_FALSE(shows(*menu, "Page item"));
    choose(*menu, "Look up “Quorvel”");
    seen = waitForClicks(id, 2);
    ASSERT_EQ(seen.size(), 2u) << seen.dump();
    EXPECT_EQ(seen[1]["info"].value("selectionText", ""), "Quorvel");
    EXPECT_EQ(seen[1]["info"].value("menuItemId", ""), "look");
    // Kept so that the next click can be shown to have reached a different worker. The number is
    // stored with each click, so it need not be asked for.
    const std::string instance = seen[1].value("started", "");

    // Stopped, the worker is started by the click alone and hears it; on a link two items
    // match, so they go into a submenu named after the extension.
    EXPECT_TRUE(runMainLoopUntil([&] { return !running(id); }, 20s));
    // The word selected earlier would still count as a selection and bring "Look up" into the next
    // menu. One click on plain text clears it, and the empty string makes the helper wait until it
    // is gone.
    clickOn("plain", 1, "");
    menu = rightClick("link");
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(shows(*menu, "Page item"));
    choose(*menu, "Menus");
    EXPECT_TRUE(runMainLoopUntil([&] { return shows(*menu, "Page item"); }, 5s));
    choose(*menu, "Link item");
    choose(*menu, "Nested");
    seen = waitForClicks(id, 3);
    ASSERT_EQ(seen.size(), 3u) << seen.dump();
    // The nested item reports its parent's id beside its own. The link's address is given in full,
    // although the page wrote only /target.
    EXPECT_EQ(seen[2]["info"], json({{"menuItemId", "nested"},
                                     {"parentMenuItemId", "link"},
                                     {"pageUrl", pageUrl},
                                     {"frameId", 0},
                                     {"linkUrl", server.url("/target")},
                                     {"editable", false}}));
    EXPECT_NE(seen[2].value("started", ""), instance);

    // After a restart the items show before the worker has run again (nothing starts it for
    // the start itself), and a click starts it.
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_NO_FATAL_FAILURE(showTab());
    // One second is given for a start that should not happen, so the check after it means
    // something.
    runMainLoopFor(1s);
    EXPECT_FALSE(running(id));
    menu = rightClick("plain");
    ASSERT_NE(menu, nullptr);
    // Asked once more with the menu open. Showing the items must not start the worker either, so
    // they have to come from what was kept from the last run.
    EXPECT_FALSE(running(id));
    choose(*menu, "Page item");
    // The count goes on from the last run, because the clicks lie in the extension's storage,
    // which the restart keeps. The fourth one is the first of this run.
    seen = waitForClicks(id, 4);
    ASSERT_EQ(seen.size(), 4u) << seen.dump();
    EXPECT_EQ(seen[3]["info"].value("menuItemId", ""), "page");
}


// A version 2 background that asks for the menus under their other name, with a checkbox that
// has a function of its own for its clicks.
constexpr const char* kToggleBackground = R"JS(
self.heard = [];
chrome.menus.create({id: 'toggle', type: 'checkbox', title: 'Toggle_me', contexts: ['image', 'editable'],
                     onclick: info => self.heard.push({via: 'onclick', checked: info.checked})});
chrome.menus.create({id: 'field', title: 'Field “%s”', contexts: ['editable']});
chrome.menus.create({id: 'frame', title: 'In a frame', contexts: ['frame']});
chrome.contextMenus.onClicked.addListener(info => self.heard.push({via: 'event', info}));
chrome.runtime.onMessage.addListener((message, sender, reply) => { if (message === 'heard') reply(self.heard); });
)JS";

// This background runs all the time, so its list of what it heard can stay in a variable and be
// asked for by message. The list only grows, and each step below knows how long it should be: 2,
// then 3, then 4.
TEST_F(ExtensionMenusTest, ACheckboxTurnsOverAndAFieldOrAFrameSaysWhereTheClickWas) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string id = addThroughSettings(
        package("Toggles", {{"manifest_version", 2}, {"permissions", {"menus"}}, {"background", {{"scripts", {"bg.js"}}}}},
                {{"bg.js", kToggleBackground}}));
    ASSERT_NO_FATAL_FAILURE(showTab());
    auto heard = [&] {
        return json::parse(fromContentScript(id, "return JSON.stringify(await chrome.runtime.sendMessage('heard'));"),
                           nullptr, false);
    };
    // Reads the check state from the widget's "active" property. GLib writes a gboolean, which is
    // an int, so a C++ bool would be too small to receive it. An item that is not there reads as
    // off, so the choose() that follows a false result is what shows that the item exists.
    auto active = [&](Gtk::Popover& menu, const std::string& title) {
        Gtk::Widget* item = test::menuItem(menu, title);
        gboolean on = FALSE;
        if (item != nullptr) g_object_get(item->gobj(), "active", &on, nullptr);
        return on == TRUE;
    };

    // Once its background ran and the image is there, the checkbox alone shows on the image,
    // as a check item with its title as written.
    EXPECT_TRUE(runMainLoopUntil([&] { return running(id) && heard().is_array(); }, 30s));
    // An image that has not loaded may not be offered as one when it is clicked, so the page is
    // asked until the image is complete.
    EXPECT_TRUE(runMainLoopUntil([&] { return test::evaluate(tabView(), "String(document.getElementById('image').complete)") == "true"; }, 10s));
    runMainLoopFor(500ms);
    Gtk::Popover* menu = rightClick("image");
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(shows(*menu, "Field “”"));
    EXPECT_FALSE(active(*menu, "Toggle_me"));
    choose(*menu, "Toggle_me");
    json seen;
    // One click adds two entries, since the item's own onclick function and the general listener
    // both hear it.
    EXPECT_TRUE(runMainLoopUntil([&] { return (seen = heard()).is_array() && seen.size() == 2; }, 20s)) << seen.dump();
    ASSERT_EQ(seen.size(), 2u);
    // The general event comes first and the item's own function second. The state has already
    // turned over when either is told: the box was off, so wasChecked is false and checked is
    // true.
    EXPECT_EQ(seen[0], json({{"via", "event"},
                             {"info", {{"menuItemId", "toggle"},
                                       {"pageUrl", server.url("/page-menus")},
                                       {"frameId", 0},
                                       {"editable", false},
                                       {"mediaType", "image"},
                                       {"srcUrl", server.url("/image.svg")},
                                       {"wasChecked", false},
                                       {"checked", true}}}}));
    EXPECT_EQ(seen[1], json({{"via", "onclick"}, {"checked", true}}));
    menu = rightClick("image");
    ASSERT_NE(menu, nullptr);
    // The menu is built anew for this click, so the tick shows that the new state was kept with
    // the item and not just in the widget that was clicked.
    EXPECT_TRUE(active(*menu, "Toggle_me"));
    closeMenu();

    // In a field whose text the user selected, both items match: they go below the
    // extension's name, the selection in the title and the click.
    // The first click takes the focus back from the menu that was open.
    clickOn("field", 1, std::nullopt);
    // Long enough that the click before this and the two after it do not count as one run of
    // three, which would select more than a word.
    runMainLoopFor(800ms);
    clickOn("field", 2, std::nullopt);
    // The selection is read from the field itself. In 'typed words' the second word runs from 6 to
    // 11, so the text between selectionStart and selectionEnd is "words".
    EXPECT_TRUE(runMainLoopUntil([&] {
        return test::evaluate(tabView(), "const f = document.getElementById('field');"
                                         "return f.value.substring(f.selectionStart, f.selectionEnd);", true) == "words";
    }, 5s));
    menu = rightClick("field");
    ASSERT_NE(menu, nullptr);
    choose(*menu, "Toggles");
    // The checkbox has not been clicked since it was turned on, so it must still be on here, in
    // another context and within a submenu.
    EXPECT_TRUE(runMainLoopUntil([&] { return active(*menu, "Toggle_me"); }, 5s));
    choose(*menu, "Field “words”");
    // The field's item has no function of its own, so this click adds one entry, where the
    // checkbox added two.
    EXPECT_TRUE(runMainLoopUntil([&] { return (seen = heard()).is_array() && seen.size() == 3; }, 20s)) << seen.dump();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2]["info"].value("selectionText", ""), "words");
    EXPECT_EQ(seen[2]["info"].value("editable", false), true);
    EXPECT_EQ(seen[2]["info"].value("menuItemId", ""), "field");

    // In a frame, the frame's item alone, with the frame's address beside the page's.
    menu = rightClick("frame");
    ASSERT_NE(menu, nullptr);
    // Only the frame's item applies, so it stands alone and no submenu carries the extension's
    // name.
    EXPECT_FALSE(shows(*menu, "Toggles"));
    choose(*menu, "In a frame");
    EXPECT_TRUE(runMainLoopUntil([&] { return (seen = heard()).is_array() && seen.size() == 4; }, 20s)) << seen.dump();
    ASSERT_EQ(seen.size(), 4u);
    // Compared as a whole, so this also fixes that a click in a subframe is reported by the
    // frame's address and carries no frameId.
    EXPECT_EQ(seen[3]["info"], json({{"menuItemId", "frame"},
                                     {"pageUrl", server.url("/page-menus")},
                                     {"frameUrl", server.url("/frame-menus")},
                                     {"editable", false}}));
}

// A page of the extension injects into every frame of a tab, a page of another site among them,
// and into the frames it names; each frame answers with its own id.
TEST_F(ExtensionBackgroundsTest, ScriptingReachesEveryFrameOrTheFramesItNames) {
    std::string inner = server.url("/inner");
    inner.replace(inner.find("127.0.0.1"), 9, "localhost");
    server.route("/framed", HttpTestServer::Response{200, "text/html",
                                                     "<!doctype html><title>outer</title><p>outer<iframe src=\"" + inner +
                                                         "\"></iframe>"});
    // The inline script sets a value in the frame's own world, which the cases below use to tell
    // that world from the extension's.
    server.route("/inner", HttpTestServer::Response{200, "text/html",
                                                    "<!doctype html><title>inner</title><p>inner"
                                                    "<script>window.pageValue = 'inner page';</script>"});
    ASSERT_NO_FATAL_FAILURE(start());
    // Both host names are needed: without the second the extension would have no access to the
    // frame, only to the page around it.
    const std::string id = addThroughSettings(package(
        "Framer", {{"manifest_version", 3}, {"permissions", {"scripting"}},
                   {"host_permissions", {"http://127.0.0.1/*", "http://localhost/*"}}},
        {{"title.js", "var before = 'file';\nbefore + ' ' + document.title"},
         {"throws.js", "throw new Error('thrown by a file in a frame');"}}));
    // Taken while the tab still shows a page with the content script. /framed has none, so the
    // view is kept in a variable for the rest of the test.
    WebKitWebView* tab = pageWithContentScript();
    {
        test::LoadCounter loads(tab);
        webkit_web_view_load_uri(tab, server.url("/framed").c_str());
        ASSERT_TRUE(loads.waitFor(1, 30s));
    }
    openOwnPage(id);
    // Here the answer is returned as JSON, so frames can be picked out of it. Text that does not
    // parse, which is the case for "failed: …", is wrapped as a JSON string, while the text "null"
    // parses to a real null.
    auto inTab = [&](const std::string& injection) {
        const std::string answer = fromOwnPage(
            "const tab = (await chrome.tabs.query({}))[0];\n"
            "const injection = " + injection + ";\ninjection.target = {tabId: tab.id, ...injection.target};\n"
            "try {\n  return JSON.stringify(await chrome.scripting[injection.call](injection));\n"
            "} catch (error) {\n  return 'failed: ' + error.message;\n}");
        return json::parse(answer, nullptr, false).is_discarded() ? json(answer) : json::parse(answer);
    };
    // The subframe's agent says hello once its document started.
    json all;
    // The call is repeated until both frames answer, since for a while it can succeed with the top
    // frame alone.
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            all = inTab("{call: 'executeScript', target: {allFrames: true}, func: () => document.title}");
            return all.is_array() && all.size() == 2;
        },
        10s))
        << all.dump();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (json{{"frameId", 0}, {"result", "outer"}}));
    ASSERT_TRUE(all[1]["frameId"].is_number_integer());
    // The frame's id is given out at run time, so the cases below are put together from the number
    // found here. The top frame is always 0, so a subframe's must be greater.
    const int inner_ = all[1]["frameId"];
    EXPECT_GT(inner_, 0);
    EXPECT_EQ(all[1]["result"], "inner");
    const std::string named = "target: {frameIds: [" + std::to_string(inner_) + "]}";
    struct Case {
        const char* name;
        std::string injection;
        json answer;
    };
    // The answers follow the order in which the frames were asked for. With frameIds [inner_, 0]
    // the inner frame comes first, while allFrames gives the top frame first. Adding 50 to the id
    // gives a number that no frame of this tab has.
    const Case cases[] = {
        {"arguments, in the named frame", "{call: 'executeScript', " + named + ", func: (a, b) => a + document.title + b, args: ['<', '>']}",
         json::array({{{"frameId", inner_}, {"result", "<inner>"}}})},
        {"the extension's world there", "{call: 'executeScript', " + named + ", func: () => typeof window.pageValue + ' ' + chrome.runtime.id}",
         json::array({{{"frameId", inner_}, {"result", "undefined " + id}}})},
        {"the page's world there", "{call: 'executeScript', " + named + ", world: 'MAIN', func: async () => window.pageValue}",
         json::array({{{"frameId", inner_}, {"result", "inner page"}}})},
        {"files in every frame", "{call: 'executeScript', target: {allFrames: true}, files: ['title.js']}",
         json::array({{{"frameId", 0}, {"result", "file outer"}}, {{"frameId", inner_}, {"result", "file inner"}}})},
        {"both frames by id", "{call: 'executeScript', target: {frameIds: [" + std::to_string(inner_) + ", 0]}, func: () => 1}",
         json::array({{{"frameId", inner_}, {"result", 1}}, {{"frameId", 0}, {"result", 1}}})},
        {"an unknown frame", "{call: 'executeScript', target: {frameIds: [" + std::to_string(inner_ + 50) + "]}, func: () => 1}",
         "failed: No frame with id " + std::to_string(inner_ + 50) + " in tab with id "},
        {"both ways of naming frames", "{call: 'executeScript', target: {allFrames: true, frameIds: [0]}, func: () => 1}",
         "failed: Cannot specify both 'allFrames' and 'frameIds'."},
        {"a world of the wrong kind", "{call: 'executeScript', world: 5, func: () => 1}", "failed: Invalid world."},
        {"a style in the named frame", "{call: 'insertCSS', " + named + ", css: 'p { color: rgb(7, 8, 9) }'}", "null"},
    };
    // There are three ways to compare. An unknown frame's message ends with the tab's id, so only
    // its beginning counts. An expected "null" is a string in the table but a real null in the
    // answer. Everything else must be equal.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const json answer = inTab(test.injection);
        if (test.answer.is_string() && test.answer.get<std::string>().starts_with("failed: No frame"))
            EXPECT_TRUE(answer.is_string() && answer.get<std::string>().starts_with(test.answer.get<std::string>())) << answer;
        else if (test.answer == "null") EXPECT_TRUE(answer.is_null()) << answer;
        else EXPECT_EQ(answer, test.answer);
    }
    // Asks both frames in one call, so index 0 is the outer page and index 1 the inner one, as in
    // the first check.
    auto colors = [&] {
        return inTab("{call: 'executeScript', target: {allFrames: true}, func: () => getComputedStyle(document.querySelector('p')).color}");
    };
    EXPECT_TRUE(runMainLoopUntil([&] { return colors()[1]["result"] == "rgb(7, 8, 9)"; }, 5s)) << colors();
    // The style was given to the inner frame only, so the outer paragraph must keep its black.
    EXPECT_EQ(colors()[0]["result"], "rgb(0, 0, 0)");
    EXPECT_TRUE(inTab("{call: 'removeCSS', " + named + ", css: 'p { color: rgb(7, 8, 9) }'}").is_null());
    EXPECT_TRUE(runMainLoopUntil([&] { return colors()[1]["result"] == "rgb(0, 0, 0)"; }, 5s)) << colors();

    // An injected script that throws gives its frame no result, and what it threw is logged,
    // whichever frame and world it ran in.
    test::LogCapture log;
    // A throwing script is not a failed call: the promise still resolves, and the frame is listed
    // with a null result. The four cases cover both frames, both worlds, and a file as well as a
    // function.
    const Case throwing[] = {
        {"thrown in the top frame", "{call: 'executeScript', func: () => { throw new Error('thrown at the top'); }}",
         json::array({{{"frameId", 0}, {"result", nullptr}}})},
        {"thrown in the named frame", "{call: 'executeScript', " + named + ", func: () => { throw new Error('thrown in a frame'); }}",
         json::array({{{"frameId", inner_}, {"result", nullptr}}})},
        {"thrown in the page's world there",
         "{call: 'executeScript', " + named + ", world: 'MAIN', func: async () => { throw new Error('thrown in its page'); }}",
         json::array({{{"frameId", inner_}, {"result", nullptr}}})},
        {"thrown by a file there", "{call: 'executeScript', " + named + ", files: ['throws.js']}",
         json::array({{{"frameId", inner_}, {"result", nullptr}}})},
    };
    for (const Case& test : throwing) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(inTab(test.injection), test.answer);
    }
    // Each case throws its own words, so every one of them can be looked for by itself. The log
    // may get them later than the call gets its answer, hence the wait.
    for (const char* text : {"thrown at the top", "thrown in a frame", "thrown in its page", "thrown by a file in a frame"})
        EXPECT_TRUE(runMainLoopUntil([&] { return log.contains(text); }, 5s)) << text;
    const auto lines = log.messagesOf("extensions");
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        // The line names the extension but not its background, since this error came from a script
        // in a page.
        return line.starts_with("Extension \"Framer\": ") && line.find("thrown in a frame") != std::string::npos;
    })) << testing::PrintToString(lines);
}

// Content scripts an extension registers run in pages loaded after the call, where its host
// permissions reach, before and after a restart when they persist, and no more once unregistered.
TEST_F(ExtensionBackgroundsTest, RegisteredContentScriptsRunInLaterPagesAndOutliveARestart) {
    // The path lies outside the package's own content script pattern, so whatever is found on this
    // page comes from the registered scripts alone.
    server.route("/later", HttpTestServer::Response{200, "text/html", "<!doctype html><title>later</title><p>later"});
    ASSERT_NO_FATAL_FAILURE(start());
    // The first script writes chrome.runtime.id, so its mark proves both that it ran and that it
    // had its chrome.* there. Each of the others leaves a trace of a different kind, which lets
    // one reading tell all of them apart.
    const std::string id = addThroughSettings(package(
        "Registrar", {{"manifest_version", 3}, {"permissions", {"scripting"}}, {"host_permissions", {"http://127.0.0.1/*"}}},
        {{"kept.js", "document.documentElement.dataset.kept = chrome.runtime.id;"},
         {"once.js", "document.documentElement.dataset.once = 'ran';"},
         {"main.js", "window.fromMain = 1;"},
         {"look.css", "p { color: rgb(4, 5, 6) }"}}));
    WebKitWebView* tab = pageWithContentScript();
    openOwnPage(id);
    // The argument is pasted in as JavaScript, and an empty one makes a call without arguments. A
    // call that gives no value is returned as "done", to keep it apart from one that fails.
    auto call = [&](const std::string& method, const std::string& argument) {
        return fromOwnPage("try {\n  const value = await chrome.scripting." + method + "(" + argument +
                           ");\n  return value === undefined ? 'done' : JSON.stringify(value);\n"
                           "} catch (error) {\n  return 'failed: ' + error.message;\n}");
    };
    // The ids are joined in the order in which the scripts were registered, so the comparisons
    // below hold for order as well as content.
    auto ids = [&] { return fromOwnPage("return (await chrome.scripting.getRegisteredContentScripts()).map(s => s.id).join();"); };
    const std::string later = "'http://127.0.0.1/later*'";
    // Each of the four differs in one respect: the first persists by default and has a style, the
    // second is for this session only, the third runs in the page's world, and the fourth matches
    // only a host the extension has no access to.
    EXPECT_EQ(call("registerContentScripts", "[{id: 'kept', matches: [" + later + "], js: ['kept.js'], css: ['look.css']},"
                                             " {id: 'once', matches: [" + later + "], js: ['once.js'], persistAcrossSessions: false},"
                                             " {id: 'main', matches: [" + later + "], js: ['main.js'], world: 'MAIN', runAt: 'document_start'},"
                                             " {id: 'elsewhere', matches: ['http://localhost/*'], js: ['once.js']}]"),
              "done");
    struct Case {
        const char* name;
        std::string argument;
        std::string error;
    };
    // Each of these is refused as a whole, and the list of ids is compared again afterwards to see
    // that no part of it was registered.
    const Case refused[] = {
        {"a registered id", "[{id: 'kept', matches: ['<all_urls>'], js: ['once.js']}]", "Duplicate script ID 'kept'"},
        {"a bad pattern", "[{id: 'bad', matches: ['127.0.0.1'], js: ['once.js']}]",
         "Script with ID 'bad' has invalid value for matches[0]: Invalid url pattern '127.0.0.1'"},
        {"a missing file", "[{id: 'missing', matches: [" + later + "], js: ['none.js']}]", "Could not load file: 'none.js'."},
    };
    for (const Case& test : refused) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(call("registerContentScripts", test.argument), "failed: " + test.error);
    }
    EXPECT_EQ(ids(), "kept,once,main,elsewhere");
    // What the callback form hears of a refusal.
    EXPECT_EQ(fromOwnPage("return await new Promise(done => chrome.scripting.unregisterContentScripts({ids: ['none']}, "
                          "() => done(chrome.runtime.lastError.message)));"),
              "Nonexistent script ID 'none'");

    // `tab` is captured by reference, here and in seen(), so both follow when it is set to the new
    // view after the restart.
    auto load = [&](const std::string& url) {
        test::LoadCounter loads(tab);
        webkit_web_view_load_uri(tab, url.c_str());
        return loads.waitFor(1, 30s);
    };
    // One line holds the four traces. An entry that was never set is joined as nothing, so a page
    // with no script at all reads ",,undefined," and the colour. It is read in the page's own
    // world, where window.fromMain can be seen.
    auto seen = [&] {
        return test::evaluate(tab, "const d = document.documentElement.dataset;\n"
                                   "return [d.kept, d.once, typeof window.fromMain, getComputedStyle(document.querySelector('p')).color].join();",
                              true)
            .value_or("no page");
    };
    ASSERT_TRUE(load(server.url("/later")));
    EXPECT_EQ(seen(), id + ",ran,number,rgb(4, 5, 6)");
    // The page that was already open got nothing: registering does not reach loaded pages.
    // Outside its host permissions nothing runs, whatever the script matches.
    std::string elsewhere = server.url("/later");
    // The script 'elsewhere' matches this address, but the host permissions name only 127.0.0.1.
    // Matching is therefore not enough by itself.
    elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
    ASSERT_TRUE(load(elsewhere));
    EXPECT_EQ(test::evaluate(tab, "return String(document.documentElement.dataset.once);", true), "undefined");

    // An update reaches later pages too.
    EXPECT_EQ(call("updateContentScripts", "[{id: 'kept', css: []}]"), "done");
    ASSERT_TRUE(load(server.url("/later")));
    EXPECT_EQ(seen(), id + ",ran,number,rgb(0, 0, 0)");

    // After a restart the scripts that persist run again; the others are gone.
    ASSERT_NO_FATAL_FAILURE(restart());
    // The old view went with the old pool, so the variable has to be set again before load() or
    // seen() is used.
    tab = pageWithContentScript();
    ASSERT_TRUE(load(server.url("/later")));
    // The second place is now empty, since once.js was registered for the session only. The style
    // stays away as well, so it is the updated form of the script that was kept.
    EXPECT_TRUE(runMainLoopUntil([&] { return seen() == id + ",,number,rgb(0, 0, 0)"; }, 10s)) << seen();
    openOwnPage(id);
    // The restart closed the extension's page, so a new one was opened to ask. Only 'once' is
    // missing, and the others keep their order.
    EXPECT_EQ(ids(), "kept,main,elsewhere");

    EXPECT_EQ(call("unregisterContentScripts", "{ids: ['kept']}"), "done");
    EXPECT_EQ(ids(), "main,elsewhere");
    // Called without a filter, this removes every script that is left, not only the ones named
    // before.
    EXPECT_EQ(call("unregisterContentScripts", ""), "done");
    EXPECT_EQ(ids(), "");
    ASSERT_TRUE(load(server.url("/later")));
    EXPECT_EQ(seen(), ",,undefined,rgb(0, 0, 0)");
    // A second restart shows that the removal was kept too, and not just done in memory.
    ASSERT_NO_FATAL_FAILURE(restart());
    pageWithContentScript();
    openOwnPage(id);
    EXPECT_EQ(ids(), "");
}

// The browser's side of the tabs layer where the person answers "Allow" to every prompt.
class AllowingTabs final : public qx::NullControllerDelegate {
public:
    // The answer is given before this returns, so a request never waits for anyone. The lines of
    // the prompt are kept first, so even a prompt raised from within the answer would be noted in
    // order.
    void promptForAccess(Uuid, Uuid, std::vector<std::string> lines, std::function<void(bool)> answer) override {
        prompts.push_back(std::move(lines));
        answer(true);
    }
    // One entry for each prompt, holding its lines. Its size tells how often the person was asked.
    std::vector<std::vector<std::string>> prompts;
};

// Optional permissions the person grants while the extension runs are still granted after a
// restart without asking again, and gone for good once the extension removes them.
TEST_F(ExtensionBackgroundsTest, PermissionsGrantedAtRunTimeOutliveARestartUntilRemoved) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Optional permissions are not granted by the install, so the first check must be false. The
    // button is 300 by 200 in a window of 320 by 240, so a click in the middle of the view is sure
    // to hit it.
    const std::string id = addThroughSettings(package(
        "Asker", {{"manifest_version", 3}, {"optional_permissions", {"bookmarks"}},
                  {"optional_host_permissions", {"http://localhost/*"}}},
        {{"ask.html", "<!doctype html><body style='margin:0'><button id=ask style='width:300px;height:200px'>Ask"
                      "</button><script src=ask.js></script>"},
         {"ask.js", "document.getElementById('ask').addEventListener('click', () => chrome.permissions.request("
                    "{permissions: ['bookmarks'], origins: ['http://localhost/*']}).then("
                    "granted => { document.body.dataset.granted = String(granted); },"
                    "error => { document.body.dataset.granted = error.message; }));"}}));
    // The test keeps its own pointer to read the prompts later. After a restart the engine is a
    // new one and these tabs are not given to it again, so what is held then cannot come from
    // another "Allow".
    auto tabs = std::make_shared<AllowingTabs>();
    engine()->setTabs(std::make_shared<qx::ExtensionTabs>(tabs));
    pageWithContentScript();
    openOwnPage(id, "ask.html");
    const std::string asked = "{permissions: ['bookmarks'], origins: ['http://localhost/*']}";
    // contains() is true only if everything asked about is held, so this one answer covers both
    // the permission and the origin.
    auto holds = [&] { return fromOwnPage("return String(await chrome.permissions.contains(" + asked + "));"); };
    EXPECT_EQ(holds(), "false");

    // The person clicks the page's button, which asks; on the test display a click now and then
    // does not count as the person's activation, and the person clicks again.
    {
        // The page is normally loaded without being shown. It is put into a window here because
        // chrome.permissions.request needs a real click by the person.
        auto window = test::makePrivateWindow(320, 240);
        Gtk::Widget* view = Glib::wrap(GTK_WIDGET(page));
        window->set_child(*view);
        ASSERT_TRUE(test::presentForClicks(*window, *view));
        auto granted = [&] { return test::evaluate(page, "String(document.body.dataset.granted)").value_or("no answer"); };
        // At most three tries, and none after a success. A refused click leaves its error text in
        // the dataset, which is neither "undefined" nor "true", so the wait ends early and the
        // next round clicks again.
        for (int click = 0; click < 3 && granted() != "true"; ++click) {
            runMainLoopFor(300ms);
            test::clickWidget(*view);
            runMainLoopUntil([&] { return granted() != "undefined"; }, 10s);
        }
        EXPECT_EQ(granted(), "true");
        // The view is still needed after the window is gone, and the fixture holds the reference
        // to it, so it is taken out first.
        window->unset_child();
    }
    // Exactly one prompt, even if it took several clicks: a click that did not count must not have
    // led to a question.
    ASSERT_EQ(tabs->prompts.size(), 1u);
    EXPECT_EQ(holds(), "true");

    ASSERT_NO_FATAL_FAILURE(restart());
    pageWithContentScript();
    openOwnPage(id);
    EXPECT_EQ(holds(), "true");
    // The two lists are asked for separately, to see that each part is listed where it belongs and
    // not only counted as held.
    EXPECT_EQ(fromOwnPage("const all = await chrome.permissions.getAll();\n"
                          "return all.permissions.includes('bookmarks') + ' ' + all.origins.includes('http://localhost/*');"),
              "true true");
    EXPECT_EQ(fromOwnPage("return String(await chrome.permissions.remove(" + asked + "));"), "true");
    EXPECT_EQ(holds(), "false");

    // Removal has to outlast a restart as the grant did. If only the running engine had forgotten
    // it, the permission would be back here.
    ASSERT_NO_FATAL_FAILURE(restart());
    pageWithContentScript();
    openOwnPage(id);
    EXPECT_EQ(holds(), "false");
}

}  // namespace
}  // namespace qv
