#include "model/AddressHelpers.hpp"

#include "model/Enums.hpp"
#include "platform/L10n.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace qv {
namespace {

std::optional<std::string> addressFor(std::string_view text, SearchEngine engine = SearchEngine::google) {
    const auto url = urlFromAddressInput(text, engine);
    if (!url) return std::nullopt;
    return url->absoluteString();
}

// ---- urlFromAddressInput -------------------------------------------------------------------

struct AddressCase {
    const char* input;
    const char* expected;  // nullptr: no address
};

class AddressInputTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressInputTest, BuildsTheAddressToLoad) {
    const AddressCase& c = GetParam();
    const auto got = addressFor(c.input);
    if (c.expected == nullptr) {
        EXPECT_FALSE(got.has_value()) << "\"" << c.input << "\" gave " << *got;
    } else {
        EXPECT_EQ(got, std::optional<std::string>(c.expected)) << "\"" << c.input << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressInputTest,
    ::testing::Values(
        // Host names get https, typed capitals kept, surrounding white space gone.
        AddressCase{"  Example.COM \n", "https://Example.COM"},
        AddressCase{"example.com/path?q=1#x", "https://example.com/path?q=1#x"},
        AddressCase{"sub.example.co.uk:8443/x", "https://sub.example.co.uk:8443/x"},
        AddressCase{"\u3000example.com\u00a0", "https://example.com"},
        // The four recognised prefixes load as typed.
        AddressCase{"HTTPS://Example.com/A", "HTTPS://Example.com/A"},
        AddressCase{"http://intranet", "http://intranet"},
        AddressCase{"file:///etc/hosts", "file:///etc/hosts"},
        AddressCase{"About:Blank", "About:Blank"},
        AddressCase{"https://a.com/my file", nullptr},
        AddressCase{"https://a.com:99999", nullptr},
        // Local and IPv4 addresses get http.
        AddressCase{"localhost", "http://localhost"},
        AddressCase{"LOCALHOST:3000", "http://LOCALHOST:3000"},
        AddressCase{"localhost/admin", "http://localhost/admin"},
        AddressCase{"127.0.0.1:8000/x", "http://127.0.0.1:8000/x"},
        AddressCase{"0.0.0.0:5173", "http://0.0.0.0:5173"},
        AddressCase{"10.0.0.5/admin", "http://10.0.0.5/admin"},
        AddressCase{"192.168.1.20:8080/admin", "http://192.168.1.20:8080/admin"},
        AddressCase{"8.8.8.8", "http://8.8.8.8"},
        // Looks like IPv4 to the test, but no address can be built from it.
        AddressCase{"1..2.3.4", "http://1..2.3.4"},
        AddressCase{"+1.2.3.4", "http://+1.2.3.4"},
        AddressCase{"1.2.3.4:99999", nullptr},
        // Anything else with a full stop and no space gets https, scheme-like prefix or not; a
        // script address never comes out as one.
        AddressCase{"mailto:x@y.com", "https://mailto:x@y.com"},
        AddressCase{"javascript:alert(document.cookie)", nullptr},
        AddressCase{"data:text/html,<b>x</b>.", nullptr},
        AddressCase{"256.1.1.1", "https://256.1.1.1"},
        AddressCase{"printer.local", "https://printer.local"},
        AddressCase{"bücher.de", "https://xn--bcher-kva.de"},
        AddressCase{"例子.测试/路径", "https://xn--fsqu00a.xn--0zwm56d/%E8%B7%AF%E5%BE%84"},
        AddressCase{"example.com\tx", nullptr},
        AddressCase{"a.b<c", nullptr},
        // Nothing to load.
        AddressCase{"", nullptr},
        AddressCase{" \t\r\n\u2028\u3000", nullptr},
        AddressCase{"\xff.com", nullptr}));

TEST(AddressInputSearchTest, TextThatIsNoAddressIsSearchedWithTheChosenEngine) {
    const char* searches[] = {
        "intranet", "intranet:8080", "hello world", "what is example.com", "javascript:alert(1)",
        "[::1]:8080", "天气", "C++ 23",
    };
    for (const SearchEngine engine :
         {SearchEngine::google, SearchEngine::bing, SearchEngine::baidu, SearchEngine::duckduckgo}) {
        for (const char* text : searches) {
            const auto expected = searchURL(engine, text);
            ASSERT_TRUE(expected) << text;
            EXPECT_EQ(addressFor(text, engine), expected) << text;
        }
    }
}

TEST(AddressInputSearchTest, SearchesForTheTrimmedText) {
    EXPECT_EQ(addressFor("  two words \n", SearchEngine::bing), searchURL(SearchEngine::bing, "two words"));
    const auto url = urlFromAddressInput("a b", SearchEngine::duckduckgo);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->query(), "q=a%20b");
}

// ---- isIPv4Address ---------------------------------------------------------------------------

TEST(IPv4AddressTest, Table) {
    const char* yes[] = {"0.0.0.0", "255.255.255.255", "192.168.1.20:8080/admin", "1..2.3.4", "1.2.3.4.",
                         "+1.2.3.4", "-0.1.2.3", "010.1.1.1", "/1.2.3.4", "1.2.3.4/x:y"};
    const char* no[] = {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "-1.2.3.4", "1.2.3.a", "1.2.3.+",
                        "１.2.3.4", "1.2.3.99999999999999999999", "a.b.c.d", "1.2.3.4 "};
    for (const char* text : yes) EXPECT_TRUE(isIPv4Address(text)) << text;
    for (const char* text : no) EXPECT_FALSE(isIPv4Address(text)) << text;
}

// ---- displayHost -----------------------------------------------------------------------------

TEST(DisplayHostTest, Table) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"https://www.Example.com/path?q#f", "www.Example.com"},
        {"http://localhost:3000/x", "localhost:3000"},
        {"https://user:pw@a.com:8443", "a.com:8443"},
        {"http://[::1]:8080/", "[::1]:8080"},
        {"http://[fd00::1]/", "[fd00::1]"},
        {"https://bücher.de/", "xn--bcher-kva.de"},
        {"about:blank", "about:blank"},
        {"file:///tmp/x", "file:///tmp/x"},
        {"example.com", "example.com"},
        {"not an address", "not an address"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(displayHost(c.input), c.expected) << c.input;
}

TEST(AddressWithoutPasswordTest, Table) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"https://ann:secret@example.com/a?b#c", "https://ann@example.com/a?b#c"},
        {"http://ann:@h:8080/", "http://ann@h:8080/"},
        {"http://:secret@h/", "http://@h/"},
        {"https://ann:p@ss:w@h/x@y", "https://ann@h/x@y"},  // the last "@" before the path ends it
        {"ftp://ann:a%3Ab@h", "ftp://ann@h"},
        {"https://ann@h/", "https://ann@h/"},
        {"https://h/path:x@y?q=u:p@z#f:g@h", "https://h/path:x@y?q=u:p@z#f:g@h"},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
        {"http://u:p@[::1]:8080/", "http://u@[::1]:8080/"},
        {"https://ann:secret@", "https://ann@"},
        {"mailto:ann:x@example.com", "mailto:ann:x@example.com"},
        {"about:blank", "about:blank"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(addressWithoutPassword(c.input), c.expected) << c.input;
}

// As typed into the new-tab field: the scheme may be missing, as the address bar allows.
TEST(AddressWithoutPasswordTest, TypedAddressesLoseThePasswordWithOrWithoutAScheme) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"https://ann:secret@example.com/a", "https://ann@example.com/a"},
        {"ann:secret@example.com/a?x=u:p@y", "ann@example.com/a?x=u:p@y"},
        {"  ann:secret@example.com  ", "  ann@example.com  "},
        {"ann@example.com", "ann@example.com"},
        {"example.com:8080/path", "example.com:8080/path"},
        {"ann:secret@", "ann@"},
        {"weather tomorrow", "weather tomorrow"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(typedAddressWithoutPassword(c.input), c.expected) << c.input;
}

// ---- isLocalHost ------------------------------------------------------------------------------

TEST(LocalHostTest, LocalNamesAndPrivateLiterals) {
    const char* local[] = {
        "localhost", "LocalHost", "printer.local", "NAS.LOCAL", "127.0.0.1", "127.0.0.2", "127.255.255.254",
        "10.0.0.0", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.1", "169.254.10.20",
        "::1", "[::1]", "fd00::1", "[fc00::abcd]", "fe80::1", "[FE80::1]",
    };
    for (const char* host : local) EXPECT_TRUE(isLocalHost(host)) << host;
}

TEST(LocalHostTest, NamesAndPublicAddressesAreNotLocal) {
    const char* notLocal[] = {
        "", "[]", "example.com", "10.evil.com", "192.168.evil.com", "127.0.0.1.evil.com", "localhost.evil.com",
        "evil-localhost", "local", "172.15.0.1", "172.32.0.1", "11.0.0.1", "8.8.8.8", "0.0.0.0",
        "192.169.0.1", "10.0.0.1:8080", "127.1", "0x7f.0.0.1", "+10.0.0.1", "::", "2001:db8::1",
        "fe00::1", "[::1", "::1]",
    };
    for (const char* host : notLocal) EXPECT_FALSE(isLocalHost(host)) << host;
    EXPECT_FALSE(isLocalHost(std::string("127.0.0.1\0.evil.com", 18)));
}

// ---- unreadCountFromTitle -----------------------------------------------------------------------

TEST(UnreadCountTest, Table) {
    struct Case {
        const char* title;
        std::int64_t count;
    };
    const Case cases[] = {
        {"(3) Inbox", 3},
        {"Inbox (3)", 3},
        {"  (3) Inbox \n", 3},
        {"(3)", 3},
        {"【12】 消息", 12},
        {"（5） 收件箱", 5},
        {"收件箱 （5）", 5},
        {"[99+] Chat", 99},
        {"Chat ( 7+ )", 7},
        {"Chat ( 7 + )", 0},
        {"(3] mixed", 3},
        {"Inbox\u3000[4]", 4},
        {"(0) Inbox (3)", 3},
        {"(0007) Inbox", 7},
        {"(9223372036854775807) x", 9223372036854775807LL},
        {"Inbox(3)", 0},
        {"a (3) b", 0},
        {"(0) Inbox", 0},
        {"(３) x", 0},
        {"x (３)", 0},
        {"(9223372036854775808) x", 0},
        {"(3 Inbox", 0},
        {"(+) Inbox", 0},
        {"(-3) Inbox", 0},
        {"Inbox", 0},
        {"", 0},
        {" \t ", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(unreadCountFromTitle(c.title), c.count) << c.title;
}

TEST(UnreadCountTest, InvalidUtf8IsHarmless) {
    EXPECT_EQ(unreadCountFromTitle("(3) \xff\xfe"), 3);
    EXPECT_EQ(unreadCountFromTitle("\xe3\x80 (4)"), 4);
    EXPECT_EQ(unreadCountFromTitle("(\xef\xbc"), 0);
    EXPECT_EQ(unreadCountFromTitle(std::string("(5)\0 x", 6)), 5);
}

// ---- language and suggested sites ----------------------------------------------------------------

class LanguageTest : public ::testing::Test {
protected:
    void TearDown() override { setInterfaceLanguage(InterfaceLanguage::system); }
};

TEST_F(LanguageTest, SuggestedSitesFollowTheInterfaceLanguage) {
    setInterfaceLanguage(InterfaceLanguage::en);
    EXPECT_EQ(currentLanguageCode(), "en");
    const auto& en = SuggestedSite::popularSites();
    ASSERT_EQ(en.size(), 8U);
    const char* enNames[] = {"Gmail", "Instagram", "Facebook", "X", "TikTok", "LinkedIn", "YouTube", "Reddit"};
    for (std::size_t i = 0; i < en.size(); ++i) EXPECT_EQ(en[i].name, enNames[i]);

    setInterfaceLanguage(InterfaceLanguage::zhHans);
    EXPECT_EQ(currentLanguageCode(), "zh-Hans");
    const auto& zh = SuggestedSite::popularSites();
    ASSERT_EQ(zh.size(), 8U);
    const char* zhNames[] = {"小红书", "抖音", "微博", "微信公众平台", "哔哩哔哩", "TikTok", "Instagram", "Gmail"};
    for (std::size_t i = 0; i < zh.size(); ++i) EXPECT_EQ(zh[i].name, zhNames[i]);

    setInterfaceLanguage(InterfaceLanguage::system);
    const std::string code = currentLanguageCode();
    EXPECT_TRUE(code == "en" || code == "zh-Hans") << code;
    EXPECT_EQ(SuggestedSite::popularSites().size(), 8U);
}

TEST_F(LanguageTest, EverySiteIsAnHttpsHomePageAndSharedSitesAgree) {
    std::set<std::string> hosts;
    std::map<std::string, std::string> addressByName;
    for (const auto language : {InterfaceLanguage::en, InterfaceLanguage::zhHans}) {
        setInterfaceLanguage(language);
        for (const auto& site : SuggestedSite::popularSites()) {
            const auto url = Url::parse(site.urlString);
            ASSERT_TRUE(url) << site.urlString;
            EXPECT_EQ(url->scheme(), "https");
            EXPECT_EQ(url->path(), "/");
            EXPECT_FALSE(url->port() || url->query() || url->fragment());
            EXPECT_EQ(site.urlString, "https://" + *url->host() + "/");
            hosts.insert(*url->host());
            const auto [it, inserted] = addressByName.emplace(site.name, site.urlString);
            if (!inserted) {
                EXPECT_EQ(it->second, site.urlString) << site.name;
            }
        }
    }
    EXPECT_EQ(hosts.size(), 13U);
}

}  // namespace
}  // namespace qv
