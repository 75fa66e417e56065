// The sync runner against an in-memory service and store: first syncs and their questions,
// incremental runs, local edits laid over remote changes, safety backups, paging, push cycles,
// resending an unanswered batch, the delete guard, resets, and clears while a run is under way.

#include "support/FakeSyncService.hpp"
#include "support/MainLoop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

namespace qv {
namespace {

using test::FakeSyncService;
using test::FakeSyncTransport;
using test::MemoryMetaStore;
using test::MemorySyncStore;
using Outcome = SyncRunner::Outcome;

// Pads the number to twelve digits, so id(7) ends in 000000000007 and has the shape of a UUID. The
// same number gives the same id on the service and in the store, which is how tests set up both
// sides of one record.
std::string id(int n) { return fmt::format("00000000-0000-4000-8000-{:012d}", n); }
SyncKey key(const char* type, int n) { return SyncKey::make(type, id(n)); }

// One machine with its own store, transport, meta store and runner, attached to a service that
// several clients could share. Batch ids count up from BATCH1 for each client, so a test can name
// the id it expects. The id lambda captures this before the counter is initialised and may
// therefore be called only after construction.
struct Client : test::FakeSyncMachine {
    explicit Client(FakeSyncService& service)
        : FakeSyncMachine(service, [this] { return fmt::format("BATCH{}", ++batches); }) {}

    int batches = 0;

    // Drives the task to its end and hands back the result, which holds either an outcome or an
    // error. The user is fixed, so a test that needs another user's state builds its own runner.
    SyncRunner::Result run(bool skipChoice = false) { return *test::awaitTask(runner.run("user-1", skipChoice)); }
    SyncRunner::Result resolve(SyncRunner::FirstSyncChoice choice) {
        return *test::awaitTask(runner.resolveFirstSync(choice));
    }
    SyncRunner::Result guard(bool allow) { return *test::awaitTask(runner.resolveDeleteGuard(allow)); }
    // Compares the store with the runner's meta to find what is still to be pushed. It
    // dereferences the meta, so it may be called only after a sync has left one.
    std::vector<SyncChange> pending() { return pendingSyncChanges(store.records, *runner.meta()); }
    void add(const char* type, int n, FieldMap fields) { store.records[key(type, n)] = std::move(fields); }
};

// Tests with a single scenario use this service and client. Tests that loop over cases build a
// fresh pair for each case, so that versions, counters and sync state do not carry over.
class SyncRunnerTest : public testing::Test {
protected:
    // The client keeps using the service it is given, so the service is declared first and
    // destroyed last.
    FakeSyncService service;
    Client client{service};

    // A first sync against an empty cloud: afterwards every local record is on the service.
    void syncedWith(std::initializer_list<std::pair<SyncKey, FieldMap>> records) {
        for (const auto& [k, fields] : records) client.store.records[k] = fields;
        // The fatal assertion needs a function returning void; on failure it leaves this helper,
        // not the test that called it.
        ASSERT_EQ(client.run(), Outcome::done());
        // Clears what the first sync recorded but keeps the meta, so the next run is incremental.
        // In the tests that follow, requests[0] is then that run's pull and requests[1] its push,
        // and the counters cover that run alone.
        client.store.backups = client.store.commits = client.store.upserts = 0;
        client.store.deletions.clear();
        client.transport.requests.clear();
        client.metaStore.saves.clear();
    }
};

TEST_F(SyncRunnerTest, FirstSyncOfAnEmptyCloudPushesEveryLocalRecordWithoutBackup) {
    client.add("workspace", 1, {{"name", "W"}});
    client.add("bookmark", 2, {{"title", "B"}, {"urlString", "https://a.example/"}});
    client.store.records[SyncKey::settings()] = {{"language", "en"}};

    EXPECT_EQ(client.run(), Outcome::done());
    EXPECT_EQ(client.store.backups, 0);
    // Settings are pushed like the other records: the comparison covers all three, and the meta
    // below holds a state for each.
    EXPECT_EQ(service.liveRecords(), client.store.records);
    EXPECT_TRUE(client.pending().empty());
    ASSERT_TRUE(client.metaStore.stored);
    EXPECT_EQ(client.metaStore.stored->records.size(), 3u);
    EXPECT_EQ(client.metaStore.stored->cursor, service.version);  // the pull after the push caught up
}

// Bookmark 3 exists on both sides and takes the cloud's title under either choice. Workspace 2
// exists only here and shows the difference: merging keeps it and pushes it, using the cloud data
// deletes it.
TEST_F(SyncRunnerTest, FirstSyncWithCloudDataAsksAndAppliesTheChoice) {
    struct Case {
        const char* name;
        SyncRunner::FirstSyncChoice choice;
        bool localKept;
    };
    for (const auto& c : {Case{"merge", SyncRunner::FirstSyncChoice::merge, true},
                          Case{"use cloud", SyncRunner::FirstSyncChoice::useCloud, false}}) {
        SCOPED_TRACE(c.name);
        FakeSyncService cloud;
        cloud.put("workspace", id(1), {{"name", "Cloud"}});
        cloud.put("bookmark", id(3), {{"title", "Cloud version"}});
        Client local(cloud);
        local.add("workspace", 2, {{"name", "Local"}});
        local.add("bookmark", 3, {{"title", "Local version"}});
        local.store.records[SyncKey::settings()] = {{"language", "en"}};

        // The question has to come before any effect: no record written and no meta saved, so that
        // leaving it unanswered changes nothing on this machine.
        EXPECT_EQ(local.run(), Outcome::needsFirstSyncChoice());
        EXPECT_EQ(local.store.upserts, 0);
        EXPECT_FALSE(local.metaStore.stored);
        ASSERT_TRUE(local.runner.pendingFirstSync());

        EXPECT_EQ(local.resolve(c.choice), Outcome::done());
        EXPECT_FALSE(local.runner.pendingFirstSync());
        EXPECT_EQ(local.store.backups, 1);
        EXPECT_EQ(local.store.records.contains(key("workspace", 2)), c.localKept);
        EXPECT_EQ(local.store.records.at(key("bookmark", 3)).at("title"), JSONValue("Cloud version"));
        EXPECT_TRUE(local.store.records.contains(SyncKey::settings()));  // never deleted
        // Both choices end with the two sides equal. For a merge this means that workspace 2 and
        // the settings have reached the service too.
        EXPECT_EQ(cloud.liveRecords(), local.store.records);
    }
}

// With skipChoice the run acts as if the cloud data had been chosen: the local workspace goes and
// the cloud's comes in. Replacing the records still costs a backup, even though nobody was asked.
TEST_F(SyncRunnerTest, UntouchedFirstRunStateIsReplacedWithoutAQuestion) {
    service.put("workspace", id(1), {{"name", "Cloud"}});
    client.add("workspace", 2, {{"name", "Personal"}});
    EXPECT_EQ(client.run(/*skipChoice=*/true), Outcome::done());
    EXPECT_FALSE(client.store.records.contains(key("workspace", 2)));
    EXPECT_TRUE(client.store.records.contains(key("workspace", 1)));
    EXPECT_EQ(client.store.backups, 1);
}

// Settings and tombstones alone are no data to choose between, but a tombstone of a record this
// machine has is a deletion nobody was asked about: it waits for the answer, whatever the cloud
// holds besides.
TEST_F(SyncRunnerTest, CloudWithOnlySettingsAndTombstonesAsksOnlyAboutLocalRecords) {
    // One cloud is used for all rows: settings, and two bookmarks put and then removed to leave
    // tombstones. Bookmark 5 also exists locally, bookmark 6 does not, so only the first can lead
    // to a question.
    struct Case {
        const char* name;
        bool skipChoice;
        std::optional<bool> deleteThem;  // the answer; none: no question
        bool bookmarkKept;
    };
    const Case cases[] = {
        {"keep them", false, false, true},
        {"delete them", false, true, false},
        {"untouched first-run state", true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyncService cloud;
        Client local(cloud);
        cloud.put("settings", "settings", {{"language", "zh-Hans"}});
        cloud.put("bookmark", id(5), {{"title", "gone"}});
        cloud.remove("bookmark", id(5));
        cloud.put("bookmark", id(6), {{"title", "never here"}});
        cloud.remove("bookmark", id(6));
        local.add("bookmark", 5, {{"title", "also here"}});
        local.add("workspace", 1, {{"name", "W"}});
        local.store.records[SyncKey::settings()] = {{"language", "en"}};

        auto result = local.run(c.skipChoice);
        // This tests whether an answer exists, not what it is: "keep them" holds false and still
        // enters the branch. The answer itself is read with the dereference below.
        if (c.deleteThem) {
            // One deletion out of two local records: bookmark 5 of bookmark 5 and workspace 1. The
            // settings record is not part of the total. The question comes although one deletion
            // is too few for the guard of an incremental run.
            EXPECT_EQ(result, Outcome::firstSyncDeletions(1, 2));
            EXPECT_EQ(local.store.upserts, 0);
            EXPECT_TRUE(local.store.deletions.empty());
            EXPECT_FALSE(local.metaStore.stored) << "nothing applied before the answer";
            EXPECT_EQ(local.transport.count("report"), 0);
            ASSERT_TRUE(local.runner.pendingGuarded());
            EXPECT_EQ(local.runner.pendingGuarded()->deletedKeys, std::vector<SyncKey>{key("bookmark", 5)});
            // The answer resumes the held first sync and carries it through to its end, so no
            // further run is needed before the checks below.
            result = local.guard(*c.deleteThem);
        }
        EXPECT_EQ(result, Outcome::done());
        EXPECT_EQ(local.store.records.contains(key("bookmark", 5)), c.bookmarkKept);
        EXPECT_FALSE(local.store.records.contains(key("bookmark", 6)));
        // The cloud's settings win whichever way the question about the bookmark was answered,
        // since settings are not part of that question.
        EXPECT_EQ(local.store.records.at(SyncKey::settings()).at("language"), JSONValue("zh-Hans"));
        EXPECT_EQ(local.store.backups, 1);
        EXPECT_EQ(cloud.liveRecords(), local.store.records);
        EXPECT_EQ(local.runner.meta()->userId, "user-1");
        EXPECT_TRUE(local.pending().empty());
    }
}

// Records deleted through sync and brought back by a restored backup: the next sync is a first
// sync, whose tombstones name them. "Merge" asks before deleting them; keeping them revives them
// on the service; only "Use Cloud Data" replaces them without a further question.
TEST_F(SyncRunnerTest, ARestoreIsNotUndoneByTheCloudsTombstones) {
    struct Case {
        const char* name;
        SyncRunner::FirstSyncChoice choice;
        std::optional<bool> deleteThem;  // the answer to the second question; none: not asked
        bool restoredKept;
    };
    // Merging leads to a second question about the deletions, while using the cloud data settles
    // them at once. In each row the same three restored records are at stake.
    const Case cases[] = {
        {"merge, keep them", SyncRunner::FirstSyncChoice::merge, false, true},
        {"merge, delete them", SyncRunner::FirstSyncChoice::merge, true, false},
        {"use cloud data", SyncRunner::FirstSyncChoice::useCloud, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyncService cloud;
        Client local(cloud);
        for (int n = 1; n <= 3; ++n) local.add("environment", n, {{"name", fmt::format("E{}", n)}});
        local.add("bookmark", 9, {{"title", "Docs"}});
        // A copy taken before the first run, so it still holds all four records after three of
        // them are erased below.
        const SyncRecordSet backup = local.store.records;
        ASSERT_EQ(local.run(), Outcome::done());

        // Two environments and the bookmark deleted here, and the deletions synced.
        for (const SyncKey& k : {key("environment", 1), key("environment", 2), key("bookmark", 9)})
            local.store.records.erase(k);
        ASSERT_EQ(local.run(), Outcome::done());
        // Environment 3 is the one record left alive in the cloud. It is also what makes the sync
        // after the restore ask for a choice rather than go straight to the tombstones.
        ASSERT_EQ(cloud.liveRecords().size(), 1u);

        // The backup comes back; the store's restore clears the sync state.
        local.store.records = backup;
        // Dropping the meta turns the next run into a first sync. The deletion log is emptied as
        // well, so that the check for no deletions before the answer is not disturbed by earlier
        // entries.
        local.runner.clearState();
        local.store.deletions.clear();
        ASSERT_EQ(local.run(), Outcome::needsFirstSyncChoice());
        auto result = local.resolve(c.choice);
        if (c.deleteThem) {
            // Three tombstones match local records, two environments and a bookmark, out of the
            // four restored.
            EXPECT_EQ(result, Outcome::firstSyncDeletions(3, 4));
            EXPECT_TRUE(local.store.deletions.empty()) << "nothing deleted before the answer";
            EXPECT_EQ(local.store.records, backup);
            local.transport.requests.clear();
            result = local.guard(*c.deleteThem);
            if (!*c.deleteThem) {
                ASSERT_FALSE(local.transport.requests.empty());
                // Keeping the records starts with an undelete naming all three, before any other
                // request. The request list was cleared just above, so index 0 is the first
                // request sent because of the answer.
                EXPECT_EQ(local.transport.requests[0].operation, "undelete");
                EXPECT_EQ(local.transport.requests[0].keys.size(), 3u);
            }
        }
        EXPECT_EQ(result, Outcome::done());
        for (const SyncKey& k : {key("environment", 1), key("environment", 2), key("bookmark", 9)})
            EXPECT_EQ(local.store.records.contains(k), c.restoredKept) << k.text();
        EXPECT_EQ(cloud.liveRecords(), local.store.records);
        if (c.restoredKept) {
            EXPECT_EQ(local.store.records, backup);
            // The next runs leave them where they are.
            EXPECT_EQ(local.run(), Outcome::done());
            // A second run proves that the revival has settled: the tombstones are not applied
            // later by an ordinary incremental pull.
            EXPECT_EQ(local.store.records, backup);
        }
    }
}

TEST_F(SyncRunnerTest, EmptyIncrementalPullOnlySavesTheMeta) {
    syncedWith({{key("workspace", 1), {{"name", "W"}}}});
    // The next page has no records but a higher cursor. That cursor is worth one save of the meta,
    // without a commit to the store or a backup.
    service.version += 5;  // other users' activity moves the cursor

    EXPECT_EQ(client.run(), Outcome::done());
    EXPECT_EQ(client.store.commits, 0);
    EXPECT_EQ(client.store.backups, 0);
    ASSERT_EQ(client.metaStore.saves.size(), 1u);
    EXPECT_EQ(client.metaStore.saves[0]->cursor, service.version);
}

// A three-way merge: the last synced fields were title A and urlString u1, this machine changed
// the title and the service changed urlString. Each side's change survives, giving "Local" and
// "u2", and the push carries the title alone because urlString already matches the service.
TEST_F(SyncRunnerTest, LocalEditsSurviveARemoteUpdateAndOnlyThoseArePushed) {
    syncedWith({{key("bookmark", 1), {{"title", "A"}, {"urlString", "u1"}}}});
    client.store.records[key("bookmark", 1)]["title"] = "Local";
    const auto& remote = service.put("bookmark", id(1), {{"title", "A"}, {"urlString", "u2"}});
    // The version is copied before the run, whose push writes the same record on the service
    // again.
    const std::int64_t remoteVersion = remote.version;

    EXPECT_EQ(client.run(), Outcome::done());
    EXPECT_EQ(client.store.records.at(key("bookmark", 1)), (FieldMap{{"title", "Local"}, {"urlString", "u2"}}));
    ASSERT_EQ(client.transport.count("push"), 1);
    const auto& pushed = client.transport.requests[1];
    ASSERT_EQ(pushed.changes.size(), 1u);
    // The push builds on the version just pulled, not on the one this machine had at its last
    // sync.
    EXPECT_EQ(pushed.changes[0].baseVersion, remoteVersion);
    EXPECT_EQ(pushed.changes[0].set, (FieldMap{{"title", "Local"}}));
}

// A local deletion wins over a remote edit: the renamed workspace does not come back. The
// tombstone is sent with the version of the rename as its base, which shows that the pull was
// taken in before the change was formed.
TEST_F(SyncRunnerTest, RemoteEditOfALocallyDeletedRecordPushesTheDeletionOnTheNewVersion) {
    syncedWith({{key("workspace", 1), {{"name", "W"}}}});
    client.store.records.erase(key("workspace", 1));
    const std::int64_t remoteVersion = service.put("workspace", id(1), {{"name", "Renamed"}}).version;

    EXPECT_EQ(client.run(), Outcome::done());
    EXPECT_FALSE(client.store.records.contains(key("workspace", 1)));
    const auto& pushed = client.transport.requests[1];
    ASSERT_EQ(pushed.operation, "push");
    EXPECT_EQ(pushed.changes, (std::vector<SyncChange>{{"workspace", id(1), remoteVersion, std::nullopt, true}}));
    EXPECT_TRUE(service.records.at(key("workspace", 1)).deleted);
}

// There is no shadow to compare with, so local fields count as edits laid over the remote record.
// The push holds "Mine", which differs from "Theirs", and urlString, which the service lacks. It
// names the remote version as its base instead of sending the record as a new one.
TEST_F(SyncRunnerTest, RecordMadeOnBothSidesKeepsTheLocalFieldsAndPushesTheDifference) {
    syncedWith({});
    client.add("bookmark", 7, {{"title", "Mine"}, {"urlString", "u"}});
    const std::int64_t remoteVersion = service.put("bookmark", id(7), {{"title", "Theirs"}}).version;

    EXPECT_EQ(client.run(), Outcome::done());
    EXPECT_EQ(client.store.records.at(key("bookmark", 7)), (FieldMap{{"title", "Mine"}, {"urlString", "u"}}));
    const auto& pushed = client.transport.requests[1];
    ASSERT_EQ(pushed.changes.size(), 1u);
    EXPECT_EQ(pushed.changes[0].baseVersion, remoteVersion);
    EXPECT_EQ(pushed.changes[0].set, (FieldMap{{"title", "Mine"}, {"urlString", "u"}}));
}

TEST_F(SyncRunnerTest, ShadowIsTheStoresOwnReadingSoNormalisedRecordsAreNotPushedBack) {
    syncedWith({});
    // The store adds a note field that the service did not send. If the shadow held the service's
    // data instead of what the store reads back, that field would look like a local edit and be
    // pushed. The hook is set after the first sync so that it affects only the new record.
    client.store.normalise = [](const SyncKey&, FieldMap& fields) { fields.try_emplace("note", ""); };
    service.put("environment", id(1), {{"name", "E"}});
    EXPECT_EQ(client.run(), Outcome::done());
    EXPECT_EQ(client.transport.count("push"), 0);
}

// The rule has two triggers: ten records edited on both sides, with nine still below the limit, or
// a single tombstone of a record that exists here. The first run goes to an empty cloud and makes
// no backup, so the final count belongs to the second run.
TEST_F(SyncRunnerTest, SafetyBackupRule) {
    struct Case {
        const char* name;
        int editedAndOverwritten;
        bool tombstone;
        int expectedBackups;
    };
    const Case cases[] = {
        {"nine overwritten edits", 9, false, 0},
        {"ten overwritten edits", 10, false, 1},
        {"one tombstone of an existing record", 0, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyncService cloud;
        Client local(cloud);
        for (int n = 1; n <= 12; ++n) local.add("bookmark", n, {{"title", "T"}});
        ASSERT_EQ(local.run(), Outcome::done());
        for (int n = 1; n <= c.editedAndOverwritten; ++n) {
            // Both sides change the same title of the same record before the run.
            local.store.records[key("bookmark", n)]["title"] = "edited";
            cloud.put("bookmark", id(n), {{"title", "remote"}});
        }
        // Bookmark 12 lies outside the edited range. One deletion out of twelve records also stays
        // below the delete guard, so the run finishes without a question.
        if (c.tombstone) cloud.remove("bookmark", id(12));
        EXPECT_EQ(local.run(), Outcome::done());
        EXPECT_EQ(local.store.backups, c.expectedBackups);
    }
}

TEST_F(SyncRunnerTest, PushResultsNeverCountAndOneRunWritesOneBackup) {
    std::initializer_list<std::pair<SyncKey, FieldMap>> records = {
        {key("bookmark", 1), {{"title", "1"}}}, {key("bookmark", 2), {{"title", "2"}}},
        {key("bookmark", 3), {{"title", "3"}}}};
    // The first sync makes three records; the eleven added next would be over the limit of ten if
    // answers to a push counted as overwriting.
    syncedWith(records);
    // Eleven records pushed and answered: no backup.
    for (int n = 10; n <= 20; ++n) client.add("bookmark", n, {{"title", "new"}});
    EXPECT_EQ(client.run(), Outcome::done());
    EXPECT_EQ(client.store.backups, 0);

    // Tombstones in the first pull and in the pull after the push: the copy from before the run
    // is the one kept.
    service.remove("bookmark", id(1));
    // This edit is needed to make the run push at all. The hook below then removes bookmark 2
    // while that push is under way, so its tombstone can arrive only with the pull that follows.
    client.store.records[key("bookmark", 10)]["title"] = "changed";
    client.transport.whileUnderWay = [&](const FakeSyncTransport::Request& request) {
        if (request.operation == "push") service.remove("bookmark", id(2));
    };
    EXPECT_EQ(client.run(), Outcome::done());
    EXPECT_FALSE(client.store.records.contains(key("bookmark", 2)));
    // Two pulls of one run each delete a record, yet a single backup is written.
    EXPECT_EQ(client.store.backups, 1);
}

// The store does not take up the tabgroup record, but the meta keeps a state for it. With no
// shadow, its absence from the store is not read as a local deletion, which would otherwise
// destroy another client's data on the service.
TEST_F(SyncRunnerTest, RecordsOfANewerClientAreKeptWithoutShadowAndNeverPushedAsDeletions) {
    syncedWith({{key("workspace", 1), {{"name", "W"}}}});
    service.put("tabgroup", id(9), {{"title", "From a newer version"}});
    service.put("settings", "settings", {{"language", "en"}});

    EXPECT_EQ(client.run(), Outcome::done());
    EXPECT_FALSE(client.store.records.contains(key("tabgroup", 9)));
    const SyncRecordState* state = client.runner.meta()->state(key("tabgroup", 9));
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(state->shadow);
    EXPECT_FALSE(state->deleted);

    // An unrelated edit forces a push, giving the runner the chance to send a wrong deletion along
    // with it. The loop below looks at the requests of both runs.
    client.store.records[key("workspace", 1)]["name"] = "Changed";
    EXPECT_EQ(client.run(), Outcome::done());
    for (const auto& request : client.transport.requests)
        for (const auto& change : request.changes) EXPECT_NE(change.type, "tabgroup");
    EXPECT_FALSE(service.records.at(key("tabgroup", 9)).deleted);
}

// Clearing the state has to stop a run that is waiting for an answer. Each row clears at a
// different request, and the late answer must then touch neither the store nor the meta.
TEST_F(SyncRunnerTest, ClearWhileARequestIsUnderWayAbandonsTheRunWithoutWritingAfterIt) {
    struct Case {
        const char* name;
        std::string operation;
        bool firstSync;
    };
    const Case cases[] = {
        {"first-sync pull with the first-run choice", "pull", true},
        {"incremental pull", "pull", false},
        {"push", "push", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyncService cloud;
        Client local(cloud);
        local.add("workspace", 1, {{"name", "Local"}});
        if (!c.firstSync) {
            ASSERT_EQ(local.run(), Outcome::done());
            // An edit gives the run something to push; without it the row that waits for a push
            // would never reach its clear.
            local.store.records[key("workspace", 1)]["name"] = "Edited";
        }
        cloud.put("workspace", id(2), {{"name", "Cloud"}});

        // Minus one means that the clear has not happened yet, so the hook acts on the first
        // matching request only.
        int upsertsAtClear = -1;
        local.transport.whileUnderWay = [&](const FakeSyncTransport::Request& request) {
            if (request.operation != c.operation || upsertsAtClear >= 0) return;
            local.runner.clearState();  // sync turned off, or a backup restored
            // The push row has already applied a pull and saved its batch by now, so upserts are
            // compared with this count rather than with zero. The save log is emptied for the same
            // reason, after the clear has done its own work.
            upsertsAtClear = local.store.upserts;
            local.metaStore.saves.clear();
        };
        const auto result = local.run(/*skipChoice=*/c.firstSync);
        ASSERT_FALSE(result);
        // An abandoned run ends in an error of its own kind, so a caller can tell it from a
        // finished sync and from a network failure.
        EXPECT_TRUE(std::holds_alternative<SyncAbandoned>(result.error()));
        EXPECT_TRUE(local.metaStore.saves.empty());
        EXPECT_FALSE(local.metaStore.stored);
        EXPECT_FALSE(local.runner.meta());
        EXPECT_EQ(local.store.upserts, upsertsAtClear);
        // In the first-sync row this record would have been replaced by the cloud's data; it is
        // still here because the pulled page was dropped.
        EXPECT_TRUE(local.store.records.contains(key("workspace", 1)));
    }
}

// The runner is destroyed inside the transport's hook, while its own task waits for the pull. The
// flow has to notice this when it resumes and finish without using the runner's members. The
// store, transport and meta store are locals declared earlier and outlive it.
TEST_F(SyncRunnerTest, DestroyedRunnerAbandonsItsFlow) {
    MemorySyncStore store;
    FakeSyncTransport transport(service);
    MemoryMetaStore metaStore;
    store.records[key("workspace", 1)] = {{"name", "W"}};
    auto runner = std::make_unique<SyncRunner>(store, transport, metaStore, std::nullopt);
    transport.whileUnderWay = [&](const FakeSyncTransport::Request&) { runner.reset(); };
    const auto result = *test::awaitTask(runner->run("user-1", false));
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<SyncAbandoned>(result.error()));
    EXPECT_TRUE(metaStore.saves.empty());
}

TEST_F(SyncRunnerTest, ResetOfTheServiceDataClearsTheStateAndLeavesLocalRecords) {
    syncedWith({{key("workspace", 1), {{"name", "W"}}}});
    // A page in another epoch.
    service.resetData("epoch-2");
    // The new epoch means that the known versions and cursor no longer apply. Only the sync state
    // is dropped: the now empty service must not be read as a deletion of the local records.
    EXPECT_EQ(client.run(), Outcome::serverReset());
    EXPECT_FALSE(client.runner.meta());
    EXPECT_FALSE(client.metaStore.stored);
    EXPECT_TRUE(client.store.records.contains(key("workspace", 1)));
    EXPECT_TRUE(client.store.deletions.empty());

    // The service's own reset answer; the next run is a first sync again.
    ASSERT_EQ(client.run(), Outcome::done());
    client.transport.failNext["pull"].push_back(SyncResetError{});
    EXPECT_EQ(client.run(), Outcome::serverReset());
    EXPECT_FALSE(client.metaStore.stored);
    client.transport.requests.clear();
    EXPECT_EQ(client.run(), Outcome::needsFirstSyncChoice());
    // Cursor 0 without an epoch is the form of a first pull; a leftover of either would show that
    // the old state had survived.
    EXPECT_EQ(client.transport.requests[0].cursor, 0);
    EXPECT_FALSE(client.transport.requests[0].epoch);
}

// Each of the 1200 puts takes one version and a page holds 500 records, so the pulls start at 0,
// 500 and 1000 and the cursor ends at 1200. From the second page on, the request names the epoch
// learned from the first.
TEST_F(SyncRunnerTest, PagesAreFollowedWithThePreviousCursorAndMergedByVersion) {
    for (int n = 1; n <= 1200; ++n) service.put("bookmark", id(n), {{"title", "T"}});
    EXPECT_EQ(client.run(/*skipChoice=*/true), Outcome::done());
    ASSERT_GE(client.transport.requests.size(), 3u);
    EXPECT_EQ(client.transport.requests[0].cursor, 0);
    EXPECT_EQ(client.transport.requests[1].cursor, 500);
    EXPECT_EQ(client.transport.requests[1].epoch, service.epoch);
    EXPECT_EQ(client.transport.requests[2].cursor, 1000);
    EXPECT_EQ(client.runner.meta()->cursor, 1200);
    EXPECT_EQ(client.store.records.size(), 1200u);
}

// The same record arrives on two pages of one pull. The higher version wins whichever page comes
// first: 4 then 7 keeps the second, 7 then 4 the first. At 5 and 5 the earlier page stays. The row
// with -1 shows that a negative version is compared like the others.
TEST_F(SyncRunnerTest, MergeOfPagesKeepsTheHighestVersionAndTheFirstAmongEquals) {
    struct Case {
        std::int64_t first, second;
        const char* kept;
    };
    for (const auto& c : {Case{4, 7, "second"}, Case{7, 4, "first"}, Case{5, 5, "first"}, Case{-1, 3, "second"}}) {
        SCOPED_TRACE(fmt::format("{} then {}", c.first, c.second));
        FakeSyncService cloud;
        Client local(cloud);
        local.transport.rewritePage = [&](std::int64_t cursor, SyncPullPage& page) {
            // The requested cursor tells the pages apart: 0 is the first. The page cursors 10 and
            // 20 rise so that the pull goes on, and they are unrelated to the record versions, as
            // the final cursor of 20 shows.
            const bool firstPage = cursor == 0;
            page.records = {SyncRemoteRecord{"bookmark", id(1), firstPage ? c.first : c.second, false,
                                             FieldMap{{"title", firstPage ? "first" : "second"}}, {}}};
            page.hasMore = firstPage;
            page.cursor = firstPage ? 10 : 20;
        };
        ASSERT_EQ(local.run(/*skipChoice=*/true), Outcome::done());
        EXPECT_EQ(local.store.records.at(key("bookmark", 1)).at("title"), JSONValue(c.kept));
        EXPECT_EQ(local.runner.meta()->cursor, 20);
    }
}

// Following such a page would ask for the same cursor for ever. The pull stops after one request
// and reports a network failure, and no meta is saved from the partial pull.
TEST_F(SyncRunnerTest, CursorThatDoesNotAdvanceWhileMoreIsClaimedStopsThePull) {
    client.transport.rewritePage = [](std::int64_t cursor, SyncPullPage& page) {
        page.hasMore = true;
        page.cursor = cursor;  // stale
    };
    const auto result = client.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<SyncAPIError>(result.error()).failure, SyncAPIFailure::network);
    EXPECT_EQ(client.transport.count("pull"), 1);
    EXPECT_FALSE(client.metaStore.stored);
}

TEST_F(SyncRunnerTest, CursorNeverMovesBackwards) {
    syncedWith({{key("workspace", 1), {{"name", "W"}}}});
    const std::int64_t before = client.runner.meta()->cursor;
    // The service reports a cursor below the one already reached. The page's record may still be
    // applied, but the meta keeps the higher cursor; going back would pull old changes again.
    client.transport.rewritePage = [](std::int64_t, SyncPullPage& page) { page.cursor = 0; };
    service.put("workspace", id(2), {{"name", "X"}});
    EXPECT_EQ(client.run(), Outcome::done());
    EXPECT_EQ(client.runner.meta()->cursor, before);
}

// The 1200 records go out as 500, 500 and 200. The run opens with a pull and follows each push
// with another one, which makes seven requests in all.
TEST_F(SyncRunnerTest, PushCyclesSendAtMost500ChangesEightTimesPerRun) {
    syncedWith({});
    for (int n = 1; n <= 1200; ++n) client.add("bookmark", n, {{"title", "T"}});
    EXPECT_EQ(client.run(), Outcome::done());
    std::vector<std::size_t> sizes;
    std::vector<std::string> operations;
    for (const auto& request : client.transport.requests) {
        operations.push_back(request.operation);
        if (request.operation == "push") sizes.push_back(request.changes.size());
    }
    EXPECT_THAT(sizes, testing::ElementsAre(500, 500, 200));
    EXPECT_THAT(operations, testing::ElementsAre("pull", "push", "pull", "push", "pull", "push", "pull"));

    // A service that answers without the pushed field: the edit is laid over again every cycle.
    client.store.records[key("bookmark", 1)]["title"] = "edited";
    client.transport.requests.clear();
    // Both the push answers and the pages are stripped. If one of them still carried the title,
    // the edit would count as synced and the cycles would end early.
    client.transport.rewritePushAnswer = [](SyncPushResponse& response) {
        for (auto& record : response.results) record.data = FieldMap{};
    };
    client.transport.rewritePage = [](std::int64_t, SyncPullPage& page) {
        for (auto& record : page.records) record.data = FieldMap{};
    };
    EXPECT_EQ(client.run(), Outcome::done());
    // The edit is still pending after eight pushes, but the run ends as done instead of looping
    // on; what is left waits for a later run.
    EXPECT_EQ(client.transport.count("push"), 8);
}

// The batch is saved before it is sent, so a lost answer leaves it in the meta. The next run sends
// it first, ahead of its pull, with the same id and the same changes.
TEST_F(SyncRunnerTest, UnansweredBatchIsResentUnchangedAndAppliedOnce) {
    syncedWith({});
    client.add("bookmark", 1, {{"title", "T"}});
    client.transport.dropNextPushAnswer = true;
    const auto failed = client.run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::get<SyncAPIError>(failed.error()).failure, SyncAPIFailure::network);
    ASSERT_TRUE(client.metaStore.stored->inflight);
    // A copy, because the run that follows clears the batch from the stored meta.
    const SyncInflightBatch saved = *client.metaStore.stored->inflight;
    EXPECT_EQ(saved.batchId, "BATCH1");

    client.transport.requests.clear();
    EXPECT_EQ(client.run(), Outcome::done());
    ASSERT_FALSE(client.transport.requests.empty());
    const auto& resent = client.transport.requests[0];
    EXPECT_EQ(resent.operation, "push");
    EXPECT_EQ(resent.batchId, saved.batchId);
    EXPECT_EQ(resent.changes, saved.changes);
    // Two runs sent the batch, yet the service counts one application. This depends on the id
    // staying the same: under a new id the changes would be a new batch to the service.
    EXPECT_EQ(service.batchesApplied, 1);
    EXPECT_EQ(client.transport.count("push"), 1);
    EXPECT_FALSE(client.metaStore.stored->inflight);
    EXPECT_TRUE(client.pending().empty());
}

// The answer to a push describes the record as it was sent. Applying it must not bring back a
// record that was deleted in the meantime, whether the answer comes at once or after the batch is
// sent again.
TEST_F(SyncRunnerTest, RecordDeletedWhileItsPushIsUnderWayStaysDeleted) {
    struct Case {
        const char* name;
        bool answerLost;
    };
    for (const auto& c : {Case{"answered", false}, Case{"answer lost, batch resent", true}}) {
        SCOPED_TRACE(c.name);
        FakeSyncService cloud;
        Client local(cloud);
        ASSERT_EQ(local.run(), Outcome::done());
        local.add("bookmark", 1, {{"title", "T"}});
        local.transport.dropNextPushAnswer = c.answerLost;
        local.transport.whileUnderWay = [&](const FakeSyncTransport::Request& request) {
            if (request.operation == "push") local.store.records.erase(key("bookmark", 1));
        };
        (void)local.run();
        // The hook is removed so that the second run proceeds undisturbed. It completes the work
        // in both rows, and the deletion itself must have reached the service by its end. The
        // results are ignored because the first run fails in the row with the lost answer.
        local.transport.whileUnderWay = nullptr;
        (void)local.run();
        EXPECT_FALSE(local.store.records.contains(key("bookmark", 1)));
        EXPECT_TRUE(cloud.records.at(key("bookmark", 1)).deleted);
    }
}

// A batch that went out without being saved could not be sent again under its id if the answer
// were lost. The run therefore fails before the push, and the batch is not left in memory either.
TEST_F(SyncRunnerTest, BatchIsNotSentWhenItCannotBeSavedFirst) {
    syncedWith({});
    client.add("bookmark", 1, {{"title", "T"}});
    client.metaStore.failSaves = true;
    const auto result = client.run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<SyncStateNotSaved>(result.error()));
    EXPECT_EQ(client.transport.count("push"), 0);
    EXPECT_FALSE(client.runner.meta()->inflight);
}

TEST_F(SyncRunnerTest, AppliedPageWhoseMetaCannotBeSavedFailsTheRun) {
    // A page from another computer and nothing to push: only the save after applying it fails.
    struct Case {
        const char* name;
        bool firstSync;
    };
    // Both kinds of run are covered because each saves the meta after applying a page. The
    // first-sync row starts without any meta, and the other has one from a run that succeeded.
    for (const auto& c : {Case{"incremental pull", false}, Case{"first sync", true}}) {
        SCOPED_TRACE(c.name);
        FakeSyncService cloud;
        Client local(cloud);
        if (!c.firstSync) {
            ASSERT_EQ(local.run(), Outcome::done());
        }
        cloud.put("bookmark", id(1), {{"title", "From elsewhere"}});
        local.metaStore.failSaves = true;
        const auto result = local.run(/*skipChoice=*/true);
        ASSERT_FALSE(result);
        EXPECT_TRUE(std::holds_alternative<SyncStateNotSaved>(result.error()));
        EXPECT_TRUE(local.store.records.contains(key("bookmark", 1)));  // applied, but not reported as synced

        // Once the file can be written again the next run is a clean one.
        local.metaStore.failSaves = false;
        // The records are already in the store, so this run mainly has to bring the meta in line
        // with them. Its saved state must name the bookmark, otherwise the bookmark would later
        // look like a local addition.
        EXPECT_EQ(local.run(true), Outcome::done());
        ASSERT_TRUE(local.metaStore.stored);
        EXPECT_TRUE(local.metaStore.stored->records.contains(key("bookmark", 1).text()));
    }
}

TEST_F(SyncRunnerTest, RejectedBatchCanBeDiscarded) {
    syncedWith({});
    client.add("bookmark", 1, {{"title", "T"}});
    client.transport.failNext["push"].push_back(SyncAPIError{SyncAPIFailure::rejected, "bad batch"});
    const auto result = client.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<SyncAPIError>(result.error()), (SyncAPIError{SyncAPIFailure::rejected, "bad batch"}));
    // A rejected batch stays saved, just like an unanswered one, and would be sent again by the
    // next run. Discarding it is a separate step, which also writes the meta without it.
    ASSERT_TRUE(client.metaStore.stored->inflight);
    client.runner.discardInflightBatch();
    EXPECT_FALSE(client.metaStore.stored->inflight);

    // Without a meta or a batch there is nothing to save.
    client.metaStore.saves.clear();
    client.runner.discardInflightBatch();
    EXPECT_TRUE(client.metaStore.saves.empty());
}

TEST_F(SyncRunnerTest, AnotherUsersMetaIsNotResentButReplacedByAFirstSync) {
    // The epoch matches the service, so the user id alone decides that this meta is not used. Its
    // batch holds a deletion that must not be sent on behalf of the new user.
    SyncMeta other{.userId = "someone-else", .epoch = service.epoch, .cursor = 99};
    other.inflight = SyncInflightBatch{"OLD", {{"bookmark", id(1), 1, std::nullopt, true}}};
    MemorySyncStore store;
    FakeSyncTransport transport(service);
    MemoryMetaStore metaStore;
    store.records[key("workspace", 1)] = {{"name", "W"}};
    SyncRunner runner(store, transport, metaStore, other);
    EXPECT_EQ(*test::awaitTask(runner.run("user-1", false)), Outcome::done());
    ASSERT_FALSE(transport.requests.empty());
    // An inherited batch would make the first request a push. A pull from cursor 0 shows that both
    // the old batch and the old cursor of 99 were dropped.
    EXPECT_EQ(transport.requests[0].operation, "pull");
    EXPECT_EQ(transport.requests[0].cursor, 0);
    // The single push is the local workspace going to the empty cloud.
    EXPECT_EQ(transport.count("push"), 1);
    EXPECT_EQ(runner.meta()->userId, "user-1");
    EXPECT_FALSE(runner.meta()->inflight);
}

// The rows fit a guard that needs at least three deletions covering more than half of the records:
// 3 of 5 is 60 percent and fires, 3 of 6 is exactly half and does not, and 2 of 2 is too few. For
// larger sets, 10 of 19 fires and 10 of 20 does not.
TEST_F(SyncRunnerTest, DeleteGuardThresholds) {
    struct Case {
        int deletions, total;
        bool fires;
    };
    for (const auto& c : {Case{3, 5, true}, Case{3, 6, false}, Case{2, 2, false}, Case{10, 19, true}, Case{10, 20, false}}) {
        SCOPED_TRACE(fmt::format("{} of {}", c.deletions, c.total));
        FakeSyncService cloud;
        Client local(cloud);
        for (int n = 1; n <= c.total; ++n) local.add("environment", n, {{"name", "E"}});
        ASSERT_EQ(local.run(), Outcome::done());
        // Remembered to show that a held run leaves the cursor in place. Moving it past the
        // tombstones before the answer would lose them if the answer never came.
        const std::int64_t cursor = local.runner.meta()->cursor;
        for (int n = 1; n <= c.deletions; ++n) cloud.remove("environment", id(n));
        local.transport.requests.clear();

        const auto result = local.run();
        if (c.fires) {
            EXPECT_EQ(result, Outcome::deleteGuard(c.deletions, c.total));
            EXPECT_EQ(local.store.records.size(), static_cast<std::size_t>(c.total));
            EXPECT_EQ(local.runner.meta()->cursor, cursor);
            // The guard tells the service how many deletions it stopped, and this report is the
            // last request of the held run.
            ASSERT_EQ(local.transport.count("report"), 1);
            EXPECT_EQ(local.transport.requests.back().deletions, c.deletions);
            EXPECT_EQ(local.runner.pendingGuarded()->deletedKeys.size(), static_cast<std::size_t>(c.deletions));
        } else {
            EXPECT_EQ(result, Outcome::done());
            EXPECT_EQ(local.store.records.size(), static_cast<std::size_t>(c.total - c.deletions));
        }
    }
}

TEST_F(SyncRunnerTest, DeleteGuardAllowedAppliesTheDeletions) {
    for (int n = 1; n <= 4; ++n) client.add("environment", n, {{"name", "E"}});
    ASSERT_EQ(client.run(), Outcome::done());
    for (int n = 1; n <= 3; ++n) service.remove("environment", id(n));
    ASSERT_EQ(client.run(), Outcome::deleteGuard(3, 4));
    // Allowing the deletions finishes the held run. The backup is made and the cursor moves now,
    // not when the guard fired.
    EXPECT_EQ(client.guard(true), Outcome::done());
    EXPECT_EQ(client.store.records.size(), 1u);
    EXPECT_EQ(client.store.backups, 1);
    EXPECT_EQ(client.runner.meta()->cursor, service.version);
    EXPECT_FALSE(client.runner.pendingGuarded());
}

// Refusing sends the deletions back to the service as undeletes. The 250 keys are split into 100,
// 100 and 50, and a pull follows as the fourth request, at index 3, so that this machine learns
// the new versions.
TEST_F(SyncRunnerTest, DeleteGuardRefusedRevivesInChunksOfAHundred) {
    for (int n = 1; n <= 260; ++n) client.add("environment", n, {{"name", fmt::format("E{}", n)}});
    ASSERT_EQ(client.run(), Outcome::done());
    for (int n = 1; n <= 250; ++n) service.remove("environment", id(n));
    ASSERT_EQ(client.run(), Outcome::deleteGuard(250, 260));
    client.transport.requests.clear();

    EXPECT_EQ(client.guard(false), Outcome::done());
    std::vector<std::size_t> chunks;
    for (const auto& request : client.transport.requests)
        if (request.operation == "undelete") chunks.push_back(request.keys.size());
    EXPECT_THAT(chunks, testing::ElementsAre(100, 100, 50));
    EXPECT_EQ(client.transport.requests[3].operation, "pull");
    EXPECT_EQ(client.store.records.size(), 260u);
    // The revived record must come back with its own name, not as an empty one.
    EXPECT_EQ(client.store.records.at(key("environment", 1)).at("name"), JSONValue("E1"));
    EXPECT_EQ(service.liveRecords().size(), 260u);
}

// Either answer may arrive when no question is open, for example twice in a row. It counts as done
// and causes neither a request nor a save, so callers need not check first.
TEST_F(SyncRunnerTest, AnswersWithNothingHeldDoNothing) {
    EXPECT_EQ(client.resolve(SyncRunner::FirstSyncChoice::useCloud), Outcome::done());
    EXPECT_EQ(client.guard(true), Outcome::done());
    EXPECT_TRUE(client.transport.requests.empty());
    EXPECT_TRUE(client.metaStore.saves.empty());
}

}  // namespace
}  // namespace qv
