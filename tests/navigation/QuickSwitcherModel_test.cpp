#include "navigation/QuickSwitcherModel.hpp"

#include "platform/gtk/Icons.hpp"
#include "store/support/StoreScene.hpp"
#include "support/LanguageScope.hpp"
#include "widgets/Accelerators.hpp"

#include <gtest/gtest.h>

#include <map>

namespace qv {
namespace {

const std::vector<std::string> kCommands = {"act-single", "act-split2",  "act-split4",  "act-new-env",    "act-new-ws",
                                            "act-reload-all", "act-copy-url", "act-reopen-tab", "act-shot",
                                            "act-shot-split", "act-mute",  "act-dup",     "act-cookies",    "act-device",
                                            "act-mem"};

// Two workspaces, three environments and two bookmarks:
//   W1 (active): A, whose one tab is blank
//   Shop: Buyer, note "card tests", a SOCKS5 proxy, one tab on https://shop.example/cart
//   no workspace: Loose, a proxy that is not usable, one tab titled "Spoofed" with a bidi override
//   bookmarks: "Deals" of Shop, "Docs" global
struct SwitcherScene {
    SwitcherScene() {
        shop = scene.addWorkspace("Shop");
        buyer = scene.addEnvironment("Buyer", shop, "https://shop.example/cart");
        loose = scene.addEnvironment("Loose", std::nullopt, "https://loose.example/");
        editField(scene.store->environments, [&](std::vector<BrowserEnvironment>& list) {
            for (auto& environment : list) {
                if (environment.id == buyer) {
                    environment.note = "card tests";
                    environment.color = EnvColor::green;
                    environment.proxyConfig = EnvProxyConfig{.type = ProxyType::socks5, .host = "10.0.0.2", .port = 1080};
                    environment.tabs.front().title = "Cart";
                }
                if (environment.id == loose) {
                    environment.deviceMode = DeviceMode::mobile;
                    environment.proxyConfig = EnvProxyConfig{.type = ProxyType::http, .host = "  ", .port = 8080};
                    environment.tabs.front().title = "Spoofed \u202Egpj.exe";
                }
            }
        });
        deals = BookmarkItem{.title = "Deals", .urlString = "https://deals.example/", .workspaceId = shop};
        docs = BookmarkItem{.title = "Docs", .urlString = "https://docs.example/"};
        scene.store->bookmarks.set({deals, docs});
        names = {{"env-" + scene.a.toString(), "env:A"},
                 {"env-" + buyer.toString(), "env:Buyer"},
                 {"env-" + loose.toString(), "env:Loose"},
                 {"tab-" + tabOf(buyer).toString(), "tab:Buyer"},
                 {"tab-" + tabOf(loose).toString(), "tab:Loose"},
                 {"ws-" + scene.w1.toString(), "ws:W1"},
                 {"ws-" + shop.toString(), "ws:Shop"},
                 {"bm-" + deals.id.toString(), "bm:Deals"},
                 {"bm-" + docs.id.toString(), "bm:Docs"}};
    }
    Uuid tabOf(Uuid environment) const { return scene.environment(environment).tabs.front().id; }
    std::vector<QuickItem> items(std::string_view query) const { return quickSwitcherItems(scene.store, query); }
    // The rows for `query`, records by their short names, commands and "ws-all" by their ids.
    std::vector<std::string> rows(std::string_view query) const {
        std::vector<std::string> out;
        for (const auto& item : items(query)) out.push_back(names.contains(item.id) ? names.at(item.id) : item.id);
        return out;
    }
    const QuickItem& item(std::string_view query, const std::string& name) const {
        static std::vector<QuickItem> kept;
        kept = items(query);
        for (const auto& entry : kept) {
            if ((names.contains(entry.id) ? names.at(entry.id) : entry.id) == name) return entry;
        }
        ADD_FAILURE() << name << " not listed for \"" << query << "\"";
        static const QuickItem none;
        return none;
    }

    test::StoreScene scene;
    Uuid shop, buyer, loose;
    BookmarkItem deals, docs;
    std::map<std::string, std::string> names;
};

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(QuickSwitcherItems, QueriesListTheSectionsInOrderWithoutRanking) {
    SwitcherScene s;
    const std::vector<std::string> everything =
        with({"env:A", "env:Buyer", "env:Loose", "ws:W1", "ws:Shop", "ws-all", "bm:Deals", "bm:Docs"}, kCommands);
    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", everything},
        {" \n\t\u3000 ", everything},  // only blanks: the same as empty, and no tab
        {"BUYER", {"env:Buyer", "tab:Buyer"}},
        {"  buyer ", {"env:Buyer", "tab:Buyer"}},
        {"card", {"env:Buyer"}},                                  // the note
        {"shop", {"env:Buyer", "tab:Buyer", "ws:Shop"}},          // the workspace and the tab's address
        {"10.0.0.2", {"env:Buyer"}},                              // the proxy host
        {"socks5 10", {"env:Buyer"}},                             // plain substring, across the words
        {"direct", {"env:Loose"}},                                // a proxy that is not usable
        {"spoofed", {"tab:Loose"}},                               // a tab by its title
        {"loose.example", {"tab:Loose"}},                         // ... by its address
        {"new tab", {}},                                          // a blank tab is never listed
        {"工作区", {"ws:W1", "ws:Shop", "act-new-ws"}},
        {"书签", {"bm:Deals", "bm:Docs"}},
        {"bookmark", {"bm:Deals", "bm:Docs"}},
        {"全部环境", {"ws-all"}},
        {"deals", {"bm:Deals"}},
        {"pane", {"act-single", "act-reload-all", "act-shot"}},
        {"单屏", {"act-single"}},
        {shortcutLabel(command::layoutSingle), {}},  // the hint is not searched
        {"\u21E7\u23181", {}},
        {std::string(100000, 'x'), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.rows(c.query), c.expected) << "query \"" << c.query.substr(0, 40) << "\"";
    }
    // One letter finds every workspace and the All Environments item through their keywords.
    const auto e = s.rows("e");
    for (const char* name : {"ws:W1", "ws:Shop", "ws-all"}) {
        EXPECT_NE(std::find(e.begin(), e.end(), name), e.end()) << name;
    }
}

TEST(QuickSwitcherItems, EveryRowsSymbolHasAnIcon) {
    SwitcherScene s;
    for (const char* query : {"", "example"}) {
        for (const auto& item : s.items(query)) {
            EXPECT_NE(symbolIconName(item.icon), symbolIconName("no.such.symbol")) << item.id << " " << item.icon;
        }
    }
}

TEST(QuickSwitcherItems, BookmarksShowWithoutAQueryOnlyUpToSix) {
    SwitcherScene s;
    editField(s.scene.store->bookmarks, [](std::vector<BookmarkItem>& list) {
        while (list.size() < 6) list.push_back(BookmarkItem{.title = "More", .urlString = "https://more.example/"});
    });
    auto bookmarkRows = [&](std::string_view query) {
        int count = 0;
        for (const auto& item : s.items(query)) count += item.id.starts_with("bm-");
        return count;
    };
    EXPECT_EQ(bookmarkRows(""), 6);
    editField(s.scene.store->bookmarks,
              [](std::vector<BookmarkItem>& list) { list.push_back(BookmarkItem{.title = "Seventh", .urlString = "https://7.example/"}); });
    EXPECT_EQ(bookmarkRows(""), 0);
    EXPECT_EQ(bookmarkRows("seventh"), 1);
    EXPECT_EQ(bookmarkRows("DOCS"), 1);
}

TEST(QuickSwitcherItems, RowsCarryTheirTextsBadgesAndColours) {
    SwitcherScene s;
    const QuickItem& buyer = s.item("", "env:Buyer");
    EXPECT_EQ(buyer.category, "Environment");
    EXPECT_EQ(buyer.subtitle, "Shop \u00B7 card tests \u00B7 SOCKS5 10.0.0.2:1080");
    EXPECT_EQ(buyer.badge, "Proxy");
    EXPECT_EQ(buyer.icon, "person.crop.circle.fill");
    EXPECT_EQ(buyer.tint, (QuickItemTint{QuickItemTint::Kind::environment, EnvColor::green}));

    // No workspace, no note and a proxy that is not usable: no second line and no badge.
    const QuickItem& loose = s.item("", "env:Loose");
    EXPECT_EQ(loose.subtitle, "");
    EXPECT_EQ(loose.badge, std::nullopt);
    EXPECT_EQ(loose.icon, "iphone");

    const QuickItem& tab = s.item("cart", "tab:Buyer");
    EXPECT_EQ(tab.title, "Cart");
    EXPECT_EQ(tab.subtitle, "Buyer \u00B7 https://shop.example/cart");
    EXPECT_EQ(tab.badge, "Tab");
    EXPECT_EQ(tab.category, "Tab");

    // A title that could reverse what follows it is shown escaped, and still found as typed.
    EXPECT_EQ(s.item("gpj", "tab:Loose").title, "Spoofed %E2%80%AEgpj.exe");

    const QuickItem& shop = s.item("", "ws:Shop");
    EXPECT_EQ(shop.title, "Switch to Workspace: Shop");
    EXPECT_EQ(shop.subtitle, "1 environment");
    EXPECT_EQ(shop.badge, std::nullopt);
    EXPECT_EQ(s.item("", "ws:W1").badge, "Active");
    EXPECT_EQ(s.item("", "ws-all").badge, std::nullopt);
    EXPECT_EQ(s.item("", "ws-all").subtitle, "3 isolated environments");

    EXPECT_EQ(s.item("", "bm:Deals").subtitle, "[Shop] https://deals.example/");
    EXPECT_EQ(s.item("", "bm:Docs").subtitle, "[Global] https://docs.example/");
    EXPECT_EQ(s.item("", "bm:Docs").tint.kind, QuickItemTint::Kind::orange);

    const QuickItem& split = s.item("", "act-split2");
    EXPECT_EQ(split.subtitle, shortcutLabel(command::layoutSideBySide));
    EXPECT_EQ(split.category, "Command");
    EXPECT_EQ(split.badge, std::nullopt);
    EXPECT_EQ(s.item("", "act-mem").subtitle, "Release inactive background pages");

    // The workspace is deleted: its bookmark counts as global. In the All Environments view
    // that item carries the badge.
    s.scene.store->switchWorkspace(std::nullopt);
    editField(s.scene.store->workspaces, [&](std::vector<EnvWorkspace>& list) { std::erase_if(list, [&](auto& w) { return w.id == s.shop; }); });
    EXPECT_EQ(s.item("", "bm:Deals").subtitle, "[Global] https://deals.example/");
    EXPECT_EQ(s.item("", "ws-all").badge, "Active");
    EXPECT_EQ(s.item("", "ws:W1").badge, std::nullopt);
}

TEST(QuickSwitcherItems, TextsFollowTheInterfaceLanguage) {
    SwitcherScene s;
    test::LanguageScope chinese(InterfaceLanguage::zhHans);
    EXPECT_EQ(s.item("", "env:Buyer").category, "环境");
    EXPECT_EQ(s.item("", "ws:Shop").title, "切换到工作区：Shop");
    // The localized "Direct" of a proxy that is not usable is searched.
    EXPECT_EQ(s.rows("直连"), std::vector<std::string>{"env:Loose"});
}

TEST(QuickSwitcherItems, RunningAnItemActsOnTheStore) {
    SwitcherScene s;
    AppStore& store = *s.scene.store;
    s.item("cart", "tab:Buyer").action();
    EXPECT_EQ(store.activeWorkspaceId.get(), s.shop);
    EXPECT_EQ(store.focusedEnvironment()->id, s.buyer);
    EXPECT_EQ(store.focusedEnvironment()->activeTabId, s.tabOf(s.buyer));

    s.item("", "ws:W1").action();
    EXPECT_EQ(store.activeWorkspaceId.get(), s.scene.w1);
    s.item("", "ws-all").action();
    EXPECT_TRUE(store.isShowingAllEnvironments());
    s.item("", "act-split4").action();
    EXPECT_EQ(store.layoutMode.get(), SplitLayoutMode::splitGrid2x2);
    s.item("", "act-new-ws").action();
    EXPECT_TRUE(store.showNewWorkspaceSheet.get());

    // An item built before its record went away does nothing.
    auto stale = s.item("", "env:Loose").action;
    store.deleteEnvironment(s.loose);
    const auto before = store.environments.get();
    stale();
    EXPECT_EQ(store.environments.get(), before);
}

TEST(QuickSwitcherItems, CommandsOnTheFocusedEnvironmentDoNothingWithoutOne) {
    SwitcherScene s;
    AppStore& store = *s.scene.store;
    store.setLayoutMode(SplitLayoutMode::single);
    for (PaneSlot slot : {PaneSlot::primary, PaneSlot::secondary, PaneSlot::tertiary, PaneSlot::quaternary}) {
        store.setEnvironmentIdInPane(std::nullopt, slot);
    }
    ASSERT_FALSE(store.focusedEnvironment().has_value());
    const auto before = store.environments.get();
    for (const char* id : {"act-mute", "act-device", "act-dup", "act-cookies", "act-reopen-tab"}) {
        s.item("", id).action();
    }
    EXPECT_EQ(store.environments.get(), before);
    EXPECT_EQ(store.inspectingCookiesEnvironment.get(), std::nullopt);
}

TEST(QuickSelection, ArrowsWrapReturnNeedsARowAndTypingStartsAgain) {
    struct Case {
        int start;  // reached by Down presses on a long list
        int count;
        bool down;
        bool handled;
        int after;
    };
    const std::vector<Case> cases = {
        {0, 3, true, true, 1}, {2, 3, true, true, 0},  {0, 3, false, true, 2}, {0, 1, true, true, 0},
        {0, 1, false, true, 0}, {0, 0, true, false, 0}, {0, 0, false, false, 0},
        {5, 3, true, true, 0},  // past the end after the list shrank: (5 + 1) mod 3
        {5, 3, false, true, 1},
    };
    for (const auto& c : cases) {
        QuickSelection selection;
        for (int i = 0; i < c.start; ++i) selection.moveDown(100);
        EXPECT_EQ(c.down ? selection.moveDown(c.count) : selection.moveUp(c.count), c.handled)
            << c.start << "/" << c.count;
        EXPECT_EQ(selection.index(), c.after) << c.start << "/" << c.count << (c.down ? " down" : " up");
    }

    QuickSelection selection;
    EXPECT_EQ(selection.runnable(0), std::nullopt);
    EXPECT_EQ(selection.runnable(2), 0);
    for (int i = 0; i < 4; ++i) selection.moveDown(10);
    EXPECT_EQ(selection.runnable(10), 4);
    EXPECT_EQ(selection.runnable(3), std::nullopt);  // the list shrank under it
    selection.queryEdited();
    EXPECT_EQ(selection.index(), 0);
}

}  // namespace
}  // namespace qv
