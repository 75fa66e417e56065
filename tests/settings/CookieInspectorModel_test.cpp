/*
 * Checks the logic behind the cookie inspector without a window: which host counts as the current
 * site, which cookies pass the site and search filters, and which texts, badges and empty state
 * result. Two small helpers build the cookies and environments, and most tests walk a table of
 * inputs and expected results, often with SCOPED_TRACE naming the failing row. Filter results are
 * indices into the input vector, so the order of the sample cookies matters. The badge test
 * expects English text without setting a language, while the last test sets the language for each
 * of its blocks.
 */
#include "settings/CookieInspectorModel.hpp"

#include "support/LanguageScope.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// The domain goes in exactly as given, leading dots and capitals included, because the site rule
// is tested on such raw forms. Flags and expiry keep their defaults until a test sets them.
SerializedCookie cookie(std::string domain, std::string name, std::string value = "v") {
    SerializedCookie made;
    made.domain = std::move(domain);
    made.name = std::move(name);
    made.value = std::move(value);
    made.path = "/";
    return made;
}

// `active` is a position in `addresses`, not a tab id, and must be in range because the lookup is
// unchecked. Without it, activeTabId keeps its default.
BrowserEnvironment environmentWithTabs(const std::vector<std::string>& addresses, std::optional<int> active) {
    BrowserEnvironment environment;
    environment.name = "Work";
    for (const auto& address : addresses) {
        TabItem tab;
        tab.urlString = address;
        environment.tabs.push_back(tab);
    }
    if (active) environment.activeTabId = environment.tabs[static_cast<std::size_t>(*active)].id;
    return environment;
}

TEST(CookieInspectorModel, TheCurrentSiteIsTheLowerCasedHostOfTheActiveTab) {
    struct Case {
        std::vector<std::string> addresses;
        std::optional<int> active;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{""}, 0, std::nullopt},
        {{"not an address"}, 0, std::nullopt},
        {{"about:blank"}, 0, std::nullopt},
        {{"file:///tmp/x.html"}, 0, std::nullopt},
        {{"https://Shop.Example.COM/cart?x=1"}, 0, "shop.example.com"},
        {{"http://127.0.0.1:8080/page"}, 0, "127.0.0.1"},
        {{"https://a.test/", "https://b.test/"}, 1, "b.test"},
        // No active tab, or one that is gone: the first tab stands in.
        {{"https://a.test/", "https://b.test/"}, std::nullopt, "a.test"},
    };
    for (const auto& c : cases) {
        // The guard matters because back() on an empty vector is undefined.
        SCOPED_TRACE(c.addresses.empty() ? "(no tabs)" : c.addresses.back());
        EXPECT_EQ(cookieInspectorSiteHost(environmentWithTabs(c.addresses, c.active)), c.host);
    }
}

TEST(CookieInspectorModel, TheSiteRuleKeepsTheHostAndItsParentDomainsOnly) {
    struct Case {
        std::string host;
        std::string domain;
        bool kept;
    };
    // Outer dots and letter case are ignored, and a parent domain must match at a dot. "ab.c" ends
    // in "b.c" as plain text, but the character before it is "a" and not a dot, so the cookie is
    // left out. A domain of nothing but dots is empty once stripped and matches no host.
    const Case cases[] = {
        {"a.b.c", "a.b.c", true},   {"a.b.c", "b.c", true},     {"a.b.c", ".b.c", true},
        {"a.b.c", "B.C.", true},    {"a.b.c", "c", true},       {"a.b.c", ".A.B.C", true},
        {"a.b.c", "x.b.c", false},  {"a.b.c", "bb.c", false},   {"a.b.c", "a.b.c.d", false},
        {"a.b.c", "", false},       {"a.b.c", "...", false},    {"b.c", "a.b.c", false},
        {"ab.c", "b.c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " / " + c.domain);
        EXPECT_EQ(cookieBelongsToSite(cookie(c.domain, "n"), c.host), c.kept);
    }
}

TEST(CookieInspectorModel, SearchIgnoresCaseAndSurroundingSpaceOverDomainNameAndValue) {
    const std::vector<SerializedCookie> cookies = {
        cookie("example.com", "sid", "abc"),       // 0: name
        cookie("example.com", "pref", "xSidy"),    // 1: value
        cookie("sidney.test", "theme", "dark"),    // 2: domain
        cookie("other.test", "lang", "zh"),        // 3: none
        cookie("bytes.test", "raw", "\xff\xfe" "SID"),  // 4: a value that is not UTF-8
    };
    struct Case {
        std::string search;
        std::vector<std::size_t> shown;
    };
    // Trimming touches the ends alone: "  sid \n" searches for "sid", while "s i d" keeps its
    // inner spaces and finds nothing. Text that is blank after trimming lists everything. Cookie 4
    // must still be found, so bytes that are not UTF-8 may not stop the comparison.
    const Case cases[] = {
        {"", {0, 1, 2, 3, 4}},
        {"   ", {0, 1, 2, 3, 4}},
        {"\n\t", {0, 1, 2, 3, 4}},
        {"SID", {0, 1, 2, 4}},
        {"  sid \n", {0, 1, 2, 4}},
        {"dark", {2}},
        {"OTHER.TEST", {3}},
        {"nothing", {}},
        {"s i d", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("search \"" + c.search + "\"");
        EXPECT_EQ(filteredCookieIndices(cookies, false, std::nullopt, c.search), c.shown);
    }
}

TEST(CookieInspectorModel, TheSiteFilterAppliesOnlyWhenOnAndThereIsAHostAndCombinesWithTheSearch) {
    const std::vector<SerializedCookie> cookies = {
        cookie(".example.com", "sid"),
        cookie("shop.example.com", "cart"),
        cookie("ads.test", "sid"),
    };
    const std::optional<std::string> shop = "shop.example.com";
    EXPECT_EQ(filteredCookieIndices(cookies, false, shop, ""), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(filteredCookieIndices(cookies, true, shop, ""), (std::vector<std::size_t>{0, 1}));
    // With the filter on but no host to compare with, everything stays listed rather than nothing.
    EXPECT_EQ(filteredCookieIndices(cookies, true, std::nullopt, ""), (std::vector<std::size_t>{0, 1, 2}));
    // Both filters must pass: the search alone would keep 0 and 2, and the site rule drops 2.
    EXPECT_EQ(filteredCookieIndices(cookies, true, shop, "sid"), (std::vector<std::size_t>{0}));
}

TEST(CookieInspectorModel, BadgesAndPathFollowTheFlagsAndExpiry) {
    struct Case {
        bool secure;
        bool httpOnly;
        bool expires;
        std::string path;
        std::vector<std::string> badges;
        std::optional<std::string> shownPath;
    };
    // Badges come in a fixed order, and a cookie without an expiry counts as a session cookie.
    // Exactly "/" is the path left unshown; the near misses "" and "//" are still shown.
    const Case cases[] = {
        {true, true, false, "/", {"Secure", "HttpOnly", "Session"}, std::nullopt},
        {true, false, true, "/account", {"Secure"}, "/account"},
        {false, true, true, "", {"HttpOnly"}, ""},
        {false, false, true, "//", {}, "//"},
        {false, false, false, "/a/", {"Session"}, "/a/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SerializedCookie made = cookie("a.test", "n");
        made.isSecure = c.secure;
        made.isHTTPOnly = c.httpOnly;
        made.path = c.path;
        if (c.expires) made.expiresDate = Date::fromUnixSeconds(1'900'000'000);
        std::vector<std::string> texts;
        for (CookieBadge badge : cookieBadges(made)) texts.push_back(cookieBadgeText(badge));
        EXPECT_EQ(texts, c.badges);
        EXPECT_EQ(cookieShownPath(made), c.shownPath);
    }
}

TEST(CookieInspectorModel, DisplayTextIsValidUtf8WithoutControlsAndCutBetweenCharacters) {
    struct Case {
        std::string raw;
        std::size_t limit;
        std::string shown;
    };
    // ASCII control characters become their visible pictures, so "\n" (0x0A) turns into U+240A.
    // U+0085 is a control outside ASCII and gets the replacement character. Invalid bytes are
    // replaced one by one, which is why the cut-off "\xe4\xb8" gives two marks. The "nul" row
    // passes its length because a plain literal would end at the zero byte, and "bytes" is a
    // separate literal because its "b" would otherwise join the hex escape.
    const Case cases[] = {
        {"", 10, ""},
        {"plain=text; ok", 100, "plain=text; ok"},
        {"a\nb\tc\rd", 100, "a\u240Ab\u2409c\u240Dd"},
        {std::string("nul\0x", 5), 100, "nul\u2400x"},
        {"del\x7f", 100, "del\u2421"},
        {"\xc2\x85next", 100, "\uFFFDnext"},
        {"bad\xff\xfe" "bytes", 100, "bad\uFFFD\uFFFDbytes"},
        {"\xe4\xb8\xad", 100, "中"},
        {"\xe4\xb8", 100, "\uFFFD\uFFFD"},
        {"abcdef", 3, "abc…"},
        // Never inside a character: the cut waits for the character to end.
        {"a中文", 2, "a中…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string shown = cookieDisplayText(c.raw, c.limit);
        EXPECT_EQ(shown, c.shown);
        // With an explicit length, g_utf8_validate also rejects embedded zero bytes.
        EXPECT_TRUE(g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr));
    }
    const std::string huge(1'000'000, 'x');
    // This call uses the default limit. The text is one byte per character, and the 3 extra bytes
    // are the ellipsis in UTF-8.
    EXPECT_LE(cookieDisplayText(huge).size(), 2048u + 3u);
}

TEST(CookieInspectorModel, ContentShowsLoadingFirstThenTheListOrWhichEmptyState) {
    struct Case {
        bool loading;
        std::size_t loaded;
        std::size_t shown;
        CookieInspectorContent content;
    };
    // Loading wins even when 5 cookies are already there from an earlier load. Otherwise zero
    // shown splits on the loaded count: nothing stored, or nothing that matches.
    const Case cases[] = {
        {true, 0, 0, CookieInspectorContent::loading},
        {true, 5, 5, CookieInspectorContent::loading},
        {false, 5, 2, CookieInspectorContent::list},
        {false, 0, 0, CookieInspectorContent::noCookies},
        {false, 5, 0, CookieInspectorContent::noMatches},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cookieInspectorContent(c.loading, c.loaded, c.shown), c.content);
    }
}

TEST(CookieInspectorModel, TextsQuoteNamesAndCountInBothLanguages) {
    BrowserEnvironment environment;
    environment.name = "Work";
    // The line break in the name separates the two uses: the toast shows a picture for it, while
    // the copied name and value keep the raw character.
    SerializedCookie sid = cookie("a.test", "sid\n", "secret-token");
    {
        test::LanguageScope english(InterfaceLanguage::en);
        EXPECT_EQ(cookieInspectorTitle(environment), "Work · Cookies");
        EXPECT_EQ(cookieInspectorCount(0, 0), "0 of 0 cookies");
        EXPECT_EQ(cookieInspectorCount(3, 12), "3 of 12 cookies");
        EXPECT_EQ(cookieClearQuestion(environment), "Clear data for \"Work\"?");
        // The toast names the cookie and never shows its value.
        EXPECT_EQ(cookieCopiedToast(sid), "Copied cookie \"sid\u240A\"");
        EXPECT_EQ(cookieNameValue(sid), "sid\n=secret-token");
    }
    {
        test::LanguageScope chinese(InterfaceLanguage::zhHans);
        EXPECT_EQ(cookieInspectorTitle(environment), "Work · Cookie");
        EXPECT_EQ(cookieInspectorCount(3, 12), "3 / 12 个 Cookie");
        EXPECT_EQ(cookieCopiedToast(sid), "已复制 Cookie“sid\u240A”");
        EXPECT_EQ(cookieBadgeText(CookieBadge::session), "会话");
        EXPECT_EQ(cookieBadgeText(CookieBadge::secure), "Secure");
    }
}

}  // namespace
}  // namespace qv
