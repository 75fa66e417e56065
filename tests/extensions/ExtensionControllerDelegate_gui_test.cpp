// Extensions' tab and window calls against the real store, web view pool and browser window:
// the calls an extension makes open, activate, reload, move through and close loopback pages in
// the tabs of its own environment, read addresses and titles only with the right permission, and
// never send a tab to a script or a local file.

#include "extensions/ExtensionControllerDelegate.hpp"

#include "extensions/ExtensionTestSupport.hpp"
#include "extensions/ExtensionInstallFlow.hpp"
#include "extensions/core/ExtensionManager.hpp"
#include "extensions/core/ExtensionTabs.hpp"
#include "store/AppStore.hpp"
#include "support/MainLoop.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebViewPool.hpp"
#include "window/MainWindow.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpTestServer;
using test::runMainLoopUntil;

// SetUp installs the test extension under this id and looks its contexts up by it. It is
// dereferenced unchecked, so the literal has to stay a valid UUID.
const Uuid kExtension = *Uuid::parse("C1B2C3D4-E5F6-4A7B-8C9D-AABBCCDDEEFF");

// The title doubles as the body text, so page("two") served at /two shows up in seen() as
// "two@/two".
std::string page(const std::string& title) { return "<!doctype html><title>" + title + "</title><p>" + title; }

// Calls enter through tabs_, which asks delegate_, which works on the harness's store, pool and
// window. Two environments start side by side on the same page, so a call that strays into the
// wrong one shows as a difference between a() and b().
class ExtensionTabsEndToEnd : public ::testing::Test {
protected:
    // The order matters: the extension's folder is on disk and realExtensions is set before make()
    // starts the store, and the environments exist before the window shows them. A failed
    // assertion here skips the test body, but TearDown still runs.
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        for (const char* name : {"one", "two", "three", "four"})
            server_.route(std::string("/") + name, HttpTestServer::Response{200, "text/html", page(name)});
        test::installTestExtension(harness_.dir.path() / "data" / "Extensions", kExtension,
                                   {{"manifest_version", 3}, {"name", "Tab tools"}, {"version", "1"},
                                    {"permissions", {"tabs"}}});
        harness_.realExtensions = true;
        store_ = harness_.make();
        manager_ = harness_.extensions.manager;
        ASSERT_NE(manager_, nullptr);
        environments_ = harness_.showEnvironments({server_.url("/one"), server_.url("/one")}, SplitLayoutMode::splitHorizontal);
        // The window is passed as a callback because it does not exist yet. The lambda reads
        // window_ at each call, so it gives null until the window is created below.
        delegate_ = std::make_shared<ExtensionControllerDelegate>(
            manager_, harness_.pool, [this]() -> Gtk::Window* { return window_; }, pageWindows_);
        tabs_ = std::make_unique<qx::ExtensionTabs>(delegate_);

        window_ = new MainWindow(*store_, harness_.extensions);
        window_->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return window_->get_mapped(); }));
        // The extension is read on a worker thread after the store starts.
        ASSERT_TRUE(runMainLoopUntil(
            [&] { return manager_->context(kExtension, a()) && manager_->context(kExtension, b()); }, 20s));
        // A copy of environment a's context. caller() points at it for b as well; the environment
        // id is what tells the two callers apart.
        context_ = *manager_->context(kExtension, a());
    }
    void TearDown() override {
        // window_ is still null when SetUp stopped early. The fixture owns the raw pointer, so it
        // closes the window and then deletes it.
        if (window_) window_->destroy();
        delete window_;
        // Work the closing window left queued gets a chance to run while the store, pool and
        // delegate still exist; the members are destroyed after this returns.
        test::runMainLoopFor(50ms);
    }

    Uuid a() const { return environments_[0].id; }
    Uuid b() const { return environments_[1].id; }
    // The result holds the address of context, not a copy, so the spec must outlive the call it is
    // used in.
    qx::TabsCaller caller(Uuid environment, const qx::ContextSpec& context) const {
        return qx::TabsCaller{environment, &context, std::nullopt, {}};
    }
    // A failed query is recorded but does not stop the test; it gives an empty array, so polling
    // callers carry on. The error is read only on failure, because the streamed text is evaluated
    // only then.
    json query(Uuid environment, const json& info = json::object()) const {
        auto reply = tabs_->query(caller(environment, context_), info);
        EXPECT_TRUE(reply) << reply.error();
        return reply ? *reply : json::array();
    }
    // The environment's tabs as the extension sees them, as "title@path" with a "*" for the
    // active one, once they have all finished loading.
    std::string seen(Uuid environment) const {
        std::string text;
        for (const auto& tab : query(environment)) {
            // One unfinished tab hides the whole list, so waitSeen keeps polling instead of
            // matching a half-loaded state.
            if (tab["status"] != "complete") return "loading";
            const std::string url = tab.value("url", "");
            // The base ends in a slash, and cutting at size minus one keeps that slash: base plus
            // "two" becomes "/two". Addresses elsewhere, such as the extension's own pages, are
            // kept whole.
            const std::string base = server_.url("/");
            text += (text.empty() ? "" : " ") + tab.value("title", "?") + "@" +
                    (url.starts_with(base) ? url.substr(base.size() - 1) : url) + (tab["active"] == true ? "*" : "");
        }
        return text;
    }
    // The whole string is compared, so tab order, count, titles, addresses and the active mark
    // must all agree at the same moment. The failure text asks again and may show a later state
    // than the last poll.
    bool waitSeen(Uuid environment, const std::string& expected) const {
        const bool reached = runMainLoopUntil([&] { return seen(environment) == expected; }, 20s);
        EXPECT_TRUE(reached) << "sees \"" << seen(environment) << "\", wanted \"" << expected << "\"";
        return reached;
    }
    int tabId(Uuid environment, std::size_t index) const { return query(environment).at(index)["id"].get<int>(); }
    // Reads the store directly, with no permission or loading state in between, so tests can check
    // it right after a call. The environment must exist, as the record is not checked.
    std::vector<std::string> storeTabs(Uuid environment) const {
        std::vector<std::string> urls;
        const auto record = store_->environmentById(environment);
        for (const auto& tab : record->tabs) urls.push_back(tab.urlString);
        return urls;
    }

    // Members are destroyed in reverse order, so tabs_ and delegate_ let go before the store,
    // manager, harness and server they work with.
    HttpTestServer server_;
    test::RealPoolStore harness_;
    std::shared_ptr<ExtensionManager> manager_;
    std::shared_ptr<AppStore> store_;
    std::vector<BrowserEnvironment> environments_;
    std::shared_ptr<test::RecordingPageOpener> pageWindows_ = std::make_shared<test::RecordingPageOpener>();
    std::shared_ptr<ExtensionControllerDelegate> delegate_;
    std::unique_ptr<qx::ExtensionTabs> tabs_;
    MainWindow* window_ = nullptr;
    qx::ContextSpec context_;
};

TEST_F(ExtensionTabsEndToEnd, AnExtensionDrivesTheTabsOfItsOwnEnvironment) {
    ASSERT_TRUE(waitSeen(a(), "one@/one*"));
    ASSERT_TRUE(waitSeen(b(), "one@/one*"));

    // A new active tab opens in the caller's environment only, and the pane shows it.
    ASSERT_TRUE(tabs_->create(caller(a(), context_), {{"url", server_.url("/two")}}));
    // Checked without waiting: the store already has the tab when create returns, although its
    // page may still be loading.
    EXPECT_EQ(storeTabs(a()), (std::vector<std::string>{server_.url("/one"), server_.url("/two")}));
    EXPECT_EQ(storeTabs(b()), std::vector<std::string>{server_.url("/one")});
    ASSERT_TRUE(waitSeen(a(), "one@/one two@/two*"));
    EXPECT_EQ(seen(b()), "one@/one*");
    // Both ids are kept for the rest of the test. They name tabs, not positions or pages, so
    // second still fits after that tab goes to /three.
    const int first = tabId(a(), 0);
    const int second = tabId(a(), 1);

    // A tab opened in the background loads there, behind the active one.
    ASSERT_TRUE(tabs_->create(caller(a(), context_), {{"url", server_.url("/four")}, {"active", false}}));
    EXPECT_EQ(storeTabs(a()).size(), 3u);
    ASSERT_TRUE(waitSeen(a(), "one@/one two@/two* four@/four"));

    // Activation goes through the store, as a click on the tab would.
    auto activated = tabs_->update(caller(a(), context_), first, {{"active", true}});
    ASSERT_TRUE(activated) << activated.error();
    // The store's active tab and the call's own answer are both checked, before any page has had
    // time to catch up.
    EXPECT_EQ(store_->environmentById(a())->activeTabId, store_->environmentById(a())->tabs[0].id);
    EXPECT_EQ((*activated)["active"], true);
    ASSERT_TRUE(waitSeen(a(), "one@/one* two@/two four@/four"));

    // Reloading fetches the page again.
    server_.clearRequests();
    // No tab id is given, so the reload falls on the caller's active tab, which is /one at this
    // point.
    ASSERT_TRUE(tabs_->reload(caller(a(), context_), std::nullopt, json::object()));
    EXPECT_TRUE(runMainLoopUntil([&] { return server_.countRequestsTo("/one") == 1; }, 20s));
    ASSERT_TRUE(waitSeen(a(), "one@/one* two@/two four@/four"));

    // Navigating, then back and forward, in a tab that is not the active one.
    ASSERT_TRUE(tabs_->update(caller(a(), context_), second, {{"url", server_.url("/three")}}));
    // The star stays on /one: navigating a background tab does not bring it forward.
    ASSERT_TRUE(waitSeen(a(), "one@/one* three@/three four@/four"));
    ASSERT_TRUE(tabs_->goBack(caller(a(), context_), second));
    ASSERT_TRUE(waitSeen(a(), "one@/one* two@/two four@/four"));
    ASSERT_TRUE(tabs_->goForward(caller(a(), context_), second));
    ASSERT_TRUE(waitSeen(a(), "one@/one* three@/three four@/four"));

    // Another environment's tab is not there for this caller.
    auto foreign = tabs_->remove(caller(b(), context_), second);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "No tab with id: " + std::to_string(second) + ".");

    ASSERT_TRUE(tabs_->remove(caller(a(), context_), second));
    EXPECT_EQ(storeTabs(a()), (std::vector<std::string>{server_.url("/one"), server_.url("/four")}));
    ASSERT_TRUE(waitSeen(a(), "one@/one* four@/four"));

    // A pinned tab stays open: the store refuses, and the call still succeeds.
    store_->togglePin({.environmentId = a(), .tabId = store_->environmentById(a())->tabs[0].id});
    // Stops here if the pin did not take, since the next call would then really close the tab.
    ASSERT_TRUE(store_->environmentById(a())->tabs[0].isPinned);
    EXPECT_TRUE(tabs_->remove(caller(a(), context_), first));
    EXPECT_EQ(storeTabs(a()), (std::vector<std::string>{server_.url("/one"), server_.url("/four")}));
}

TEST_F(ExtensionTabsEndToEnd, NewTabsWithoutAnAddressOrOnTheExtensionsOwnPage) {
    ASSERT_TRUE(waitSeen(a(), "one@/one*"));
    // No address: the new-tab page the settings choose.
    ASSERT_TRUE(tabs_->create(caller(a(), context_), json::object()));
    EXPECT_EQ(storeTabs(a()), (std::vector<std::string>{server_.url("/one"), store_->newTabURLString()}));
    // The call did not say whether the tab should be active, and it came to the front.
    EXPECT_EQ(store_->environmentById(a())->activeTabId, store_->environmentById(a())->tabs[1].id);

    // The extension's own page, named relative to the extension, opens in a tab of its own,
    // which the answer describes; no page window.
    test::writeText(context_.root / "options.html", page("options"));
    auto created = tabs_->create(caller(a(), context_), {{"url", "options.html"}, {"active", false}});
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ((*created)["url"], context_.baseURL + "/options.html");
    // The store now holds three tabs, /one, the new-tab page and this one, but the index counts
    // just those with a live page.
    EXPECT_EQ((*created)["index"], 1) << "the new-tab page has no live page yet";
    EXPECT_EQ((*created)["active"], false);
    EXPECT_TRUE(pageWindows_->opened.empty());
    // No star appears because the active tab is the new-tab page, which is not in the list the
    // extension sees.
    ASSERT_TRUE(waitSeen(a(), "one@/one options@" + context_.baseURL + "/options.html"));
    EXPECT_EQ(store_->environmentById(a())->activeTabId, store_->environmentById(a())->tabs[1].id)
        << "the new-tab page stays in front";
}

TEST_F(ExtensionTabsEndToEnd, AddressesAndTitlesNeedTheRightPermission) {
    ASSERT_TRUE(waitSeen(a(), "one@/one*"));
    // Both grants are emptied so that each case below adds back at most one, showing that either
    // is enough alone.
    qx::ContextSpec withoutTabs = context_;
    withoutTabs.grantedPermissions.clear();
    withoutTabs.grantedMatchPatterns.clear();
    qx::ContextSpec withHost = withoutTabs;
    // The pattern names no port, so it covers the test server on whatever port it listens.
    withHost.grantedMatchPatterns.push_back(*qx::MatchPattern::parse("http://127.0.0.1/*"));
    qx::ContextSpec withOtherHost = withoutTabs;
    withOtherHost.grantedMatchPatterns.push_back(*qx::MatchPattern::parse("https://example.com/*"));

    struct Case {
        const char* what;
        const qx::ContextSpec* context;
        bool readable;
    };
    for (const Case& c : {Case{"tabs permission", &context_, true}, Case{"no permission", &withoutTabs, false},
                          Case{"host permission", &withHost, true}, Case{"another host", &withOtherHost, false}}) {
        SCOPED_TRACE(c.what);
        auto reply = tabs_->query(caller(a(), *c.context), {{"active", true}, {"currentWindow", true}});
        ASSERT_TRUE(reply) << reply.error();
        ASSERT_EQ(reply->size(), 1u);
        const json& tab = (*reply)[0];
        // The members are left out altogether rather than sent empty, which is why contains is
        // asked and not the value.
        EXPECT_EQ(tab.contains("url"), c.readable);
        EXPECT_EQ(tab.contains("title"), c.readable);
        if (c.readable) {
            EXPECT_EQ(tab["url"], server_.url("/one"));
            EXPECT_EQ(tab["title"], "one");
        }
        // Status and window id are given in each case; just the address and title depend on
        // permission.
        EXPECT_EQ(tab["status"], "complete");
        EXPECT_EQ(tab["windowId"], (*tabs_->getCurrentWindow(caller(a(), *c.context), json::object()))["id"]);
    }
    // Each environment is a window of its own.
    EXPECT_NE((*tabs_->getCurrentWindow(caller(a(), context_), json::object()))["id"],
              (*tabs_->getCurrentWindow(caller(b(), context_), json::object()))["id"]);
    auto all = tabs_->getAllWindows(caller(a(), context_), {{"populate", true}});
    ASSERT_TRUE(all);
    // Two environments are on screen, but the caller is told of its own window alone.
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0]["tabs"].size(), 1u);
    // The size comes from the real window, mapped in SetUp; with no window the delegate answers a
    // width of 0.
    EXPECT_GT((*all)[0]["width"].get<int>(), 0);
}

TEST_F(ExtensionTabsEndToEnd, ScriptAndFileTargetsAreRefused) {
    ASSERT_TRUE(waitSeen(a(), "one@/one*"));
    const int tab = tabId(a(), 0);
    // Had the script run, the title would read "owned" and the final seen() would differ.
    for (const char* target : {"javascript:document.title='owned'", "file:///etc/passwd"}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(tabs_->create(caller(a(), context_), {{"url", target}}));
        EXPECT_FALSE(tabs_->update(caller(a(), context_), tab, {{"url", target}}));
    }
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives a
    // wrongly started load or script time to show itself.
    test::runMainLoopFor(300ms);
    EXPECT_EQ(storeTabs(a()), std::vector<std::string>{server_.url("/one")});
    EXPECT_EQ(seen(a()), "one@/one*");
}

}  // namespace
}  // namespace qv
