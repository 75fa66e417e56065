// The loopback service program keeps the fake service's data in a file across restarts: what
// comes back must answer every later request as the data before did.

#include "support/FakeSyncService.hpp"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

TEST(FakeSyncServiceData, ComesBackWholeFromItsJSON) {
    FakeSyncService before;
    before.put("bookmark", "b-kept", FieldMap{{"title", JSONValue(std::string("Kept"))}});
    before.put("bookmark", "b-gone", FieldMap{{"title", JSONValue(std::string("Gone"))}});
    before.remove("bookmark", "b-gone");
    const SyncChange change{.type = "bookmark", .id = "b-new", .set = FieldMap{{"title", JSONValue(std::string("New"))}}};
    const SyncPushResponse answered = before.push("batch-1", {change});

    FakeSyncService after = FakeSyncService::fromJSON(before.toJSON());

    EXPECT_EQ(after.epoch, before.epoch);
    EXPECT_EQ(after.version, before.version);
    EXPECT_EQ(after.records, before.records);
    EXPECT_EQ(after.batchesApplied, before.batchesApplied);
    // A batch resent after the restart gets the answer it got before, and is not applied again.
    const SyncPushResponse resent = after.push("batch-1", {change});
    EXPECT_EQ(resent.version, answered.version);
    EXPECT_EQ(resent.results, answered.results);
    EXPECT_EQ(after.batchesApplied, before.batchesApplied);
    // A tombstone still remembers its data for an undelete.
    const SyncPushResponse revived = after.undelete({SyncKey::make("bookmark", "b-gone")});
    ASSERT_EQ(revived.results.size(), 1u);
    EXPECT_EQ(revived.results[0].data, (FieldMap{{"title", JSONValue(std::string("Gone"))}}));
}

}  // namespace
}  // namespace qv::test
