/*
 * Runs ExtensionTabs against a recording browser with three fixed tabs. Each test builds a
 * ContextSpec with the permissions it needs, wraps it in a TabsCaller, makes the call, and then
 * compares the reply with literal JSON or text and the delegate's log with the commands expected,
 * in order. Refused calls must leave that log empty. Access prompts are held by the delegate until
 * the test answers them, so the time before an answer can be checked as well.
 */
#include "extensions/core/ExtensionTabs.hpp"

#include "extensions/core/MatchPattern.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

namespace qv::qx {
namespace {

using nlohmann::json;

// The parse results are used unchecked, so both texts must stay valid UUIDs.
const Uuid kEnvironment = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const Uuid kExtension = *Uuid::parse("A1B2C3D4-E5F6-4A7B-8C9D-AABBCCDDEEFF");
// The host is made of the first 16 hex digits of kExtension, a dash, and the first 16 of
// kEnvironment, in lower case. Change either id and this text has to follow.
constexpr const char* kBase = "webkit-extension://a1b2c3d4e5f64a7b-0a1b2c3d4e5f4a6b";
constexpr const char* kUniqueId = "abcdefghijklmnopabcdefghijklmnop";
constexpr int kWindow = 7;

// Records what the extension made the browser do, over a fixed list of tabs.
class RecordingDelegate final : public ControllerDelegate {
public:
    std::vector<TabState> liveTabs;
    // One line for each command, in the order received. Tests compare the whole list, so an extra
    // or misplaced command fails them too.
    std::vector<std::string> calls;
    std::vector<std::string> promptLines;
    // Kept instead of called, so that a test decides when and how the user answers.
    std::function<void(bool)> pendingAnswer;

    std::vector<TabState> tabs(Uuid) const override { return liveTabs; }
    // The new tab comes last in the strip, live at once; a blank one with no address.
    std::optional<int> openTab(Uuid, std::optional<std::string> url, bool active) override {
        calls.push_back("open " + url.value_or("(new tab page)") + (active ? " active" : " background"));
        // The request is logged, but no tab is added and the active one stays active, so the
        // caller has no tab to describe.
        if (!url) return std::nullopt;
        // With the three starting tabs the first new id is 103, well away from 3, 5 and 9. It has
        // to be taken before the tab is added, since the size changes then.
        const int id = 100 + static_cast<int>(liveTabs.size());
        if (active)
            for (auto& tab : liveTabs) tab.active = false;
        liveTabs.push_back({.id = id, .index = static_cast<int>(liveTabs.size()), .url = *url, .active = active});
        return id;
    }
    void openExtensionPage(Uuid, Uuid extensionId, std::string url) override {
        calls.push_back("page " + std::string(extensionId == kExtension ? "own " : "other ") + url);
    }
    void activateTab(Uuid, int tabId) override {
        calls.push_back("activate " + std::to_string(tabId));
        // Leaves one tab active at most: an id that matches none clears the mark everywhere.
        for (auto& tab : liveTabs) tab.active = tab.id == tabId;
    }
    // Closing is logged but the tab stays in liveTabs, so later calls in the same test still find
    // it. Loading below likewise leaves the tab's address as it was.
    void closeTab(Uuid, int tabId) override { calls.push_back("close " + std::to_string(tabId)); }
    void loadURL(Uuid, int tabId, std::string url) override {
        calls.push_back("load " + std::to_string(tabId) + " " + url);
    }
    void reload(Uuid, int tabId, bool bypassCache) override {
        calls.push_back("reload " + std::to_string(tabId) + (bypassCache ? " from origin" : ""));
    }
    void goBack(Uuid, int tabId) override { calls.push_back("back " + std::to_string(tabId)); }
    void goForward(Uuid, int tabId) override { calls.push_back("forward " + std::to_string(tabId)); }
    int windowId(Uuid) override { return kWindow; }
    WindowFrame windowFrame() const override { return {0, 0, 1200, 800, true}; }
    void focusWindow(Uuid) override { calls.push_back("focus"); }
    // A later prompt overwrites the lines and the answer of an earlier one, so a test has to deal
    // with one prompt before it starts the next.
    void promptForAccess(Uuid, Uuid, std::vector<std::string> lines, std::function<void(bool)> answer) override {
        promptLines = std::move(lines);
        pendingAnswer = std::move(answer);
    }
};

// The extension's folder, with the pages the tests open.
const std::filesystem::path& extensionFolder() {
    // Both statics are set up once, on first use and in this order: the folder must exist before
    // the pages are written into it. The pages need to be real files because creating or updating
    // a tab with one of the extension's own addresses fails when the page is not there.
    static const test::TempDir folder;
    static const bool written = [] {
        for (const char* page : {"page.html", "welcome.html", "dash.html", "options.html"})
            std::ofstream(folder.path() / page) << "<!doctype html>";
        return true;
    }();
    (void)written;
    return folder.path();
}

ContextSpec contextWith(std::set<std::string> permissions, std::vector<std::string> patterns = {}) {
    ContextSpec context;
    context.root = extensionFolder();
    context.extensionId = kExtension;
    context.uniqueIdentifier = kUniqueId;
    context.baseURL = kBase;
    context.grantedPermissions = std::move(permissions);
    // Each pattern is used without a check, so a test must pass texts that parse.
    for (const auto& text : patterns) context.grantedMatchPatterns.push_back(*MatchPattern::parse(text));
    return context;
}

// Every test gets its own delegate and its own ExtensionTabs, so one test's changes to the tabs
// never reach another.
class ExtensionTabsTest : public ::testing::Test {
protected:
    ExtensionTabsTest() {
        // The tabs differ so that each filter has something to tell apart: 3 is pinned and on
        // https, 5 is active, loading and on http, 9 is muted and shows the extension's own page.
        // Tests rely on these ids and on the order.
        delegate_->liveTabs = {
            {.id = 3, .index = 0, .url = "https://news.example/today", .title = "Today", .active = false, .pinned = true},
            {.id = 5, .index = 1, .url = "http://shop.test/cart", .title = "Cart", .loading = true, .active = true},
            {.id = 9, .index = 2, .url = std::string(kBase) + "/page.html", .title = "Own page", .muted = true},
        };
    }
    // The caller keeps a pointer to the context, not a copy, so the context must live at least as
    // long as the caller does.
    TabsCaller caller(const ContextSpec& context, std::set<int> activeTabGrants = {}) const {
        return TabsCaller{kEnvironment, &context, std::nullopt, std::move(activeTabGrants)};
    }
    // A failed reply gives an empty list, the same as a query that found nothing, so check the
    // reply first where the difference matters.
    static std::vector<int> ids(const TabsReply& reply) {
        std::vector<int> out;
        if (reply) {
            for (const auto& tab : *reply) out.push_back(tab["id"].get<int>());
        }
        return out;
    }

    // Declared before tabs_, which is built from it; members are set up in the order of their
    // declaration.
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    ExtensionTabs tabs_{delegate_};
};

// ---- What an extension may read of a tab ----------------------------------------------------

TEST_F(ExtensionTabsTest, AddressAndTitleShowOnlyWithTheRightPermission) {
    struct Case {
        const char* what;
        ContextSpec context;
        std::set<int> activeTabGrants;
        std::vector<int> readable;  // tabs whose url and title the extension sees
    };
    const std::vector<Case> cases = {
        {"no permission: only its own page", contextWith({}), {}, {9}},
        {"the tabs permission", contextWith({"tabs"}), {}, {3, 5, 9}},
        {"a host permission", contextWith({}, {"https://*.example/*"}), {}, {3, 9}},
        {"a host permission of another scheme", contextWith({}, {"https://shop.test/*"}), {}, {9}},
        {"all URLs", contextWith({}, {"<all_urls>"}), {}, {3, 5, 9}},
        {"an activeTab grant", contextWith({"activeTab"}), {5}, {5, 9}},
        {"activeTab without a grant", contextWith({"activeTab"}), {}, {9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = tabs_.query(caller(c.context, c.activeTabGrants), json::object());
        // The text after << is evaluated only when the check fails, so error() is not asked of a
        // reply that succeeded.
        ASSERT_TRUE(reply) << reply.error();
        // Missing permission hides fields, not tabs: all three come back in every case.
        ASSERT_EQ(reply->size(), 3u);
        std::vector<int> readable;
        for (const auto& tab : *reply) {
            // Address and title must show together or not at all, so it is enough to look for one
            // of them below.
            EXPECT_EQ(tab.contains("url"), tab.contains("title"));
            if (tab.contains("url")) readable.push_back(tab["id"].get<int>());
        }
        EXPECT_EQ(readable, c.readable);
    }
}

TEST_F(ExtensionTabsTest, TabObjectCarriesTheStateEveryExtensionSees) {
    // Index 1 is the tab with id 5. The icon is set before the first get, so the hidden reply has
    // an icon to leave out.
    delegate_->liveTabs[1].favIconUrl = "http://shop.test/icon.png";
    const ContextSpec none = contextWith({});
    auto hidden = tabs_.get(caller(none), 5);
    ASSERT_TRUE(hidden) << hidden.error();
    // Comparing the whole object also proves what is absent: a url, title or favIconUrl here would
    // make it unequal. Both "highlighted" and "selected" follow the active state.
    EXPECT_EQ(*hidden, json::parse(R"({"id":5,"index":1,"windowId":7,"active":true,"highlighted":true,"selected":true,
        "pinned":false,"audible":false,"discarded":false,"autoDiscardable":true,"incognito":false,"groupId":-1,
        "status":"loading","mutedInfo":{"muted":false}})"));

    const ContextSpec all = contextWith({"tabs"});
    auto shown = tabs_.get(caller(all), 5);
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["url"], "http://shop.test/cart");
    EXPECT_EQ((*shown)["title"], "Cart");
    EXPECT_EQ((*shown)["favIconUrl"], "http://shop.test/icon.png");
    EXPECT_FALSE(tabs_.get(caller(all), 3)->contains("favIconUrl")) << "no icon known: no key";
}

TEST_F(ExtensionTabsTest, QueryFilters) {
    const ContextSpec all = contextWith({"tabs"});
    const ContextSpec none = contextWith({});
    struct Case {
        const char* query;
        const ContextSpec* context;
        std::vector<int> found;
    };
    // A null query acts like an empty one. With a single window, "currentWindow":false leaves
    // nothing, and a windowId of -2 finds the same tabs as the real id 7. Without permissions,
    // "<all_urls>" does not even find tab 9, though its address is readable, because that pattern
    // does not cover extension pages; the title "*" does find it.
    const std::vector<Case> cases = {
        {"{}", &all, {3, 5, 9}},
        {"null", &all, {3, 5, 9}},
        {R"({"active":true,"currentWindow":true})", &all, {5}},
        {R"({"active":true,"lastFocusedWindow":true})", &all, {5}},
        {R"({"active":false})", &all, {3, 9}},
        {R"({"highlighted":true})", &all, {5}},
        {R"({"currentWindow":false})", &all, {}},
        {R"({"windowId":7})", &all, {3, 5, 9}},
        {R"({"windowId":-2})", &all, {3, 5, 9}},
        {R"({"windowId":8})", &all, {}},
        {R"({"windowType":"popup"})", &all, {}},
        {R"({"pinned":true})", &all, {3}},
        {R"({"muted":true})", &all, {9}},
        {R"({"status":"loading"})", &all, {5}},
        {R"({"status":"complete"})", &all, {3, 9}},
        {R"({"index":2})", &all, {9}},
        {R"({"url":"*://*.example/*"})", &all, {3}},
        {R"({"url":["http://shop.test/*","https://news.example/*"]})", &all, {3, 5}},
        {R"({"title":"C*"})", &all, {5}},
        // The extension's own pages, by their address or a glob on it; another extension's are
        // no pattern at all.
        {R"({"url":"webkit-extension://a1b2c3d4e5f64a7b-0a1b2c3d4e5f4a6b/page.html"})", &none, {9}},
        {R"({"url":["webkit-extension://a1b2c3d4e5f64a7b-0a1b2c3d4e5f4a6b/*","https://news.example/*"]})", &all, {3, 9}},
        // Filters on what the extension may not read find nothing rather than reveal it.
        {R"({"url":"<all_urls>"})", &none, {}},
        {R"({"title":"*"})", &none, {9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto reply = tabs_.query(caller(*c.context), json::parse(c.query));
        ASSERT_TRUE(reply) << reply.error();
        // The order counts as well: tabs come back as they stand in the strip, whatever the order
        // of the patterns in the query.
        EXPECT_EQ(ids(reply), c.found);
    }
}

TEST_F(ExtensionTabsTest, MalformedCallsAnswerAnErrorAndDoNothing) {
    const ContextSpec all = contextWith({"tabs"});
    struct Case {
        const char* what;
        // Each call is wrapped so that it runs inside the loop, under its own trace, and not while
        // the table is being built.
        std::function<TabsReply()> call;
        std::string error;
    };
    // Removing [3, 42] must check both ids before closing either, or tab 3 would be gone when the
    // error comes. The foreign address differs from kBase in its first half alone: the same
    // environment, but another extension.
    const std::vector<Case> cases = {
        {"unknown query key", [&] { return tabs_.query(caller(all), {{"actve", true}}); }, "Unexpected property: 'actve'."},
        {"bad url pattern", [&] { return tabs_.query(caller(all), {{"url", "not a pattern"}}); },
         "Invalid url pattern 'not a pattern'."},
        {"another extension's pages", [&] {
             return tabs_.query(caller(all), {{"url", "webkit-extension://ffffffffffffffff-0a1b2c3d4e5f4a6b/*"}});
         },
         "Invalid url pattern 'webkit-extension://ffffffffffffffff-0a1b2c3d4e5f4a6b/*'."},
        {"get unknown tab", [&] { return tabs_.get(caller(all), 42); }, "No tab with id: 42."},
        {"update unknown tab", [&] { return tabs_.update(caller(all), 42, {{"active", true}}); }, "No tab with id: 42."},
        {"update pinned", [&] { return tabs_.update(caller(all), 3, {{"pinned", false}}); },
         "Unexpected property: 'pinned'."},
        {"reload unknown tab", [&] { return tabs_.reload(caller(all), 42, json::object()); }, "No tab with id: 42."},
        {"back from unknown tab", [&] { return tabs_.goBack(caller(all), 42); }, "No tab with id: 42."},
        {"forward from unknown tab", [&] { return tabs_.goForward(caller(all), 42); }, "No tab with id: 42."},
        {"remove with one unknown", [&] { return tabs_.remove(caller(all), json::array({3, 42})); }, "No tab with id: 42."},
        {"remove a text id", [&] { return tabs_.remove(caller(all), "3"); }, "Expected an integer tab id."},
        {"another window", [&] { return tabs_.getWindow(caller(all), 8, json::object()); }, "No window with id: 8."},
        {"focus another window", [&] { return tabs_.updateWindow(caller(all), 8, {{"focused", true}}); },
         "No window with id: 8."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = c.call();
        ASSERT_FALSE(reply) << reply->dump();
        EXPECT_EQ(reply.error(), c.error);
    }
    // Checked once for all the cases together, so a single command from any of them fails the
    // test.
    EXPECT_TRUE(delegate_->calls.empty());
}

TEST_F(ExtensionTabsTest, TabCommandsReachTheBrowser) {
    // No permission is granted: these commands work without one, since permissions decide what an
    // extension may read of a tab.
    const ContextSpec context = contextWith({});
    const TabsCaller who = caller(context);
    // One update with both properties gives two commands, the load before the activation,
    // whichever order the properties are written in.
    ASSERT_TRUE(tabs_.update(who, 3, {{"url", "https://news.example/next"}, {"active", true}}));
    ASSERT_TRUE(tabs_.reload(who, std::nullopt, {{"bypassCache", true}}));  // the active tab, 3 by now
    ASSERT_TRUE(tabs_.goBack(who, 5));
    // Tab 3 is still the active one: going back in tab 5 did not activate it.
    ASSERT_TRUE(tabs_.goForward(who, std::nullopt));
    ASSERT_TRUE(tabs_.remove(who, json::array({5, 9})));
    // A single id is accepted as well as an array.
    ASSERT_TRUE(tabs_.remove(who, 3));
    // A new tab is active unless the call says otherwise, and without an address the browser picks
    // the page.
    ASSERT_TRUE(tabs_.create(who, json::object()));
    ASSERT_TRUE(tabs_.create(who, {{"url", "https://a.example/"}, {"active", false}}));
    // A relative address is completed with the extension's base before it reaches the browser.
    ASSERT_TRUE(tabs_.create(who, {{"url", "page.html"}}));
    ASSERT_TRUE(tabs_.updateWindow(who, ExtensionTabs::kCurrentWindow, {{"focused", true}}));
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{
                                    "load 3 https://news.example/next",
                                    "activate 3",
                                    "reload 3 from origin",
                                    "back 5",
                                    "forward 3",
                                    "close 5",
                                    "close 9",
                                    "close 3",
                                    "open (new tab page) active",
                                    "open https://a.example/ background",
                                    "open " + std::string(kBase) + "/page.html active",
                                    "focus",
                                }));
}

// tabs.create answers the tab it opened, the extension's own pages as every other address; the
// address shows only where the extension may read it.
TEST_F(ExtensionTabsTest, CreateAnswersTheNewTab) {
    const ContextSpec context = contextWith({});
    struct Case {
        json properties;
        std::string opened;          // what the browser was asked
        std::optional<std::string> url;  // the answer's url; none: not shown
        bool active;
    };
    // The second case is written with the chrome-extension address, but both the command and the
    // answer carry the base. The third asks for index 0 and still gets the last place, and its url
    // is left out because the context has no permission to read it.
    const std::vector<Case> cases = {
        {{{"url", "welcome.html"}}, "open " + std::string(kBase) + "/welcome.html active", std::string(kBase) + "/welcome.html", true},
        {{{"url", std::string("chrome-extension://") + kUniqueId + "/dash.html"}, {"active", false}},
         "open " + std::string(kBase) + "/dash.html background", std::string(kBase) + "/dash.html", false},
        {{{"url", "https://a.example/"}, {"index", 0}}, "open https://a.example/ active", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.properties.dump());
        delegate_->calls.clear();
        // Tabs opened by earlier cases stay, so the expected index grows from 3 to 4 to 5, and the
        // ids run 103, 104, 105.
        const std::size_t before = delegate_->liveTabs.size();
        auto created = tabs_.create(caller(context), c.properties);
        ASSERT_TRUE(created) << created.error();
        EXPECT_EQ(delegate_->calls, std::vector<std::string>{c.opened});
        ASSERT_TRUE(created->is_object()) << *created;
        EXPECT_EQ((*created)["id"], delegate_->liveTabs.back().id);
        EXPECT_EQ((*created)["index"], before) << "placed as every new tab is: last";
        EXPECT_EQ((*created)["active"], c.active);
        EXPECT_EQ((*created)["windowId"], kWindow);
        if (c.url)
            EXPECT_EQ((*created)["url"], *c.url);
        else
            EXPECT_FALSE(created->contains("url"));
    }
    // A new tab without a live page yet is answered as none.
    EXPECT_EQ(*tabs_.create(caller(context), json::object()), json(nullptr));
}

// runtime.openOptionsPage in a tab brings the tab already showing the page to the front (also
// when the page went on to a part of itself) and opens a second one for no one; in a window,
// every call opens one.
TEST_F(ExtensionTabsTest, AnOptionsPageInATabIsOpenedOnce) {
    const ContextSpec context = contextWith({});
    const std::string options = std::string(kBase) + "/options.html";
    struct Case {
        const char* what;
        std::optional<std::string> shownIn9;  // what tab 9 (in the background) shows; none: its own page
        bool inTab;
        std::vector<std::string> calls;
    };
    // Each list covers both calls made below. Where the page goes in a tab, the second call finds
    // it active already and adds no command. A fragment such as "#advanced" still counts as the
    // same page, while a query such as "?x=1" makes it another one.
    const std::vector<Case> cases = {
        {"no tab shows it", std::nullopt, true, {"open " + options + " active"}},
        {"a tab shows it", options, true, {"activate 9"}},
        {"a tab shows a part of it", options + "#advanced", true, {"activate 9"}},
        {"a tab shows it with a query", options + "?x=1", true, {"open " + options + " active"}},
        {"in its window", options, false, {"page own " + options, "page own " + options}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        delegate_->calls.clear();
        // Drops the tab an earlier case may have opened, then makes 5 active again so that 9
        // starts in the background.
        delegate_->liveTabs.resize(3);
        for (auto& tab : delegate_->liveTabs) tab.active = tab.id == 5;
        // The address of tab 9 is not put back between cases, so a case without one has to stay
        // ahead of those that set it.
        if (c.shownIn9) delegate_->liveTabs[2].url = *c.shownIn9;
        ASSERT_TRUE(tabs_.openOptionsPage(caller(context), options, c.inTab));
        // A second call finds the tab the first one opened or brought forward.
        ASSERT_TRUE(tabs_.openOptionsPage(caller(context), options, c.inTab));
        EXPECT_EQ(delegate_->calls, c.calls);
    }
}

TEST_F(ExtensionTabsTest, ActiveTabCommandsWithoutAnActiveTabFail) {
    // A call without a tab id falls back on the active tab. With none active it must answer an
    // error of its own rather than pick some tab.
    for (auto& tab : delegate_->liveTabs) tab.active = false;
    const ContextSpec context = contextWith({});
    auto reply = tabs_.reload(caller(context), std::nullopt, json::object());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "No active tab.");
}

// ---- Where an extension may navigate --------------------------------------------------------

TEST(ExtensionNavigation, OnlyWebAddressesAndTheExtensionsOwnPages) {
    // The tabs permission is granted to show that it does not widen where an extension may go.
    const ContextSpec context = contextWith({"tabs"});
    const std::string base = kBase;
    struct Case {
        std::string url;
        std::optional<std::string> target;  // none: refused
    };
    // Web addresses come back exactly as given, capitals included, though the scheme is recognised
    // in either case. An extension id has to match as a whole host: one more letter, or
    // ".evil.example" after it, is refused, where comparing just the beginning would accept both.
    // An address with a query right after the host gains the slash, so "?x" becomes "/?x".
    const std::vector<Case> cases = {
        {"https://example.com/a?b#c", "https://example.com/a?b#c"},
        {"HTTP://Example.com/", "HTTP://Example.com/"},
        {base + "/options.html", base + "/options.html"},
        {"options.html", base + "/options.html"},
        {"/pages/a.html?x=1", base + "/pages/a.html?x=1"},
        {"javascript:alert(1)", std::nullopt},
        {"JavaScript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"file://host/share", std::nullopt},
        {"data:text/html,<b>x</b>", std::nullopt},
        {"about:blank", std::nullopt},
        {"ftp://example.com/", std::nullopt},
        {"webkit-extension://ffffffffffffffff-0a1b2c3d4e5f4a6b/page.html", std::nullopt},
        // The address Chrome gives its pages is its base here; another extension's is refused.
        {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/options.html", base + "/options.html"},
        {"chrome-extension://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP/a/b.html#top", base + "/a/b.html#top"},
        {"chrome-extension://abcdefghijklmnopabcdefghijklmnop?x", base + "/?x"},
        {"chrome-extension://abcdefghijklmnopabcdefghijklmnopq/options.html", std::nullopt},
        {"chrome-extension://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/options.html", std::nullopt},
        {"chrome-extension://abcdefghijklmnopabcdefghijklmnop.evil.example/x", std::nullopt},
        {"http:///nohost", std::nullopt},
        {"https://exa mple.com/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // This step works on the address alone: "/pages/a.html" gets a target though the folder
        // has no such file. Creating and updating tabs add the check for the page.
        auto target = ExtensionTabs::navigationTarget(context, c.url);
        if (c.target) {
            ASSERT_TRUE(target) << target.error();
            EXPECT_EQ(*target, *c.target);
        } else {
            EXPECT_FALSE(target) << *target;
        }
    }
}

TEST_F(ExtensionTabsTest, RefusedTargetsOpenAndLoadNothing) {
    const ContextSpec context = contextWith({"tabs"});
    for (const char* url : {"javascript:alert(document.cookie)", "file:///etc/passwd"}) {
        SCOPED_TRACE(url);
        auto created = tabs_.create(caller(context), {{"url", url}});
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), "Cannot navigate to '" + std::string(url) +
                                       "': an extension may open only web addresses and its own pages.");
        // The update also asks to activate tab 3. The refusal has to come first, or the tab would
        // be brought forward without being loaded.
        EXPECT_FALSE(tabs_.update(caller(context), 3, {{"url", url}, {"active", true}}));
    }
    // Its own page that is not in its folder, found through either of its addresses.
    for (const std::string& url : {std::string("missing.html"), std::string(kBase) + "/missing.html?x",
                                  std::string("chrome-extension://") + kUniqueId + "/missing.html",
                                  std::string("../") + extensionFolder().filename().string() + "/page.html"}) {
        SCOPED_TRACE(url);
        // The last address climbs out and names the folder again, so it would lead back to the
        // page.html that exists. It is refused all the same, with the message for a missing page.
        auto created = tabs_.create(caller(context), {{"url", url}});
        ASSERT_FALSE(created);
        // The message repeats the address as the extension wrote it, not the completed form, so
        // all four spellings get different texts.
        EXPECT_EQ(created.error(), "Cannot navigate to '" + url + "': the extension has no such page.");
        auto updated = tabs_.update(caller(context), 3, {{"url", url}});
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error(), created.error());
    }
    EXPECT_TRUE(delegate_->calls.empty());
}

// ---- Windows --------------------------------------------------------------------------------

TEST_F(ExtensionTabsTest, TheEnvironmentIsOneNormalWindow) {
    const ContextSpec context = contextWith({});
    // "populate" adds the tabs to the window object; the list without it, further down, must have
    // no such key at all.
    auto current = tabs_.getCurrentWindow(caller(context), {{"populate", true}});
    ASSERT_TRUE(current) << current.error();
    EXPECT_EQ((*current)["id"], kWindow);
    EXPECT_EQ((*current)["type"], "normal");
    EXPECT_EQ((*current)["state"], "normal");
    EXPECT_EQ((*current)["incognito"], false);
    EXPECT_EQ((*current)["focused"], true);
    // The width comes from the frame the delegate reports, as the focused state does.
    EXPECT_EQ((*current)["width"], 1200);
    // Wrapping the array as a reply lets the same helper read the ids.
    EXPECT_EQ(ids(TabsReply((*current)["tabs"])), (std::vector<int>{3, 5, 9}));

    auto all = tabs_.getAllWindows(caller(context), json::object());
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_FALSE((*all)[0].contains("tabs"));
    // A filter that leaves out normal windows gives an empty list, not an error.
    EXPECT_EQ(tabs_.getAllWindows(caller(context), {{"windowTypes", {"popup"}}})->size(), 0u);
    EXPECT_EQ((*tabs_.getWindow(caller(context), kWindow, json::object()))["id"], kWindow);
    EXPECT_EQ((*tabs_.getLastFocusedWindow(caller(context), json::object()))["id"], kWindow);
}

// ---- Access prompts -------------------------------------------------------------------------

TEST(ExtensionAccessLines, SortedAndAddressesShownByHostOrInFull) {
    // Sorting is by character code, so the capital in "Zoom" puts it ahead of "activeTab". In the
    // patterns below, "*" comes before "<", and both before letters.
    EXPECT_EQ(ExtensionTabs::accessLines({"tabs", "storage", "activeTab", "Zoom"}),
              (std::vector<std::string>{"Zoom", "activeTab", "storage", "tabs"}));
    EXPECT_EQ(ExtensionTabs::accessLines({"https://b.example/*", "<all_urls>", "*://a.example/*"}),
              (std::vector<std::string>{"*://a.example/*", "<all_urls>", "https://b.example/*"}));
    // Five addresses make four lines: the two at b.example fall together, and a.example loses its
    // port and path. Addresses without a host, such as file: and about:, are shown whole.
    EXPECT_EQ(ExtensionTabs::accessLinesForURLs({"https://b.example/x", "http://a.example:8080/", "https://b.example/y",
                                                 "file:///home/me/notes.txt", "about:blank"}),
              (std::vector<std::string>{"a.example", "about:blank", "b.example", "file:///home/me/notes.txt"}));
    EXPECT_TRUE(ExtensionTabs::accessLinesForURLs({}).empty());
}

TEST_F(ExtensionTabsTest, AllowingGrantsEverythingAskedForAndRefusingNothing) {
    const ContextSpec context = contextWith({});
    for (bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "allowed" : "refused");
        // Empty until the callback has run, so "not answered yet" stays distinct from "refused",
        // which is an empty list.
        std::optional<std::vector<std::string>> granted;
        // The user sees two lines, but allowing hands back all three addresses as they were asked
        // for, including both at b.example.
        tabs_.promptForURLs(caller(context), {"https://b.example/x", "https://b.example/y", "file:///tmp/a"},
                            [&](std::vector<std::string> urls) { granted = std::move(urls); });
        EXPECT_EQ(delegate_->promptLines, (std::vector<std::string>{"b.example", "file:///tmp/a"}));
        ASSERT_TRUE(delegate_->pendingAnswer);
        EXPECT_FALSE(granted) << "answered before the user did";
        // Empties the delegate's slot before calling, so the next round cannot mistake this old
        // answer for a new prompt.
        std::exchange(delegate_->pendingAnswer, nullptr)(allow);
        ASSERT_TRUE(granted);
        EXPECT_EQ(*granted, allow ? (std::vector<std::string>{"https://b.example/x", "https://b.example/y", "file:///tmp/a"})
                                  : std::vector<std::string>{});
    }

    std::optional<std::vector<std::string>> permissions;
    tabs_.promptForPermissions(caller(context), {"tabs", "bookmarks"}, [&](auto list) { permissions = std::move(list); });
    EXPECT_EQ(delegate_->promptLines, (std::vector<std::string>{"bookmarks", "tabs"}));
    delegate_->pendingAnswer(true);
    // The answer keeps the order of the request, while the prompt shows the names sorted.
    EXPECT_EQ(permissions, (std::vector<std::string>{"tabs", "bookmarks"}));

    std::optional<std::vector<std::string>> patterns;
    tabs_.promptForMatchPatterns(caller(context), {"https://*/*"}, [&](auto list) { patterns = std::move(list); });
    EXPECT_EQ(delegate_->promptLines, (std::vector<std::string>{"https://*/*"}));
    // Refusing still calls back, with an empty list, so the extension is never left waiting for a
    // reply.
    delegate_->pendingAnswer(false);
    EXPECT_EQ(patterns, std::vector<std::string>{});
}

}  // namespace
}  // namespace qv::qx
