/*
 * Checks that a Uuid survives being made, printed, parsed, compared, hashed and stored as JSON.
 * Text is the meeting point of the tests: parse turns 36 characters into an optional Uuid,
 * toString prints upper case, and the JSON conversion reads and writes that same text. Malformed
 * text gives an empty optional from parse but a type_error from JSON.
 */
#include "platform/Uuid.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unordered_set>

namespace qv {
namespace {

TEST(Uuid, RandomIsVersion4VariantAndDistinct) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        Uuid id = Uuid::random();
        // The high half of byte 6 is the version, so a byte such as 0x4B shifts down to 4.
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        // The top two bits of byte 8 must be 10, which leaves the range 0x80 to 0xBF.
        EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
        EXPECT_FALSE(id.isNil());
        // insert reports false for a value already in the set, so a repeat among the 1000 fails
        // here.
        EXPECT_TRUE(seen.insert(id).second);
        std::string text = id.toString();
        // Two groups of 8 and 4 digits and their hyphens fill indexes 0 to 13, so index 14 is the
        // version digit.
        EXPECT_EQ(text[14], '4');
        EXPECT_EQ(Uuid::parse(text), id);
    }
}

TEST(Uuid, ParsesEitherCasePrintsUpperCase) {
    auto lower = Uuid::parse("0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3");
    auto upper = Uuid::parse("0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3");
    auto mixed = Uuid::parse("0a1B2c3D-4e5F-6a7B-8c9D-aEbFc0D1e2F3");
    ASSERT_TRUE(lower && upper && mixed);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(*lower, *mixed);
    EXPECT_EQ(lower->toString(), "0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3");
    EXPECT_EQ(upper->toLowerString(), "0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3");
    EXPECT_EQ(lower->bytes()[0], 0x0A);
    EXPECT_EQ(lower->bytes()[15], 0xF3);
}

TEST(Uuid, RefusesAnythingButTheCanonicalShape) {
    const char* bad[] = {
        "",
        "0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F",     // too short
        "0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F34",   // too long
        "{0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3}",  // braces
        " 0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3",   // leading space
        "0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F ",    // trailing space in place of a digit
        "0A1B2C3D4E5F6A7B8C9DAEBFC0D1E2F3",        // no hyphens
        "0A1B2C3-D4E5F-6A7B-8C9D-AEBFC0D1E2F3",    // hyphen moved
        "0A1B2C3D-4E5F-6A7B-8C9D_AEBFC0D1E2F3",    // wrong separator
        "0G1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3",    // not hexadecimal
        "0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2+3",
        "../../../etc/passwd-0000-0000-00000000",  // 36 characters of path
    };
    for (const char* text : bad) EXPECT_FALSE(Uuid::parse(text)) << '"' << text << '"';
    std::string withNul = "0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3";
    // The length stays 36 with the last digit replaced, so a length check alone would accept this
    // text.
    withNul[35] = '\0';
    EXPECT_FALSE(Uuid::parse(withNul));
}

TEST(Uuid, NilAndOrdering) {
    EXPECT_TRUE(Uuid().isNil());
    EXPECT_EQ(Uuid().toString(), "00000000-0000-0000-0000-000000000000");
    auto a = *Uuid::parse("00000000-0000-0000-0000-000000000001");
    auto b = *Uuid::parse("00000000-0000-0000-0000-000000000002");
    EXPECT_LT(a, b);
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<Uuid>{}(a), std::hash<Uuid>{}(b));
}

TEST(Uuid, JsonRoundTripAndRefusals) {
    Uuid id = Uuid::random();
    nlohmann::json j = id;
    ASSERT_TRUE(j.is_string());
    EXPECT_EQ(j.get<std::string>(), id.toString());
    EXPECT_EQ(j.get<Uuid>(), id);
    EXPECT_EQ(nlohmann::json("0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3").get<Uuid>().toString(),
              "0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3");

    // The string has the right JSON type but unparsable content, and must still raise the same
    // exception as the wrong types.
    for (const auto& bad : {nlohmann::json(nullptr), nlohmann::json(42), nlohmann::json("not-a-uuid"),
                            nlohmann::json::array(), nlohmann::json::object()})
        EXPECT_THROW(bad.get<Uuid>(), nlohmann::json::type_error) << bad.dump();
}

}  // namespace
}  // namespace qv
