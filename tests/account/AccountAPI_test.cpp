// Which configured service addresses the account client accepts, and where its requests go.

#include "account/AccountAPI.hpp"
#include "platform/BuildConfig.hpp"
#include "platform/BundleInfo.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace qv {
namespace {

// https is accepted for a named host, http only for this machine: localhost, 127.x.x.x or [::1].
// The host is compared as a whole, so localhost.example.com is not taken for localhost. White
// space around the address is cut off, but letter case and a closing slash stay as configured.
TEST(AccountAPIBaseURL, AcceptsOnlyHttpsOrLoopbackHttpAndFallsBackOtherwise) {
    const std::string fallback(AccountAPI::kDefaultBaseURL);
    struct Case {
        // nullopt stands for nothing configured. It ends in the fallback just as an empty or blank
        // text does.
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

// The program's information file as a packager or developer writes it, and the address the
// client takes from it.
TEST(AccountAPIBaseURL, ComesFromTheInformationFileWithTheBuiltInAddressAsFallback) {
    // The expected fallback is read from the build settings, so the test holds for a build with
    // another address.
    const std::string builtIn = build::kApiBaseUrl;
    // An empty built-in address would make the fallback cases compare against nothing useful.
    ASSERT_FALSE(builtIn.empty());
    struct Case {
        const char* what;
        std::optional<std::string> file;  // none: no file at all
        std::string expected;
    } cases[] = {
        {"no file", std::nullopt, builtIn},
        {"no key", R"({"SUPublicEDKey": "abc"})", builtIn},
        {"not a string", R"({"QVAPIBaseURL": 8080})", builtIn},
        {"null", R"({"QVAPIBaseURL": null})", builtIn},
        {"empty", R"({"QVAPIBaseURL": ""})", builtIn},
        {"only white space", R"({"QVAPIBaseURL": " \t\n "})", builtIn},
        {"not an address", R"({"QVAPIBaseURL": "staging server"})", builtIn},
        {"plain http to another machine", R"({"QVAPIBaseURL": "http://sync.example.com"})", builtIn},
        {"spaces and a new line around it", "{\"QVAPIBaseURL\": \"  http://127.0.0.1:8123/base\\n\"}",
         "http://127.0.0.1:8123/base"},
        {"a good address", R"({"QVAPIBaseURL": "https://staging.example.com"})", "https://staging.example.com"},
        {"not JSON", "QVAPIBaseURL=https://staging.example.com", builtIn},
        {"not an object", R"(["https://staging.example.com"])", builtIn},
    };
    // A new folder for each case keeps the file of one case from being read by the next. Without
    // text no file is written, and the load meets a path that does not exist.
    for (const auto& c : cases) {
        test::TempDir folder;
        const auto path = folder.path() / "info.json";
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the load below.
        if (c.file) std::ofstream(path) << *c.file;
        const AccountAPI api = AccountAPI::fromBundle(BundleInfo::load(path));
        EXPECT_EQ(api.baseURL(), c.expected) << c.what;
        EXPECT_EQ(api.urlFor("/api/auth/device/code"), c.expected + "/api/auth/device/code") << c.what;
    }
}

TEST(AccountAPIBaseURL, PathsAreAppendedToTheBasePath) {
    EXPECT_EQ(AccountAPI("https://h.example").urlFor("/api/auth/device/code"), "https://h.example/api/auth/device/code");
    EXPECT_EQ(AccountAPI("https://h.example/p").urlFor("/api/auth/device/code"),
              "https://h.example/p/api/auth/device/code");
    // The slash closing the base is merged with the one opening the path, while the slash closing
    // the path is kept.
    EXPECT_EQ(AccountAPI("https://h.example/p/").urlFor("/device/"), "https://h.example/p/device/");
    // The query and fragment of a base address are dropped; otherwise the path would land behind
    // "?x=1#f" and not be part of the path at all.
    EXPECT_EQ(AccountAPI("http://127.0.0.1:9/p?x=1#f").urlFor("/a"), "http://127.0.0.1:9/p/a");
    EXPECT_EQ(AccountAPI("http://[::1]:9").urlFor("/a"), "http://[::1]:9/a");
}

// A field has to be present and a string, but it may be empty, as the name is in the first case.
// Unknown fields are ignored.
TEST(AccountAPIRecords, UserRecordNeedsEveryField) {
    EXPECT_EQ(decodeAccountUser(R"({"id":"1","email":"a@b","name":""})"), (AccountUser{"1", "a@b", ""}));
    EXPECT_EQ(decodeAccountUser(R"({"id":"1","email":"a@b","name":"A","extra":true})"), (AccountUser{"1", "a@b", "A"}));
    for (const char* text : {R"({"id":"1","email":"a@b"})", R"({"id":1,"email":"a@b","name":"A"})",
                             R"({"id":"1","email":null,"name":"A"})", "[]", "", "{"}) {
        // A number or null in place of a string is refused like an absent field, and text that is
        // no JSON object gives an empty result.
        EXPECT_FALSE(decodeAccountUser(text)) << text;
    }
}

}  // namespace
}  // namespace qv
