#include "model/BrowserEnvironment.hpp"

#include "model/CodingTestSupport.hpp"
#include "platform/L10n.hpp"
#include "platform/Log.hpp"
#include "platform/UrlCoding.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::decodeRecordText;
using test::DecodeCase;
using test::encodeRecord;
using test::keysOf;
using test::LanguageScope;

constexpr const char* kTabId = "8F0C2A4E-3B1D-4C5E-9A7B-6D2E1F0A9B8C";
constexpr const char* kEnvId = "1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D";

TEST(TabItemCoding, KeysPresentMissingNullAndOfWrongType) {
    test::expectDecodeCases<TabItem>({
        {"complete", R"({"id":"8F0C2A4E-3B1D-4C5E-9A7B-6D2E1F0A9B8C","title":"T","urlString":"https://a.com",
          "isPinned":true,"isMuted":true})", true},
        {"flags missing", R"({"id":"8F0C2A4E-3B1D-4C5E-9A7B-6D2E1F0A9B8C","title":"","urlString":""})", true},
        {"flags null", R"({"id":"8F0C2A4E-3B1D-4C5E-9A7B-6D2E1F0A9B8C","title":"","urlString":"",
          "isPinned":null,"isMuted":null})", true},
        {"lower-case id", R"({"id":"8f0c2a4e-3b1d-4c5e-9a7b-6d2e1f0a9b8c","title":"","urlString":""})", true},
        {"unknown key", R"({"id":"8F0C2A4E-3B1D-4C5E-9A7B-6D2E1F0A9B8C","title":"","urlString":"","x":[1]})", true},
        {"id missing", R"({"title":"","urlString":""})", false, "id"},
        {"id null", R"({"id":null,"title":"","urlString":""})", false, "id"},
        {"id no UUID", R"({"id":"8F0C2A4E3B1D4C5E9A7B6D2E1F0A9B8C","title":"","urlString":""})", false, "id"},
        {"id a number", R"({"id":7,"title":"","urlString":""})", false, "id"},
        {"title missing", R"({"id":"8F0C2A4E-3B1D-4C5E-9A7B-6D2E1F0A9B8C","urlString":""})", false, "title"},
        {"title null", R"({"id":"8F0C2A4E-3B1D-4C5E-9A7B-6D2E1F0A9B8C","title":null,"urlString":""})", false,
         "title"},
        {"urlString missing", R"({"id":"8F0C2A4E-3B1D-4C5E-9A7B-6D2E1F0A9B8C","title":""})", false, "urlString"},
        {"isPinned as text", R"({"id":"8F0C2A4E-3B1D-4C5E-9A7B-6D2E1F0A9B8C","title":"","urlString":"",
          "isPinned":"true"})", false, "isPinned"},
        {"isMuted as number", R"({"id":"8F0C2A4E-3B1D-4C5E-9A7B-6D2E1F0A9B8C","title":"","urlString":"",
          "isMuted":1})", false, "isMuted"},
        {"not an object", R"(["8F0C2A4E-3B1D-4C5E-9A7B-6D2E1F0A9B8C"])", false},
    });
}

TEST(TabItemCoding, ReadsValuesAndWritesAllFiveKeysInOrder) {
    auto tab = decodeRecordText<TabItem>(
        R"({"id":"8f0c2a4e-3b1d-4c5e-9a7b-6d2e1f0a9b8c","title":"Mail","urlString":"https://mail.example",
            "isPinned":true})");
    ASSERT_TRUE(tab) << tab.error();
    EXPECT_EQ(tab->id.toString(), kTabId);
    EXPECT_EQ(tab->title, "Mail");
    EXPECT_EQ(tab->urlString, "https://mail.example");
    EXPECT_TRUE(tab->isPinned);
    EXPECT_FALSE(tab->isMuted);

    auto json = encodeRecord(*tab);
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"id", "title", "urlString", "isPinned", "isMuted"}));
    EXPECT_EQ(json["id"], kTabId);  // identifiers are written in upper case
}

TEST(BrowserEnvironmentCoding, ABlankTabsStoredPlaceholderIsDroppedInEveryLanguage) {
    // Earlier versions stored the placeholder of their day as a blank tab's title.
    for (const char* stored : {"New Tab", "新标签页", ""}) {
        SCOPED_TRACE(stored);
        nlohmann::json tab = {{"id", kTabId}, {"title", stored}, {"urlString", ""}};
        auto blank = decodeRecordText<TabItem>(tab.dump());
        ASSERT_TRUE(blank) << blank.error();
        EXPECT_EQ(blank->title, "");
        tab["urlString"] = "https://example.com/";
        auto page = decodeRecordText<TabItem>(tab.dump());
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->title, stored);
    }
}

TEST(BrowserEnvironmentCoding, MissingKeysTakeDefaultsAndGetOneNewTab) {
    LanguageScope english(InterfaceLanguage::en);
    for (const char* text : {R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"Work"})",
                             R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"Work","tabs":[]})",
                             R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"Work","tabs":null,
                                 "color":null,"proxyConfig":null,"sortKey":null})"}) {
        SCOPED_TRACE(text);
        auto env = decodeRecordText<BrowserEnvironment>(text);
        ASSERT_TRUE(env) << env.error();
        EXPECT_EQ(env->id.toString(), kEnvId);
        EXPECT_EQ(env->name, "Work");
        EXPECT_EQ(env->color, EnvColor::blue);
        EXPECT_EQ(env->note, "");
        EXPECT_EQ(env->deviceMode, DeviceMode::desktop);
        EXPECT_EQ(env->mobilePreset, MobilePreset::iphone15);
        EXPECT_FALSE(env->isMuted);
        EXPECT_FALSE(env->workspaceId);
        EXPECT_FALSE(env->proxyConfig);
        EXPECT_FALSE(env->credential);
        EXPECT_FALSE(env->sortKey);
        ASSERT_EQ(env->tabs.size(), 1u);
        const TabItem& tab = env->tabs[0];
        // Untitled: the placeholder is the views' own, in the language they show.
        EXPECT_EQ(tab.title, "");
        EXPECT_EQ(tab.urlString, "");
        EXPECT_FALSE(tab.isPinned);
        EXPECT_FALSE(tab.isMuted);
        EXPECT_FALSE(tab.id.isNil());
        EXPECT_EQ(env->activeTabId, tab.id);
        EXPECT_EQ(env->activeTab(), &env->tabs[0]);
    }
}

// The repair's tab is blank: its views show the placeholder of whatever language is chosen
// then, so none is written into it in the language of the moment.
TEST(BrowserEnvironmentCoding, NewTabOfARepairIsUntitledInEveryLanguage) {
    LanguageScope chinese(InterfaceLanguage::zhHans);
    auto env = decodeRecordText<BrowserEnvironment>(R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W"})");
    ASSERT_TRUE(env) << env.error();
    EXPECT_EQ(env->tabs.at(0).title, "");
    EXPECT_TRUE(env->tabs.at(0).hasPlaceholderTitle());
}

TEST(BrowserEnvironmentCoding, TwoEnvironmentsWithoutTabsGetDifferentNewTabs) {
    auto a = decodeRecordText<BrowserEnvironment>(R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W"})");
    auto b = decodeRecordText<BrowserEnvironment>(R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W"})");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->tabs[0].id, b->tabs[0].id);
}

TEST(BrowserEnvironmentCoding, ActiveTabIdRepairAndLookup) {
    const std::string tabs = R"("tabs":[{"id":"00000000-0000-4000-8000-000000000001","title":"A","urlString":"https://a.example/"},
                                       {"id":"00000000-0000-4000-8000-000000000002","title":"B","urlString":"https://b.example/"}])";
    auto withoutActive = decodeRecordText<BrowserEnvironment>(R"({"id":")" + std::string(kEnvId) +
                                                              R"(","name":"W",)" + tabs + "}");
    ASSERT_TRUE(withoutActive) << withoutActive.error();
    EXPECT_EQ(withoutActive->activeTabId, Uuid::parse("00000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(withoutActive->activeTab()->title, "A");

    auto selected = decodeRecordText<BrowserEnvironment>(
        R"({"id":")" + std::string(kEnvId) + R"(","name":"W",)" + tabs +
        R"(,"activeTabId":"00000000-0000-4000-8000-000000000002"})");
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->activeTab()->title, "B");

    // A selection that names no tab is kept as it is; the lookup falls back to the first tab.
    auto dangling = decodeRecordText<BrowserEnvironment>(
        R"({"id":")" + std::string(kEnvId) + R"(","name":"W",)" + tabs +
        R"(,"activeTabId":"00000000-0000-4000-8000-0000000000FF"})");
    ASSERT_TRUE(dangling);
    EXPECT_EQ(dangling->activeTabId, Uuid::parse("00000000-0000-4000-8000-0000000000FF"));
    EXPECT_EQ(dangling->activeTab()->title, "A");

    BrowserEnvironment empty;
    empty.activeTabId = Uuid::random();
    EXPECT_EQ(empty.activeTab(), nullptr);
}

TEST(BrowserEnvironmentCoding, PresentValuesOfTheWrongKindFailTheRecord) {
    test::expectDecodeCases<BrowserEnvironment>({
        {"name missing", R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D"})", false, "name"},
        {"id missing", R"({"name":"W"})", false, "id"},
        {"colour not a raw value", R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W","color":"Blue"})",
         false, "color"},
        {"device mode a number", R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W","deviceMode":0})",
         false, "deviceMode"},
        {"preset unknown", R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W","mobilePreset":"pixel"})",
         false, "mobilePreset"},
        {"tabs an object", R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W","tabs":{}})", false, "tabs"},
        {"second tab's id broken", R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W","tabs":[
            {"id":"00000000-0000-4000-8000-000000000001","title":"A","urlString":""},
            {"id":"00000000-0000-4000-8000-00000000000G","title":"B","urlString":""}]})", false, "tabs[1].id"},
        {"workspace id broken", R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W","workspaceId":"x"})",
         false, "workspaceId"},
        {"proxy port as text", R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W",
            "proxyConfig":{"port":"8080"}})", false, "proxyConfig.port"},
        {"proxy type unknown", R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W",
            "proxyConfig":{"type":"socks"}})", false, "proxyConfig.type"},
        {"credential user a number", R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W",
            "credential":{"username":5}})", false, "credential.username"},
        {"sort key a number", R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W","sortKey":3})", false,
         "sortKey"},
        {"isMuted null is false", R"({"id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W","isMuted":null})",
         true},
    });
}

TEST(BrowserEnvironmentCoding, ProxyAndCredentialDefaultsAndPasswordsReadButNeverWritten) {
    auto env = decodeRecordText<BrowserEnvironment>(R"({
        "id":"1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D","name":"W",
        "proxyConfig":{},
        "credential":{"username":"ann","password":"hunter2"}})");
    ASSERT_TRUE(env) << env.error();
    EXPECT_EQ(*env->proxyConfig, (EnvProxyConfig{ProxyType::none, "", 8080, "", ""}));
    EXPECT_EQ(*env->credential, (EnvCredential{"ann", "hunter2"}));

    auto proxy = decodeRecordText<EnvProxyConfig>(
        R"({"type":"socks5","host":"10.0.0.2","port":1080,"username":"u","password":"s3cret"})");
    ASSERT_TRUE(proxy);
    EXPECT_EQ(*proxy, (EnvProxyConfig{ProxyType::socks5, "10.0.0.2", 1080, "u", "s3cret"}));

    env->proxyConfig = *proxy;
    auto json = encodeRecord(*env);
    EXPECT_EQ(keysOf(json["proxyConfig"]), (std::vector<std::string>{"type", "host", "port", "username"}));
    EXPECT_EQ(keysOf(json["credential"]), (std::vector<std::string>{"username"}));
    const std::string text = json.dump();
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("password"), std::string::npos);
}

TEST(BrowserEnvironmentCoding, WritesOptionalKeysOnlyWhenPresentAndInRecordOrder) {
    BrowserEnvironment env;
    env.name = "Shop";
    env.tabs = {TabItem{.title = "New Tab"}};
    auto bare = encodeRecord(env);
    EXPECT_EQ(keysOf(bare), (std::vector<std::string>{"id", "name", "color", "note", "deviceMode", "mobilePreset",
                                                      "tabs", "isMuted"}));

    env.activeTabId = env.tabs[0].id;
    env.workspaceId = Uuid::random();
    env.proxyConfig = EnvProxyConfig{};
    env.credential = EnvCredential{};
    env.sortKey = "m";
    auto full = encodeRecord(env);
    EXPECT_EQ(keysOf(full), (std::vector<std::string>{"id", "name", "color", "note", "deviceMode", "mobilePreset",
                                                      "tabs", "activeTabId", "workspaceId", "proxyConfig",
                                                      "credential", "isMuted", "sortKey"}));
    EXPECT_EQ(full["color"], "blue");
    EXPECT_EQ(full["mobilePreset"], "iphone15");
}

TEST(BrowserEnvironmentCoding, RoundTripKeepsEveryFieldButThePasswords) {
    BrowserEnvironment env{
        .name = "Ads 工作",
        .color = EnvColor::indigo,
        .note = "line one\nline two \"quoted\"",
        .deviceMode = DeviceMode::mobile,
        .mobilePreset = MobilePreset::iphoneProMax,
        .tabs = {TabItem{.title = "A", .urlString = "https://a.example/?q=1&r=2", .isPinned = true},
                 TabItem{.title = "B", .urlString = "https://b.example/", .isMuted = true}},
        .workspaceId = Uuid::random(),
        .proxyConfig = EnvProxyConfig{ProxyType::http, " proxy.lan ", 3128, "bob", "pw"},
        .credential = EnvCredential{"bob@example.com", "pw2"},
        .isMuted = true,
        .sortKey = "a0",
    };
    env.activeTabId = env.tabs[1].id;

    auto decoded = decodeRecordText<BrowserEnvironment>(encodeRecord(env).dump());
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_NE(*decoded, env);  // passwords are not in JSON
    BrowserEnvironment withoutPasswords = env;
    withoutPasswords.proxyConfig->password.clear();
    withoutPasswords.credential->password.clear();
    EXPECT_EQ(*decoded, withoutPasswords);
}

TEST(BrowserEnvironmentEquality, ComparesNestedRecordsAndPasswords) {
    BrowserEnvironment a{.name = "A", .tabs = {TabItem{.title = "t"}}, .proxyConfig = EnvProxyConfig{},
                         .credential = EnvCredential{"u", "p"}};
    BrowserEnvironment b = a;
    EXPECT_EQ(a, b);
    b.proxyConfig->password = "other";
    EXPECT_NE(a, b);
    b = a;
    b.credential->password = "other";
    EXPECT_NE(a, b);
    b = a;
    b.tabs[0].isMuted = true;
    EXPECT_NE(a, b);
    b = a;
    b.sortKey = "";
    EXPECT_NE(a, b);  // an empty order key is not the same as none
}

TEST(EnvProxyConfig, IsUsableNeedsATypeAHostAndAPortInRange) {
    struct Case {
        ProxyType type;
        std::string host;
        std::int64_t port;
        bool usable;
    };
    for (const auto& c : std::vector<Case>{
             {ProxyType::socks5, "10.0.0.2", 1080, true},
             {ProxyType::http, "proxy", 1, true},
             {ProxyType::http, "proxy", 65535, true},
             {ProxyType::none, "proxy", 8080, false},
             {ProxyType::http, "", 8080, false},
             {ProxyType::http, " \t\n", 8080, false},
             {ProxyType::http, "\u3000\u00A0", 8080, false},  // ideographic and no-break spaces
             {ProxyType::http, "proxy", 0, false},
             {ProxyType::http, "proxy", 65536, false},
             {ProxyType::http, "proxy", -1, false},
             {ProxyType::http, "proxy", std::numeric_limits<std::int64_t>::max(), false},
         }) {
        EnvProxyConfig proxy{c.type, c.host, c.port, "", ""};
        EXPECT_EQ(proxy.isUsable(), c.usable) << rawValue(c.type) << " '" << c.host << "' " << c.port;
        EXPECT_EQ(proxy.proxyConfiguration().has_value(), c.usable);
    }
}

TEST(EnvProxyConfig, SummaryNamesTypeTrimmedHostAndPortOrDirect) {
    LanguageScope english(InterfaceLanguage::en);
    EXPECT_EQ((EnvProxyConfig{ProxyType::socks5, "10.0.0.2", 1080, "", ""}).summary(), "SOCKS5 10.0.0.2:1080");
    EXPECT_EQ((EnvProxyConfig{ProxyType::http, " proxy.lan\n", 30000, "", ""}).summary(), "HTTP proxy.lan:30000");
    EXPECT_EQ((EnvProxyConfig{ProxyType::http, "", 8080, "", ""}).summary(), "Direct");
    EXPECT_EQ((EnvProxyConfig{}).summary(), "Direct");
    LanguageScope chinese(InterfaceLanguage::zhHans);
    EXPECT_EQ((EnvProxyConfig{}).summary(), "直连");
    EXPECT_EQ((EnvProxyConfig{ProxyType::http, "h", 80, "", ""}).summary(), "HTTP h:80");
}

TEST(EnvProxyConfig, ConfigurationTrimsHostAndUserAndKeepsThePasswordExactly) {
    auto configuration = EnvProxyConfig{ProxyType::socks5, "  10.0.0.2 ", 1080, " ann \n", " p w "}.proxyConfiguration();
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->type, ProxyType::socks5);
    EXPECT_EQ(configuration->host, "10.0.0.2");
    EXPECT_EQ(configuration->port, 1080);
    ASSERT_TRUE(configuration->credential);
    EXPECT_EQ(configuration->credential->username, "ann");
    EXPECT_EQ(configuration->credential->password, " p w ");

    // A blank user name applies no credential, even with a password.
    auto anonymous = EnvProxyConfig{ProxyType::http, "proxy", 3128, "  ", "secret"}.proxyConfiguration();
    ASSERT_TRUE(anonymous);
    EXPECT_FALSE(anonymous->credential);

    // A user name with an empty password is still a credential.
    auto noPassword = EnvProxyConfig{ProxyType::http, "proxy", 3128, "u", ""}.proxyConfiguration();
    ASSERT_TRUE(noPassword && noPassword->credential);
    EXPECT_EQ(noPassword->credential->password, "");
}

// A password with any of the characters that end an address quoted in running text stays whole
// in the proxy address, decodes back as it was, and is redacted from every message quoting it.
TEST(ProxyConfiguration, TrickyPasswordsRoundTripAndNeverSurviveRedaction) {
    const std::string passwords[] = {"a;b", "a,b", "(p)", "p)w", "x=y&z", "p!$'*+", "p@ss", "a:b",
                                     "a/b", "a?b#c", "a b", "\"q\"", "<p>", "a\\b", "%41", "日本", "p|{`}^[]"};
    for (const auto& password : passwords) {
        const ProxyConfiguration proxy{ProxyType::socks5, "10.0.0.2", 1080, ProxyConfiguration::Credential{"u;s", password}};
        const std::string uri = proxy.uriWithCredential();

        GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_HAS_PASSWORD, nullptr);
        ASSERT_NE(parsed, nullptr) << password;
        EXPECT_STREQ(g_uri_get_user(parsed), "u;s") << password;
        EXPECT_STREQ(g_uri_get_password(parsed), password.c_str());
        EXPECT_STREQ(g_uri_get_host(parsed), "10.0.0.2") << password;
        g_uri_unref(parsed);

        for (const char* form : {"{}", "Could not connect to \"{}\": refused", "({})", "{}, retrying", "{};", "'{}'"}) {
            const std::string message = fmt::format(fmt::runtime(form), uri);
            const std::string redacted = redactUserInfo(message);
            EXPECT_EQ(redacted, fmt::format(fmt::runtime(form), proxy.uri())) << password;
            EXPECT_EQ(redacted.find(percentEncode(password, url_chars::kUserinfoPart)), std::string::npos);
        }
    }
}

TEST(ProxyConfiguration, UrisKeepHostAndUserInformationApart) {
    ProxyConfiguration socks{ProxyType::socks5, "10.0.0.2", 1080, ProxyConfiguration::Credential{"a:b@c", "p@ss:w/rd %"}};
    EXPECT_EQ(socks.uri(), "socks5://10.0.0.2:1080");
    EXPECT_EQ(socks.uriWithCredential(), "socks5://a%3Ab%40c:p%40ss%3Aw%2Frd%20%25@10.0.0.2:1080");

    ProxyConfiguration http{ProxyType::http, "proxy.example", 8080, std::nullopt};
    EXPECT_EQ(http.uri(), "http://proxy.example:8080");
    EXPECT_EQ(http.uriWithCredential(), "http://proxy.example:8080");

    EXPECT_EQ((ProxyConfiguration{ProxyType::http, "::1", 3128, std::nullopt}).uri(), "http://[::1]:3128");
    EXPECT_EQ((ProxyConfiguration{ProxyType::http, "[fd00::2]", 3128, std::nullopt}).uri(), "http://[fd00::2]:3128");
    // A host cannot smuggle user information or a path into the address.
    EXPECT_EQ((ProxyConfiguration{ProxyType::socks5, "evil@good/x", 1, std::nullopt}).uri(),
              "socks5://evil%40good%2Fx:1");
}

TEST(EnvCredential, HasContentWhenUserOrPasswordIsNotBlank) {
    EXPECT_FALSE((EnvCredential{"", ""}).hasContent());
    EXPECT_FALSE((EnvCredential{"", "  "}).hasContent());
    EXPECT_FALSE((EnvCredential{" \n", "\t"}).hasContent());
    EXPECT_TRUE((EnvCredential{"", "a"}).hasContent());
    EXPECT_TRUE((EnvCredential{" u ", ""}).hasContent());
}

TEST(ProxyTestResultEquality, ComparesAllFields) {
    ProxyTestResult a{true, 120, "203.0.113.5", "Berlin", std::nullopt};
    ProxyTestResult b = a;
    EXPECT_EQ(a, b);
    b.location = std::nullopt;
    EXPECT_NE(a, b);
    b = a;
    b.latencyMs = 121;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qv
