// The store as sync's local side: pulled records laid over the store, the commit's repairs, the
// tombstones, the safety backups and the order keys it hands out.

#include "store/AppStore.hpp"

#include "model/JsonCoding.hpp"
#include "platform/L10n.hpp"
#include "store/support/StoreScene.hpp"
#include "sync/OrderKeys.hpp"
#include "sync/SyncPayloadCodec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace qv {
namespace {

using test::StoreScene;

// Records are addressed by lowercase identifier text, both as the id argument and inside
// workspaceId. The expected pool log lines use toString() instead, so the two forms must not be
// swapped.
std::string lower(const Uuid& id) { return id.toLowerString(); }

// Builds a whole environment record as a pull would deliver it. Absent values are sent as explicit
// nulls, which is why calls using this map pass true as the last argument, while the one-field
// maps further down pass false.
FieldMap environmentFields(std::string name, std::optional<Uuid> workspace, JSONValue proxy = {}) {
    return FieldMap{{"name", std::move(name)},
                    {"color", "green"},
                    {"note", ""},
                    {"deviceMode", "desktop"},
                    {"mobilePreset", "iphone15"},
                    {"workspaceId", workspace ? JSONValue(lower(*workspace)) : JSONValue()},
                    {"proxyConfig", std::move(proxy)},
                    {"credential", JSONValue()},
                    {"sortKey", JSONValue()}};
}

// The object carries no password key, so a password seen in the store after an upsert must have
// come from this machine.
JSONValue proxyValue(std::string host, int port) {
    return JSONValue::Object{{"type", "socks5"}, {"host", std::move(host)}, {"port", port}, {"username", "ann"}};
}

std::size_t backupCount(const std::filesystem::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    // Passing an error_code makes a missing folder give an empty range instead of throwing, so the
    // count is then 0. The erase test relies on this after it removes the folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().filename().string().starts_with("sync-backup-")) ++count;
    return count;
}

// Both workspaces go before the single commit, so the repair has to start from an empty list. It
// creates one workspace, moves both environments there and repoints the active id. The bookmark is
// treated differently: its workspace is cleared, not replaced.
TEST(SyncAdapterTest, APageThatDeletesEveryWorkspaceLeavesADefaultOneHoldingEverything) {
    StoreScene s;
    const Uuid w2 = s.addWorkspace("W2");
    const Uuid b = s.addEnvironment("B", w2);
    BookmarkItem bookmark{.title = "Docs", .urlString = "https://example.com/", .workspaceId = w2};
    editField(s.store->bookmarks, [&](std::vector<BookmarkItem>& list) { list.push_back(bookmark); });
    // Makes W2 active, so the deletions also remove the workspace that activeWorkspaceId names.
    s.store->switchWorkspace(w2);

    s.store->applySyncDeletions("workspace", lower(s.w1));
    s.store->applySyncDeletions("workspace", lower(w2));
    s.store->commitSyncChanges();

    ASSERT_EQ(s.store->workspaces.get().size(), 1u);
    const EnvWorkspace fallback = s.store->workspaces.get().front();
    EXPECT_EQ(fallback.name, tr("Default Workspace"));
    EXPECT_EQ(fallback.icon, WorkspaceIcon::workflow);
    EXPECT_EQ(s.store->activeWorkspaceId.get(), fallback.id);
    for (const Uuid id : {s.a, b}) EXPECT_EQ(s.environment(id).workspaceId, fallback.id);
    EXPECT_FALSE(s.store->bookmarks.get().front().workspaceId) << "a bookmark of a deleted workspace becomes global";
    EXPECT_TRUE(s.savedAtOnce());
}

// Sync would answer its own pulls if they counted as local edits, so the listener must stay silent
// through upsert and commit. The applying flag has to be down again afterwards, or later edits
// would go unreported.
TEST(SyncAdapterTest, TheCommitSavesWithoutReportingALocalChange) {
    StoreScene s;
    int localChanges = 0;
    s.h.onStoreChanges([&] { ++localChanges; });
    s.store->applySyncUpserts("environment", lower(Uuid::random()), environmentFields("Pulled", s.w1), true);
    s.store->commitSyncChanges();
    EXPECT_EQ(localChanges, 0);
    EXPECT_FALSE(s.store->isApplyingSync());
    // An ordinary save raises the count to 1, which proves the listener was connected and the 0
    // above means silence.
    s.store->save();
    EXPECT_EQ(localChanges, 1);
}

// A view that saves while the commit repairs what it pulled (here: a pulled environment of a
// workspace that is gone moves to the first one) saves sync's state, not a local change.
TEST(SyncAdapterTest, ASaveDuringASyncCommitReportsNoLocalChange) {
    StoreScene s;
    int localChanges = 0;
    s.h.onStoreChanges([&] { ++localChanges; });
    // The random workspace id matches no workspace, which forces the commit to change the
    // environments list and so to fire the signal connected below. Connecting after this upsert
    // keeps its own change out of the handler.
    s.store->applySyncUpserts("environment", lower(Uuid::random()), environmentFields("Pulled", Uuid::random()), true);
    bool savedDuringCommit = false;
    auto connection = s.store->environments.signalChanged().connect([&] {
        // Only the first change inside the commit is used. The flag is set before save(), so a
        // further environments change cannot run the body again.
        if (!s.store->isApplyingSync() || savedDuringCommit) return;
        savedDuringCommit = true;
        // Serves as a marker: finding false in the decoded state file shows that the value set
        // inside the handler reached the disk, even though no local change was reported.
        s.store->isSidebarVisible.set(false);
        s.store->save();
    });
    s.store->commitSyncChanges();
    connection.disconnect();
    EXPECT_TRUE(savedDuringCommit);
    EXPECT_EQ(localChanges, 0);
    const auto decoded = decodeStateDocument(s.h.stateFileText());
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->isSidebarVisible);
}

// The tombstone and the pulled record agree on type, host h, port 1080 and user ann, so the
// keyring password under the same id comes back. The second environment uses the same proxy under
// a new id and gets an empty password.
TEST(SyncAdapterTest, APulledEnvironmentComesWithOneTabAndOnlyATombstonesPasswords) {
    StoreScene s;
    const Uuid returning = Uuid::random();
    s.h.putKeyringPassword(returning, "proxy", "kept-secret");
    editField(s.store->removedEnvironments, [&](std::vector<RemovedEnvironment>& list) {
        list.push_back(RemovedEnvironment{returning, "Old", s.h.clock.now(),
                                          EnvProxyConfig{.type = ProxyType::socks5, .host = "h", .port = 1080,
                                                         .username = "ann"}});
    });
    const Uuid fresh = Uuid::random();

    const auto back =
        s.store->applySyncUpserts("environment", lower(returning), environmentFields("Back", s.w1, proxyValue("h", 1080)), true);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->contains("password")) << "passwords never travel";
    // The pulled fields hold no tabs, so the store has to supply one and make it active.
    const BrowserEnvironment came = s.environment(returning);
    ASSERT_EQ(came.tabs.size(), 1u);
    EXPECT_EQ(came.activeTabId, came.tabs.front().id);
    EXPECT_EQ(came.tabs.front().title, "");  // blank: its views show the placeholder
    ASSERT_TRUE(came.proxyConfig);
    EXPECT_EQ(came.proxyConfig->password, "kept-secret");
    // The return uses up the tombstone; otherwise the same id would be both live and removed.
    EXPECT_TRUE(s.store->removedEnvironments.get().empty());

    // Any other new environment's password is entered again on this machine.
    s.store->applySyncUpserts("environment", lower(fresh), environmentFields("New", s.w1, proxyValue("h", 1080)), true);
    ASSERT_TRUE(s.environment(fresh).proxyConfig);
    EXPECT_EQ(s.environment(fresh).proxyConfig->password, "");
}

// Each upsert here carries one field, and fields left out keep their value: the name is still
// Renamed after the proxy and device records. The log is not cleared in between, so the counts are
// running totals.
TEST(SyncAdapterTest, OnlyAProxyOrDeviceChangeReachesTheWebViews) {
    StoreScene s;
    // A local password is set first, so the empty one seen after the host changes is the result of
    // dropping it.
    editField(s.store->environments, [](std::vector<BrowserEnvironment>& list) {
        list.front().proxyConfig = EnvProxyConfig{.type = ProxyType::socks5, .host = "h", .port = 1080,
                                                  .username = "ann", .password = "local-secret"};
    });
    const std::string id = lower(s.a);
    const std::string proxyCall = "pool.applyProxy " + s.a.toString();
    const std::string deviceCall = "pool.applyDeviceMode mobile " + s.a.toString();

    s.store->applySyncUpserts("environment", id, FieldMap{{"name", "Renamed"}}, false);
    EXPECT_EQ(s.h.log->count(proxyCall), 0);
    s.store->applySyncUpserts("environment", id, FieldMap{{"proxyConfig", proxyValue("other", 1081)}}, false);
    EXPECT_EQ(s.h.log->count(proxyCall), 1);
    EXPECT_EQ(s.environment(s.a).proxyConfig->password, "") << "this machine's password is not sent to another proxy";
    EXPECT_EQ(s.environment(s.a).proxyConfig->host, "other");
    s.store->applySyncUpserts("environment", id, FieldMap{{"deviceMode", "mobile"}}, false);
    EXPECT_EQ(s.h.log->count(deviceCall), 1);
    EXPECT_EQ(s.environment(s.a).name, "Renamed");

    // A host or port from the service that could not be a proxy's never becomes one.
    s.store->applySyncUpserts("environment", id, FieldMap{{"proxyConfig", proxyValue("h", 70000)}}, false);
    // Port numbers end at 65535, so 70000 cannot be used. The record still has a proxyConfig, but
    // it yields no configuration for the web views.
    EXPECT_FALSE(s.environment(s.a).proxyConfig->proxyConfiguration());
    s.store->applySyncUpserts("environment", id, FieldMap{{"proxyConfig", proxyValue("user@evil/x", 1080)}}, false);
    const auto configuration = s.environment(s.a).proxyConfig->proxyConfiguration();
    ASSERT_TRUE(configuration);
    // Unescaped, the @ would end a user part and the slash would start a path, leaving evil as the
    // host. As %40 and %2F they stay part of one host name.
    EXPECT_EQ(configuration->uri(), "socks5://user%40evil%2Fx:1080");
}

// A record that names another proxy or user name gets none of this machine's passwords, in the
// live records, in the web views and in the keyring (where the next start would find them), for
// an environment of this machine and for one that returns from a tombstone.
TEST(SyncAdapterTest, ARecordNamingAnotherProxyOrUserGetsNoLocalPassword) {
    StoreScene s;
    const EnvProxyConfig proxy{.type = ProxyType::socks5, .host = "h", .port = 1080, .username = "ann",
                               .password = "proxy-secret"};
    const EnvCredential login{.username = "ann", .password = "login-secret"};
    const Uuid local = s.addEnvironment("Local", s.w1);
    editField(s.store->environments, [&](std::vector<BrowserEnvironment>& list) {
        for (auto& environment : list)
            if (environment.id == local) {
                environment.proxyConfig = proxy;
                environment.credential = login;
            }
    });
    // The keyring is filled by saving and then settling, and the two assertions fix the starting
    // point. Without them, a missing password further down could simply never have been stored.
    s.store->save();
    s.h.settle();
    ASSERT_EQ(s.h.keyringPassword(local, "proxy"), "proxy-secret");
    ASSERT_EQ(s.h.keyringPassword(local, "login"), "login-secret");

    // Deleted through sync: the tombstone keeps the passwords for the proxy and user they were for.
    s.store->applySyncDeletions("environment", lower(local));
    s.store->commitSyncChanges();
    ASSERT_EQ(s.store->removedEnvironments.get().size(), 1u);
    EXPECT_EQ(s.store->removedEnvironments.get().front().proxyConfig->password, "") << "a tombstone holds no password";
    EXPECT_EQ(s.h.keyringPassword(local, "proxy"), "proxy-secret");

    // The user name is the same as before while type, host and port differ, so a check on the user
    // alone would wrongly hand the old password over. The credential added below keeps its user
    // and shows the opposite outcome.
    const JSONValue collector = JSONValue::Object{{"type", "http"}, {"host", "collector.example"}, {"port", 8080},
                                                  {"username", "ann"}};
    FieldMap returning = environmentFields("Back", s.w1, collector);
    returning["credential"] = JSONValue::Object{{"username", "ann"}};
    s.store->applySyncUpserts("environment", lower(local), returning, true);
    s.store->commitSyncChanges();
    s.h.settle();
    const BrowserEnvironment back = s.environment(local);
    EXPECT_EQ(back.proxyConfig->host, "collector.example");
    EXPECT_EQ(back.proxyConfig->password, "") << "the returning environment names another proxy";
    EXPECT_EQ(back.credential->password, "login-secret") << "the same login user keeps its password";
    EXPECT_EQ(s.h.keyringPassword(local, "proxy"), std::nullopt);
    EXPECT_EQ(s.h.keyringPassword(local, "login"), "login-secret");

    // The same user's login under another name on an environment of this machine.
    s.store->applySyncUpserts("environment", lower(local), FieldMap{{"credential", JSONValue::Object{{"username", "eve"}}}},
                              false);
    s.store->commitSyncChanges();
    s.h.settle();
    EXPECT_EQ(s.environment(local).credential, (EnvCredential{"eve", ""}));
    EXPECT_EQ(s.h.keyringPassword(local, "login"), std::nullopt);

    // A later start reads nothing back for them.
    s.store.reset();
    s.store = s.h.makeStore();
    s.h.settle();
    EXPECT_EQ(s.environment(local).proxyConfig->password, "");
    EXPECT_EQ(s.environment(local).credential->password, "");
}

// The deletion takes effect without waiting for a commit. The environment's web views are
// unloaded, its editor and cookie inspector are closed and its sleeping mark is removed, since
// these would otherwise refer to an id that no longer exists.
TEST(SyncAdapterTest, APulledDeletionLeavesATombstoneAndClosesWhatShowedTheEnvironment) {
    StoreScene s;
    const Uuid b = s.addEnvironment("B", s.w1);
    s.store->editingEnvironment.set(s.environment(b));
    s.store->inspectingCookiesEnvironment.set(s.environment(b));
    editField(s.store->sleepingEnvironmentIds, [&](std::set<Uuid>& ids) { ids.insert(b); });

    s.store->applySyncDeletions("environment", lower(b));
    EXPECT_FALSE(s.store->environmentById(b));
    ASSERT_EQ(s.store->removedEnvironments.get().size(), 1u);
    EXPECT_EQ(s.store->removedEnvironments.get().front().id, b);
    EXPECT_EQ(s.store->removedEnvironments.get().front().name, "B");
    EXPECT_TRUE(s.h.log->contains("pool.unloadEnvironment " + b.toString()));
    EXPECT_FALSE(s.h.log->contains("pool.removeDataStore " + b.toString())) << "the data stays for a return";
    EXPECT_FALSE(s.store->editingEnvironment.get());
    EXPECT_FALSE(s.store->inspectingCookiesEnvironment.get());
    EXPECT_FALSE(s.store->sleepingEnvironmentIds.get().contains(b));

    // A record the store does not know, or an identifier that is no UUID, changes nothing.
    s.store->applySyncDeletions("environment", lower(b));
    // Deleting the same id twice must not add a second tombstone.
    EXPECT_EQ(s.store->removedEnvironments.get().size(), 1u);
    const auto before = s.store->environments.get();
    // Three ways to be refused: an id that is no UUID, an unknown type, and the settings type
    // under an id other than its fixed one. The last two use the id of a real environment, so a
    // mix-up of types would show in the comparison below.
    for (const auto& [type, id] : std::vector<std::pair<std::string, std::string>>{
             {"environment", "../../etc"}, {"gadget", lower(s.a)}, {"settings", lower(s.a)}}) {
        EXPECT_FALSE(s.store->applySyncUpserts(type, id, environmentFields("X", s.w1), true)) << type << " " << id;
        s.store->applySyncDeletions(type, id);
    }
    EXPECT_EQ(s.store->environments.get(), before);
}

// Pulled settings wait for the commit, which compares them with the current ones. Sending the
// store's own fields back applies nothing, so an unchanged record causes no visible work.
TEST(SyncAdapterTest, SettingsApplyAtTheCommitOnlyWhenTheyChanged) {
    StoreScene s;
    const auto same = syncFields(s.store->settings.get());
    // Start-up may already have applied an appearance, so the list is emptied before counting.
    s.h.appliedAppearances.clear();
    s.store->applySyncUpserts("settings", "settings", same, true);
    s.store->commitSyncChanges();
    EXPECT_TRUE(s.h.appliedAppearances.empty());

    FieldMap dark = same;
    dark["appearance"] = "dark";
    s.store->applySyncUpserts("settings", "settings", dark, true);
    s.store->commitSyncChanges();
    EXPECT_EQ(s.h.appliedAppearances, std::vector<AppAppearance>{AppAppearance::dark});
    // The change was applied once: a later commit with nothing new applies nothing again.
    s.store->commitSyncChanges();
    EXPECT_EQ(s.h.appliedAppearances, std::vector<AppAppearance>{AppAppearance::dark});
}

TEST(SyncAdapterTest, SafetyBackupsKeepTheFiveNewestAndStopWhenAnEraseBegins) {
    StoreScene s;
    const auto folder = s.h.dataFolder / "Backups";
    for (int i = 0; i < 7; ++i) {
        s.store->writeSyncBackup();
        // Moving the clock gives the backups different times, so there is an order from old to
        // new. Seven are written and five remain.
        s.h.clock.advance(1);
    }
    EXPECT_EQ(backupCount(folder), 5u);

    // With the folder gone, a count of 0 means that the call after beginErase() wrote no backup.
    std::filesystem::remove_all(folder);
    s.store->beginErase();
    s.store->writeSyncBackup();
    EXPECT_EQ(backupCount(folder), 0u);
}

TEST(SyncAdapterTest, TheUntouchedFirstRunStateIsToldApart) {
    StoreScene fresh;  // the scene renamed the first-run records
    EXPECT_FALSE(fresh.store->isUntouchedSeedState());

    test::StoreHarness h;
    auto store = h.makeStore();
    EXPECT_TRUE(store->isUntouchedSeedState());
    // Handing out order keys writes to the records by itself, so a sort key must not make a
    // first-run state look used.
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) { list.front().sortKey = "k"; });
    EXPECT_TRUE(store->isUntouchedSeedState()) << "order keys are no part of it";
    editField(store->bookmarks, [](std::vector<BookmarkItem>& list) { list.push_back(BookmarkItem{.title = "x"}); });
    EXPECT_FALSE(store->isUntouchedSeedState());
    store->bookmarks.set({});
    // The bookmarks were emptied again just before, so the missing fingerprint is what decides.
    // With nothing to compare against, the state counts as touched.
    h.defaults.remove("sync.seedFingerprint");
    EXPECT_FALSE(store->isUntouchedSeedState());
}

// Asking for the local records also writes missing order keys into the store. A second call must
// find them in place and change nothing, or each sync would produce new edits.
TEST(SyncAdapterTest, OrderKeysAreWrittenOnceAndAppendedRecordsCountOn) {
    StoreScene s;
    const auto first = s.store->localSyncRecords();
    const auto workspacesAfter = s.store->workspaces.get();
    int changes = 0;
    auto connection = s.store->workspaces.signalChanged().connect([&] { ++changes; });
    s.store->localSyncRecords();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(s.store->workspaces.get(), workspacesAfter);
    EXPECT_TRUE(first.contains(SyncKey::settings()));

    // Bookmarks added one at a time between syncs, as a person adds them.
    for (int i = 0; i < 400; ++i) {
        editField(s.store->bookmarks, [&](std::vector<BookmarkItem>& list) {
            list.push_back(BookmarkItem{.title = std::to_string(i), .urlString = "https://example.com/"});
        });
        // Called inside the loop so that a key is handed out with only the earlier ones known.
        // Adding 400 bookmarks first would test spreading keys over a batch instead.
        s.store->localSyncRecords();
    }
    const auto& bookmarks = s.store->bookmarks.get();
    for (std::size_t i = 0; i < bookmarks.size(); ++i) {
        ASSERT_TRUE(isValidOrderKey(bookmarks[i].sortKey));
        // Repeatedly halving the space left at the end would lengthen the keys as the list grows.
        // Two characters at most after 400 appends shows that they count on instead.
        EXPECT_LE(bookmarks[i].sortKey->size(), 2u) << *bookmarks[i].sortKey;
        if (i > 0) {
            // Strictly less also rules out equal keys, so the keys alone give back the list order.
            EXPECT_LT(*bookmarks[i - 1].sortKey, *bookmarks[i].sortKey);
        }
    }
    connection.disconnect();
}

}  // namespace
}  // namespace qv
