#include "model/JsonCoding.hpp"

#include "model/CodingTestSupport.hpp"
#include "model/PersistedAppState.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJsonText, RefusesWhatIsNotStrictJsonAsASyntaxError) {
    for (std::string text : {std::string(""), std::string("{"), std::string("{} x"), std::string("{\"a\":1,}"),
                             std::string("// c\n{}"), std::string("{\"a\":\"\xC3\x28\"}"),
                             std::string("{\"a\":\"\xED\xA0\x80\"}"),  // an encoded surrogate
                             std::string("{\"a\":\"\\uD800\"}"),       // a lone surrogate escape
                             std::string("\xFF{}"), std::string("{\"a\":1e999}"), std::string("NaN")}) {
        auto parsed = parseJsonText(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().failure, DecodeFailure::syntax) << text;
    }
    EXPECT_TRUE(parseJsonText("\xEF\xBB\xBF{}"));  // a byte-order mark is allowed
    EXPECT_TRUE(parseJsonText(" {\"a\" : [1, -2.5e3, \"\\u00e9\", null]}\n"));
}

TEST(ParseJsonText, SyntaxErrorsDoNotQuoteTheText) {
    auto parsed = parseJsonText(R"({"proxyConfig":{"password":"hunter2)");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message.find("hunter"), std::string::npos) << parsed.error().message;
    EXPECT_NE(parsed.error().message.find("byte"), std::string::npos);
}

TEST(ParseJsonText, RefusesNestingDeeperThanAnyDocument) {
    EXPECT_TRUE(parseJsonText(nested(kMaxJsonDepth)));
    auto deep = parseJsonText(nested(kMaxJsonDepth + 1));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().failure, DecodeFailure::tooDeep);

    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(parseJsonText("{\"a\":\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"}"));

    // A very deep value in a key nobody reads fails the document before parsing.
    auto state = decodeStateDocument(R"({"environments":[],"layoutMode":"single","isSidebarVisible":true,
                                         "recentURLs":[],"x":)" + nested(100000) + "}");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().failure, DecodeFailure::tooDeep);
}

TEST(StrictReaders, IntegersOfSixtyFourBits) {
    struct Case {
        std::string json;
        std::optional<std::int64_t> value;
    };
    for (const auto& c : std::vector<Case>{
             {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
             {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
             {"9223372036854775808", std::nullopt},
             {"18446744073709551615", std::nullopt},
             {"8080.0", 8080},
             {"-0.0", 0},
             {"1e3", 1000},
             {"80.5", std::nullopt},
             {"9.3e18", std::nullopt},
             {"true", std::nullopt},
             {"\"8080\"", std::nullopt},
         }) {
        auto result = test::decodeRecordText<EnvProxyConfig>(R"({"port":)" + c.json + "}");
        EXPECT_EQ(result.has_value(), c.value.has_value()) << c.json;
        if (result && c.value) {
            EXPECT_EQ(result->port, *c.value) << c.json;
        }
    }
}

TEST(StrictReaders, FailuresNameThePathButNotTheValue) {
    auto state = decodeStateDocument(R"({"environments":[
        {"id":"E1000000-0000-4000-8000-000000000001","name":"A",
         "proxyConfig":{"type":"socks5","password":["hunter2"]}}],
        "layoutMode":"single","isSidebarVisible":true,"recentURLs":[]})");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message, "environments[0].proxyConfig.password: expected a string, found array");

    auto colour = decodeStateDocument(R"({"environments":[
        {"id":"E1000000-0000-4000-8000-000000000001","name":"A","color":"secret-colour"}],
        "layoutMode":"single","isSidebarVisible":true,"recentURLs":[]})");
    ASSERT_FALSE(colour);
    EXPECT_EQ(colour.error().message.find("secret"), std::string::npos) << colour.error().message;
}

TEST(StrictReaders, RecordFunctionsWorkThroughNlohmannGet) {
    auto json = nlohmann::json::parse(R"({"id":"00000000-0000-4000-8000-000000000001","title":"t","urlString":"https://t.example/"})");
    auto tab = json.get<TabItem>();
    EXPECT_EQ(tab.title, "t");
    nlohmann::json back = tab;
    EXPECT_EQ(back["id"], "00000000-0000-4000-8000-000000000001");
    EXPECT_THROW(nlohmann::json::parse(R"({"title":"t"})").get<TabItem>(), coding::DecodingError);
}

}  // namespace
}  // namespace qv
