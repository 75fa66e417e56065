// An extension's own pages in tabs of the browser window, reached as people and extensions reach
// them: the extension is added through Settings › Extensions, its background opens its pages
// with tabs.create and runtime.openOptionsPage, the person types its address into the address
// bar, and the tab strip shows what opened. A site still cannot open a page of the extension
// that is not open to sites.

#include "extensions/ExtensionControllerDelegate.hpp"
#include "extensions/ExtensionPageWindows.hpp"
#include "extensions/PaneInstall.hpp"
#include "extensions/WebKitExtensionEngine.hpp"
#include "extensions/core/ExtensionManager.hpp"
#include "navigation/AddressBarView.hpp"
#include "settings/ExtensionsSettingsPane.hpp"
#include "support/MainLoop.hpp"
#include "support/SkipPolicy.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebTestSupport.hpp"
#include "window/BrowserPane.hpp"
#include "window/FakeInput.hpp"
#include "window/MainWindow.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/PaneSlotView.hpp"
#include "window/TabChip.hpp"
#include "window/TabStrip.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/messagedialog.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace qv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpTestServer;
using test::runMainLoopFor;
using test::runMainLoopUntil;

// The background: it tells what the extension's pages sent it and from which tab, and runs
// what the test hands it, answering with its result or its error.
constexpr const char* kBackground = R"JS(
self.heard = [];
chrome.runtime.onMessage.addListener((message, sender) => {
  self.heard.push({message, tab: sender.tab && sender.tab.id, url: sender.url});
});
self.attempt = async make => {
  try {
    return JSON.stringify(await make());
  } catch (error) {
    return error.message;
  }
};
)JS";

// A page of the extension: it says it is there, and shows in its title what it hears.
constexpr const char* kPageScript = R"JS(
const heard = [];
chrome.runtime.onMessage.addListener((message, sender, respond) => {
  heard.push(message);
  document.title = document.title.split(':')[0] + ':' + heard.join('|');
  respond('got ' + message);
});
chrome.runtime.sendMessage('here from ' + document.title);
)JS";

std::string pageFile(const std::string& title) {
    return "<!doctype html><title>" + title + "</title><body>" + title + "<script src=page.js></script>";
}

class ExtensionTabsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!test::sharedPrivateXServer().display()) GTEST_SKIP() << "needs Xvfb";
        fixture.realExtensions = true;
        server.route("/page", HttpTestServer::Response{200, "text/html", "<!doctype html><title>first</title>"});
    }
    void TearDown() override {
        if (auto* dialog = test::shownMessageDialog()) dialog->response(Gtk::ResponseType::DELETE_EVENT);
        closeWindows();
        runMainLoopFor(20ms);
    }
    void closeWindows() {
        if (fixture.extensions.windows) fixture.extensions.windows->closeAll();
        if (paneWindow) paneWindow->unset_child();
        pane.reset();
        paneWindow.reset();
        if (main != nullptr) {
            main->destroy();
            delete std::exchange(main, nullptr);
        }
    }

    // The store with one environment on a loopback page, the browser window showing it, and the
    // Extensions pane in a window of its own.
    // With `again`, the browser starts again on the data the last one left: the environment and
    // its tabs as they were saved.
    void start(bool again = false) {
        store = fixture.make();
        if (again) {
            auto saved = store->environmentById(environment.id);
            ASSERT_TRUE(saved.has_value()) << "the environment was not saved";
            environment = *saved;
            store->setLayoutMode(SplitLayoutMode::single);
            store->setEnvironmentIdInPane(environment.id, PaneSlot::primary);
        } else {
            environment = fixture.showEnvironments({server.url("/page")}, SplitLayoutMode::single)[0];
        }
        manager = fixture.extensions.manager;
        ASSERT_NE(manager, nullptr);
        const auto env = *store->environmentById(environment.id);
        ASSERT_NE(store->pool().webView(env.tabs[0], env), nullptr);
        auto delegate = std::make_shared<ExtensionControllerDelegate>(
            manager, fixture.pool, [this]() -> Gtk::Window* { return main; }, fixture.extensions.pages);
        fixture.engine->setTabs(std::make_shared<qx::ExtensionTabs>(delegate));
        main = new MainWindow(*store, fixture.extensions);
        gtk_window_set_display(GTK_WINDOW(main->gobj()), test::sharedPrivateXServer().display());
        ASSERT_TRUE(test::presentForClicks(*main, main->addressBar().field()));
        pane = std::make_unique<ExtensionsSettingsPane>(*store, ExtensionsPaneServices{manager, fixture.extensions.pages, [] {}});
        paneWindow = test::makePrivateWindow(560, 600);
        paneWindow->set_child(*pane);
        ASSERT_TRUE(test::presentForClicks(*paneWindow, *pane));
    }

    // Quits as the program does (the last changes saved first) and starts again.
    void restart() {
        store->saveBeforeExit();
        closeWindows();
        manager.reset();
        store.reset();
        fixture.store.reset();
        fixture.engine.reset();
        fixture.pool.reset();
        fixture.extensions = {};
        runMainLoopFor(100ms);
        start(true);
    }

    // Adds the folder through the pane; gives the extension's id, none when it was not added.
    std::optional<Uuid> addFolder(const json& manifest, const std::map<std::string, std::string>& files) {
        auto id = test::addFolderThroughPane(*pane, *manager, fixture.dir.path() / "packages" / manifest.value("name", "ext"),
                                             manifest, files);
        if (!id) return std::nullopt;
        const std::string unique = ExtensionManager::uniqueIdentifier(*id);
        EXPECT_TRUE(runMainLoopUntil([&] { return inBackground(unique, "return typeof self.attempt;") == "function"; }, 20s));
        return id;
    }
    // What `body` answers in the extension's background.
    std::string inBackground(const std::string& uniqueIdentifier, const std::string& body) {
        WebKitWebView* background = fixture.engine->backgroundView(environment.id, uniqueIdentifier);
        return background != nullptr ? test::evaluate(background, body, true).value_or("no answer") : "no background";
    }

    BrowserEnvironment current() const { return *store->environmentById(environment.id); }
    WebKitWebView* viewOf(const TabItem& tab) {
        const auto env = current();
        return WebViewPool::widget(store->pool().webView(tab, env));
    }
    static std::string titleOf(WebKitWebView* view) {
        const char* text = view != nullptr ? webkit_web_view_get_title(view) : nullptr;
        return text != nullptr ? text : "";
    }
    static std::string addressOf(WebKitWebView* view) {
        const char* text = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
        return text != nullptr ? text : "";
    }
    // The titles the tab strip of the window shows, in strip order.
    std::vector<std::string> chipTitles() const {
        std::vector<std::string> titles;
        BrowserPane* browser = main->slotView(PaneSlot::primary).browserPane();
        if (browser == nullptr) return titles;
        for (TabChip* chip : browser->tabStrip().chips()) titles.push_back(chip->shownTitle());
        return titles;
    }
    // Waits until the strip shows `titles`; says what it shows when it does not.
    ::testing::AssertionResult stripShows(const std::vector<std::string>& titles) {
        if (runMainLoopUntil([&] { return chipTitles() == titles; }, 20s)) return ::testing::AssertionSuccess();
        std::string shown;
        for (const auto& title : chipTitles()) shown += "[" + title + "]";
        return ::testing::AssertionFailure() << "the strip shows " << shown;
    }

    test::RealPoolStore fixture;
    HttpTestServer server;
    std::shared_ptr<AppStore> store;
    BrowserEnvironment environment;
    std::shared_ptr<ExtensionManager> manager;
    MainWindow* main = nullptr;
    std::unique_ptr<ExtensionsSettingsPane> pane;
    std::unique_ptr<Gtk::Window> paneWindow;
};

const json kWelcomer = {{"manifest_version", 2},
                        {"name", "Welcomer"},
                        {"version", "1"},
                        {"background", {{"scripts", {"background.js"}}}}};
const std::map<std::string, std::string> kWelcomerFiles = {{"background.js", kBackground},
                                                           {"welcome.html", pageFile("Welcome")},
                                                           {"dash.html", pageFile("Dashboard")},
                                                           {"page.js", kPageScript}};

// tabs.create with the extension's own page opens a tab of the window on it (not a window of its
// own), answered with the tab; the page hears the background as its pop-up would. Where it
// opens in the background the tab in front stays. Another extension's page and a page the
// extension does not have open nothing.
TEST_F(ExtensionTabsWindowTest, TabsCreateOpensTheExtensionsPageInATabThatHearsIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto id = addFolder(kWelcomer, kWelcomerFiles);
    ASSERT_TRUE(id.has_value());
    const std::string unique = ExtensionManager::uniqueIdentifier(*id);
    const std::string base = manager->baseURL(*id, environment.id);
    ASSERT_TRUE(stripShows({"first"}));

    const json created = json::parse(
        inBackground(unique, "return await self.attempt(() => chrome.tabs.create({url: 'welcome.html'}));"), nullptr, false);
    ASSERT_TRUE(created.is_object()) << created;
    EXPECT_EQ(created.value("url", ""), base + "/welcome.html");
    EXPECT_EQ(created.value("index", -1), 1);
    EXPECT_EQ(created.value("active", false), true);
    ASSERT_TRUE(created.value("id", json()).is_number_integer());
    EXPECT_TRUE(fixture.extensions.windows->windows().empty()) << "a tab, not a window";

    ASSERT_EQ(current().tabs.size(), 2u);
    const TabItem welcome = current().tabs[1];
    EXPECT_EQ(current().activeTabId, welcome.id);
    WebKitWebView* view = viewOf(welcome);
    ASSERT_TRUE(runMainLoopUntil([&] { return titleOf(view) == "Welcome"; }, 20s)) << titleOf(view);
    EXPECT_EQ(addressOf(view), base + "/welcome.html");
    EXPECT_TRUE(stripShows({"first", "Welcome"}));

    // It told the background it is there from its tab, and hears the background's message.
    ASSERT_TRUE(runMainLoopUntil([&] { return inBackground(unique, "return self.heard.length;") == "1"; }, 20s));
    const json first = json::parse(inBackground(unique, "return JSON.stringify(self.heard[0]);"), nullptr, false);
    EXPECT_EQ(first.value("message", ""), "here from Welcome");
    EXPECT_EQ(first.value("tab", json()), created["id"]);
    EXPECT_EQ(first.value("url", ""), base + "/welcome.html");
    EXPECT_EQ(inBackground(unique, "return await self.attempt(() => chrome.runtime.sendMessage('hi'));"), "\"got hi\"");
    EXPECT_TRUE(stripShows({"first", "Welcome:hi"}));

    // Chrome's address of its page, opened behind the tab in front.
    const json behind = json::parse(
        inBackground(unique, "return await self.attempt(() => chrome.tabs.create({url: 'chrome-extension://" + unique +
                                 "/dash.html', active: false}));"),
        nullptr, false);
    ASSERT_TRUE(behind.is_object()) << behind;
    EXPECT_EQ(behind.value("url", ""), base + "/dash.html");
    EXPECT_EQ(behind.value("active", true), false);
    EXPECT_EQ(behind.value("index", -1), 2);
    EXPECT_TRUE(stripShows({"first", "Welcome:hi", "Dashboard"}));
    EXPECT_EQ(current().activeTabId, welcome.id);

    // Refused, as tabs.update refuses them: nothing opens.
    const std::string other = "chrome-extension://" + std::string(32, 'b') + "/welcome.html";
    EXPECT_EQ(inBackground(unique, "return await self.attempt(() => chrome.tabs.create({url: '" + other + "'}));"),
              "Cannot navigate to '" + other + "': an extension may open only web addresses and its own pages.");
    EXPECT_EQ(inBackground(unique, "return await self.attempt(() => chrome.tabs.create({url: 'missing.html'}));"),
              "Cannot navigate to 'missing.html': the extension has no such page.");
    runMainLoopFor(300ms);
    EXPECT_EQ(current().tabs.size(), 3u);
}

// runtime.openOptionsPage shows an "options_page" in a tab, and a second call brings that tab to
// the front instead of opening another; an "options_ui" page that does not ask for a tab opens
// in a window of its own as before.
TEST_F(ExtensionTabsWindowTest, TheOptionsPageOpensInATabOnceOrInItsWindow) {
    ASSERT_NO_FATAL_FAILURE(start());
    json inTab = kWelcomer;
    inTab["name"] = "Tab options";
    inTab["options_page"] = "welcome.html";
    const auto tabbed = addFolder(inTab, kWelcomerFiles);
    ASSERT_TRUE(tabbed.has_value());
    const std::string unique = ExtensionManager::uniqueIdentifier(*tabbed);
    const Uuid firstTab = current().tabs[0].id;

    EXPECT_EQ(inBackground(unique, "return await self.attempt(() => chrome.runtime.openOptionsPage());"), "undefined");
    ASSERT_TRUE(stripShows({"first", "Welcome"}));
    const Uuid optionsTab = current().tabs[1].id;
    EXPECT_EQ(current().activeTabId, optionsTab);
    EXPECT_TRUE(fixture.extensions.windows->windows().empty());

    // The person goes back to the first tab; asked again, the options tab comes to the front.
    store->selectTab({.environmentId = environment.id, .tabId = firstTab});
    ASSERT_EQ(current().activeTabId, firstTab);
    EXPECT_EQ(inBackground(unique, "return await self.attempt(() => chrome.runtime.openOptionsPage());"), "undefined");
    EXPECT_TRUE(runMainLoopUntil([&] { return current().activeTabId == optionsTab; }, 5s));
    runMainLoopFor(300ms);
    EXPECT_EQ(current().tabs.size(), 2u);

    json inWindow = kWelcomer;
    inWindow["name"] = "Window options";
    inWindow["options_ui"] = {{"page", "dash.html"}};
    const auto windowed = addFolder(inWindow, kWelcomerFiles);
    ASSERT_TRUE(windowed.has_value());
    EXPECT_EQ(inBackground(ExtensionManager::uniqueIdentifier(*windowed),
                           "return await self.attempt(() => chrome.runtime.openOptionsPage());"),
              "undefined");
    ASSERT_TRUE(runMainLoopUntil([&] { return fixture.extensions.windows->windows().size() == 1; }, 20s));
    EXPECT_EQ(fixture.extensions.windows->windows()[0]->window->get_title(), "Window options");
    EXPECT_EQ(current().tabs.size(), 2u);
}

// Types `text` into the focused field with real keys (a US keyboard: ":" is Shift and ";").
void typeText(test::FakeInput& input, const std::string& text) {
    for (char c : text) {
        if (c == ':')
            input.keys({GDK_KEY_Shift_L, GDK_KEY_semicolon});
        else
            input.keys({static_cast<unsigned>(c)});
    }
}

// Typed into the address bar, the extension's address (Chrome's, or the one its pages have here)
// opens its page in the tab while the extension is turned on in the environment; the page hears
// its background. An id no extension of the environment has, and the extension turned off, leave
// the text to the address bar's usual reading.
TEST_F(ExtensionTabsWindowTest, ItsAddressTypedIntoTheAddressBarOpensItsPage) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto id = addFolder(kWelcomer, kWelcomerFiles);
    ASSERT_TRUE(id.has_value());
    const std::string unique = ExtensionManager::uniqueIdentifier(*id);
    const std::string base = manager->baseURL(*id, environment.id);
    // The browser window in front of the pane's, for the keys.
    ASSERT_TRUE(test::presentForClicks(*main, main->addressBar().field()));
    test::FakeInput input(main->addressBar().field());
    if (!input.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    WebKitWebView* view = viewOf(current().tabs[0]);
    auto typeAddress = [&](const std::string& text) {
        Gtk::Text& field = main->addressBar().field();
        input.moveTo(field, 20, field.get_height() / 2.0);
        input.click();
        field.set_text("");  // as a select-all and delete would
        typeText(input, text);
        input.keys({GDK_KEY_Return});
    };

    struct Case {
        std::string typed;
        std::string title;  // what the tab shows then
    };
    for (const Case& c : {Case{"chrome-extension://" + unique + "/welcome.html", "Welcome"},
                          Case{base + "/dash.html", "Dashboard"}}) {
        SCOPED_TRACE(c.typed);
        typeAddress(c.typed);
        ASSERT_TRUE(runMainLoopUntil([&] { return titleOf(view) == c.title; }, 20s)) << titleOf(view);
        EXPECT_EQ(addressOf(view), base + "/" + (c.title == "Welcome" ? "welcome.html" : "dash.html"));
        EXPECT_TRUE(stripShows({c.title}));
        EXPECT_EQ(inBackground(unique, "return await self.attempt(() => chrome.runtime.sendMessage('hi'));"), "\"got hi\"");
        EXPECT_TRUE(runMainLoopUntil([&] { return titleOf(view) == c.title + ":hi"; }, 10s)) << titleOf(view);
    }

    // Back on the site, typed: an id no extension of the environment has leaves it there.
    auto typedLeavesTheSite = [&](const std::string& typed) {
        SCOPED_TRACE(typed);
        typeAddress(typed);
        runMainLoopFor(1s);
        EXPECT_EQ(addressOf(view), server.url("/page"));
        EXPECT_EQ(titleOf(view), "first");
    };
    typeAddress(server.url("/page"));
    ASSERT_TRUE(runMainLoopUntil([&] { return titleOf(view) == "first"; }, 20s)) << titleOf(view);
    typedLeavesTheSite("chrome-extension://" + std::string(32, 'b') + "/welcome.html");

    // Turned off in the pane, its address is no page of the environment's any more.
    ASSERT_TRUE(test::presentForClicks(*paneWindow, *pane));
    ExtensionSettingsRow* row = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] {
        row = pane->rows().empty() ? nullptr : pane->rows().back();
        return row != nullptr && row->get_mapped() && row->get_width() > 0;
    }));
    runMainLoopFor(200ms);
    test::clickWidget(row->enabledSwitch());
    ASSERT_TRUE(runMainLoopUntil([&] { return !manager->installed.get().back().isEnabled; }));
    ASSERT_TRUE(runMainLoopUntil([&] { return manager->context(*id, environment.id) == nullptr; }));
    ASSERT_TRUE(test::presentForClicks(*main, main->addressBar().field()));
    typedLeavesTheSite("chrome-extension://" + unique + "/welcome.html");
    typedLeavesTheSite(base + "/welcome.html");
}

// A site cannot open a page of the extension that is not open to sites: not by a link (with or
// without the referrer), a script's navigation or a link opened in a new tab. The page it may
// reach opens, so the site did reach it where it could.
TEST_F(ExtensionTabsWindowTest, ASiteCannotOpenItsPagesThatAreNotOpenToSites) {
    ASSERT_NO_FATAL_FAILURE(start());
    json manifest = kWelcomer;
    manifest["web_accessible_resources"] = {"shared.html", "page.js"};
    auto files = kWelcomerFiles;
    files["shared.html"] = pageFile("Shared");
    files["secret.html"] = pageFile("Secret");
    const auto id = addFolder(manifest, files);
    ASSERT_TRUE(id.has_value());
    const std::string unique = ExtensionManager::uniqueIdentifier(*id);
    const std::string base = manager->baseURL(*id, environment.id);
    server.route("/site", HttpTestServer::Response{
                              200, "text/html",
                              "<!doctype html><title>site</title>"
                              "<a id=shared href='" + base + "/shared.html'>shared</a>"
                              "<a id=plain href='" + base + "/secret.html'>plain</a>"
                              "<a id=bare rel=noreferrer href='" + base + "/secret.html'>bare</a>"});
    auto anyTabShows = [&](const std::string& title) {
        for (const TabItem& tab : current().tabs)
            if (titleOf(viewOf(tab)).find(title) != std::string::npos) return true;
        return false;
    };
    struct Case {
        const char* what;
        std::string script;  // run by the site
        std::string title;   // what a tab shows if the site got through
        bool opens;
    };
    const std::string secret = json(base + "/secret.html").dump();
    const std::vector<Case> cases = {
        {"a link to its shared page", "document.getElementById('shared').click()", "Shared", true},
        {"a link", "document.getElementById('plain').click()", "Secret", false},
        {"a link without the referrer", "document.getElementById('bare').click()", "Secret", false},
        {"the script's navigation", "location.href = " + secret, "Secret", false},
        {"a link opened in a new tab",
         "document.getElementById('bare').dispatchEvent(new MouseEvent('click', {ctrlKey: true, bubbles: true}))",
         "Secret", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WebKitWebView* site = viewOf(current().tabs[0]);
        webkit_web_view_load_uri(site, server.url("/site").c_str());
        ASSERT_TRUE(runMainLoopUntil([&] { return titleOf(site) == "site" && !webkit_web_view_is_loading(site); }, 30s))
            << titleOf(site);
        test::evaluate(site, c.script + "; 0");
        if (c.opens) {
            EXPECT_TRUE(runMainLoopUntil([&] { return anyTabShows(c.title); }, 20s));
        } else {
            runMainLoopFor(1500ms);
            EXPECT_FALSE(anyTabShows(c.title));
        }
    }
    EXPECT_EQ(inBackground(unique, "return self.heard.some(h => h.message.includes('Secret'));"), "false");
}

// The tab tabs.create opened on the extension's page shows that page again when the browser
// starts again, and again when its view went to free memory and the person comes back to it:
// each time the page hears its background.
TEST_F(ExtensionTabsWindowTest, ItsPageInATabComesBackAfterARestartAndAfterItsViewWent) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto id = addFolder(kWelcomer, kWelcomerFiles);
    ASSERT_TRUE(id.has_value());
    const std::string unique = ExtensionManager::uniqueIdentifier(*id);
    EXPECT_TRUE(inBackground(unique, "return await self.attempt(() => chrome.tabs.create({url: 'welcome.html'}));")
                    .starts_with("{"));
    ASSERT_TRUE(stripShows({"first", "Welcome"}));

    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(runMainLoopUntil([&] { return inBackground(unique, "return typeof self.attempt;") == "function"; }, 20s));
    const std::string base = manager->baseURL(*id, environment.id);
    ASSERT_EQ(current().tabs.size(), 2u);
    const TabItem welcome = current().tabs[1];
    EXPECT_EQ(welcome.urlString, base + "/welcome.html");
    auto showsAndHears = [&](const std::string& message) {
        WebKitWebView* view = viewOf(welcome);
        ASSERT_TRUE(runMainLoopUntil([&] { return titleOf(view) == "Welcome"; }, 20s)) << addressOf(view);
        EXPECT_EQ(addressOf(view), base + "/welcome.html");
        // Its title comes before its script has run and listens, so the background asks until a
        // listener is there.
        EXPECT_EQ(inBackground(unique, "for (let i = 0; i < 50; ++i) {"
                                       "  const answer = await self.attempt(() => chrome.runtime.sendMessage('" + message + "'));"
                                       "  if (!String(answer).includes('Receiving end does not exist')) return answer;"
                                       "  await new Promise(done => setTimeout(done, 200));"
                                       "} return 'nobody listened';"),
                  "\"got " + message + "\"");
        EXPECT_TRUE(runMainLoopUntil([&] { return titleOf(view) == "Welcome:" + message; }, 10s)) << titleOf(view);
    };
    ASSERT_NO_FATAL_FAILURE(showsAndHears("again"));

    // Off screen its view goes; shown again, it is built anew on the page.
    store->selectTab({.environmentId = environment.id, .tabId = current().tabs[0].id});
    store->freeBackgroundMemory();
    ASSERT_FALSE(store->pool().hasLiveWebView(welcome.id));
    store->selectTab({.environmentId = environment.id, .tabId = welcome.id});
    ASSERT_NO_FATAL_FAILURE(showsAndHears("woken"));
}

// Removed before the restart, the extension leaves its tab on the page's address, shown as it
// was: the tab loads nothing, so asks no server for it (read as a typed address it would ask
// for a host named after the scheme).
TEST_F(ExtensionTabsWindowTest, ItsPageInATabStaysUnloadedAfterARestartWhenTheExtensionWasRemoved) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto id = addFolder(kWelcomer, kWelcomerFiles);
    ASSERT_TRUE(id.has_value());
    const std::string unique = ExtensionManager::uniqueIdentifier(*id);
    const std::string address = manager->baseURL(*id, environment.id) + "/welcome.html";
    EXPECT_TRUE(inBackground(unique, "return await self.attempt(() => chrome.tabs.create({url: 'welcome.html'}));")
                    .starts_with("{"));
    ASSERT_TRUE(stripShows({"first", "Welcome"}));

    ASSERT_TRUE(test::presentForClicks(*paneWindow, *pane));
    ExtensionSettingsRow* row = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] {
        row = pane->rows().empty() ? nullptr : pane->rows().back();
        return row != nullptr && row->get_mapped() && row->get_width() > 0;
    }));
    Gtk::Popover* menu = test::openMenu(row->menuButton());
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Remove…"));
    EXPECT_FALSE(test::answerMessageDialog("Remove").first.empty());
    ASSERT_TRUE(runMainLoopUntil([&] { return manager->installed.get().empty(); }));

    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_EQ(current().tabs.size(), 2u);
    const TabItem welcome = current().tabs[1];
    ASSERT_EQ(current().activeTabId, welcome.id);
    WebKitWebView* view = viewOf(welcome);
    ASSERT_NE(view, nullptr);
    runMainLoopFor(1500ms);
    EXPECT_EQ(addressOf(view), "") << "the tab loaded something";
    EXPECT_FALSE(webkit_web_view_is_loading(view));
    EXPECT_EQ(current().tabs[1].urlString, address);
    EXPECT_EQ(std::string(main->addressBar().field().get_text()), address);
}

}  // namespace
}  // namespace qv
