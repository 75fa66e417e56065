/*
 * Drives the store's create, update, delete and duplicate operations on environments and checks
 * what they leave behind in the store and in the fakes around it. Each case starts from a fresh
 * StoreScene, which holds one environment, A, in the workspace W1 with W1 active. Calls go through
 * the real store API, while fields that a test only needs as a starting point are written straight
 * into the lists with editField. Results are read from the store's observable values, the last
 * toast, the fake keyring, the saved state text and a shared call log. The log accumulates, so
 * tests clear it after setup when they need to see one operation alone, and background work
 * happens when the scheduler is told to run.
 */
#include "store/AppStore.hpp"

#include "model/Enums.hpp"
#include "platform/L10n.hpp"
#include "store/support/StoreScene.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace qv {
namespace {

using test::StoreScene;
using ::testing::ElementsAre;

// A complete, usable proxy. The password is a parameter so that a test can build two
// configurations that differ in nothing else, and the default is distinctive enough to be searched
// for in the saved state text.
EnvProxyConfig socksProxy(std::string password = "hunter2") {
    return EnvProxyConfig{.type = ProxyType::socks5, .host = "10.0.0.2", .port = 1080, .username = "ann",
                          .password = std::move(password)};
}

// Creates an environment in `workspace` with the defaults of the editor.
void create(AppStore& store, std::string name, std::optional<Uuid> workspace,
            std::optional<EnvProxyConfig> proxy = std::nullopt, std::string note = {}) {
    // A null workspace is handed on unchanged: the store then uses the active workspace, or leaves
    // the environment without one if none is active and none exists.
    store.createEnvironment(std::move(name), EnvColor::green, std::move(note), DeviceMode::desktop,
                            MobilePreset::iphone15, workspace, std::move(proxy));
}

// Relies on creation appending to the list. The result refers to an element of that list, so a
// test that needs it after another change to the store takes a copy.
const BrowserEnvironment& newest(const AppStore& store) { return store.environments.get().back(); }

// A name that is blank after trimming becomes "Environment N", where N is one more than the number
// of environments in the target workspace. The note, unlike the name, keeps its outer spaces.
TEST(EnvironmentsTest, CreatedNamesAreTrimmedOrNumberedWithinTheirWorkspace) {
    StoreScene s;
    s.addEnvironment("B", s.w1);
    const Uuid w2 = s.addWorkspace("W2");
    s.addEnvironment("C", w2);

    create(*s.store, " \t ", s.w1);  // A and B are in W1 already
    EXPECT_EQ(newest(*s.store).name, "Environment 3");
    // W2 holds just C, so the number is 1 + 1 = 2 although the store already has four
    // environments.
    create(*s.store, "", w2);
    EXPECT_EQ(newest(*s.store).name, "Environment 2");
    create(*s.store, "  Work\n", w2, std::nullopt, "  spaced note  ");
    EXPECT_EQ(newest(*s.store).name, "Work");
    EXPECT_EQ(newest(*s.store).note, "  spaced note  ");

    // Without any workspace every environment counts.
    s.store->activeWorkspaceId.set(std::nullopt);
    // The active id is cleared before the list, so it does not point at a workspace that is gone.
    s.store->workspaces.set({});
    // Six exist by now: A, B, C and the three created above. The blank name therefore becomes
    // "Environment 7". The count has to be taken before the call, which adds one itself.
    const auto count = s.store->environments.get().size();
    create(*s.store, "", std::nullopt);
    EXPECT_EQ(newest(*s.store).name, "Environment " + std::to_string(count + 1));
    EXPECT_EQ(newest(*s.store).workspaceId, std::nullopt);
}

TEST(EnvironmentsTest, ANewEnvironmentHasOneTabAndAUsableProxyOnlyWithItsPasswordInTheKeyring) {
    StoreScene s;
    // Port 0 makes this proxy unusable. Creation still succeeds, drops the configuration and shows
    // no toast about it.
    create(*s.store, "Shop", std::nullopt, EnvProxyConfig{.type = ProxyType::http, .host = "proxy", .port = 0});
    const BrowserEnvironment plain = newest(*s.store);
    EXPECT_EQ(plain.proxyConfig, std::nullopt);
    EXPECT_EQ(plain.workspaceId, s.w1);  // the active workspace
    ASSERT_EQ(plain.tabs.size(), 1u);
    EXPECT_EQ(plain.tabs[0].title, "");  // blank: its views show the placeholder
    EXPECT_EQ(plain.tabs[0].urlString, "");
    EXPECT_EQ(plain.activeTabId, plain.tabs[0].id);
    EXPECT_EQ(plain.credential, std::nullopt);
    EXPECT_EQ(plain.sortKey, std::nullopt);
    EXPECT_FALSE(plain.isMuted);
    EXPECT_EQ(s.toast(), "");
    EXPECT_TRUE(s.savedAtOnce());

    create(*s.store, "Proxied", std::nullopt, socksProxy());
    // The stored value keeps the password in memory, so it compares equal to the full
    // configuration; the keyring holds it under the environment's id and the kind "proxy", and the
    // state file must not contain it.
    const BrowserEnvironment proxied = newest(*s.store);
    EXPECT_EQ(proxied.proxyConfig, socksProxy());
    EXPECT_EQ(s.h.keyringPassword(proxied.id, "proxy"), "hunter2");
    EXPECT_EQ(s.h.stateFileText().find("hunter2"), std::string::npos);
}

// The custom address goes through the same interpretation as typed text: words become a search, a
// bare host gets https, and blank text gives a blank tab. With the start page behavior the custom
// address is ignored even when it is filled in.
TEST(EnvironmentsTest, TheFirstTabOpensTheCustomHomeAddress) {
    struct Case {
        NewTabBehavior behavior;
        const char* custom;
        std::string address;
        std::optional<std::string> title;  // none: not looked at
    };
    // A blank first tab is untitled: its views show the placeholder.
    const Case cases[] = {
        {NewTabBehavior::customURL, "two words", *searchURL(SearchEngine::google, "two words"), std::nullopt},
        {NewTabBehavior::customURL, "example.org/start", "https://example.org/start", "example.org"},
        {NewTabBehavior::customURL, "   ", "", ""},
        {NewTabBehavior::startPage, "example.org", "", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.custom);
        StoreScene s;
        // The settings must be in place before the environment is created, because its first tab
        // gets its address during creation.
        editField(s.store->settings, [&](AppSettings& settings) {
            settings.newTabBehavior = test.behavior;
            settings.customHomepageURL = test.custom;
        });
        create(*s.store, "New", std::nullopt);
        const TabItem tab = newest(*s.store).tabs.at(0);
        EXPECT_EQ(tab.urlString, test.address);
        // The search case leaves the title open, while an empty string in the table is a real
        // expectation of an untitled tab.
        if (test.title) {
            EXPECT_EQ(tab.title, *test.title);
        }
    }
}

TEST(EnvironmentsTest, CreatingTheSecondEnvironmentCompletesThatOnboardingStep) {
    StoreScene s;
    ASSERT_TRUE(s.store->onboarding.get().checklistActive);
    // Removes A from the scene. Otherwise the first creation would already be the second
    // environment and would complete the step.
    s.store->environments.set({});
    create(*s.store, "Only", std::nullopt);
    EXPECT_FALSE(s.store->onboarding.get().createdSecondEnvironment);
    create(*s.store, "Second", std::nullopt);
    EXPECT_TRUE(s.store->onboarding.get().createdSecondEnvironment);
}

// Placement has two routes: switching to the environment's workspace can already show it, and
// otherwise it is put into a pane. The steps below check that the two do not both act on one
// environment.
TEST(EnvironmentsTest, ANewEnvironmentIsShownInItsWorkspaceExactlyOnce) {
    StoreScene s;
    // W2 remembers a two-pane layout with no environment in it.
    const Uuid w2 = s.addWorkspace("W2");
    // The new workspace is the last in the list. The layout is written into it directly, so W1
    // stays active and creating "There" has to cause the switch.
    editField(s.store->workspaces, [&](std::vector<EnvWorkspace>& list) {
        list.back().layoutMode = SplitLayoutMode::splitHorizontal;
    });
    create(*s.store, "There", w2);
    const Uuid there = newest(*s.store).id;
    EXPECT_EQ(s.store->activeWorkspaceId.get(), w2);
    // The switch put it in the primary pane; it is not placed in the empty second pane too.
    EXPECT_THAT(s.slots(), ElementsAre(there, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(s.store->focusedPane.get(), PaneSlot::primary);

    // A free visible pane takes it and gets the focus.
    create(*s.store, "Beside", w2);
    const Uuid beside = newest(*s.store).id;
    EXPECT_THAT(s.slots(), ElementsAre(there, beside, std::nullopt, std::nullopt));
    EXPECT_EQ(s.store->focusedPane.get(), PaneSlot::secondary);
    // The pane is recorded in the workspace's saved layout as well, not just in the live slots.
    EXPECT_EQ(s.store->workspaceById(w2)->secondaryEnvironmentId, beside);

    // With every visible pane taken it replaces the focused one.
    s.store->setLayoutMode(SplitLayoutMode::single);
    create(*s.store, "Third", w2);
    EXPECT_EQ(s.slots()[0], newest(*s.store).id);

    // The All Environments view never switches to a workspace.
    s.store->switchWorkspace(std::nullopt);
    create(*s.store, "Anywhere", s.w1);
    EXPECT_EQ(s.store->activeWorkspaceId.get(), std::nullopt);
    EXPECT_EQ(s.slots()[0], newest(*s.store).id);
}

TEST(EnvironmentsTest, UpdatingWritesTheFieldsAndKeepsTheNameAndLoginWhenBlank) {
    StoreScene s;
    editField(s.store->environments, [](std::vector<BrowserEnvironment>& list) {
        list.front().credential = EnvCredential{.username = "ann", .password = "login-secret"};
    });
    // The name is blank and the workspace id is unknown, so both keep their old values while the
    // other fields are written. The call has no argument for the login, which therefore has to
    // survive untouched.
    s.store->updateEnvironment(s.a, "  ", EnvColor::red, " note ", DeviceMode::desktop, MobilePreset::iphoneSE,
                               Uuid::random(), std::nullopt);
    const BrowserEnvironment updated = s.environment(s.a);
    EXPECT_EQ(updated.name, "A");
    EXPECT_EQ(updated.color, EnvColor::red);
    EXPECT_EQ(updated.note, " note ");
    EXPECT_EQ(updated.mobilePreset, MobilePreset::iphoneSE);
    EXPECT_EQ(updated.workspaceId, s.w1);  // a workspace that does not exist is ignored
    EXPECT_EQ(updated.credential, (EnvCredential{.username = "ann", .password = "login-secret"}));
    // No proxy before or after, no device mode change: nothing reaches the web views.
    EXPECT_EQ(s.h.log->count("pool.applyProxy " + s.a.toString()), 0);
    EXPECT_EQ(s.h.log->count("pool.applyDeviceMode mobile " + s.a.toString()), 0);
    EXPECT_EQ(s.toast(), "");
    EXPECT_TRUE(s.savedAtOnce());

    // Isolates the next call. Its mobile mode and usable proxy would both leave entries for an
    // existing environment, so an empty log shows that an unknown id is dismissed before any side
    // effect.
    s.h.log->clear();
    s.store->updateEnvironment(Uuid::random(), "X", EnvColor::red, "", DeviceMode::mobile, MobilePreset::iphoneSE,
                               std::nullopt, socksProxy());
    EXPECT_TRUE(s.notSaved());
    EXPECT_TRUE(s.h.log->calls.empty());
}

// The old and new proxies are compared after an unusable new one has been reduced to none. A
// change of password alone counts as a change, although its toast reads the same as for a first
// proxy, since the text carries just type, host and port.
TEST(EnvironmentsTest, UpdatingAppliesOnlyARealProxyChangeAndSaysWhich) {
    struct Case {
        const char* name;
        std::optional<EnvProxyConfig> before;
        std::optional<EnvProxyConfig> after;
        std::string toast;  // empty: not applied
    };
    const Case cases[] = {
        {"the same proxy", socksProxy(), socksProxy(), ""},
        {"only the password differs", socksProxy("old"), socksProxy("new"),
         "Enabled proxy for \"Renamed\": SOCKS5 10.0.0.2:1080"},
        {"a first proxy", std::nullopt, socksProxy(), "Enabled proxy for \"Renamed\": SOCKS5 10.0.0.2:1080"},
        {"removed", socksProxy(), std::nullopt, "Switched \"Renamed\" to direct connection"},
        {"replaced by an unusable one", socksProxy(), EnvProxyConfig{.type = ProxyType::http, .host = " "},
         "Switched \"Renamed\" to direct connection"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        StoreScene s;
        // Writing the old proxy directly into the list gives the starting state without going
        // through an update, and the log is cleared afterwards so the count belongs to the call
        // under test.
        editField(s.store->environments, [&](std::vector<BrowserEnvironment>& list) { list.front().proxyConfig = test.before; });
        s.h.log->clear();
        s.store->updateEnvironment(s.a, "Renamed", EnvColor::blue, "", DeviceMode::desktop, MobilePreset::iphone15,
                                   s.w1, test.after);
        // The expected toast decides the count too: one application when there is a text, none
        // when it is empty. The toasts say "Renamed", so the new name is already in effect when
        // they are built.
        EXPECT_EQ(s.h.log->count("pool.applyProxy " + s.a.toString()), test.toast.empty() ? 0 : 1);
        EXPECT_EQ(s.toast(), test.toast);
        const auto stored = s.environment(s.a).proxyConfig;
        // A host of one space is not usable, so the last case stores no proxy, just like the
        // removal case.
        EXPECT_EQ(stored, test.after && test.after->isUsable() ? test.after : std::nullopt);
        if (stored) {
            EXPECT_EQ(s.h.keyringPassword(s.a, "proxy"), stored->password);
        }
        EXPECT_TRUE(s.savedAtOnce());
    }
}

// Changes workspace and proxy in one call. The scene reports a single current toast, so finding
// the proxy text shows that nothing from the move replaced it.
TEST(EnvironmentsTest, UpdatingTheWorkspaceMovesFirstAndTheProxyToastComesLast) {
    StoreScene s;
    const Uuid w2 = s.addWorkspace("W2");
    s.store->updateEnvironment(s.a, "A", EnvColor::blue, "", DeviceMode::desktop, MobilePreset::iphone15, w2,
                               socksProxy());
    EXPECT_EQ(s.environment(s.a).workspaceId, w2);
    // The moved environment also takes the primary pane in the saved layout of W2, which was empty
    // before.
    EXPECT_EQ(s.store->workspaceById(w2)->primaryEnvironmentId, s.a);
    EXPECT_EQ(s.toast(), "Enabled proxy for \"A\": SOCKS5 10.0.0.2:1080");
}

TEST(EnvironmentsTest, OnlyADeviceModeChangeReachesTheWebViews) {
    StoreScene s;
    const std::string applied = "pool.applyDeviceMode mobile " + s.a.toString();
    s.store->updateEnvironment(s.a, "A", EnvColor::blue, "", DeviceMode::mobile, MobilePreset::iphone15, s.w1,
                               std::nullopt);
    EXPECT_EQ(s.h.log->count(applied), 1);
    // The mode stays mobile and just the preset differs. The log is not cleared in between, so a
    // count that is still 1 means this second update did not apply the device mode again, though
    // the preset is stored.
    s.store->updateEnvironment(s.a, "A", EnvColor::blue, "", DeviceMode::mobile, MobilePreset::iphoneSE, s.w1,
                               std::nullopt);
    EXPECT_EQ(s.h.log->count(applied), 1);
    EXPECT_EQ(s.environment(s.a).mobilePreset, MobilePreset::iphoneSE);
}

// Plants references to A in the live panes, another workspace's saved layout, the All Environments
// layout, the cookie inspector, the history and the recent addresses, then checks that one
// deletion removes them all.
TEST(EnvironmentsTest, DeletingClearsItsPanesHistoryAndRecentsEverywhereThenRemovesItsDataInTheBackground) {
    StoreScene s;
    const Uuid b = s.addEnvironment("B", s.w1);
    const Uuid c = s.addEnvironment("C", s.w1);
    const Uuid w2 = s.addWorkspace("W2");
    s.store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    s.store->showEnvironment(b, PaneSlot::secondary);
    ASSERT_THAT(s.slots(), ElementsAre(s.a, b, std::nullopt, std::nullopt));
    editField(s.store->workspaces, [&](std::vector<EnvWorkspace>& list) {
        for (auto& workspace : list) {
            // A does not belong to W2. The reference is planted there to show that saved layouts
            // of inactive workspaces are cleaned as well.
            if (workspace.id == w2) workspace.tertiaryEnvironmentId = s.a;
        }
    });
    s.store->allViewPrimaryId.set(s.a);
    s.store->inspectingCookiesEnvironment.set(s.environment(s.a));
    // Two entries belong to A, one to B and one to no environment. The last must stay, since a
    // missing owner is not a match for the deleted id.
    s.store->history.set({
        HistoryEntry{.urlString = "https://a.example/", .title = "a", .visitCount = 1, .environmentId = s.a},
        HistoryEntry{.urlString = "https://b.example/", .title = "b", .visitCount = 1, .environmentId = b},
        HistoryEntry{.urlString = "https://shared.example/", .title = "s", .visitCount = 1, .environmentId = s.a},
        HistoryEntry{.urlString = "https://none.example/", .title = "n", .visitCount = 1},
    });
    // Recent addresses are plain strings without an owner, so the ones to drop are found through
    // A's history entries: the a and shared addresses go, the b and none addresses stay in their
    // order.
    s.store->recentURLs.set({"https://a.example/", "https://shared.example/", "https://b.example/",
                             "https://none.example/"});
    // Drops the log entries of the setup, so the position of the save compared at the end comes
    // from the deletion.
    s.h.log->clear();

    s.store->deleteEnvironment(s.a);
    EXPECT_EQ(s.store->environmentById(s.a), std::nullopt);
    // Its pane is refilled from what is left; no saved layout names it any more.
    EXPECT_THAT(s.slots(), ElementsAre(c, b, std::nullopt, std::nullopt));
    EXPECT_EQ(s.store->workspaceById(w2)->tertiaryEnvironmentId, std::nullopt);
    EXPECT_EQ(s.store->workspaceById(s.w1)->primaryEnvironmentId, c);
    EXPECT_EQ(s.store->allViewPrimaryId.get(), std::nullopt);
    EXPECT_EQ(s.store->inspectingCookiesEnvironment.get(), std::nullopt);
    ASSERT_EQ(s.store->history.get().size(), 2u);
    EXPECT_EQ(s.store->history.get()[0].urlString, "https://b.example/");
    EXPECT_EQ(s.store->history.get()[1].urlString, "https://none.example/");
    EXPECT_THAT(s.store->recentURLs.get(), ElementsAre("https://b.example/", "https://none.example/"));
    EXPECT_EQ(s.toast(), "Deleted \"A\" and its isolated data");
    EXPECT_TRUE(s.savedAtOnce());
    EXPECT_TRUE(s.store->removedEnvironments.get().empty());  // a user's deletion leaves no tombstone

    // The website data goes after the save, in the background.
    EXPECT_TRUE(s.h.pool->removedDataStores.empty());
    // Runs the deferred work. Until this point the deletion is complete in the store and saved,
    // but the website data still exists.
    s.h.scheduler.runPending();
    EXPECT_THAT(s.h.pool->removedDataStores, ElementsAre(s.a));
    EXPECT_LT(s.h.log->indexOf("vault.persistSecrets"), s.h.log->indexOf("pool.removeDataStore " + s.a.toString()));
}

TEST(EnvironmentsTest, AFailedDataRemovalIsIgnoredAndAnUnknownEnvironmentChangesNothing) {
    StoreScene s;
    const Uuid b = s.addEnvironment("B", s.w1);
    // The fake pool still records the id of a removal that it fails, so the list below shows the
    // attempt and not a success.
    s.h.pool->failRemoveDataStore = true;
    s.store->deleteEnvironment(b);
    s.h.scheduler.runPending();
    EXPECT_THAT(s.h.pool->removedDataStores, ElementsAre(b));
    EXPECT_EQ(s.environmentNames(), std::vector<std::string>{"A"});

    s.h.log->clear();
    // A known toast acts as a marker: any message from the two calls with unknown ids would
    // replace it.
    s.store->showToast("before");
    s.store->deleteEnvironment(Uuid::random());
    s.store->duplicateEnvironment(Uuid::random());
    s.h.scheduler.runPending();
    EXPECT_EQ(s.environmentNames(), std::vector<std::string>{"A"});
    EXPECT_EQ(s.toast(), "before");
    EXPECT_TRUE(s.notSaved());
    // The log was cleared after the failed removal, so a count of zero also shows that the failure
    // is not retried later.
    EXPECT_EQ(s.h.log->count("pool.removeDataStore " + b.toString()), 0);
}

// The copy is named with the suffix alone if that is free in the source's workspace, otherwise
// with the lowest free number from 2 up. With "Mail Copy" and "Mail Copy 3" taken, the gap at 2 is
// filled; names in other workspaces do not count.
TEST(EnvironmentsTest, CopiesAreNamedUniquelyWithinTheSourceWorkspace) {
    struct Case {
        const char* name;
        std::vector<std::string> takenHere;
        std::vector<std::string> takenElsewhere;
        std::string expected;
    };
    const Case cases[] = {
        {"free", {}, {}, "Mail Copy"},
        {"taken only in another workspace", {}, {"Mail Copy"}, "Mail Copy"},
        {"base taken", {"Mail Copy"}, {}, "Mail Copy 2"},
        {"base and 3 taken", {"Mail Copy 3", "Mail Copy"}, {}, "Mail Copy 2"},
        {"base, 2 and 3 taken, in any order", {"Mail Copy 3", "Mail Copy 2", "Mail Copy"}, {"Mail Copy 4"},
         "Mail Copy 4"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        StoreScene s;
        const Uuid source = s.addEnvironment("Mail", s.w1);
        const Uuid w2 = s.addWorkspace("W2");
        for (const auto& name : test.takenHere) s.addEnvironment(name, s.w1);
        for (const auto& name : test.takenElsewhere) s.addEnvironment(name, w2);
        s.store->duplicateEnvironment(source);
        // A is at index 0 and Mail at 1. The names added later would follow Mail, so index 2 holds
        // the copy just if it is inserted next to its source and not appended.
        EXPECT_EQ(s.store->environments.get().at(2).name, test.expected);  // right after its source
    }

    StoreScene s;
    // Each copy goes directly after A and pushes the earlier ones back, so the newest, "A Copy 3",
    // comes first.
    for (int i = 0; i < 3; ++i) s.store->duplicateEnvironment(s.a);
    EXPECT_THAT(s.environmentNames(), ElementsAre("A", "A Copy 3", "A Copy 2", "A Copy"));
}

TEST(EnvironmentsTest, ACopyKeepsTheSettingsAndProxyButNotTheIdentityOrLogin) {
    StoreScene s;
    const Uuid source = s.addEnvironment("Mail", s.w1, "https://mail.example/inbox");
    // Gives the source values that differ from those of a new environment, so a field that is not
    // copied shows up in the checks.
    editField(s.store->environments, [&](std::vector<BrowserEnvironment>& list) {
        BrowserEnvironment& mail = list.back();
        mail.color = EnvColor::purple;
        mail.note = "work";
        mail.deviceMode = DeviceMode::mobile;
        mail.mobilePreset = MobilePreset::iphoneSE;
        mail.isMuted = true;
        mail.proxyConfig = socksProxy();
        mail.credential = EnvCredential{.username = "ann", .password = "login-secret"};
        mail.sortKey = "m";
        TabItem second{.title = "Second", .urlString = "https://mail.example/sent"};
        mail.tabs.push_back(second);
        // The second tab is made active so that copying the first tab by mistake would give a
        // different address.
        mail.activeTabId = second.id;
    });
    s.h.log->clear();

    s.store->duplicateEnvironment(source);
    const BrowserEnvironment original = s.environment(source);
    const BrowserEnvironment copy = s.store->environments.get().at(2);
    EXPECT_NE(copy.id, source);
    EXPECT_EQ(copy.name, "Mail Copy");
    EXPECT_EQ(copy.color, EnvColor::purple);
    EXPECT_EQ(copy.note, "work");
    EXPECT_EQ(copy.deviceMode, DeviceMode::mobile);
    EXPECT_EQ(copy.mobilePreset, MobilePreset::iphoneSE);
    EXPECT_TRUE(copy.isMuted);
    EXPECT_EQ(copy.workspaceId, s.w1);
    EXPECT_EQ(copy.proxyConfig, socksProxy());
    EXPECT_EQ(copy.credential, std::nullopt);
    EXPECT_EQ(copy.sortKey, std::nullopt);
    // Two tabs become one: the active tab's address is taken over, with a new id and with the host
    // as title instead of "Second".
    ASSERT_EQ(copy.tabs.size(), 1u);
    EXPECT_EQ(copy.tabs[0].urlString, "https://mail.example/sent");  // the source's active tab
    EXPECT_EQ(copy.tabs[0].title, "mail.example");
    EXPECT_EQ(copy.activeTabId, copy.tabs[0].id);
    EXPECT_NE(copy.tabs[0].id, original.tabs[1].id);
    EXPECT_EQ(original.credential->password, "login-secret");

    EXPECT_TRUE(s.store->visiblePane(copy.id));
    EXPECT_EQ(s.toast(), "Duplicated \"Mail\" with fresh isolated storage");
    EXPECT_TRUE(s.savedAtOnce());
    // The proxy password is stored again under the copy's own id, so the copy does not depend on
    // the source's keyring entry. No login entry exists for it, in line with the missing
    // credential.
    EXPECT_EQ(s.h.keyringPassword(copy.id, "proxy"), "hunter2");
    EXPECT_EQ(s.h.keyringPassword(copy.id, "login"), std::nullopt);
    EXPECT_TRUE(s.h.pool->removedDataStores.empty());
}

TEST(EnvironmentsTest, CopiesAndTheirToastFollowTheInterfaceLanguage) {
    StoreScene s;
    // The language is set by a free function and not through the store, so it outlives the scene.
    // It is put back before the checks to keep later tests unaffected.
    setInterfaceLanguage(InterfaceLanguage::zhHans);
    s.store->duplicateEnvironment(s.a);
    // Read before the next creation, so the text checked below belongs to the duplication.
    const std::string toast = s.toast();
    create(*s.store, "", s.w1);
    setInterfaceLanguage(InterfaceLanguage::system);
    // The copy counts as an environment of W1, so the blank name that follows gets the number 2 +
    // 1 = 3. The copy sits beside A and the new one is appended.
    EXPECT_THAT(s.environmentNames(), ElementsAre("A", "A 副本", "环境 3"));
    EXPECT_EQ(toast, "已复制“A”，并使用全新的隔离存储");
}

TEST(EnvironmentsTest, ACopyOfAnEnvironmentWithoutTabsOpensTheNewTabAddress) {
    StoreScene s;
    editField(s.store->settings, [](AppSettings& settings) {
        settings.newTabBehavior = NewTabBehavior::customURL;
        settings.customHomepageURL = "https://home.example/";
    });
    const Uuid empty = s.addEnvironment("Empty", s.w1);
    // Removes the tabs together with the active tab id, so the source has no address to pass on.
    // The copy still has to get a first tab, and it takes the address that a new environment would
    // open.
    editField(s.store->environments, [](std::vector<BrowserEnvironment>& list) {
        list.back().tabs.clear();
        list.back().activeTabId.reset();
    });
    s.store->duplicateEnvironment(empty);
    EXPECT_EQ(s.store->environments.get().at(2).tabs.at(0).urlString, "https://home.example/");
}

}  // namespace
}  // namespace qv
