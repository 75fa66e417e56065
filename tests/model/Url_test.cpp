/*
 * Checks what Url::parse accepts and what the parsed address then reports. A parameterised table
 * runs one input per case and compares the resulting text, or expects no value. The plain tests
 * after it cover input a C string literal can't carry whole, the separate components, and
 * equality. They share no state, so the order of the cases doesn't matter.
 */
#include "model/Url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

// A null second string marks an input that must be refused, so one table serves both outcomes.
struct ParseCase {
    const char* input;
    const char* absolute;  // nullptr: rejected
};

class UrlParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParseTest, AcceptsOrRejectsAsDecided) {
    const ParseCase& c = GetParam();
    const auto url = Url::parse(c.input);
    if (c.absolute == nullptr) {
        // The streamed message is evaluated only when the expectation fails, which is when url
        // holds a value, so dereferencing it here is valid.
        EXPECT_FALSE(url.has_value()) << c.input << " gave " << url->absoluteString();
    } else {
        // ASSERT leaves the test on failure, so the next line never dereferences an empty
        // optional.
        ASSERT_TRUE(url.has_value()) << c.input;
        EXPECT_EQ(url->absoluteString(), c.absolute);
    }
}

// Escapes already in the text are kept, so %41 stays %41, while a raw ü in a path becomes %C3%BC.
// Among the refused ports, 99999 is above the 16-bit limit of 65535, +80 has a sign and 8o ends in
// a letter.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlParseTest,
    ::testing::Values(
        // Kept exactly as typed: letter case, dot segments, escapes, an empty port.
        ParseCase{"HTTPS://Example.COM/a/../b", "HTTPS://Example.COM/a/../b"},
        ParseCase{"https://example.com/%41%e2%82%ac", "https://example.com/%41%e2%82%ac"},
        ParseCase{"https://a.com:", "https://a.com:"},
        ParseCase{"about:blank", "about:blank"},
        ParseCase{"file:///tmp/x", "file:///tmp/x"},
        ParseCase{"http://[::1]:8080/x", "http://[::1]:8080/x"},
        ParseCase{"https://user:pw@a.com/", "https://user:pw@a.com/"},
        ParseCase{"https://a.com/#a#b", "https://a.com/#a#b"},
        // Non-ASCII: the host in IDNA form, the rest as UTF-8 escapes.
        ParseCase{"https://bücher.de/ü?q=ä#ö", "https://xn--bcher-kva.de/%C3%BC?q=%C3%A4#%C3%B6"},
        ParseCase{"https://例子.测试/", "https://xn--fsqu00a.xn--0zwm56d/"},
        ParseCase{"https://ü@a.com/", "https://%C3%BC@a.com/"},
        // ASCII that has no place in an address is escaped, not refused.
        ParseCase{"https://x.com/a<b>|\"c\"{}^`\\", "https://x.com/a%3Cb%3E%7C%22c%22%7B%7D%5E%60%5C"},
        // Rejected: spaces and controls, no scheme, bad escapes, bad hosts and ports.
        ParseCase{"", nullptr},
        ParseCase{"https://a b.com", nullptr},
        ParseCase{"https://a.com/my file", nullptr},
        ParseCase{"https://a.com/\t", nullptr},
        ParseCase{"https://a.com/\x7f", nullptr},
        ParseCase{"example.com", nullptr},
        ParseCase{"1http://a.com", nullptr},
        ParseCase{"://a.com", nullptr},
        ParseCase{"https://example.com/%zz", nullptr},
        ParseCase{"https://a.com?q=1%", nullptr},
        ParseCase{"https://a.com/%4", nullptr},
        ParseCase{"https://a%2Eb.com/", nullptr},
        ParseCase{"https://a<b.com/", nullptr},
        ParseCase{"https://a.com:99999", nullptr},
        ParseCase{"https://a.com:+80", nullptr},
        ParseCase{"https://a.com:8o", nullptr},
        ParseCase{"https://javascript:alert(document.cookie)", nullptr},
        ParseCase{"https://[v1.x]/", nullptr},
        ParseCase{"https://[::1", nullptr},
        ParseCase{"https://[::1]x/", nullptr},
        // Two "@" leave it open which part is the host.
        ParseCase{"https://a@b@c.com/", nullptr},
        // A bracket after them is no IPv6 literal to GLib.
        ParseCase{"https://@@[【0000[.]", nullptr},
        ParseCase{"https://[【]/", nullptr}));

TEST(UrlTest, RejectsTextThatIsNotUtf8OrHoldsNul) {
    EXPECT_FALSE(Url::parse("https://a.com/\xff"));
    // The length is passed because a const char* would end at the NUL and leave a valid address.
    // 14 characters, the NUL and the x make 16; below, 13, the NUL and 9 make 23.
    EXPECT_FALSE(Url::parse(std::string("https://a.com/\0x", 16)));
    EXPECT_FALSE(Url::parse(std::string("https://a.com\0.evil.com", 23)));
}

TEST(UrlTest, ComponentsOfAFullAddress) {
    const auto url = Url::parse("HTTPS://User:Pw@Sub.Example.COM:8443/a/../b%20c?x=1&y=%C3%A4#top");
    ASSERT_TRUE(url);
    // The scheme is reported in lower case although it was typed in capitals, while the host keeps
    // its letters, and the path its dot segments and escapes.
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "Sub.Example.COM");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a/../b%20c");
    EXPECT_EQ(url->query(), "x=1&y=%C3%A4");
    EXPECT_EQ(url->fragment(), "top");
}

TEST(UrlTest, HostPortAndPathOfSpecialForms) {
    struct Case {
        const char* input;
        std::optional<std::string> host;
        std::optional<int> port;
        const char* path;
    };
    const Case cases[] = {
        {"about:blank", std::nullopt, std::nullopt, "blank"},
        {"file:///tmp/x", std::string(""), std::nullopt, "/tmp/x"},
        {"http://[::1]:8080/x", std::string("::1"), 8080, "/x"},
        {"https://a.com:", std::string("a.com"), std::nullopt, ""},
        {"http://localhost:0", std::string("localhost"), 0, ""},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->host(), c.host) << c.input;
        EXPECT_EQ(url->port(), c.port) << c.input;
        EXPECT_EQ(url->path(), c.path) << c.input;
        EXPECT_FALSE(url->query()) << c.input;
    }
}

TEST(UrlTest, EqualityIsExactText) {
    EXPECT_EQ(*Url::parse("https://a.com/"), *Url::parse("https://a.com/"));
    EXPECT_NE(*Url::parse("https://a.com/"), *Url::parse("https://A.com/"));
    EXPECT_NE(*Url::parse("https://a.com/"), *Url::parse("https://a.com"));
    // Comparison works on the text after parsing, so ü and its escape are equal, whereas host case
    // and a trailing slash make a difference.
    EXPECT_EQ(*Url::parse("https://a.com/ü"), *Url::parse("https://a.com/%C3%BC"));
}

}  // namespace
}  // namespace qv
