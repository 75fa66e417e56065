#include "store/AppStore.hpp"

#include "platform/L10n.hpp"
#include "store/support/StoreScene.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::StoreScene;
using ::testing::ElementsAre;
using Kind = AppStore::AddressSuggestion::Kind;

HistoryEntry entry(std::string address, std::string title, std::int64_t visits, double date,
                   std::optional<Uuid> environment = std::nullopt) {
    return HistoryEntry{.urlString = std::move(address),
                        .title = std::move(title),
                        .lastVisitedAt = Date{date},
                        .visitCount = visits,
                        .environmentId = environment};
}

struct NavigationScene : StoreScene {
    NavigationScene() { tab = environment(a).tabs.front().id; }
    TabItem tabNow() const { return environment(a).tabs.front(); }
    const HistoryEntry* historyOf(const std::string& address, std::optional<Uuid> environment) const {
        for (const auto& each : store->history.get()) {
            if (each.urlString == address && each.environmentId == environment) return &each;
        }
        return nullptr;
    }
    // The tab on a page called `title`.
    void showPageInTab(const std::string& title, const std::string& address) {
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
            list.front().tabs.front().urlString = address;
            list.front().tabs.front().title = title;
        });
    }
    // The tab as a blank one is stored: no address, the placeholder `title`.
    void makeTabBlank(const std::string& title) {
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
            list.front().tabs.front().urlString.clear();
            list.front().tabs.front().title = title;
        });
    }
    std::vector<std::string> suggestedAddresses(std::string_view query, std::optional<Uuid> workspace = std::nullopt) const {
        std::vector<std::string> addresses;
        for (const auto& suggestion : store->addressSuggestions(query, workspace)) addresses.push_back(suggestion.urlString);
        return addresses;
    }
    Uuid tab;
};

TEST(NavigationTest, NavigatingLoadsTheAddressRecordsTheVisitAndNamesABlankTab) {
    struct Case {
        const char* title;
        bool blank;  // a blank tab, whose title is the placeholder in the language of its day
        std::string expected;
    };
    const Case cases[] = {
        {"New Tab", true, "example.com"},
        {"新标签页", true, "example.com"},
        {"Inbox", false, "Inbox"},
        {"New tab", false, "New tab"},
        // A page that calls itself so keeps its title.
        {"New Tab", false, "New Tab"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.title) + (test.blank ? " (blank)" : ""));
        NavigationScene s;
        if (test.blank)
            s.makeTabBlank(test.title);
        else
            s.showPageInTab(test.title, "https://before.example/");
        s.h.log->clear();
        s.store->navigate({.environmentId = s.a, .tabId = s.tab}, "  example.com/path ");
        const TabItem tab = s.tabNow();
        EXPECT_EQ(tab.urlString, "https://example.com/path");
        EXPECT_EQ(tab.title, test.expected);
        EXPECT_EQ(s.h.log->count("pool.load " + s.tab.toString()), 1);
        EXPECT_THAT(s.h.pool->loads, ElementsAre("https://example.com/path"));
        ASSERT_NE(s.historyOf("https://example.com/path", s.a), nullptr);
        EXPECT_EQ(s.historyOf("https://example.com/path", s.a)->title, "example.com");
        EXPECT_THAT(s.store->recentURLs.get(), ElementsAre("https://example.com/path"));
        EXPECT_TRUE(s.store->onboarding.get().visitedPage);
        EXPECT_TRUE(s.saveScheduledOnly());
    }
}

// A login typed into an address reaches the page, but no tab, history entry, recent address,
// bookmark or suggestion keeps the password, whichever way the address came in.
TEST(NavigationTest, APasswordInAnAddressIsLoadedButNeverKept) {
    NavigationScene s;
    s.store->navigate({.environmentId = s.a, .tabId = s.tab}, "https://ann:s3cret@example.com/typed");
    EXPECT_THAT(s.h.pool->loads, ElementsAre("https://ann:s3cret@example.com/typed"));
    EXPECT_EQ(s.tabNow().urlString, "https://ann@example.com/typed");
    EXPECT_EQ(s.tabNow().title, "example.com");

    // The page moves on, reporting its address as the engine has it.
    s.h.pool->onTabMetadataChanged({{s.a, s.tab}, "Inbox", "https://ann:s3cret@example.com/inbox"});
    EXPECT_EQ(s.tabNow().urlString, "https://ann@example.com/inbox");
    ASSERT_NE(s.historyOf("https://ann@example.com/inbox", s.a), nullptr);
    EXPECT_EQ(s.historyOf("https://ann@example.com/inbox", s.a)->title, "Inbox");
    s.h.pool->onTabMetadataChanged({{s.a, s.tab}, "Inbox (2)", "https://ann:s3cret@example.com/inbox"});
    EXPECT_EQ(s.historyOf("https://ann@example.com/inbox", s.a)->title, "Inbox (2)");

    // A link into a new tab, an address opened in another environment, a bookmark.
    s.h.pool->onOpenLinkInNewTab(s.a, "https://bob:hunter2@link.example/", false);
    const Uuid other = s.addEnvironment("B", s.w1);
    s.store->newTab(other, "https://carol:pa55@other.example/", true);
    s.store->saveBookmark("", "https://dave:letmein@mark.example/", std::nullopt);

    EXPECT_THAT(s.store->recentURLs.get(),
                ElementsAre("https://carol@other.example/", "https://bob@link.example/", "https://ann@example.com/inbox",
                            "https://ann@example.com/typed"));
    EXPECT_EQ(s.environment(s.a).tabs.back().urlString, "https://bob@link.example/");
    EXPECT_EQ(s.store->bookmarks.get().back().urlString, "https://dave@mark.example/");
    for (const char* query : {"ann", "example", "s3cret"}) {
        for (const auto& address : s.suggestedAddresses(query)) {
            EXPECT_EQ(address.find(':', 6), std::string::npos) << query << ": " << address;
        }
    }
    EXPECT_TRUE(s.suggestedAddresses("s3cret").empty());

    s.store->save();
    const std::string saved = s.h.stateFileText();
    for (const char* secret : {"s3cret", "hunter2", "pa55", "letmein"})
        EXPECT_EQ(saved.find(secret), std::string::npos) << secret;
}

TEST(NavigationTest, ThePlaceholderIsRecognisedInTheChosenLanguage) {
    NavigationScene s;
    setInterfaceLanguage(InterfaceLanguage::zhHans);
    s.makeTabBlank(tr("New Tab"));
    s.store->navigate({.environmentId = s.a, .tabId = s.tab}, "https://example.org/");
    setInterfaceLanguage(InterfaceLanguage::system);
    EXPECT_EQ(s.tabNow().title, "example.org");
}

TEST(NavigationTest, NavigatingWithNothingToLoadOrNoSuchTabChangesNothing) {
    NavigationScene s;
    const Uuid stranger = Uuid::random();
    s.store->navigate({.environmentId = s.a, .tabId = s.tab}, "");
    s.store->navigate({.environmentId = s.a, .tabId = s.tab}, " \n ");
    s.store->navigate({.environmentId = s.a, .tabId = stranger}, "example.com");
    s.store->navigate({.environmentId = stranger, .tabId = s.tab}, "example.com");
    EXPECT_EQ(s.tabNow().urlString, "");
    EXPECT_TRUE(s.store->history.get().empty());
    EXPECT_TRUE(s.h.pool->loads.empty());
    EXPECT_TRUE(s.notSaved());
}

TEST(NavigationTest, OnlyWebAddressesAreRecorded) {
    for (const char* address : {"about:blank", "file:///etc/hosts", "HTTPS://example.com/", "ftp://example.com/", ""}) {
        SCOPED_TRACE(address);
        NavigationScene s;
        s.store->recordVisit(address, "Title", s.a);
        EXPECT_TRUE(s.store->history.get().empty());
        EXPECT_TRUE(s.store->recentURLs.get().empty());
        EXPECT_FALSE(s.store->onboarding.get().visitedPage);
    }
}

TEST(NavigationTest, AVisitUpdatesTheEntryOfItsAddressAndEnvironmentInPlace) {
    NavigationScene s;
    const Uuid other = s.addEnvironment("B", s.w1);
    s.store->recordVisit("https://a.example/", "Real title", s.a);
    s.store->recordVisit("https://b.example/", std::nullopt, s.a);
    s.h.clock.advance(60);
    s.store->recordVisit("https://a.example/", std::nullopt, s.a);

    // Newest entry first; the repeated visit stays where its entry is.
    const auto& history = s.store->history.get();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].urlString, "https://b.example/");
    EXPECT_EQ(history[1].visitCount, 2);
    EXPECT_EQ(history[1].lastVisitedAt, s.h.clock.now());
    EXPECT_EQ(history[1].title, "Real title");

    s.store->recordVisit("https://a.example/", "Real title", other);
    EXPECT_EQ(s.store->history.get().size(), 3u);
    EXPECT_EQ(s.store->history.get()[0].environmentId, other);
    EXPECT_EQ(s.store->history.get()[0].visitCount, 1);
    EXPECT_EQ(s.historyOf("https://a.example/", s.a)->visitCount, 2);
    // recordVisit leaves the saving to its callers.
    EXPECT_TRUE(s.notSaved());
}

TEST(NavigationTest, ARepeatedVisitReplacesTheTitleOnlyWithARealOne) {
    struct Case {
        std::optional<std::string> title;
        std::string stored;
    };
    const Case cases[] = {
        {std::nullopt, "Real title"},
        {"   ", "Real title"},
        {"a.example", "Real title"},      // only the display host
        {"  New title ", "  New title "},  // given untrimmed
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.title.value_or("none"));
        NavigationScene s;
        s.store->recordVisit("https://a.example/", "Real title", s.a);
        s.store->recordVisit("https://a.example/", test.title, s.a);
        EXPECT_EQ(s.historyOf("https://a.example/", s.a)->title, test.stored);
    }

    NavigationScene s;
    s.store->recordVisit("https://a.example/", "\t", s.a);
    EXPECT_EQ(s.historyOf("https://a.example/", s.a)->title, "a.example");
}

TEST(NavigationTest, APageTitleIsPutTrimmedOnItsEntryUnlessItIsAPlaceholder) {
    struct Case {
        const char* title;
        bool placeholder;  // reported as the placeholder of a page without a title
        std::string stored;
    };
    const Case cases[] = {
        {"  Page title \n", false, "Page title"},
        {"New Tab", true, "Old"},
        {" 新标签页 ", true, "Old"},
        {"   ", false, "Old"},
        // A page that calls itself so is named so.
        {"New Tab", false, "New Tab"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.title) + (test.placeholder ? " (placeholder)" : ""));
        NavigationScene s;
        s.store->history.set({entry("https://a.example/", "Old", 1, 0, s.a)});
        s.store->updateHistoryTitle("https://a.example/", test.title, s.a, test.placeholder);
        EXPECT_EQ(s.store->history.get()[0].title, test.stored);
        EXPECT_TRUE(s.notSaved());
    }
    NavigationScene s;
    s.store->history.set({entry("https://a.example/", "Old", 1, 0)});
    s.store->updateHistoryTitle("https://a.example/", "Other environment", s.a);
    s.store->updateHistoryTitle("https://b.example/", "Other address", s.a);
    EXPECT_EQ(s.store->history.get()[0].title, "Old");
}

TEST(NavigationTest, RecentAddressesAreTheTenNewestDistinctOnes) {
    NavigationScene s;
    for (int i = 0; i < 11; ++i) s.store->recordVisit("https://site" + std::to_string(i) + ".example/", std::nullopt, s.a);
    const auto& recent = s.store->recentURLs.get();
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.front(), "https://site10.example/");
    EXPECT_EQ(recent.back(), "https://site1.example/");  // site0 was pushed out

    s.store->recordVisit("https://site5.example/", std::nullopt, s.a);
    EXPECT_EQ(s.store->recentURLs.get().front(), "https://site5.example/");
    EXPECT_EQ(std::count(recent.begin(), recent.end(), "https://site5.example/"), 1);
    EXPECT_EQ(s.store->recentURLs.get().size(), 10u);
}

TEST(NavigationTest, TheThousandAndFirstEntryEvictsTheLeastRecentlyVisitedNearestTheFront) {
    NavigationScene s;
    std::vector<HistoryEntry> full;
    for (int i = 0; i < 1000; ++i)
        full.push_back(entry("https://site" + std::to_string(i) + ".example/", "t", 1, 1000.0 - i, s.a));
    full[500].lastVisitedAt = Date{-5};
    full[700].lastVisitedAt = Date{-5};
    s.store->history.set(full);

    s.store->recordVisit("https://new.example/", std::nullopt, s.a);
    const auto& history = s.store->history.get();
    ASSERT_EQ(history.size(), 1000u);
    EXPECT_EQ(history.front().urlString, "https://new.example/");
    EXPECT_EQ(s.historyOf("https://site500.example/", s.a), nullptr);
    EXPECT_NE(s.historyOf("https://site700.example/", s.a), nullptr);
    EXPECT_NE(s.historyOf("https://site999.example/", s.a), nullptr);

    // A repeated visit adds no entry and evicts nothing.
    s.store->recordVisit("https://site3.example/", std::nullopt, s.a);
    EXPECT_EQ(s.store->history.get().size(), 1000u);
    EXPECT_NE(s.historyOf("https://site700.example/", s.a), nullptr);
}

TEST(NavigationTest, AHistoryEntryOpensInItsBlankActiveTabOrInOneNewTabWithOneVisit) {
    NavigationScene s;
    const Uuid b = s.addEnvironment("B", s.w1, "https://busy.example/");
    s.store->history.set({entry("https://a.example/", "A page", 4, 0, s.a), entry("https://b.example/", "B page", 4, 0, b)});

    // A's active tab is blank: the page loads there.
    s.store->openHistoryEntry(s.store->history.get()[0], false);
    EXPECT_EQ(s.environment(s.a).tabs.size(), 1u);
    EXPECT_EQ(s.tabNow().urlString, "https://a.example/");
    EXPECT_EQ(s.historyOf("https://a.example/", s.a)->visitCount, 5);

    // B's active tab shows a page: a new active tab, shown, with the visit counted once.
    s.h.pool->loads.clear();
    s.store->openHistoryEntry(s.store->history.get()[1], false);
    const BrowserEnvironment opened = s.environment(b);
    ASSERT_EQ(opened.tabs.size(), 2u);
    EXPECT_EQ(opened.activeTabId, opened.tabs[1].id);
    EXPECT_EQ(opened.tabs[1].urlString, "https://b.example/");
    EXPECT_EQ(opened.tabs[0].urlString, "https://busy.example/");
    EXPECT_EQ(s.historyOf("https://b.example/", b)->visitCount, 5);
    EXPECT_THAT(s.h.pool->loads, ElementsAre("https://b.example/"));
    EXPECT_TRUE(s.store->visiblePane(b));
}

TEST(NavigationTest, AHistoryEntryWhoseEnvironmentIsGoneOpensInTheFocusedOne) {
    NavigationScene s;
    const Uuid b = s.addEnvironment("B", s.w1);
    const HistoryEntry orphan = entry("https://gone.example/", "Gone", 1, 0, Uuid::random());
    const auto panes = s.slots();

    s.store->openHistoryEntry(orphan, false);
    EXPECT_EQ(s.tabNow().urlString, "https://gone.example/");
    EXPECT_EQ(s.slots(), panes);

    // Asked for the focused environment, the entry's own is passed over.
    const HistoryEntry ofB = entry("https://b.example/", "B", 1, 0, b);
    s.store->openHistoryEntry(ofB, true);
    EXPECT_EQ(s.environment(b).tabs.front().urlString, "");
    EXPECT_EQ(s.environment(s.a).tabs.back().urlString, "https://b.example/");
    EXPECT_EQ(s.slots(), panes);
}

TEST(NavigationTest, AHistoryEntryWithNoEnvironmentAnywhereOpensNothing) {
    NavigationScene s;
    s.store->environments.set({});
    s.store->normalizePanes();
    s.h.log->clear();
    s.store->openHistoryEntry(entry("https://a.example/", "A", 1, 0), false);
    EXPECT_TRUE(s.store->history.get().empty());
    EXPECT_TRUE(s.notSaved());
}

TEST(NavigationTest, AnAddressFromOutsideOpensInANewActiveTabOfTheFocusedOrTheGivenEnvironment) {
    NavigationScene s;
    const Uuid b = s.addEnvironment("B", s.w1);
    EXPECT_TRUE(s.store->openURL("example.com/page"));
    const BrowserEnvironment focused = s.environment(s.a);
    ASSERT_EQ(focused.tabs.size(), 2u);
    EXPECT_EQ(focused.tabs.back().urlString, "https://example.com/page");
    EXPECT_EQ(focused.activeTabId, focused.tabs.back().id);
    EXPECT_NE(s.historyOf("https://example.com/page", s.a), nullptr);

    EXPECT_TRUE(s.store->openURL("https://b.example/", b));
    EXPECT_EQ(s.environment(b).tabs.back().urlString, "https://b.example/");
    EXPECT_EQ(s.environment(s.a).tabs.size(), 2u);

    // Nowhere to open it, or nothing to open: the caller is told.
    EXPECT_FALSE(s.store->openURL("https://c.example/", Uuid::random()));
    EXPECT_FALSE(s.store->openURL("   "));
    s.store->environments.set({});
    s.store->normalizePanes();
    EXPECT_FALSE(s.store->openURL("https://c.example/"));
}

TEST(NavigationTest, DeletingAndClearingHistoryPrunesTheRecentAddresses) {
    NavigationScene s;
    const Uuid b = s.addEnvironment("B", s.w1);
    s.store->history.set({entry("https://a.example/", "a", 1, 0, s.a), entry("https://b.example/", "b", 1, 0, b),
                          entry("https://shared.example/", "s", 1, 0, s.a),
                          entry("https://shared.example/", "s", 1, 0, b), entry("https://loose.example/", "l", 1, 0)});
    s.store->recentURLs.set({"https://a.example/", "https://shared.example/", "https://b.example/",
                             "https://loose.example/"});

    s.store->deleteHistoryEntries({});
    EXPECT_TRUE(s.notSaved());

    s.store->deleteHistoryEntries({s.store->history.get()[0].id, s.store->history.get()[2].id});
    EXPECT_EQ(s.store->history.get().size(), 3u);
    EXPECT_THAT(s.store->recentURLs.get(),
                ElementsAre("https://shared.example/", "https://b.example/", "https://loose.example/"));
    EXPECT_TRUE(s.saveScheduledOnly());

    s.store->clearHistory(b);
    ASSERT_EQ(s.store->history.get().size(), 1u);
    EXPECT_EQ(s.store->history.get()[0].urlString, "https://loose.example/");  // no environment: kept
    EXPECT_THAT(s.store->recentURLs.get(), ElementsAre("https://loose.example/"));

    s.store->clearHistory(std::nullopt);
    EXPECT_TRUE(s.store->history.get().empty());
    EXPECT_TRUE(s.store->recentURLs.get().empty());
    EXPECT_TRUE(s.saveScheduledOnly());
}

TEST(NavigationTest, SuggestionsMatchTitlesAndAddressesWithoutRegardToCaseInAnyScript) {
    NavigationScene s;
    s.store->bookmarks.set({
        BookmarkItem{.title = "École du Louvre", .urlString = "https://louvre.example/"},
        BookmarkItem{.title = "Новости", .urlString = "https://news.example/"},
        BookmarkItem{.title = "Docs", .urlString = "https://docs.example/Guide"},
    });
    s.store->history.set({entry("https://ΣΟΦΙΑ.example/", "wisdom", 1, 0)});

    EXPECT_THAT(s.suggestedAddresses("ÉCOLE"), ElementsAre("https://louvre.example/"));
    EXPECT_THAT(s.suggestedAddresses("новости"), ElementsAre("https://news.example/"));
    EXPECT_THAT(s.suggestedAddresses("  GUIDE\n"), ElementsAre("https://docs.example/Guide"));
    EXPECT_THAT(s.suggestedAddresses("σοφια"), ElementsAre("https://ΣΟΦΙΑ.example/"));
    EXPECT_TRUE(s.suggestedAddresses(" \t\n ").empty());
    EXPECT_TRUE(s.suggestedAddresses("nowhere").empty());
}

TEST(NavigationTest, SuggestionsAreAtMostFourBookmarksThenHistoryUpToSeven) {
    NavigationScene s;
    std::vector<BookmarkItem> marks;
    for (int i = 0; i < 6; ++i)
        marks.push_back(BookmarkItem{.title = "Mark " + std::to_string(i), .urlString = "https://m" + std::to_string(i) + ".example/"});
    std::vector<HistoryEntry> visits;
    for (int i = 0; i < 9; ++i)
        visits.push_back(entry("https://h" + std::to_string(i) + ".example/", "Mark visit", i, 0));
    s.store->history.set(visits);

    // No bookmark matches: seven history entries, most visited first.
    EXPECT_THAT(s.suggestedAddresses("mark"),
                ElementsAre("https://h8.example/", "https://h7.example/", "https://h6.example/", "https://h5.example/",
                            "https://h4.example/", "https://h3.example/", "https://h2.example/"));

    s.store->bookmarks.set(marks);
    const auto suggestions = s.store->addressSuggestions("MARK", std::nullopt);
    ASSERT_EQ(suggestions.size(), 7u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(suggestions[i].urlString, marks[i].urlString);
        EXPECT_EQ(suggestions[i].kind, Kind::bookmark);
        EXPECT_EQ(suggestions[i].id, "bm-" + marks[i].id.toString());
        EXPECT_EQ(suggestions[i].title, marks[i].title);
    }
    EXPECT_EQ(suggestions[4].urlString, "https://h8.example/");
    EXPECT_EQ(suggestions[4].kind, Kind::history);
    EXPECT_EQ(suggestions[4].id, "hist-" + visits[8].id.toString());
    EXPECT_EQ(suggestions[6].urlString, "https://h6.example/");
}

TEST(NavigationTest, SuggestionsRankByVisitsThenRecencyAndNeverRepeatAnAddress) {
    NavigationScene s;
    const Uuid b = s.addEnvironment("B", s.w1);
    s.store->bookmarks.set({BookmarkItem{.title = "Shop", .urlString = "https://shop.example/"}});
    s.store->history.set({
        entry("https://older.example/", "shop older", 3, 10),
        entry("https://tie-first.example/", "shop tie", 2, 50),
        entry("https://newer.example/", "shop newer", 3, 20),
        entry("https://tie-second.example/", "shop tie", 2, 50),
        entry("https://shop.example/", "Shop", 9, 99),  // bookmarked already
        entry("https://both.example/", "shop both", 1, 5, s.a),
        entry("https://both.example/", "shop both", 5, 1, b),
    });
    const auto suggestions = s.store->addressSuggestions("shop", std::nullopt);
    EXPECT_THAT(s.suggestedAddresses("shop"),
                ElementsAre("https://shop.example/", "https://both.example/", "https://newer.example/",
                            "https://older.example/", "https://tie-first.example/", "https://tie-second.example/"));
    EXPECT_EQ(suggestions[0].kind, Kind::bookmark);
    EXPECT_EQ(suggestions[1].id, "hist-" + s.store->history.get()[6].id.toString());  // the best-ranked visit
}

TEST(NavigationTest, SuggestedBookmarksAreThoseTheWorkspaceSees) {
    NavigationScene s;
    const Uuid w2 = s.addWorkspace("W2");
    s.store->bookmarks.set({
        BookmarkItem{.title = "Theirs", .urlString = "https://w2.example/", .workspaceId = w2},
        BookmarkItem{.title = "Mine", .urlString = "https://w1.example/", .workspaceId = s.w1},
        BookmarkItem{.title = "Everyone's", .urlString = "https://global.example/"},
    });
    EXPECT_THAT(s.suggestedAddresses("example", s.w1), ElementsAre("https://w1.example/", "https://global.example/"));
    EXPECT_THAT(s.suggestedAddresses("example"),
                ElementsAre("https://w2.example/", "https://w1.example/", "https://global.example/"));
}

}  // namespace
}  // namespace qv
