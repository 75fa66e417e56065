/*
 * Drives the store's tab operations and checks the strip, the active tab, the saves and the calls
 * that reach the web view pool and the extensions. Tests lay down a strip from a short text, act
 * on the store and compare the result as text again. Immediate saves raise a counter through the
 * harness's change listener, while scheduled ones show as pending until the scheduler is advanced.
 * Because strip, counter, log and scheduler are shared within a test, table cases reset what they
 * are about to check.
 */
#include "store/AppStore.hpp"

#include "platform/L10n.hpp"
#include "store/ExtensionManagerInterface.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "store/support/StoreHarness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::StoreHarness;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Direction = AppStore::ReorderDirection;

// A tab named by a letter, on "https://<letter>.example/"; "*" after the letter pins it.
std::vector<TabItem> makeTabs(std::string_view spec) {
    // For "A* B", the A sees the star after it and is pinned, the star and the space are skipped,
    // and B has nothing after it and stays unpinned.
    std::vector<TabItem> tabs;
    for (std::size_t i = 0; i < spec.size(); ++i) {
        if (spec[i] == ' ' || spec[i] == '*') continue;
        // Setting bit 0x20 turns an ASCII capital into its small letter, 0x41 A into 0x61 a, so
        // the title stays A while the host becomes a.example. This holds for letters only.
        TabItem tab{.title = std::string(1, spec[i]),
                    .urlString = "https://" + std::string(1, static_cast<char>(spec[i] | 0x20)) + ".example/"};
        // The bound is tested first, so the last letter of the text never looks past its end.
        tab.isPinned = i + 1 < spec.size() && spec[i + 1] == '*';
        tabs.push_back(tab);
    }
    return tabs;
}

// Fixture around one environment, the first of a fresh store. Some helpers find it by id and
// others take the front of the list, which agree only while it stays first; addEnvironment()
// therefore appends.
class TabsTest : public ::testing::Test {
protected:
    // The listener is connected after the store is made and the log is cleared last, so start-up
    // work counts neither as a save nor as a call.
    void SetUp() override {
        store = h.makeStore();
        env = store->environments.get().front().id;
        h.onStoreChanges([this] { ++saves; });
        h.log->clear();
    }
    // The language is set through a free function and outlives the fixture. Without this reset, a
    // test that switches it would change the texts later tests compare.
    void TearDown() override { setInterfaceLanguage(InterfaceLanguage::system); }

    // Replaces the environment's tabs; `active` is an index, or none for no active tab.
    void setTabs(std::string_view spec, std::optional<std::size_t> active = 0, std::optional<Uuid> in = {}) {
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
            for (auto& environment : list) {
                // Without an explicit id the fixture's own environment is meant; the others in the
                // list are left as they are.
                if (environment.id != in.value_or(env)) continue;
                // The tabs are built anew, so ids read before this call no longer match and have
                // to be read again.
                environment.tabs = makeTabs(spec);
                // The index is not checked and must lie within the spec. With the default of 0,
                // the spec needs at least one letter.
                environment.activeTabId = active ? std::optional(environment.tabs[*active].id) : std::nullopt;
            }
        });
    }
    // The id must exist, since the result is dereferenced unchecked. It returns a copy, so a
    // record taken earlier can be compared with the state after an operation.
    BrowserEnvironment environment(std::optional<Uuid> id = {}) const { return *store->environmentById(id.value_or(env)); }
    // Refers into the store's own list, so it should be read again after a change. An index past
    // the end throws through at() and fails the test.
    const TabItem& tab(std::size_t index) const { return store->environments.get().front().tabs.at(index); }
    Uuid tabId(std::size_t index) const { return tab(index).id; }
    // The tabs as letters, pinned ones followed by "*", e.g. "A* B C".
    std::string strip() const {
        std::string text;
        for (const auto& item : environment().tabs) {
            if (!text.empty()) text += " ";
            // A blank tab reads as its views show it.
            const bool blank = item.hasPlaceholderTitle() && item.title.empty();
            text += (blank ? "New Tab" : item.title) + (item.isPinned ? "*" : "");
        }
        return text;
    }
    // Gives "(none)" both when no tab is active and when the active id matches no tab, so a
    // dangling id cannot pass for a real selection.
    std::string activeTitle() const {
        const auto record = environment();
        if (!record.activeTabId || !record.activeTab()) return "(none)";
        const TabItem& active = *record.activeTab();
        return active.hasPlaceholderTitle() && active.title.empty() ? "New Tab" : active.title;
    }
    // Titles run from the oldest closed tab to the newest, the reverse of the order in which
    // reopening takes them. An environment without a list gives an empty result.
    std::vector<std::string> closedTitles() const {
        std::vector<std::string> titles;
        if (auto it = store->closedTabsByEnvironment.get().find(env); it != store->closedTabsByEnvironment.get().end())
            for (const auto& item : it->second) titles.push_back(item.title);
        return titles;
    }
    // Adds the record first and fills its tabs second, because setTabs() looks for the id in the
    // store's list. The first tab becomes active, so the spec must not be empty.
    Uuid addEnvironment(std::string name, std::string_view tabs, std::optional<Uuid> workspace) {
        BrowserEnvironment record{.name = std::move(name)};
        record.workspaceId = workspace;
        const Uuid id = record.id;
        editField(store->environments, [&](std::vector<BrowserEnvironment>& list) { list.push_back(record); });
        setTabs(tabs, 0, id);
        return id;
    }
    std::string toast() const { return store->toastMessage.get().value_or(""); }
    // The calls the pool received, in order.
    std::vector<std::string> poolCalls() const {
        // Pool and extension calls share one log. Filtering by prefix lets a test compare the
        // exact pool traffic without listing the extension notices.
        std::vector<std::string> calls;
        for (const auto& call : h.log->calls)
            if (call.starts_with("pool.")) calls.push_back(call);
        return calls;
    }

    // Declared before the store, so it is destroyed after it and the pool, log and scheduler are
    // still there when the fixture lets go of the store.
    StoreHarness h;
    std::shared_ptr<AppStore> store;
    Uuid env;
    // Counts reported saves, so a scheduled one is not included until it runs. Tests reset it
    // after their own setup.
    int saves = 0;
};

// ---- Creating and selecting ------------------------------------------------------------------

TEST_F(TabsTest, ANewTabIsAppendedTitledAndSavedAtOnce) {
    setTabs("A B");
    auto blank = store->newTab(env, std::nullopt, true);
    ASSERT_TRUE(blank);
    EXPECT_EQ(saves, 1);
    // Creating a tab saves directly: one save is counted and none is left waiting. Selecting a tab
    // only schedules one.
    EXPECT_FALSE(store->hasPendingSave());
    EXPECT_EQ(tab(2).id, *blank);
    EXPECT_EQ(tab(2).title, "");  // blank: its views show the placeholder
    EXPECT_EQ(tab(2).urlString, "");
    EXPECT_FALSE(tab(2).isPinned);
    EXPECT_FALSE(tab(2).isMuted);
    EXPECT_EQ(environment().activeTabId, blank);
    // A tab without an address is not a visit.
    EXPECT_TRUE(store->history.get().empty());

    // With an address: titled with its host; not activated when not asked.
    auto page = store->newTab(env, "https://mail.example.com:8443/inbox", false);
    ASSERT_TRUE(page);
    // The port stays in the title, so two services on one host can be told apart.
    EXPECT_EQ(tab(3).title, "mail.example.com:8443");
    EXPECT_EQ(tab(3).urlString, "https://mail.example.com:8443/inbox");
    EXPECT_EQ(environment().activeTabId, blank);
    EXPECT_EQ(saves, 2);
    // The visit is recorded, titled with the host until the page reports its title.
    ASSERT_EQ(store->history.get().size(), 1u);
    EXPECT_EQ(store->history.get().front().urlString, "https://mail.example.com:8443/inbox");
    EXPECT_EQ(store->history.get().front().title, "mail.example.com:8443");
    EXPECT_EQ(store->history.get().front().environmentId, env);
    // No web view yet: the pool builds it when a pane shows the tab.
    EXPECT_FALSE(h.log->contains("pool.webView " + page->toString()));

    // An unknown environment gives no id and triggers no save, so the count stays at 2.
    EXPECT_FALSE(store->newTab(Uuid::random(), std::nullopt, true));
    EXPECT_EQ(saves, 2);
}

// No placeholder is stored in the language of the moment: the views look it up when they show it.
TEST_F(TabsTest, ABlankTabIsUntitledInEveryLanguage) {
    setInterfaceLanguage(InterfaceLanguage::zhHans);
    store->newTab(env, std::nullopt, true);
    EXPECT_EQ(environment().tabs.back().title, "");
}

// The custom address is trimmed and then read like typed text: a bare host gets https, a given
// scheme is kept, and words with a space become a search. Only blanks count as no address. The
// first case has an address too, but the start page setting makes it irrelevant.
TEST_F(TabsTest, NewTabAddressComesFromTheCustomHomeAddressOnly) {
    struct Case {
        NewTabBehavior behavior;
        std::string customURL;
        std::string expected;
    };
    const Case cases[] = {
        {NewTabBehavior::startPage, "example.com", ""},
        {NewTabBehavior::customURL, "  example.com/start \n", "https://example.com/start"},
        {NewTabBehavior::customURL, "http://intranet:8080", "http://intranet:8080"},
        {NewTabBehavior::customURL, "two words", "https://www.google.com/search?q=two%20words"},
        {NewTabBehavior::customURL, " \n\t", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.customURL);
        editField(store->settings, [&](AppSettings& value) {
            value.newTabBehavior = test.behavior;
            value.customHomepageURL = test.customURL;
        });
        EXPECT_EQ(store->newTabURLString(), test.expected);
        // Passing no address makes newTab() fall back to the configured one, so both ways of
        // asking must agree.
        auto id = store->newTab(env, std::nullopt, false);
        EXPECT_EQ(environment().tabs.back().id, id);
        EXPECT_EQ(environment().tabs.back().urlString, test.expected);
    }
}

// Unlike newTab(), this asks the pool for the web view straight away, so the page loads although A
// stays active and no pane shows the new tab.
TEST_F(TabsTest, OpeningInANewTabStartsLoadingEvenInTheBackground) {
    setTabs("A");
    store->openInNewTab(env, "https://news.example/", false);
    EXPECT_EQ(tab(1).urlString, "https://news.example/");
    EXPECT_EQ(poolCalls(), std::vector<std::string>{"pool.webView " + tabId(1).toString()});
    EXPECT_EQ(activeTitle(), "A");
    EXPECT_EQ(saves, 1);

    store->openInNewTab(Uuid::random(), "https://news.example/", true);
    // The call for the unknown environment added nothing to the one call already logged.
    EXPECT_EQ(poolCalls().size(), 1u);
}

// Selection is frequent and cheap to lose, so it goes through the scheduled save: pending is set
// while the count stays 0.
TEST_F(TabsTest, SelectingSchedulesASaveAndTellsTheExtensions) {
    setTabs("A B C");
    store->selectTab({.environmentId = env, .tabId = tabId(2)});
    EXPECT_EQ(activeTitle(), "C");
    EXPECT_TRUE(store->hasPendingSave());
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(h.log->contains("extensions.didActivateTab " + tabId(2).toString()));

    // The active tab again still schedules a save.
    h.scheduler.advance(1);
    store->selectTab({.environmentId = env, .tabId = tabId(2)});
    EXPECT_TRUE(store->hasPendingSave());

    // Clears both the pending save and the log, so the two unknown ids below are seen to leave
    // neither behind.
    h.scheduler.advance(1);
    h.log->clear();
    store->selectTab({.environmentId = env, .tabId = Uuid::random()});
    store->selectTab({.environmentId = Uuid::random(), .tabId = tabId(0)});
    EXPECT_FALSE(store->hasPendingSave());
    EXPECT_TRUE(h.log->calls.empty());
    EXPECT_EQ(activeTitle(), "C");
}

// The target is the active index plus the offset, wrapped to the strip's length. With three tabs,
// 0 + 7 leaves remainder 1, which is B. For 0 - 5, C++ gives remainder -2, which has to be lifted
// by 3 to reach 1, again B.
TEST_F(TabsTest, AdjacentSelectionWrapsAtBothEnds) {
    struct Case {
        const char* name;
        std::optional<std::size_t> active;
        std::int64_t offset;
        std::string expected;
    };
    const Case cases[] = {
        {"next", 1, 1, "C"},
        {"next on the last wraps to the first", 2, 1, "A"},
        {"previous on the first wraps to the last", 0, -1, "C"},
        {"no active tab counts as the first", std::nullopt, 1, "B"},
        {"offsets larger than the strip", 0, 7, "B"},
        {"large negative offsets", 0, -5, "B"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        setTabs("A B C", test.active);
        store->selectAdjacentTab(test.offset);
        EXPECT_EQ(activeTitle(), test.expected);
    }
}

// With one tab there is nowhere to go, so no save is scheduled. This differs from selecting the
// active tab directly, which does schedule one.
TEST_F(TabsTest, AdjacentSelectionNeedsTwoTabs) {
    setTabs("A");
    h.scheduler.advance(1);
    store->selectAdjacentTab(1);
    EXPECT_FALSE(store->hasPendingSave());
    EXPECT_EQ(activeTitle(), "A");
}

// ---- Closing and reopening -------------------------------------------------------------------

TEST_F(TabsTest, ClosingPicksTheTabToTheRightOrTheNewLast) {
    // When the active tab closes, the selection stays at its index, limited to the new last.
    // Closing C at index 2 moves D there; closing E at index 4 leaves only 0 to 3, so D at index 3
    // is taken. Closing another tab leaves the selection alone, even when there is none.
    struct Case {
        const char* name;
        std::optional<std::size_t> active;
        std::size_t closed;
        std::string strip;
        std::string active_after;
    };
    const Case cases[] = {
        {"the active middle tab: its right neighbour", 2, 2, "A B D E", "D"},
        {"the active last tab: the new last", 4, 4, "A B C D", "D"},
        {"an inactive tab: the active one stays", 1, 3, "A B C E", "B"},
        {"no active tab: none becomes active", std::nullopt, 0, "B C D E", "(none)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        setTabs("A B C D E", test.active);
        // Read before closing, because afterwards the same index belongs to a different tab.
        const Uuid closing = tabId(test.closed);
        saves = 0;
        h.log->clear();
        store->closeTab({.environmentId = env, .tabId = closing});
        EXPECT_EQ(strip(), test.strip);
        EXPECT_EQ(activeTitle(), test.active_after);
        EXPECT_EQ(saves, 1);
        EXPECT_TRUE(h.log->contains("pool.destroyWebView " + closing.toString()));
    }
}

// An environment keeps at least one tab: closing the only one puts a blank tab in its place and
// makes it active, so the active id does not point at the closed tab.
TEST_F(TabsTest, ClosingTheLastTabLeavesAFreshBlankTab) {
    setTabs("A");
    store->closeTab({.environmentId = env, .tabId = tabId(0)});
    ASSERT_EQ(environment().tabs.size(), 1u);
    EXPECT_EQ(tab(0).title, "");
    EXPECT_EQ(tab(0).urlString, "");
    EXPECT_EQ(environment().activeTabId, tabId(0));
    EXPECT_THAT(closedTitles(), ElementsAre("A"));

    // The blank tab has no address: it is not remembered.
    store->closeTab({.environmentId = env, .tabId = tabId(0)});
    EXPECT_THAT(closedTitles(), ElementsAre("A"));
    EXPECT_EQ(environment().tabs.size(), 1u);
}

// The refusal comes before any work: the message appears, but nothing is saved, remembered or sent
// to the pool.
TEST_F(TabsTest, APinnedTabRefusesToClose) {
    setTabs("A* B");
    store->closeTab({.environmentId = env, .tabId = tabId(0)});
    EXPECT_EQ(toast(), "Pinned tab — unpin it before closing");
    EXPECT_EQ(strip(), "A* B");
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(closedTitles().empty());
    EXPECT_TRUE(h.log->calls.empty());
}

TEST_F(TabsTest, EachEnvironmentRemembersItsTwentyNewestClosedTabs) {
    const Uuid other = addEnvironment("Other", "Z", store->environments.get().front().workspaceId);
    // Closed first, so the 25 closings in the other environment would push it out if the limit
    // were shared.
    store->closeTab({.environmentId = other, .tabId = environment(other).tabs[0].id});
    for (int i = 0; i < 25; ++i) {
        auto id = store->newTab(env, "https://site" + std::to_string(i) + ".example/", false);
        store->closeTab({.environmentId = env, .tabId = *id});
    }
    const auto& closed = store->closedTabsByEnvironment.get();
    // Sites 0 to 24 were closed and 20 are kept, so 0 to 4 have dropped off the front and site 5
    // is now the oldest.
    ASSERT_EQ(closed.at(env).size(), 20u);
    EXPECT_EQ(closed.at(env).front().urlString, "https://site5.example/");
    EXPECT_EQ(closed.at(env).back().urlString, "https://site24.example/");
    EXPECT_EQ(closed.at(other).size(), 1u);
}

TEST_F(TabsTest, ReopeningTakesTheNewestFirstAsAFreshActiveTab) {
    setTabs("A B C D", 0);
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) { list.front().tabs[2].isMuted = true; });
    // Taken before B closes, since that moves C from index 2 to index 1.
    const Uuid closedC = tabId(2);
    store->closeTab({.environmentId = env, .tabId = tabId(1)});  // B
    store->closeTab({.environmentId = env, .tabId = closedC});   // C, muted
    saves = 0;
    h.log->clear();

    store->reopenClosedTab(env);
    EXPECT_EQ(strip(), "A D C");
    // The page returns as a new tab with a new id at the end of the strip. Its address and title
    // are restored, but the mute set before closing is not.
    EXPECT_NE(tab(2).id, closedC);
    EXPECT_FALSE(tab(2).isMuted);
    EXPECT_EQ(tab(2).urlString, "https://c.example/");
    EXPECT_EQ(activeTitle(), "C");
    EXPECT_EQ(poolCalls(), std::vector<std::string>{"pool.load " + tabId(2).toString()});
    EXPECT_THAT(h.pool->loads, ElementsAre("https://c.example/"));
    EXPECT_EQ(toast(), "Reopened \"C\"");
    EXPECT_EQ(saves, 1);
    EXPECT_THAT(closedTitles(), ElementsAre("B"));

    store->reopenClosedTab(env);
    EXPECT_EQ(strip(), "A D C B");
    EXPECT_TRUE(closedTitles().empty());

    // The list is empty by now, so only the message appears; strip and save count stay as they
    // were.
    store->reopenClosedTab(env);
    EXPECT_EQ(toast(), "No recently closed tabs in this environment");
    EXPECT_EQ(strip(), "A D C B");
    EXPECT_EQ(saves, 2);
}

// A closed tab must be taken off the list only once there is an environment to receive it. Here
// there is none, so the entry stays, no save happens and the message is the one for an empty list.
TEST_F(TabsTest, ReopeningForAMissingEnvironmentKeepsItsList) {
    const Uuid gone = Uuid::random();
    store->closedTabsByEnvironment.set({{gone, makeTabs("X")}});
    store->reopenClosedTab(gone);
    EXPECT_EQ(toast(), "No recently closed tabs in this environment");
    EXPECT_EQ(store->closedTabsByEnvironment.get().at(gone).size(), 1u);
    EXPECT_EQ(saves, 0);
}

TEST_F(TabsTest, ClosingTheOthersKeepsPinnedTabs) {
    setTabs("A* B* C D E", 4);
    const Uuid kept = tabId(0);
    // Put together before the call, because these tabs and their ids are gone afterwards.
    const std::vector<std::string> destroyed = {"pool.destroyWebView " + tabId(2).toString(),
                                                "pool.destroyWebView " + tabId(3).toString(),
                                                "pool.destroyWebView " + tabId(4).toString()};
    store->closeOtherTabs({.environmentId = env, .tabId = kept});
    EXPECT_EQ(strip(), "A* B*");
    EXPECT_EQ(environment().activeTabId, kept);
    // The tabs are remembered in strip order, so reopening would bring back E first.
    EXPECT_THAT(closedTitles(), ElementsAre("C", "D", "E"));
    EXPECT_EQ(poolCalls(), destroyed);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(store->toastMessage.get());

    // Here the kept tab is unpinned. A survives because it is pinned, yet the selection still
    // moves from A to C, since the tab the command was given for becomes active.
    setTabs("A* B C D", 0);
    store->closeOtherTabs({.environmentId = env, .tabId = tabId(2)});
    EXPECT_EQ(strip(), "A* C");
    EXPECT_EQ(activeTitle(), "C");
}

// The tab keeps its id, place and selection; only its content goes. Its web view is destroyed and
// no new one is requested, because a blank tab has no page to load.
TEST_F(TabsTest, BackToTheStartPageBlanksTheTabInPlace) {
    setTabs("A B C", 1);
    store->backToStartPage({.environmentId = env, .tabId = tabId(1)});
    EXPECT_EQ(strip(), "A New Tab C");
    EXPECT_EQ(tab(1).urlString, "");
    EXPECT_EQ(environment().activeTabId, tabId(1));
    EXPECT_EQ(poolCalls(), std::vector<std::string>{"pool.destroyWebView " + tabId(1).toString()});
    EXPECT_EQ(saves, 1);
}

// ---- Pinning and moving ----------------------------------------------------------------------

TEST_F(TabsTest, PinningAndUnpinningMoveTheTabToTheSectionBoundary) {
    // Pinned tabs form the front of the strip. Pinning moves a tab to the end of that section and
    // unpinning to the start of the rest. In "A* B* C D", pinning D puts it at index 2; in "A* B*
    // C", unpinning A leaves one pinned tab, so A lands at index 1.
    struct Case {
        std::string before;
        std::size_t toggled;
        std::string after;
    };
    const Case cases[] = {
        {"A* B* C D", 3, "A* B* D* C"},
        {"A* B* C", 0, "B* A C"},
        {"A B C", 2, "C* A B"},
        {"A* B* C*", 1, "A* C* B"},
        {"A* B", 0, "A B"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.before);
        setTabs(test.before, 1);
        // The active tab is remembered by title, because its index may change when the toggled tab
        // moves past it. The selection must follow the tab, not the position.
        const std::string active = activeTitle();
        saves = 0;
        store->togglePin({.environmentId = env, .tabId = tabId(test.toggled)});
        EXPECT_EQ(strip(), test.after);
        EXPECT_EQ(activeTitle(), active);
        EXPECT_EQ(saves, 1);
    }
}

// Up, down and to top work within the tab's own section. In "A* B* C D E", E goes to index 2, not
// 0, and C cannot move up because B before it is pinned. A move without effect saves nothing.
TEST_F(TabsTest, OneStepMovesStayInsideTheirSection) {
    struct Case {
        std::string before;
        std::size_t moved;
        Direction direction;
        std::string after;  // empty: nothing changes and nothing is saved
    };
    const Case cases[] = {
        {"A* B* C D E", 4, Direction::toTop, "A* B* E C D"},
        {"A* B* C D E", 3, Direction::up, "A* B* D C E"},
        {"A* B* C D E", 2, Direction::down, "A* B* D C E"},
        {"A* B* C D E", 1, Direction::toTop, "B* A* C D E"},
        {"A* B* C D E", 0, Direction::down, "B* A* C D E"},
        {"A* B* C D E", 2, Direction::up, ""},
        {"A* B* C D E", 1, Direction::down, ""},
        {"A* B* C D E", 2, Direction::toTop, ""},
        {"A* B* C D E", 0, Direction::toTop, ""},
        {"A* B* C D E", 4, Direction::down, ""},
        {"A*", 0, Direction::down, ""},
        {"A", 0, Direction::up, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.before + " #" + std::to_string(test.moved) + " " + std::to_string(static_cast<int>(test.direction)));
        setTabs(test.before);
        saves = 0;
        store->moveTab({.environmentId = env, .tabId = tabId(test.moved)}, test.direction);
        EXPECT_EQ(strip(), test.after.empty() ? test.before : test.after);
        EXPECT_EQ(saves, test.after.empty() ? 0 : 1);
    }
}

// The dragged tab ends at the index the target had, which explains both directions. C from 2 onto
// E at 4 gives D E C, while E from 4 onto C at 2 gives E C D. Crossing between pinned and unpinned
// is refused.
TEST_F(TabsTest, DraggingOntoATabTakesItsPlaceWithinTheSection) {
    struct Case {
        const char* name;
        std::size_t dragged;
        std::optional<std::size_t> target;  // none: a tab that is not there
        std::string after;                  // empty: nothing happens
    };
    const Case cases[] = {
        {"rightwards lands after the target", 2, 4, "A* B* D E C"},
        {"leftwards lands before the target", 4, 2, "A* B* E C D"},
        {"within the pinned section", 0, 1, "B* A* C D E"},
        {"a pinned tab onto an unpinned one", 1, 2, ""},
        {"an unpinned tab onto a pinned one", 3, 0, ""},
        {"onto itself", 3, 3, ""},
        {"onto a missing tab", 3, std::nullopt, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        setTabs("A* B* C D E");
        h.scheduler.advance(1);
        saves = 0;
        store->moveTabOnto({.environmentId = env, .tabId = tabId(test.dragged)}, test.target ? tabId(*test.target) : Uuid::random());
        EXPECT_EQ(strip(), test.after.empty() ? "A* B* C D E" : test.after);
        // A drag passes over many tabs in a row, so each step only schedules a save. The one-step
        // moves above save directly.
        EXPECT_EQ(store->hasPendingSave(), !test.after.empty());
        EXPECT_EQ(saves, 0);
    }
}

// Either half of a tab reference can be stale, so both an unknown tab and an unknown environment
// are tried. The comparison covers whole records, and no message appears, since there is nothing
// for the user to act on.
TEST_F(TabsTest, OperationsOnUnknownTabsChangeNothing) {
    setTabs("A* B C", 1);
    h.scheduler.advance(1);
    const auto before = store->environments.get();
    const Uuid missing = Uuid::random();
    store->closeTab({.environmentId = env, .tabId = missing});
    store->closeOtherTabs({.environmentId = env, .tabId = missing});
    store->backToStartPage({.environmentId = env, .tabId = missing});
    store->togglePin({.environmentId = env, .tabId = missing});
    store->moveTab({.environmentId = env, .tabId = missing}, Direction::up);
    store->moveTab({.environmentId = missing, .tabId = tabId(1)}, Direction::up);
    store->updateTabMetadata({.environmentId = env, .tabId = missing}, "T", "https://t.example/");
    store->closeTabOnPageRequest({.environmentId = env, .tabId = missing});
    store->openLinkInEnvironment("https://t.example/", missing);
    EXPECT_EQ(store->environments.get(), before);
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(store->hasPendingSave());
    EXPECT_FALSE(store->toastMessage.get());
    EXPECT_TRUE(h.log->calls.empty());
}

// ---- Sending addresses to other environments -------------------------------------------------

TEST_F(TabsTest, OpeningALinkInAnotherEnvironmentLoadsItInANewActiveTab) {
    // The target's new tab becomes active and is loaded through pool.load. Until the page reports
    // a title, the host stands in for it.
    setTabs("A");
    store->openLinkInEnvironment("https://docs.example/page", env);
    EXPECT_EQ(strip(), "A docs.example");
    EXPECT_EQ(environment().activeTabId, tabId(1));
    EXPECT_EQ(poolCalls(), std::vector<std::string>{"pool.load " + tabId(1).toString()});
    EXPECT_EQ(toast(), "Opened link in \"Personal Account\"");

    // An empty address is ignored, so the count stays at 2 tabs.
    store->openLinkInEnvironment("", env);
    EXPECT_EQ(environment().tabs.size(), 2u);
}

// The link goes to the other environments of the source's workspace. Blank and Busy qualify, while
// Elsewhere is in another workspace, hence 2 in the message. Reusing a blank tab avoids leaving an
// empty one next to the new page.
TEST_F(TabsTest, BroadcastReusesBlankActiveTabsAndOpensNewOnesElsewhere) {
    const auto workspace = store->environments.get().front().workspaceId;
    setTabs("A");
    const Uuid blank = addEnvironment("Blank", "X", workspace);
    // addEnvironment() gives the tab an address, so it is replaced here by one without, which
    // makes it eligible for reuse.
    editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
        for (auto& record : list)
            if (record.id == blank) record.tabs[0] = TabItem{.title = "New Tab"};
    });
    const Uuid busy = addEnvironment("Busy", "Y", workspace);
    const Uuid elsewhere = addEnvironment("Elsewhere", "Z", Uuid::random());
    const auto elsewhereBefore = environment(elsewhere);
    h.log->clear();

    store->broadcastLink("https://launch.example/", env);

    // In place: the blank tab navigates to the address.
    ASSERT_EQ(environment(blank).tabs.size(), 1u);
    EXPECT_EQ(environment(blank).tabs[0].urlString, "https://launch.example/");
    EXPECT_TRUE(h.log->contains("pool.load " + environment(blank).tabs[0].id.toString()));
    // A tab showing a page is kept; a new active one loads the address.
    const auto busyAfter = environment(busy);
    ASSERT_EQ(busyAfter.tabs.size(), 2u);
    EXPECT_EQ(busyAfter.activeTabId, busyAfter.tabs[1].id);
    EXPECT_EQ(busyAfter.tabs[1].urlString, "https://launch.example/");
    EXPECT_TRUE(h.log->contains("pool.load " + busyAfter.tabs[1].id.toString()));
    // The source and other workspaces are left alone.
    EXPECT_EQ(strip(), "A");
    EXPECT_EQ(environment(elsewhere), elsewhereBefore);
    EXPECT_EQ(toast(), "Broadcast link to 2 environments");
}

// Neither a lack of receivers nor an empty address produces a message, so the user is not told of
// a broadcast to 0 environments.
TEST_F(TabsTest, BroadcastWithoutOtherEnvironmentsSaysNothing) {
    store->broadcastLink("https://launch.example/", env);
    store->broadcastLink("", env);
    EXPECT_FALSE(store->toastMessage.get());
    EXPECT_TRUE(h.log->calls.empty());
    EXPECT_EQ(saves, 0);
}

// ---- What pages report -----------------------------------------------------------------------

TEST_F(TabsTest, PageReportsUpdateTheTabAndSaveOnlyWhenItChanged) {
    // An empty address means that the page reported none, so the stored one is kept and only the
    // title is compared. Pages may report often; a report that changes nothing must not schedule a
    // save.
    struct Case {
        const char* name;
        std::string title;
        std::string address;
        std::string titleAfter;
        std::string addressAfter;
        // Says whether a save is expected to be pending. The fixture's counter of the same name
        // stays 0 in each case, because reports do not save directly.
        bool saves;
    };
    const Case cases[] = {
        {"a new address", "Welcome", "https://a.example/welcome", "Welcome", "https://a.example/welcome", true},
        {"a new address, same title", "A", "https://a.example/next", "A", "https://a.example/next", true},
        {"a new title only", "Inbox (3)", "https://a.example/", "Inbox (3)", "https://a.example/", true},
        {"a new title without an address", "Loading", "", "Loading", "https://a.example/", true},
        {"nothing new", "A", "https://a.example/", "A", "https://a.example/", false},
        {"nothing new, no address", "A", "", "A", "https://a.example/", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        setTabs("A B");
        h.scheduler.advance(1);
        saves = 0;
        store->updateTabMetadata({.environmentId = env, .tabId = tabId(0)}, test.title, test.address);
        EXPECT_EQ(tab(0).title, test.titleAfter);
        EXPECT_EQ(tab(0).urlString, test.addressAfter);
        EXPECT_EQ(store->hasPendingSave(), test.saves);
        EXPECT_EQ(tab(1).title, "B");
        EXPECT_EQ(saves, 0);
    }
}

// A visit is recorded when the address changes. A later title for the same address updates that
// entry and leaves its visit count at 1. The newest entry is at the front.
TEST_F(TabsTest, PageReportsRecordVisitsAndRetitleTheirHistoryEntry) {
    setTabs("A");
    store->updateTabMetadata({.environmentId = env, .tabId = tabId(0)}, "Welcome", "https://a.example/welcome");
    ASSERT_EQ(store->history.get().size(), 1u);
    EXPECT_EQ(store->history.get().front().title, "Welcome");
    EXPECT_EQ(store->history.get().front().visitCount, 1);

    // The same address with a new title: no further visit, the entry takes the title.
    store->updateTabMetadata({.environmentId = env, .tabId = tabId(0)}, "Welcome back", "https://a.example/welcome");
    ASSERT_EQ(store->history.get().size(), 1u);
    EXPECT_EQ(store->history.get().front().title, "Welcome back");
    EXPECT_EQ(store->history.get().front().visitCount, 1);

    store->updateTabMetadata({.environmentId = env, .tabId = tabId(0)}, "Next", "https://a.example/next");
    ASSERT_EQ(store->history.get().size(), 2u);
    EXPECT_EQ(store->history.get().front().urlString, "https://a.example/next");
    EXPECT_EQ(store->history.get().front().title, "Next");
}

// ---- Pop-up windows --------------------------------------------------------------------------

struct TestPopupRequest : PopupRequest {};

TEST_F(TabsTest, APopUpBecomesANewActiveTabAtTheEnd) {
    setTabs("A B C", 0);
    TestPopupRequest request;
    WebViewHandle* view = store->openPopupTab({.environmentId = env, .tabId = tabId(0)}, request, "https://auth.example/login");
    EXPECT_NE(view, nullptr);
    EXPECT_EQ(strip(), "A B C auth.example");
    EXPECT_EQ(tab(3).urlString, "https://auth.example/login");
    EXPECT_EQ(environment().activeTabId, tabId(3));
    // The store remembers which tab opened the pop-up, so the selection can go back there when the
    // pop-up closes itself.
    EXPECT_EQ(store->popupOpeners.at(tabId(3)), tabId(0));
    // The audio script comes before the view is made and carries the environment's mute state, so
    // the page starts with the right setting instead of being silenced afterwards.
    EXPECT_EQ(poolCalls(), (std::vector<std::string>{"pool.addAudioControlScript false",
                                                      "pool.makeWebView " + tabId(3).toString()}));
    EXPECT_TRUE(store->hasPendingSave());
    EXPECT_EQ(saves, 0);

    // A muted environment's pop-up starts muted; one without an address is a blank tab.
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) { list.front().isMuted = true; });
    h.log->clear();
    store->openPopupTab({.environmentId = env, .tabId = tabId(1)}, request, std::nullopt);
    EXPECT_EQ(tab(4).title, "");
    EXPECT_EQ(tab(4).urlString, "");
    EXPECT_EQ(poolCalls().front(), "pool.addAudioControlScript true");

    // An unknown environment gives a null view and no tab: the three original tabs and the two
    // pop-ups make 5.
    EXPECT_EQ(store->openPopupTab({.environmentId = Uuid::random(), .tabId = tabId(0)}, request, "https://auth.example/"), nullptr);
    EXPECT_EQ(environment().tabs.size(), 5u);
}

// The pop-up's view has to exist before its tab enters the list. Otherwise a pane reacting to the
// change would ask the pool for a view and could get a second one that is not tied to the request.
TEST_F(TabsTest, APopUpsViewIsThereWhenItsTabAppearsAndExtensionsHearItActive) {
    setTabs("A B", 0);
    // Whatever shows the new tab as it appears asks the pool for its view then.
    std::optional<bool> viewMadeFirst;
    auto watch = store->environments.signalChanged().connect([&] {
        const auto& tabs = environment().tabs;
        // Three tabs means the pop-up has just been added to A and B. Only this first moment is
        // recorded, so later changes cannot hide a view that came too late.
        if (tabs.size() == 3 && !viewMadeFirst) viewMadeFirst = h.pool->hasLiveWebView(tabs.back().id);
    });
    TestPopupRequest request;
    h.log->clear();
    ASSERT_NE(store->openPopupTab({.environmentId = env, .tabId = tabId(0)}, request, "https://p.example/"), nullptr);
    watch.disconnect();
    EXPECT_EQ(viewMadeFirst, true);
    EXPECT_TRUE(h.log->contains("extensions.didActivateTab " + tabId(2).toString()));
}

// A pop-up is active once opened, so closing itself normally returns to the opener. If another tab
// was selected, that selection stays. If the opener is gone, the usual rule applies: P was last in
// "B C P", so C is taken. A pinned pop-up stays open.
TEST_F(TabsTest, APopUpClosingItselfHandsTheFocusBackToItsOpener) {
    enum class Before { active, inactive, openerClosed, pinned };
    struct Case {
        const char* name;
        Before before;
        std::string strip;
        std::string activeAfter;
    };
    const Case cases[] = {
        {"active: back to the opener", Before::active, "A B C", "A"},
        {"inactive: the selection stays", Before::inactive, "A B C", "B"},
        {"opener gone: the closing rule picks", Before::openerClosed, "B C", "C"},
        {"pinned: stays open", Before::pinned, "P* A B C", "P"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        setTabs("A B C", 1);
        const Uuid opener = tabId(0);
        TestPopupRequest request;
        store->openPopupTab({.environmentId = env, .tabId = opener}, request, "https://p.example/");
        const Uuid popup = environment().tabs.back().id;
        // The pop-up is titled with its host at first; a single letter lets the strip be compared
        // in short form.
        editField(store->environments, [](std::vector<BrowserEnvironment>& list) { list.front().tabs.back().title = "P"; });
        if (test.before == Before::inactive) store->selectTab({.environmentId = env, .tabId = tabId(1)});
        if (test.before == Before::openerClosed) store->closeTab({.environmentId = env, .tabId = opener});
        if (test.before == Before::pinned) store->togglePin({.environmentId = env, .tabId = popup});
        const auto countBefore = environment().tabs.size();

        // The page's request is handled after the engine's callback has returned.
        h.pool->onTabCloseRequested({env, popup});
        // The count is still the same here, because the request only queues the closing. Running
        // the pending work carries it out.
        EXPECT_EQ(environment().tabs.size(), countBefore);
        h.scheduler.runPending();

        EXPECT_EQ(strip(), test.strip);
        EXPECT_EQ(activeTitle(), test.activeAfter);
        // The opener entry is dropped in all four cases, including the pinned one where the tab
        // remains.
        EXPECT_FALSE(store->popupOpeners.contains(popup));
    }
}

// ---- Callbacks -------------------------------------------------------------------------------

TEST_F(TabsTest, TheWebRuntimeAndExtensionsReachTheTabs) {
    // The store hooks itself up to the pool and the extensions when it is made, so the test calls
    // those hooks and looks at the tabs.
    setTabs("A B");
    h.pool->onOpenLinkInNewTab(env, "https://link.example/", false);
    EXPECT_EQ(strip(), "A B link.example");
    EXPECT_TRUE(h.log->contains("pool.webView " + tabId(2).toString()));

    h.pool->onTabMetadataChanged({{env, tabId(2)}, "Link", "https://link.example/"});
    EXPECT_EQ(tab(2).title, "Link");

    h.extensions->store->openTab(env, std::nullopt, true);
    EXPECT_EQ(strip(), "A B Link New Tab");
    // A blank tab opened by an extension gets no web view. The next call has an address and gets
    // one even though it opens in the background.
    EXPECT_FALSE(h.log->contains("pool.webView " + tabId(3).toString()));
    EXPECT_EQ(activeTitle(), "New Tab");

    h.extensions->store->openTab(env, "https://ext.example/", false);
    EXPECT_TRUE(h.log->contains("pool.webView " + tabId(4).toString()));

    h.extensions->store->selectTab({env, tabId(1)});
    EXPECT_EQ(activeTitle(), "B");
    h.extensions->store->closeTab({env, tabId(1)});
    EXPECT_EQ(strip(), "A Link New Tab ext.example");

    // Once the store is gone the callbacks do nothing.
    auto pool = h.pool;
    auto extensions = h.extensions;
    // The callbacks must neither keep the store alive nor reach into it once it is destroyed. The
    // calls below therefore have to return without logging anything, and the pop-up request gets a
    // null view.
    store.reset();
    h.log->clear();
    pool->onOpenLinkInNewTab(env, "https://link.example/", true);
    extensions->store->openTab(env, std::nullopt, true);
    TestPopupRequest request;
    EXPECT_EQ(pool->popups->openPopupTab({env, Uuid::random()}, request, std::nullopt), nullptr);
    EXPECT_TRUE(h.log->calls.empty());
}

}  // namespace
}  // namespace qv
