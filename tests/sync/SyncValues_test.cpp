// Sync field values: canonical text, equality, JSON reading, record keys and the fingerprint of a
// record set.

#include "sync/ChangeComputation.hpp"
#include "sync/JSONValue.hpp"
#include "sync/SyncKey.hpp"
#include "sync/SyncRecords.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>

namespace qv {
namespace {

using Object = JSONValue::Object;
using Array = JSONValue::Array;

// Each row pairs a value with its exact text. The text has to be the same for equal values,
// because the record fingerprint tested further down hashes it: 8080 and 8080.0 both give "8080",
// and -0.0 gives "0".
TEST(JSONValue, CanonicalTextTable) {
    struct Case {
        JSONValue value;
        const char* text;
    };
    const Case cases[] = {
        {JSONValue(), "null"},
        {true, "true"},
        {false, "false"},
        // Integral numbers below 10^15 in magnitude as integer digits.
        {8080, "8080"},
        {8080.0, "8080"},
        {-3.0, "-3"},
        {-0.0, "0"},
        {999999999999999.0, "999999999999999"},
        {-999999999999999.0, "-999999999999999"},
        // Everything else in the shortest form that reads back as the same double, never as
        // integer digits.
        {1e15, "1e+15"},
        {-1e15, "-1e+15"},
        {9007199254740992.0, "9.007199254740992e+15"},
        {0.5, "0.5"},
        {1.25, "1.25"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1e-7, "1e-07"},
        {123456789012345.5, "123456789012345.5"},
        // Texts as JSON strings; the solidus is escaped, non-ASCII stays as UTF-8.
        {"", "\"\""},
        {"https://a.example/b", "\"https:\\/\\/a.example\\/b\""},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"中文 · café 🇨🇳", "\"中文 · café 🇨🇳\""},
        {std::string("bad \xff utf8"), "\"\""},
        // Lists in order, maps sorted by key, nested alike.
        {Array{}, "[]"},
        {Object{}, "{}"},
        {Array{1, "x", JSONValue(), Array{false, 0.5}}, "[1,\"x\",null,[false,0.5]]"},
        {Object{{"b", 1}, {"a", 2}, {"B", 3}}, "{\"B\":3,\"a\":2,\"b\":1}"},
        {Object{{"z", Object{{"y", Array{Object{{"d", 1}, {"c", 2}}}}, {"x", "/"}}}},
         "{\"z\":{\"x\":\"\\/\",\"y\":[{\"c\":2,\"d\":1}]}}"},
        {Object{{"é", 1}, {"f", 2}, {"e\u0301z", 3}}, "{\"f\":2,\"é\":1,\"e\u0301z\":3}"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.canonicalText(), c.text) << c.text;
}

// The limit is the one the canonical text uses: 999999999999999 still converts, 1e15 no longer
// does, although it is integral and would fit in 64 bits. Other kinds are never coerced, so
// neither "8080" nor true yields a number.
TEST(JSONValue, IntValueOnlyForIntegralNumbersBelowTheLimit) {
    EXPECT_EQ(JSONValue(8080).intValue(), 8080);
    EXPECT_EQ(JSONValue(-12.0).intValue(), -12);
    EXPECT_EQ(JSONValue(999999999999999.0).intValue(), 999999999999999);
    EXPECT_EQ(JSONValue(1e15).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(80.5).intValue(), std::nullopt);
    // Infinity has to be refused before any cast, because converting an out-of-range double to an
    // integer is undefined behaviour in C++.
    EXPECT_EQ(JSONValue(std::numeric_limits<double>::infinity()).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue("8080").intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(true).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue().intValue(), std::nullopt);
}

TEST(JSONValue, EqualityFollowsCanonicalEquivalenceAndHashAgrees) {
    // The strings with a leading NUL are the same word composed (6 bytes) and decomposed (7
    // bytes). Their lengths are given so that the NUL stays in the value; a comparison that
    // treated them as C strings would stop at the first byte and see nothing of the difference.
    const std::pair<JSONValue, JSONValue> equal[] = {
        {1, 1.0},
        {0.0, -0.0},
        {"caf\u00e9", "cafe\u0301"},
        {std::string("\0caf\u00e9", 6), std::string("\0cafe\u0301", 7)},
        {Object{{"caf\u00e9", 1}, {"a", Array{1, 2}}}, Object{{"a", Array{1.0, 2.0}}, {"cafe\u0301", 1}}},
        {JSONValue(), JSONValue()},
    };
    std::hash<JSONValue> hash;
    for (const auto& [a, b] : equal) {
        EXPECT_EQ(a, b) << a.canonicalText() << " vs " << b.canonicalText();
        // Equal values must hash alike or unordered containers would miss them. That takes care
        // with 0.0 and -0.0, whose bits differ, and with the two spellings of "é", whose bytes
        // differ.
        EXPECT_EQ(hash(a), hash(b)) << a.canonicalText();
    }
    // Kinds are kept apart even where C++ would convert between them: 1 is not true, 0 is not
    // null, and "1" is not 1. Hashes are not compared here, since unequal values may collide.
    const std::pair<JSONValue, JSONValue> different[] = {
        {1, true},
        {"a", "A"},
        {0, JSONValue()},
        {"1", 1},
        {Array{1, 2}, Array{2, 1}},
        {Object{{"a", 1}}, Object{{"a", 1}, {"b", 2}}},
        {Object{{"a", 1}}, Object{{"A", 1}}},
    };
    for (const auto& [a, b] : different) EXPECT_NE(a, b) << a.canonicalText() << " vs " << b.canonicalText();
}

TEST(JSONValue, ReadsEachJsonValueAsItsOwnKind) {
    const auto parsed = nlohmann::json::parse(
                            R"({"t": true, "one": 1, "big": 18446744073709551615, "neg": -4, "f": 2.5, "n": null,
                                "s": "x/y", "list": [1, [false]], "map": {"k": {}}})")
                            .get<JSONValue>();
    // Stops the test here on a null pointer, which the next line would dereference.
    ASSERT_NE(parsed.object(), nullptr);
    const auto& fields = *parsed.object();
    EXPECT_EQ(fields.at("t").kind(), JSONValue::Kind::boolean);
    EXPECT_EQ(fields.at("one").kind(), JSONValue::Kind::number);
    EXPECT_EQ(fields.at("one"), JSONValue(1));
    // 18446744073709551615 is 2^64 - 1, which a double cannot hold; both sides round to 2^64, so
    // the value survives only approximately but stays a positive number.
    EXPECT_EQ(fields.at("big"), JSONValue(18446744073709551615.0));
    EXPECT_EQ(fields.at("neg"), JSONValue(-4));
    EXPECT_EQ(fields.at("f"), JSONValue(2.5));
    EXPECT_TRUE(fields.at("n").isNull());
    EXPECT_EQ(fields.at("s"), JSONValue("x/y"));
    EXPECT_EQ(fields.at("list"), (JSONValue(Array{1, Array{false}})));
    EXPECT_EQ(fields.at("map"), (JSONValue(Object{{"k", Object{}}})));

    // Written back, integral numbers carry no fraction and the value reads back equal.
    const nlohmann::json written = parsed;
    // nlohmann prints a double of value 1 as "1.0", so this text shows that the number was handed
    // over as an integer.
    EXPECT_EQ(written.at("one").dump(), "1");
    EXPECT_EQ(written.at("f").dump(), "2.5");
    EXPECT_EQ(written.get<JSONValue>(), parsed);
}

TEST(JSONValue, RefusesValuesNestedBeyondItsBound) {
    // Built in memory, so that no parser's limit stands in front of the conversion.
    auto nestedArrays = [](int levels) {
        // The innermost scalar adds no level: nestedArrays(2) builds [[1]].
        nlohmann::json value = 1;
        for (int i = 0; i < levels; ++i) value = nlohmann::json::array({std::move(value)});
        return value;
    };
    auto nestedObjects = [](int levels) {
        nlohmann::json value = "x";
        for (int i = 0; i < levels; ++i) value = nlohmann::json{{"k", std::move(value)}};
        return value;
    };
    // The bound is inclusive: exactly kMaxValueDepth levels are read, and one more throws. Arrays
    // and objects are tried separately because each kind has to count its own levels.
    EXPECT_NO_THROW((void)nestedArrays(kMaxValueDepth).get<JSONValue>());
    EXPECT_NO_THROW((void)nestedObjects(kMaxValueDepth).get<JSONValue>());
    EXPECT_THROW((void)nestedArrays(kMaxValueDepth + 1).get<JSONValue>(), nlohmann::json::type_error);
    EXPECT_THROW((void)nestedObjects(kMaxValueDepth + 1).get<JSONValue>(), nlohmann::json::type_error);

    // A record whose field nests too deeply fails its page, whatever the depth.
    for (int levels : {kMaxValueDepth + 1, 20'000}) {
        const nlohmann::json page{{"epoch", "e"}, {"version", 1}, {"cursor", 1}, {"hasMore", false},
                                  {"records", nlohmann::json::array({nlohmann::json{{"type", "bookmark"},
                                                                                    {"id", "b"},
                                                                                    {"version", 1},
                                                                                    {"deleted", false},
                                                                                    {"data", {{"title", nestedArrays(levels)}}}}})}};
        // The failure comes back as an empty result instead of an exception, and one bad field
        // costs the whole page, not just its record.
        EXPECT_FALSE(decodeSyncRecord<SyncPullPage>(page)) << levels;
    }
}

TEST(SyncKey, FormsLowerCaseIdentifiersAndOrdersByText) {
    EXPECT_EQ(SyncKey::make("environment", "6F1C2B9E-0D4A-4F4E-9A51-3C2D1E0F9A7B").id,
              "6f1c2b9e-0d4a-4f4e-9a51-3c2d1e0f9a7b");
    // The id of a settings key keeps its case, unlike the environment and workspace ids around it.
    EXPECT_EQ(SyncKey::make("settings", "Settings").id, "Settings");
    EXPECT_EQ(SyncKey::settings().text(), "settings:settings");
    EXPECT_EQ(SyncKey::make("workspace", "AB").text(), "workspace:ab");

    std::vector<SyncKey> keys{SyncKey::make("workspace", "a"), SyncKey::settings(), SyncKey::make("environment", "b"),
                              SyncKey::make("bookmark", "z"), SyncKey::make("environment", "a")};
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> texts;
    for (const auto& key : keys) texts.push_back(key.text());
    EXPECT_THAT(texts, testing::ElementsAre("bookmark:z", "environment:a", "environment:b", "settings:settings",
                                            "workspace:a"));

    EXPECT_EQ((SyncKey{"bookmark", "caf\u00e9"}), (SyncKey{"bookmark", "cafe\u0301"}));
    std::unordered_set<SyncKey> set{SyncKey{"bookmark", "caf\u00e9"}};
    EXPECT_TRUE(set.contains(SyncKey{"bookmark", "cafe\u0301"}));

    // Reading from JSON does not lower the id as SyncKey::make does for identifiers, so "AB" stays
    // "AB" here.
    const auto key = nlohmann::json::parse(R"({"type":"Bookmark","id":"AB"})").get<SyncKey>();
    EXPECT_EQ(key.type, "Bookmark");  // taken as they stand
    EXPECT_EQ(key.id, "AB");
}

// FNV-1a, 64 bits, written out here apart from the code under test.
std::string referenceFingerprint(std::string_view text) {
    unsigned long long hash = 14695981039346656037ULL;  // 0xcbf29ce484222325
    for (char c : text) {
        // The cast matters where char is signed: the first byte of "í", 0xC3, would otherwise be
        // sign-extended and flip the upper 56 bits of the hash as well.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;  // 0x100000001b3
    }
    // Room for the 16 hex digits of a 64-bit value and the terminating NUL. The format does not
    // pad, so a hash with leading zero digits gives a shorter text.
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%llx", hash);
    return buffer;
}

TEST(RecordFingerprint, HashesTheCanonicalLinesOfTheRecords) {
    // Published FNV-1a 64 test vectors.
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
    // An empty set has an empty source text, so its fingerprint is the FNV starting value itself.
    EXPECT_EQ(canonicalRecordsText({}), "cbf29ce484222325");

    SyncRecordSet records;
    records[SyncKey::make("workspace", "0D5E2F4A-1111-4222-8333-444455556666")] =
        FieldMap{{"name", "Personal"}, {"icon", "folder.fill"}, {"color", "blue"}, {"sortKey", "V"}};
    records[SyncKey::make("environment", "9a8b7c6d-aaaa-4bbb-8ccc-dddddddddddd")] = FieldMap{
        {"name", "Work \"A\""},
        {"sortKey", JSONValue()},
        {"proxyConfig", Object{{"type", "socks5"}, {"port", 1080.0}, {"host", "10.0.0.2"}, {"username", ""}}},
        {"workspaceId", "0d5e2f4a-1111-4222-8333-444455556666"},
        {"credential", JSONValue()},
        {"note", "línea 1\nline/2"},
    };
    // One line per record, "type:id=" and then the canonical fields, with a newline between
    // records but none after the last. The environment comes first although it was inserted
    // second. Its null sortKey is left out while its null credential stays, and the line break
    // inside the note is escaped, so it cannot pass for the end of a record.
    const std::string expected =
        "environment:9a8b7c6d-aaaa-4bbb-8ccc-dddddddddddd={\"credential\":null,\"name\":\"Work \\\"A\\\"\","
        "\"note\":\"línea 1\\nline\\/2\",\"proxyConfig\":{\"host\":\"10.0.0.2\",\"port\":1080,\"type\":\"socks5\","
        "\"username\":\"\"},\"workspaceId\":\"0d5e2f4a-1111-4222-8333-444455556666\"}\n"
        "workspace:0d5e2f4a-1111-4222-8333-444455556666={\"color\":\"blue\",\"icon\":\"folder.fill\","
        "\"name\":\"Personal\"}";
    EXPECT_EQ(canonicalRecordsSource(records), expected);
    EXPECT_EQ(canonicalRecordsText(records), referenceFingerprint(expected));
    // The literal pins the result itself, so a change of format shows even if the expected text
    // above is edited along with it.
    EXPECT_EQ(canonicalRecordsText(records), "45ca3aa7470980d6");

    // Order keys play no part; neither does how a number was written.
    auto reordered = records;
    // Records are ordered by key, so begin() is the environment and rbegin() the workspace. One
    // sortKey goes from null to a value and the other disappears; neither may change the
    // fingerprint.
    reordered.begin()->second["sortKey"] = "0V";
    reordered.rbegin()->second.erase("sortKey");
    reordered.begin()->second["proxyConfig"] =
        Object{{"username", ""}, {"type", "socks5"}, {"host", "10.0.0.2"}, {"port", 1080}};
    EXPECT_EQ(canonicalRecordsText(reordered), canonicalRecordsText(records));

    // A single trailing space in a field that counts is enough to change the fingerprint, so names
    // are not trimmed before hashing.
    reordered.rbegin()->second["name"] = "Personal ";
    EXPECT_NE(canonicalRecordsText(reordered), canonicalRecordsText(records));
}

}  // namespace
}  // namespace qv
