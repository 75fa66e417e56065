// What a machine pushes: field differences against shadows and the ordered list of changes.

#include "sync/ChangeComputation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

// NaN compares unequal even to itself, so a field holding it counts as changed although the shadow
// holds the same value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pins down when a field counts as changed. Null and absent mean the same on both sides, so a
// field lost locally is sent as an explicit null: a shadow of note "x" against an empty record
// gives note null, while a shadow of note null gives nothing.
TEST(FieldDiff, Table) {
    struct Case {
        const char* name;
        FieldMap current;
        // An empty optional means there is no shadow at all, which differs from an empty FieldMap
        // only in name for the caller's fields: with neither is a null field sent.
        std::optional<FieldMap> shadow;
        FieldMap expected;
    };
    const Case cases[] = {
        {"unchanged", {{"name", "A"}}, FieldMap{{"name", "A"}}, {}},
        {"changed text", {{"name", "B"}}, FieldMap{{"name", "A"}}, {{"name", "B"}}},
        {"removed locally is null", {}, FieldMap{{"note", "x"}}, {{"note", nullptr}}},
        {"null locally, absent in shadow", {{"note", nullptr}}, FieldMap{}, {}},
        {"null in shadow, absent locally", {}, FieldMap{{"note", nullptr}}, {}},
        {"1 and 1.0 are equal", {{"port", 1}}, FieldMap{{"port", 1.0}}, {}},
        {"NaN always differs", {{"zoom", kNaN}}, FieldMap{{"zoom", kNaN}}, {{"zoom", kNaN}}},
        {"composed and decomposed text are equal", {{"name", "caf\u00e9"}}, FieldMap{{"name", "cafe\u0301"}}, {}},
        {"no shadow: every non-null field", {{"a", 1}, {"b", nullptr}}, std::nullopt, {{"a", 1}}},
        {"nested object changed", {{"p", JSONValue::Object{{"port", 81}}}}, FieldMap{{"p", JSONValue::Object{{"port", 80}}}},
         {{"p", JSONValue::Object{{"port", 81}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FieldMap diff = fieldDiff(c.current, c.shadow);
        // Equal sizes plus the presence of each expected key below prove that the diff holds no
        // extra field.
        ASSERT_EQ(diff.size(), c.expected.size());
        for (const auto& [key, value] : c.expected) {
            // Must be fatal, because at() in the next check throws when the key is missing.
            ASSERT_TRUE(diff.contains(key)) << key;
            // NaN is never equal to itself: compare the canonical texts.
            EXPECT_EQ(diff.at(key).canonicalText(), value.canonicalText());
        }
    }
}

// Builds the state of a record on which server and shadow agree, so a difference can come only
// from the local record. Cases with a tombstone or without a shadow spell out their state instead.
SyncRecordState live(std::int64_t version, FieldMap shadow) {
    return SyncRecordState{.version = version, .deleted = false, .server = shadow, .shadow = shadow};
}

// Covers the choice between a full record, a field update, a deletion and nothing. For example,
// name "Old" at version 4 turned into "New" with the icon unchanged yields one change on base 4
// that carries the name alone.
TEST(PendingSyncChanges, FormsOfChange) {
    // Local records are keyed by SyncKey, but the states in the meta by text such as
    // "workspace:aaaa"; the two must match for a record to find its state.
    const SyncKey ws = SyncKey::make("workspace", "aaaa");
    const SyncKey bm = SyncKey::make("bookmark", "bbbb");
    const SyncKey env = SyncKey::make("environment", "cccc");
    struct Case {
        const char* name;
        SyncRecordSet records;
        std::map<std::string, SyncRecordState> states;
        std::vector<SyncChange> expected;
    };
    // Expected changes read: type, id, base version, fields to set, deletion flag. A change either
    // sets fields or deletes, so one of the last two is empty. The base is the version in the
    // state found for the record, a tombstone's included, and is empty when no state is found.
    const Case cases[] = {
        {"nothing at all", {}, {}, {}},
        {"new record: full record without base",
         {{ws, {{"name", "W"}, {"sortKey", nullptr}}}},
         {},
         {{"workspace", "aaaa", std::nullopt, FieldMap{{"name", "W"}}, std::nullopt}}},
        {"new record with only nulls: nothing", {{ws, {{"name", nullptr}}}}, {}, {}},
        {"field update against the shadow",
         {{ws, {{"name", "New"}, {"icon", "globe"}}}},
         {{"workspace:aaaa", live(4, {{"name", "Old"}, {"icon", "globe"}})}},
         {{"workspace", "aaaa", 4, FieldMap{{"name", "New"}}, std::nullopt}}},
        {"unchanged record: nothing", {{ws, {{"name", "W"}}}}, {{"workspace:aaaa", live(4, {{"name", "W"}})}}, {}},
        {"back after a tombstone: full record on the tombstone's version",
         {{ws, {{"name", "W"}}}},
         {{"workspace:aaaa", SyncRecordState{.version = 9, .deleted = true}}},
         {{"workspace", "aaaa", 9, FieldMap{{"name", "W"}}, std::nullopt}}},
        {"live state without shadow: full record on its version",
         {{ws, {{"name", "W"}}}},
         {{"workspace:aaaa", SyncRecordState{.version = 3, .server = {{"name", "X"}}}}},
         {{"workspace", "aaaa", 3, FieldMap{{"name", "W"}}, std::nullopt}}},
        {"gone locally: deletion", {}, {{"workspace:aaaa", live(5, {{"name", "W"}})}},
         {{"workspace", "aaaa", 5, std::nullopt, true}}},
        {"gone locally without shadow (a record this store never took): nothing",
         {},
         {{"tabgroup:dddd", SyncRecordState{.version = 3, .server = {{"title", "T"}}}}},
         {}},
        {"a tombstone whose record is gone: nothing", {}, {{"workspace:aaaa", SyncRecordState{.version = 9, .deleted = true}}}, {}},
        // The state is looked up under the exact key text, the deletion step lower-cases.
        {"an upper-case id in the meta still finds its record when deleting", {{ws, {{"name", "W"}}}},
         {{"workspace:AAAA", live(2, {{"name", "W"}})}},
         {{"workspace", "aaaa", std::nullopt, FieldMap{{"name", "W"}}, std::nullopt}}},
        {"the settings id is not lower-cased", {}, {{"settings:settings", live(1, {{"language", "en"}})}},
         {{"settings", "settings", 1, std::nullopt, true}}},
        {"meta key without a colon is skipped", {}, {{"garbage", live(1, {{"a", 1}})}}, {}},
        {"upserts in key order, then deletions in meta-key order",
         {{ws, {{"name", "W"}}}, {env, {{"name", "E"}}}, {bm, {{"title", "B"}}}},
         {{"workspace:zzzz", live(7, {{"name", "Z"}})}, {"bookmark:yyyy", live(8, {{"title", "Y"}})}},
         {{"bookmark", "bbbb", std::nullopt, FieldMap{{"title", "B"}}, std::nullopt},
          {"environment", "cccc", std::nullopt, FieldMap{{"name", "E"}}, std::nullopt},
          {"workspace", "aaaa", std::nullopt, FieldMap{{"name", "W"}}, std::nullopt},
          {"bookmark", "yyyy", 8, std::nullopt, true},
          {"workspace", "zzzz", 7, std::nullopt, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // User and epoch are the same for each case, so results differ only through the records
        // and states.
        SyncMeta meta{.userId = "u", .epoch = "e", .records = c.states};
        // Compares whole lists, so the order of the changes is checked along with their content.
        EXPECT_EQ(pendingSyncChanges(c.records, meta), c.expected);
    }
}

}  // namespace
}  // namespace qv
