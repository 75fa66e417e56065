// Which configured service addresses the account client accepts, and where its requests go.

#include "account/AccountAPI.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(AccountAPIBaseURL, AcceptsOnlyHttpsOrLoopbackHttpAndFallsBackOtherwise) {
    const std::string fallback(AccountAPI::kDefaultBaseURL);
    struct Case {
        std::optional<std::string_view> configured;
        std::string expected;
    } cases[] = {
        {"https://sync.example.com", "https://sync.example.com"},
        {"  https://sync.example.com/base \n", "https://sync.example.com/base"},
        {"HTTPS://Sync.Example.com", "HTTPS://Sync.Example.com"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.1.2.3:8080", "http://127.1.2.3:8080"},
        {"http://localhost:3000/", "http://localhost:3000/"},
        {"http://[::1]:3000", "http://[::1]:3000"},
        // A session token must not cross the network in the clear.
        {"http://sync.example.com", fallback},
        {"http://10.0.0.2", fallback},
        {"http://localhost.example.com", fallback},
        {"ftp://127.0.0.1", fallback},
        {"file:///tmp/service", fallback},
        {std::nullopt, fallback},
        {"", fallback},
        {" \t\n ", fallback},
        {"not a url", fallback},
        {"https://", fallback},
        {"//sync.example.com", fallback},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AccountAPI::resolveBaseURL(c.configured), c.expected) << (c.configured ? *c.configured : "(none)");
    }
}

TEST(AccountAPIBaseURL, PathsAreAppendedToTheBasePath) {
    EXPECT_EQ(AccountAPI("https://h.example").urlFor("/api/auth/device/code"), "https://h.example/api/auth/device/code");
    EXPECT_EQ(AccountAPI("https://h.example/p").urlFor("/api/auth/device/code"),
              "https://h.example/p/api/auth/device/code");
    EXPECT_EQ(AccountAPI("https://h.example/p/").urlFor("/device/"), "https://h.example/p/device/");
    EXPECT_EQ(AccountAPI("http://127.0.0.1:9/p?x=1#f").urlFor("/a"), "http://127.0.0.1:9/p/a");
    EXPECT_EQ(AccountAPI("http://[::1]:9").urlFor("/a"), "http://[::1]:9/a");
}

TEST(AccountAPIRecords, UserRecordNeedsEveryField) {
    EXPECT_EQ(decodeAccountUser(R"({"id":"1","email":"a@b","name":""})"), (AccountUser{"1", "a@b", ""}));
    EXPECT_EQ(decodeAccountUser(R"({"id":"1","email":"a@b","name":"A","extra":true})"), (AccountUser{"1", "a@b", "A"}));
    for (const char* text : {R"({"id":"1","email":"a@b"})", R"({"id":1,"email":"a@b","name":"A"})",
                             R"({"id":"1","email":null,"name":"A"})", "[]", "", "{"}) {
        EXPECT_FALSE(decodeAccountUser(text)) << text;
    }
}

}  // namespace
}  // namespace qv
