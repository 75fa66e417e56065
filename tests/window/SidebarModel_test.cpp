/*
 * Checks the functions that turn store state into what the sidebar lists: subtitles, badges, rows,
 * menu entries, drop targets and the buttons of the delete confirmation. The first tests pass
 * plain values and need no store. Those on SidebarStoreTest fill a harness store with two
 * workspaces and three environments, change it, and call the function again, since the returned
 * lists are snapshots that do not follow the store. No widget or main loop takes part.
 */
#include "window/SidebarModel.hpp"

#include "store/support/StoreHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv {
namespace {

// Gives the environment one active tab whose stored title has no number in it, so it adds nothing
// to an unread count. Without a workspace the environment is a loose one.
BrowserEnvironment makeEnvironment(std::string name, std::optional<Uuid> workspace) {
    BrowserEnvironment env;
    env.name = std::move(name);
    env.workspaceId = workspace;
    TabItem tab;
    tab.title = "New Tab";
    env.tabs.push_back(tab);
    env.activeTabId = tab.id;
    return env;
}

TEST(SidebarModel, SubtitleJoinsWorkspaceNameAndNote) {
    BrowserEnvironment env;
    EnvWorkspace work;
    work.name = "Work";
    // Has an empty name, which is not the same as having no workspace at all: it still produces
    // the separator.
    EnvWorkspace unnamed;
    // Nothing to show is an empty optional, not an empty string.
    EXPECT_EQ(environmentSubtitle(env, std::nullopt), std::nullopt);
    EXPECT_EQ(environmentSubtitle(env, work), "Work");
    env.note = "client A";
    EXPECT_EQ(environmentSubtitle(env, std::nullopt), "client A");
    EXPECT_EQ(environmentSubtitle(env, work), "Work · client A");
    // A workspace whose name is empty still takes its place before the note.
    EXPECT_EQ(environmentSubtitle(env, unnamed), " · client A");
}

TEST(SidebarModel, UnreadBadgeText) {
    // Zero and negative counts give no text, and 99 is the last number written out; from 100 on
    // the text stays the same.
    const std::pair<std::int64_t, std::string> cases[] = {{-1, ""}, {0, ""}, {1, "1"}, {99, "99"}, {100, "99+"}, {5000, "99+"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(unreadBadgeText(count), text) << count;
}

TEST(SidebarModel, PanePositionLabel) {
    EXPECT_EQ(panePositionLabel(PaneSlot::primary, SplitLayoutMode::splitHorizontal), "Left Pane");
    EXPECT_EQ(panePositionLabel(PaneSlot::secondary, SplitLayoutMode::splitHorizontal), "Right Pane");
    // Side by side, a slot other than the primary one counts as the right pane, even the third,
    // which that layout does not show. The grid uses the slot's own name.
    EXPECT_EQ(panePositionLabel(PaneSlot::tertiary, SplitLayoutMode::splitHorizontal), "Right Pane");
    EXPECT_EQ(panePositionLabel(PaneSlot::tertiary, SplitLayoutMode::splitGrid2x2), displayName(PaneSlot::tertiary));
}

TEST(SidebarModel, RowBadgesFollowTheirConditions) {
    EnvironmentRowInputs row;
    EXPECT_TRUE(rowBadges(row).empty());

    row.env.deviceMode = DeviceMode::mobile;
    row.env.proxyConfig = EnvProxyConfig{ProxyType::socks5, "10.0.0.2", 1080, "", ""};
    row.isSleeping = true;
    row.isPlayingAudio = true;
    row.unreadCount = 3;
    // The comparison includes the order, which is fixed and does not depend on the order in which
    // the conditions were set.
    EXPECT_EQ(rowBadges(row), (std::vector<RowBadge>{RowBadge::mobile, RowBadge::proxy, RowBadge::sleeping,
                                                      RowBadge::playing, RowBadge::unread}));

    // Muted wins over playing; shown in a pane hides sleeping; the glyph needs a split layout.
    row.env.isMuted = true;
    row.paneSlot = PaneSlot::primary;
    // Sleeping and playing are still true in the inputs. They vanish because the row is in a pane
    // and because muted takes the place of playing. The pane position is missing as the layout is
    // still the default one.
    EXPECT_EQ(rowBadges(row), (std::vector<RowBadge>{RowBadge::mobile, RowBadge::proxy, RowBadge::muted, RowBadge::unread}));
    row.layoutMode = SplitLayoutMode::splitHorizontal;
    EXPECT_EQ(rowBadges(row).back(), RowBadge::panePosition);

    // Unusable proxies show no badge.
    for (const auto& proxy : {EnvProxyConfig{ProxyType::none, "h", 80, "", ""}, EnvProxyConfig{ProxyType::http, "  ", 80, "", ""},
                              EnvProxyConfig{ProxyType::http, "h", 0, "", ""}, EnvProxyConfig{ProxyType::http, "h", 65536, "", ""}}) {
        row.env.proxyConfig = proxy;
        const auto badges = rowBadges(row);
        EXPECT_EQ(std::count(badges.begin(), badges.end(), RowBadge::proxy), 0) << proxy.host << ":" << proxy.port;
    }
}

// Workspace work holds A and C, other holds B. B lies between them in stored order, so a list of
// the active workspace has to skip it, and C is at index 1 there but at index 2 in the full list.
class SidebarStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = harness.makeStore();
        work = store->workspaces.get().front();
        EnvWorkspace other;
        other.name = "Other";
        auto workspaces = store->workspaces.get();
        workspaces.push_back(other);
        store->workspaces.set(workspaces);
        // The local hides the member of the same name, so the member has to be reached through
        // this.
        this->other = other;
        a = makeEnvironment("A", work.id);
        b = makeEnvironment("B", other.id);
        c = makeEnvironment("C", work.id);
        // Replaces the harness's own environments, so that the counts in the tests are exact.
        store->environments.set({a, b, c});
        store->switchWorkspace(work.id);
    }

    test::StoreHarness harness;
    std::shared_ptr<AppStore> store;
    EnvWorkspace work, other;
    BrowserEnvironment a, b, c;
};

TEST_F(SidebarStoreTest, UnreadCountsSumTitlesAndHonourTheSetting) {
    // A local copy with a second tab; the store's own A keeps one. The count follows the
    // environment passed in and takes the live titles from the pool by tab id.
    auto env = a;
    TabItem second;
    second.title = "(4) Inbox";  // stored title counts while the live title is empty
    env.tabs.push_back(second);
    store->pool().runtimeState(env.tabs[0].id, &env.tabs[0])->title.set("(120) Mail");
    store->pool().runtimeState(second.id, &second)->title.set("");
    // 120 from the live title of the first tab, which wins over its stored one, plus 4 from the
    // stored title of the second. The sum is not capped here; that happens in the badge text.
    EXPECT_EQ(environmentUnreadCount(*store, env), 124);
    auto settings = store->settings.get();
    settings.showUnreadBadges = false;
    store->settings.set(settings);
    EXPECT_EQ(environmentUnreadCount(*store, env), 0);
}

TEST_F(SidebarStoreTest, RowsListTheActiveWorkspaceAndWorkspacesOnlyInAllView) {
    auto rows = sidebarRows(*store);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].env.name, "A");
    EXPECT_EQ(rows[1].env.name, "C");
    // The workspace is filled in only when rows of several workspaces are mixed; within one it
    // would repeat itself on each row.
    EXPECT_FALSE(rows[0].workspace);

    // Both changes concern C, and the rows must be fetched again to see them.
    store->pool().runtimeState(c.tabs[0].id, &c.tabs[0])->isPlayingAudio.set(true);
    store->sleepingEnvironmentIds.set({c.id});
    rows = sidebarRows(*store);
    EXPECT_TRUE(rows[1].isPlayingAudio);
    EXPECT_TRUE(rows[1].isSleeping);

    store->switchWorkspace(std::nullopt);
    rows = sidebarRows(*store);
    ASSERT_EQ(rows.size(), 3u);
    // Index 1 is now B, since the list holds all three in stored order.
    ASSERT_TRUE(rows[1].workspace);
    EXPECT_EQ(rows[1].workspace->name, "Other");
}

TEST_F(SidebarStoreTest, ContextMenuEnablesMovesAtTheEndsAndOffersOtherWorkspaces) {
    auto titles = [](const std::vector<EnvMenuEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.title);
        return out;
    };
    // The entry must be present, as the result of the search is dereferenced unchecked.
    auto find = [](const std::vector<EnvMenuEntry>& entries, EnvMenuItem item) {
        return *std::find_if(entries.begin(), entries.end(), [&](const EnvMenuEntry& e) { return e.item == item; });
    };
    // The last two arguments are the row's index and the number of rows in view. A is 0 of 2 and
    // cannot go up; C is 1 of 2 and cannot go down, although B is also in the store.
    auto first = environmentMenuEntries(*store, a, 0, 2);
    EXPECT_FALSE(find(first, EnvMenuItem::moveToTop).enabled);
    EXPECT_FALSE(find(first, EnvMenuItem::moveUp).enabled);
    EXPECT_TRUE(find(first, EnvMenuItem::moveDown).enabled);
    auto last = environmentMenuEntries(*store, c, 1, 2);
    EXPECT_TRUE(find(last, EnvMenuItem::moveUp).enabled);
    EXPECT_FALSE(find(last, EnvMenuItem::moveDown).enabled);

    // Only the other workspace is a move target; an environment without one gets every workspace.
    auto names = titles(first);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Other"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), work.name), 0);
    auto loose = a;
    loose.workspaceId.reset();
    names = titles(environmentMenuEntries(*store, loose, 0, 1));
    EXPECT_EQ(std::count(names.begin(), names.end(), work.name), 1);

    // Sleep only for environments off screen; the toggles read the environment's state.
    store->setEnvironmentIdInPane(a.id, PaneSlot::primary);
    names = titles(environmentMenuEntries(*store, a, 0, 2));
    EXPECT_EQ(std::count(names.begin(), names.end(), "Sleep Environment (Free Memory)"), 0);
    // Only the copy is changed, so the captions must come from the environment passed in rather
    // than from the store.
    auto muted = c;
    muted.isMuted = true;
    muted.deviceMode = DeviceMode::mobile;
    names = titles(environmentMenuEntries(*store, muted, 1, 2));
    EXPECT_EQ(std::count(names.begin(), names.end(), "Sleep Environment (Free Memory)"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Unmute Audio"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Switch to Desktop Mode"), 1);
}

TEST_F(SidebarStoreTest, WorkspaceMenuCountsChecksAndManagement) {
    auto entries = workspaceMenuEntries(*store);
    using Kind = WorkspaceMenuEntry::Kind;
    // Two workspaces, All Environments and one more entry come first; the last four manage the
    // active workspace. The counts are 2 for A and C, 1 for B and 3 in total.
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[0].title, work.name + " (2)");
    EXPECT_TRUE(entries[0].checked);
    EXPECT_EQ(entries[1].title, "Other (1)");
    EXPECT_EQ(entries[2].title, "All Environments (3)");
    EXPECT_FALSE(entries[2].checked);
    EXPECT_EQ(entries[4].kind, Kind::editWorkspace);
    EXPECT_EQ(entries[4].title, "Edit \"" + work.name + "\"…");
    EXPECT_EQ(entries[5].kind, Kind::moveUp);
    // The active workspace is the first of two: it has no place above it, but one below.
    EXPECT_FALSE(entries[5].enabled);
    EXPECT_TRUE(entries[6].enabled);
    EXPECT_EQ(entries[7].title, "Delete \"" + work.name + "\"…");

    store->switchWorkspace(std::nullopt);
    entries = workspaceMenuEntries(*store);
    // With no active workspace there is nothing to edit, move or delete, so those four entries are
    // gone and the check mark moves to index 2.
    ASSERT_EQ(entries.size(), 4u);  // workspaces, All Environments, New Workspace…
    EXPECT_TRUE(entries[2].checked);
    EXPECT_EQ(workspaceHeaderTitle(*store), "All Environments");
}

TEST_F(SidebarStoreTest, DroppingARowOnAnotherTakesItsPlace) {
    store->switchWorkspace(std::nullopt);  // A, B, C
    auto names = [&] {
        std::string out;
        for (const auto& e : store->environmentsInActiveWorkspace()) out += e.name;
        return out;
    };
    // The dragged row ends up at the index of its target: moving down it lands behind the target,
    // moving up in front of it. The steps build on each other, so ABC becomes BCA, then ABC again,
    // then ACB.
    store->moveEnvironments({0}, environmentDropDestination(0, 2));  // A onto C
    EXPECT_EQ(names(), "BCA");
    store->moveEnvironments({2}, environmentDropDestination(2, 0));  // A onto B
    EXPECT_EQ(names(), "ABC");
    store->moveEnvironments({1}, environmentDropDestination(1, 2));  // B onto C
    EXPECT_EQ(names(), "ACB");
}

TEST(SidebarModel, DeleteWorkspaceButtons) {
    // With environments inside there are two ways to delete, the one that keeps them first. With
    // none the choice makes no sense, so a single plain button remains and the list is one
    // shorter.
    auto some = deleteWorkspaceButtons(3);
    ASSERT_EQ(some.size(), 3u);
    EXPECT_EQ(some[0].title, "Delete Workspace Only (Keep 3 Environments)");
    EXPECT_FALSE(some[0].deletesEnvironments);
    EXPECT_EQ(some[1].title, "Delete Workspace & 3 Environments");
    EXPECT_TRUE(some[1].deletesEnvironments && some[1].destructive);
    auto none = deleteWorkspaceButtons(0);
    ASSERT_EQ(none.size(), 2u);
    EXPECT_EQ(none[0].title, "Delete Workspace");
    EXPECT_FALSE(none[0].deletesEnvironments);
}

}  // namespace
}  // namespace qv
