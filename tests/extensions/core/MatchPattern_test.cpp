/*
 * Walks tables of extension match patterns through MatchPattern::parse and checks the answers at
 * three levels: the parts a pattern is split into, the addresses it matches, and the other
 * patterns it covers. parse gives back either a pattern or an error, so a text has to parse before
 * matches() or covers() can be asked. globMatches, the wildcard comparison, is tested directly,
 * including an input built to make a naive matcher run practically forever.
 */
#include "extensions/core/MatchPattern.hpp"

#include <gtest/gtest.h>

namespace qv::qx {
namespace {

TEST(MatchPattern, ParsesWhatExtensionsWrite) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        bool subdomains;
        const char* path;
        bool allHosts;
    };
    const Case cases[] = {
        {"<all_urls>", "*", "*", false, "/*", true},
        {"*://*/*", "*", "*", false, "/*", true},
        {"https://*.Example.com/*", "https", "example.com", true, "/*", false},
        {"http://127.0.0.1/", "http", "127.0.0.1", false, "/", false},
        {"http://localhost:8080/app/*", "http", "localhost", false, "/app/*", false},
        {"https://[::1]:*/x", "https", "::1", false, "/x", false},
        {"file:///home/*", "file", "", false, "/home/*", false},
        {"wss://socket.example/*", "wss", "socket.example", false, "/*", false},
    };
    for (const auto& c : cases) {
        auto pattern = MatchPattern::parse(c.text);
        ASSERT_TRUE(pattern.has_value()) << c.text << ": " << pattern.error();
        EXPECT_EQ(pattern->string(), c.text);
        EXPECT_EQ(pattern->scheme(), c.scheme) << c.text;
        EXPECT_EQ(pattern->host(), c.host) << c.text;
        EXPECT_EQ(pattern->matchesSubdomains(), c.subdomains) << c.text;
        EXPECT_EQ(pattern->path(), c.path) << c.text;
        EXPECT_EQ(pattern->matchesAllHosts(), c.allHosts) << c.text;
        // The string_view makes this a comparison of characters; two const char pointers would
        // compare by address.
        EXPECT_EQ(pattern->matchesAllURLs(), std::string_view(c.text) == "<all_urls>") << c.text;
    }
}

TEST(MatchPattern, RefusesWhatIsNoPattern) {
    for (const char* text : {"", "example.com", "http://www.example.com", "https://*example.com/*",
                             "https://www.*.com/*", "https://exa*mple.com/*", "chrome://settings/*", "ftp:/x/",
                             "http:///path", "file://host/x", "http://host:port/*", "http://host:70000/*",
                             "http://user@host/*", "*://*", "<ALL_URLS>"})
        EXPECT_FALSE(MatchPattern::parse(text).has_value()) << text;
}

TEST(MatchPattern, MatchesAddresses) {
    struct Case {
        const char* pattern;
        const char* url;
        bool matches;
    };
    const Case cases[] = {
        {"<all_urls>", "https://example.com/", true},
        {"<all_urls>", "file:///etc/hosts", true},
        {"<all_urls>", "ws://example.com/socket", true},
        {"<all_urls>", "about:blank", false},
        {"<all_urls>", "javascript:alert(1)", false},
        {"*://*/*", "http://a.b/c", true},
        {"*://*/*", "https://a.b/c?q", true},
        {"*://*/*", "file:///x", false},
        {"*://*/*", "ftp://a.b/c", false},
        {"https://*.example.com/*", "https://example.com/", true},
        {"https://*.example.com/*", "https://a.b.EXAMPLE.com/x", true},
        {"https://*.example.com/*", "https://badexample.com/", false},
        {"https://*.example.com/*", "https://example.com.evil.net/", false},
        {"https://*.example.com/*", "http://example.com/", false},
        {"https://example.com/*", "https://www.example.com/", false},
        {"https://example.com/a/*/c", "https://example.com/a/b/x/c", true},
        {"https://example.com/a/*/c", "https://example.com/a/b/x/d", false},
        {"https://example.com/*.html", "https://example.com/x.html?ref=1", false},
        {"https://example.com/*.html*", "https://example.com/x.html?ref=1", true},
        {"https://example.com/", "https://example.com", true},
        {"https://example.com/", "https://example.com/#frag", true},
        {"http://localhost:8080/*", "http://localhost:8080/x", true},
        {"http://localhost:8080/*", "http://localhost:8081/x", false},
        {"http://localhost/*", "http://localhost:8081/x", true},
        {"http://localhost:80/*", "http://localhost/x", true},
        {"https://[::1]:*/*", "https://[::1]:4443/x", true},
        {"file:///home/*", "file:///home/user/a.txt", true},
        {"file:///home/*", "file:///etc/passwd", false},
        {"https://*/*", "not an address", false},
    };
    for (const auto& c : cases) {
        auto pattern = MatchPattern::parse(c.pattern);
        ASSERT_TRUE(pattern.has_value()) << c.pattern;
        EXPECT_EQ(pattern->matches(c.url), c.matches) << c.pattern << " against " << c.url;
    }
}

TEST(MatchPattern, CoversWhatAGrantReaches) {
    struct Case {
        const char* grant;
        const char* asked;
        bool covered;
    };
    const Case cases[] = {
        {"<all_urls>", "https://*/*", true},
        {"http://127.0.0.1/*", "<all_urls>", false},
        {"*://*/*", "http://a.example/x*", true},
        {"*://*/*", "file:///*", false},
        {"http://*/*", "*://a.example/*", false},
        {"https://*.example.com/*", "https://a.b.example.com/*", true},
        {"https://*.example.com/*", "https://*.example.com/p", true},
        {"https://example.com/*", "https://*.example.com/*", false},
        {"https://example.com/*", "https://*/*", false},
        {"https://example.com/*", "https://example.org/*", false},
        {"https://example.com/a/*", "https://example.com/*", false},
        {"https://example.com/a/*", "https://example.com/a/b*", true},
        {"http://127.0.0.1:8080/*", "http://127.0.0.1/*", false},
        {"http://127.0.0.1/*", "http://127.0.0.1:8080/*", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.grant) + " over " + test.asked);
        // Both results are dereferenced at once, so each row needs two texts that parse.
        EXPECT_EQ(MatchPattern::parse(test.grant)->covers(*MatchPattern::parse(test.asked)), test.covered);
    }
}

TEST(MatchPattern, GlobsNeverBacktrackWithoutEnd) {
    EXPECT_TRUE(globMatches("*a*b*c*", "xxaxxbxxcxx"));
    // Trying every split between 200 stars and 100000 characters would never finish, so a matcher
    // that backtracks that way shows up as a hanging test, not as a failed expectation.
    EXPECT_FALSE(globMatches(std::string(200, '*') + "b", std::string(100000, 'a')));
    EXPECT_TRUE(globMatches("", ""));
    EXPECT_FALSE(globMatches("", "a"));
}

}  // namespace
}  // namespace qv::qx
