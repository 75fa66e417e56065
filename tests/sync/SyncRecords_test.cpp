// Strict JSON coding of the records exchanged with the service and kept in "sync.json".

#include "sync/SyncRecords.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

using nlohmann::json;

// An absent optional is left out of the object rather than written as null. For the delete flag,
// false is left out as well, so false and absent give the same JSON and the difference cannot
// survive a round trip.
TEST(SyncRecords, ChangeWritesDeleteOnlyWhenTrue) {
    EXPECT_EQ(json(SyncChange{"bookmark", "b", std::nullopt, std::nullopt, false}), json::parse(R"({"type":"bookmark","id":"b"})"));
    EXPECT_EQ(json(SyncChange{"bookmark", "b", 3, std::nullopt, true}),
              json::parse(R"({"type":"bookmark","id":"b","baseVersion":3,"delete":true})"));
    EXPECT_EQ(json(SyncChange{"bookmark", "b", std::nullopt, FieldMap{{"title", "T"}}, std::nullopt}),
              json::parse(R"({"type":"bookmark","id":"b","set":{"title":"T"}})"));
    // Read back, a change without the key has no flag at all.
    const auto read = decodeSyncRecord<SyncChange>(json::parse(R"({"type":"bookmark","id":"b"})"));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->deleted.has_value());
    // Equality tells nullopt from false, so a change built with an explicit false does not equal
    // its own decoded form. Code that compares changes after reading them back has to use nullopt
    // for "not deleted".
    EXPECT_NE(*read, (SyncChange{"bookmark", "b", std::nullopt, std::nullopt, false}));
}

TEST(SyncRecords, StrictReadingTable) {
    struct Case {
        const char* name;
        const char* text;
        bool decodes;
    };
    // The version must be a whole number that fits a signed 64-bit integer: 3.0 passes because its
    // value is whole, 3.5 does not, and 18446744073709551615 is above the maximum of
    // 9223372036854775807. Data may be missing or null, while the deleted flag has to be there.
    const Case records[] = {
        {"complete", R"({"type":"t","id":"i","version":3,"deleted":false,"data":{"a":1},"status":"ok"})", true},
        {"data null", R"({"type":"t","id":"i","version":3,"deleted":false,"data":null})", true},
        {"data missing", R"({"type":"t","id":"i","version":3,"deleted":true})", true},
        {"deleted missing", R"({"type":"t","id":"i","version":3})", false},
        {"version as text", R"({"type":"t","id":"i","version":"3","deleted":false})", false},
        {"version a fraction", R"({"type":"t","id":"i","version":3.5,"deleted":false})", false},
        {"version 3.0", R"({"type":"t","id":"i","version":3.0,"deleted":false})", true},
        {"version beyond 64 bits", R"({"type":"t","id":"i","version":18446744073709551615,"deleted":false})", false},
        {"data not an object", R"({"type":"t","id":"i","version":3,"deleted":false,"data":[1]})", false},
        {"type null", R"({"type":null,"id":"i","version":3,"deleted":false})", false},
        {"not an object", R"([1,2])", false},
    };
    for (const auto& c : records) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeSyncRecord<SyncRemoteRecord>(json::parse(c.text)).has_value(), c.decodes);
    }
    // Null data reads as no value, not as an empty field map, so callers can tell "no data" from
    // "no fields".
    const auto withoutData = decodeSyncRecord<SyncRemoteRecord>(
        json::parse(R"({"type":"t","id":"i","version":3,"deleted":false,"data":null})"));
    ASSERT_TRUE(withoutData);
    EXPECT_FALSE(withoutData->data.has_value());

    // Unlike the table above, these texts go to the decoder unparsed. The last row shows that one
    // unreadable state rejects the whole meta instead of being dropped from it.
    const Case metas[] = {
        {"no inflight", R"({"userId":"u","epoch":"e","cursor":4,"records":{}})", true},
        {"no records", R"({"userId":"u","epoch":"e","cursor":4})", false},
        {"records not an object", R"({"userId":"u","epoch":"e","cursor":4,"records":[]})", false},
        {"a bad state fails the whole meta",
         R"({"userId":"u","epoch":"e","cursor":4,"records":{"bookmark:b":{"version":1,"deleted":false}}})", false},
    };
    for (const auto& c : metas) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeSyncMeta(c.text).has_value(), c.decodes);
    }
    // Text that is no JSON at all comes back as an error value; an exception escaping here would
    // fail the test.
    EXPECT_FALSE(decodeSyncMeta("{not json").has_value());
}

TEST(SyncRecords, MetaRoundTrip) {
    SyncMeta meta{.userId = "user-1", .epoch = "e7", .cursor = 42};
    // The two states differ on purpose: one has a shadow, the other is deleted and has none, so
    // both forms pass through the coding.
    meta.records["bookmark:b"] = SyncRecordState{.version = 5, .server = {{"title", "T"}}, .shadow = FieldMap{{"title", "T"}}};
    meta.records["workspace:w"] = SyncRecordState{.version = 6, .deleted = true};
    meta.inflight = SyncInflightBatch{"ABC", {{"bookmark", "b", 5, FieldMap{{"title", "U"}}, std::nullopt},
                                              {"workspace", "x", 2, std::nullopt, true}}};
    const std::string text = encodeSyncMeta(meta);
    // The encoded meta stays on a single line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const auto read = decodeSyncMeta(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, meta);
}

TEST(SyncRecords, PageAndPushAnswer) {
    const auto page = decodeSyncRecord<SyncPullPage>(json::parse(
        R"({"epoch":"e","version":9,"cursor":9,"hasMore":false,"records":[{"type":"t","id":"i","version":9,"deleted":true}]})"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->records.size(), 1u);
    // An empty page still needs hasMore, without which the reader could not know whether to ask
    // for another page.
    EXPECT_FALSE(decodeSyncRecord<SyncPullPage>(json::parse(R"({"epoch":"e","version":9,"cursor":9,"records":[]})")));
    // An empty results array is a valid answer, a missing one is not.
    EXPECT_FALSE(decodeSyncRecord<SyncPushResponse>(json::parse(R"({"epoch":"e","version":9})")));
    EXPECT_TRUE(decodeSyncRecord<SyncPushResponse>(json::parse(R"({"epoch":"e","version":9,"results":[]})")));
}

}  // namespace
}  // namespace qv
