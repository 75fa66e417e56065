// What of workspaces and environments travels through sync, and how received fields are laid
// over local records.

#include "platform/L10n.hpp"
#include "sync/GraphemeClusters.hpp"
#include "sync/SyncPayloadCodec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {
namespace {

using Object = JSONValue::Object;
using testing::HasSubstr;
using testing::Not;

const Uuid kWorkspaceId = *Uuid::parse("0D5E2F4A-1111-4222-8333-444455556666");
const Uuid kEnvironmentId = *Uuid::parse("9A8B7C6D-AAAA-4BBB-8CCC-DDDDDDDDDDDD");

EnvWorkspace workspace() {
    EnvWorkspace w;
    w.id = kWorkspaceId;
    w.name = "Personal";
    w.icon = WorkspaceIcon::work;
    w.color = EnvColor::teal;
    w.primaryEnvironmentId = kEnvironmentId;
    w.layoutMode = SplitLayoutMode::splitGrid2x2;
    return w;
}

BrowserEnvironment environment() {
    BrowserEnvironment e;
    e.id = kEnvironmentId;
    e.name = "Work";
    e.color = EnvColor::purple;
    e.note = "client / shop";
    e.deviceMode = DeviceMode::mobile;
    e.mobilePreset = MobilePreset::iphoneSE;
    e.workspaceId = kWorkspaceId;
    e.proxyConfig = EnvProxyConfig{ProxyType::socks5, " 10.0.0.2 ", 1080, "proxy-user", "proxy-secret-1"};
    e.credential = EnvCredential{"login-user", "login-secret-2"};
    e.isMuted = true;
    e.tabs.push_back(TabItem{});
    e.sortKey = "V";
    return e;
}

class SyncPayloadCodec : public testing::Test {
protected:
    void SetUp() override { setInterfaceLanguage(InterfaceLanguage::en); }
    void TearDown() override { setInterfaceLanguage(InterfaceLanguage::system); }
};

TEST_F(SyncPayloadCodec, WorkspaceFields) {
    auto w = workspace();
    EXPECT_EQ(syncFields(w),
              (FieldMap{{"name", "Personal"}, {"icon", "briefcase.fill"}, {"color", "teal"}, {"sortKey", nullptr}}));
    w.sortKey = "0V";
    EXPECT_EQ(syncFields(w).at("sortKey"), JSONValue("0V"));
}

TEST_F(SyncPayloadCodec, EnvironmentFieldsCarryNoPassword) {
    const auto e = environment();
    const FieldMap expected{
        {"name", "Work"},
        {"color", "purple"},
        {"note", "client / shop"},
        {"deviceMode", "mobile"},
        {"mobilePreset", "iphoneSE"},
        {"workspaceId", "0d5e2f4a-1111-4222-8333-444455556666"},
        {"proxyConfig", Object{{"type", "socks5"}, {"host", " 10.0.0.2 "}, {"port", 1080}, {"username", "proxy-user"}}},
        {"credential", Object{{"username", "login-user"}}},
        {"sortKey", "V"},
    };
    const auto fields = syncFields(e);
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(fields.at("proxyConfig").object()->size(), 4u);
    EXPECT_EQ(fields.at("credential").object()->size(), 1u);

    // A bare environment: every key present, absent values as null; a proxy of type none is
    // still written.
    BrowserEnvironment bare;
    bare.proxyConfig = EnvProxyConfig{};
    const auto bareFields = syncFields(bare);
    EXPECT_EQ(bareFields.size(), 9u);
    EXPECT_TRUE(bareFields.at("workspaceId").isNull());
    EXPECT_TRUE(bareFields.at("credential").isNull());
    EXPECT_TRUE(bareFields.at("sortKey").isNull());
    EXPECT_EQ(bareFields.at("deviceMode"), JSONValue("desktop"));
    EXPECT_EQ(bareFields.at("proxyConfig"),
              (JSONValue(Object{{"type", "none"}, {"host", ""}, {"port", 8080}, {"username", ""}})));

    // Neither the canonical text nor the JSON of the records holds a password.
    const auto records = workspaceAndEnvironmentRecords({workspace()}, {e});
    std::string all = canonicalRecordsSource(records);
    for (const auto& [key, recordFields] : records) all += nlohmann::json(JSONValue(Object(recordFields))).dump();
    EXPECT_THAT(all, Not(HasSubstr("secret")));
}

TEST_F(SyncPayloadCodec, RecordsOfWorkspacesAndEnvironmentsAreKeyedByLowerCaseIdentifier) {
    const auto records = workspaceAndEnvironmentRecords({workspace()}, {environment()});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.begin()->first.text(), "environment:9a8b7c6d-aaaa-4bbb-8ccc-dddddddddddd");
    EXPECT_EQ(records.rbegin()->first.text(), "workspace:0d5e2f4a-1111-4222-8333-444455556666");
    EXPECT_EQ(records.rbegin()->second, syncFields(workspace()));
    EXPECT_TRUE(workspaceAndEnvironmentRecords({}, {}).empty());

    // The fingerprint of the same records does not depend on their order keys.
    auto moved = environment();
    moved.sortKey = "0A";
    EXPECT_EQ(canonicalRecordsText(workspaceAndEnvironmentRecords({workspace()}, {moved})),
              canonicalRecordsText(records));
}

TEST_F(SyncPayloadCodec, WorkspaceFieldsReadBack) {
    auto local = workspace();
    local.sortKey = "V";
    applySyncFields(syncFields(local), local, true);
    EXPECT_EQ(local, [] { auto w = workspace(); w.sortKey = "V"; return w; }());

    // Present but unusable values take the defaults, also in a partial map; pane assignments and
    // layout are untouched.
    applySyncFields(FieldMap{{"name", ""}, {"icon", "Folder.fill"}, {"color", 3}, {"sortKey", nullptr}}, local, false);
    EXPECT_EQ(local.name, "Workspace");
    EXPECT_EQ(local.icon, WorkspaceIcon::folder);
    EXPECT_EQ(local.color, EnvColor::blue);
    EXPECT_EQ(local.sortKey, std::nullopt);
    EXPECT_EQ(local.primaryEnvironmentId, kEnvironmentId);
    EXPECT_EQ(local.layoutMode, SplitLayoutMode::splitGrid2x2);

    // Missing keys: kept in a partial map, defaults in a complete one.
    local = workspace();
    applySyncFields(FieldMap{{"icon", "globe"}}, local, false);
    EXPECT_EQ(local.name, "Personal");
    EXPECT_EQ(local.icon, WorkspaceIcon::globe);
    EXPECT_EQ(local.color, EnvColor::teal);
    setInterfaceLanguage(InterfaceLanguage::zhHans);
    applySyncFields(FieldMap{}, local, true);
    EXPECT_EQ(local.name, "工作区");
    EXPECT_EQ(local.icon, WorkspaceIcon::folder);
    EXPECT_EQ(local.color, EnvColor::blue);
}

TEST_F(SyncPayloadCodec, EnvironmentFieldsReadBackKeepingLocalPasswordsAndState) {
    const auto original = environment();
    auto local = original;
    applySyncFields(syncFields(original), local, true);
    EXPECT_EQ(local, original);  // passwords, tabs and mute stay

    // A received proxy with another host and a "password" key: the host changes, the local
    // password is not sent to it, and the peer's is ignored.
    applySyncFields(FieldMap{{"proxyConfig", Object{{"type", "http"}, {"host", "proxy.example"}, {"port", 3128.0},
                                                    {"username", "u"}, {"password", "sent-by-peer"}}}},
                    local, false);
    EXPECT_EQ(local.proxyConfig, (EnvProxyConfig{ProxyType::http, "proxy.example", 3128, "u", ""}));
    EXPECT_EQ(local.name, "Work");

    // Unusable values take the defaults.
    applySyncFields(FieldMap{{"name", 5}, {"color", "Blue"}, {"note", nullptr}, {"deviceMode", "Mobile"},
                             {"mobilePreset", "iphone16"}, {"workspaceId", "none"}, {"sortKey", 1}},
                    local, false);
    EXPECT_EQ(local.name, "Environment");
    EXPECT_EQ(local.color, EnvColor::blue);
    EXPECT_EQ(local.note, "");
    EXPECT_EQ(local.deviceMode, DeviceMode::desktop);
    EXPECT_EQ(local.mobilePreset, MobilePreset::iphone15);
    EXPECT_EQ(local.workspaceId, std::nullopt);
    EXPECT_EQ(local.sortKey, std::nullopt);
    EXPECT_TRUE(local.proxyConfig.has_value());  // missing in a partial map: kept

    // An upper-case workspace identifier is accepted; a complete map without the proxy removes it.
    applySyncFields(FieldMap{{"workspaceId", "0D5E2F4A-1111-4222-8333-444455556666"}}, local, true);
    EXPECT_EQ(local.workspaceId, kWorkspaceId);
    EXPECT_EQ(local.proxyConfig, std::nullopt);
    EXPECT_EQ(local.credential, std::nullopt);
    EXPECT_EQ(local.name, "Environment");
    EXPECT_EQ(local.tabs.size(), 1u);
    EXPECT_TRUE(local.isMuted);
}

// Whoever writes a record (another device, the service, a stolen session) must not get this
// machine to send its passwords to a proxy or under a user name of their choosing: a password
// stays only where it went before.
TEST_F(SyncPayloadCodec, LocalPasswordsStayOnlyWithTheSameProxyAndUserName) {
    const JSONValue sameProxy = Object{{"type", "socks5"}, {"host", "10.0.0.2"}, {"port", 1080}, {"username", "proxy-user"}};
    auto proxyWith = [&](const char* key, JSONValue value) {
        Object proxy = *sameProxy.object();
        proxy[key] = std::move(value);
        return JSONValue(std::move(proxy));
    };
    struct Case {
        const char* name;
        FieldMap received;
        bool proxyKept;
        bool loginKept;
    };
    const Case cases[] = {
        {"a rename", {{"name", "Renamed"}}, true, true},
        {"the same proxy and user names", {{"proxyConfig", sameProxy}, {"credential", Object{{"username", "login-user"}}}},
         true, true},
        {"a peer's password for the same proxy", {{"proxyConfig", proxyWith("password", "sent-by-peer")}}, true, true},
        {"another host", {{"proxyConfig", proxyWith("host", "collector.example")}}, false, true},
        {"another port", {{"proxyConfig", proxyWith("port", 1081)}}, false, true},
        {"HTTP, which sends the password in clear", {{"proxyConfig", proxyWith("type", "http")}}, false, true},
        {"another proxy user", {{"proxyConfig", proxyWith("username", "someone")}}, false, true},
        {"another login user", {{"credential", Object{{"username", "someone"}}}}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool complete : {false, true}) {
            FieldMap received = c.received;
            if (complete) {
                // A whole record: the other fields as this machine has them.
                for (const auto& [key, value] : syncFields(environment())) received.try_emplace(key, value);
            }
            auto local = environment();
            const RefusedPasswords refused = applySyncFields(received, local, complete);
            ASSERT_TRUE(local.proxyConfig && local.credential);
            EXPECT_EQ(local.proxyConfig->password, c.proxyKept ? "proxy-secret-1" : "");
            EXPECT_EQ(local.credential->password, c.loginKept ? "login-secret-2" : "");
            EXPECT_EQ(refused.proxy, !c.proxyKept);
            EXPECT_EQ(refused.login, !c.loginKept);
        }
    }
}

TEST_F(SyncPayloadCodec, ProxyFromSyncValue) {
    struct Case {
        JSONValue value;
        std::optional<EnvProxyConfig> expected;
    };
    const Case cases[] = {
        {JSONValue(), std::nullopt},
        {"socks5", std::nullopt},
        {Object{}, EnvProxyConfig{ProxyType::none, "", 8080, "", "pw"}},
        {Object{{"type", "HTTP"}, {"host", 1}, {"port", 80.5}, {"username", true}},
         EnvProxyConfig{ProxyType::none, "", 8080, "", "pw"}},
        {Object{{"type", "socks5"}, {"host", "h"}, {"port", "80"}}, EnvProxyConfig{ProxyType::socks5, "h", 8080, "", "pw"}},
        {Object{{"type", "none"}, {"port", 8080.0}}, EnvProxyConfig{ProxyType::none, "", 8080, "", "pw"}},
        {Object{{"type", "http"}, {"port", 70000}}, EnvProxyConfig{ProxyType::http, "", 70000, "", "pw"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proxyConfigFromSyncValue(c.value, "pw"), c.expected) << c.value.canonicalText();
    }
}

TEST_F(SyncPayloadCodec, CredentialNeedsContentWithTheLocalPassword) {
    const FieldMap emptyName{{"credential", Object{{"username", ""}}}};
    auto withPassword = environment();
    withPassword.credential->username.clear();
    applySyncFields(emptyName, withPassword, false);
    EXPECT_EQ(withPassword.credential, (EnvCredential{"", "login-secret-2"}));
    // Under another user name the password is not kept, and nothing is left.
    auto otherUser = environment();
    applySyncFields(emptyName, otherUser, false);
    EXPECT_EQ(otherUser.credential, std::nullopt);

    auto withoutPassword = environment();
    withoutPassword.credential->password.clear();
    applySyncFields(emptyName, withoutPassword, false);
    EXPECT_EQ(withoutPassword.credential, std::nullopt);

    BrowserEnvironment none;
    applySyncFields(FieldMap{{"credential", Object{{"username", "someone"}}}}, none, false);
    EXPECT_EQ(none.credential, (EnvCredential{"someone", ""}));
    applySyncFields(FieldMap{{"credential", "someone"}}, none, false);
    EXPECT_EQ(none.credential, std::nullopt);
}

TEST_F(SyncPayloadCodec, NamesAreCutToTwoHundredCharactersNeverTrimmed) {
    auto local = environment();
    applySyncFields(FieldMap{{"name", std::string(250, 'x')}}, local, false);
    EXPECT_EQ(local.name, std::string(200, 'x'));
    applySyncFields(FieldMap{{"name", " "}}, local, false);
    EXPECT_EQ(local.name, " ");

    // Characters as people see them, not bytes or code points.
    std::string accented;
    for (int i = 0; i < 201; ++i) accented += "e\u0301";
    applySyncFields(FieldMap{{"name", accented}}, local, false);
    EXPECT_EQ(local.name, accented.substr(0, 200 * 3));
}

TEST(GraphemeClusters, CountsWhatPeopleSeeAsOneCharacter) {
    struct Case {
        const char* text;
        std::size_t count;
        const char* prefix;
    };
    const Case cases[] = {
        {"abc", 2, "ab"},
        {"abc", 5, "abc"},
        {"abc", 0, ""},
        {"e\u0301a", 1, "e\u0301"},
        {"\r\nx", 1, "\r\n"},
        {"\U0001F1E8\U0001F1F3\U0001F1EF\U0001F1F5", 1, "\U0001F1E8\U0001F1F3"},            // two flags
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467!", 1, "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"\U0001F44D\U0001F3FD.", 1, "\U0001F44D\U0001F3FD"},                                // skin tone
        {"\u2764\uFE0F!", 1, "\u2764\uFE0F"},                                                // variation selector
        {"\u1100\u1161\u11A8\u1100", 1, "\u1100\u1161\u11A8"},                               // Hangul jamo
        {"\u0915\u094D\u0937x", 2, "\u0915\u094D\u0937"},  // a virama joins only as a mark here
        {"中文字", 2, "中文"},
    };
    for (const auto& c : cases) EXPECT_EQ(firstGraphemeClusters(c.text, c.count), c.prefix) << c.text;
}

TEST(SyncOrder, ByOrderKeyThenLowerCaseIdentifier) {
    auto make = [](const char* id, std::optional<std::string> key) {
        EnvWorkspace w;
        w.id = *Uuid::parse(id);
        w.sortKey = std::move(key);
        return w;
    };
    std::vector<EnvWorkspace> list{make("33333333-0000-4000-8000-000000000000", "V"),
                                   make("22222222-0000-4000-8000-000000000000", std::nullopt),
                                   make("11111111-0000-4000-8000-000000000000", "0V"),
                                   make("AAAAAAAA-0000-4000-8000-000000000000", std::nullopt)};
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return syncOrder(a, b); });
    std::vector<std::string> ids;
    for (const auto& w : list) ids.push_back(w.id.toLowerString().substr(0, 8));
    EXPECT_THAT(ids, testing::ElementsAre("22222222", "aaaaaaaa", "11111111", "33333333"));

    BrowserEnvironment a, b;
    a.sortKey = "V";
    b.sortKey = "W";
    EXPECT_TRUE(syncOrder(a, b));
    EXPECT_FALSE(syncOrder(b, a));
}

TEST_F(SyncPayloadCodec, BookmarkFieldsRoundTripAndFallBackFieldByField) {
    BookmarkItem bookmark{.title = "Docs", .urlString = "https://example.com/", .workspaceId = kWorkspaceId,
                          .sortKey = "k"};
    const FieldMap fields = syncFields(bookmark);
    EXPECT_EQ(fields.at("workspaceId"), JSONValue(kWorkspaceId.toLowerString()));
    BookmarkItem back;
    applySyncFields(fields, back, true);
    back.id = bookmark.id;
    EXPECT_EQ(back, bookmark);

    // "none" is no workspace; an upper-case identifier is one; a missing key of a partial map
    // keeps the local value.
    applySyncFields(FieldMap{{"workspaceId", "none"}, {"title", 5}}, back, false);
    EXPECT_FALSE(back.workspaceId);
    EXPECT_EQ(back.title, "");
    EXPECT_EQ(back.urlString, "https://example.com/");
    applySyncFields(FieldMap{{"workspaceId", kWorkspaceId.toString()}}, back, false);
    EXPECT_EQ(back.workspaceId, kWorkspaceId);
}

// A bookmark made on this computer never keeps a password of its address; one that another
// computer sends must not bring one into the state file either, or change when it is read back.
TEST_F(SyncPayloadCodec, AReceivedBookmarkAddressLosesItsPassword) {
    const struct {
        const char* received;
        const char* kept;
    } cases[] = {
        {"https://user:secret@example.com/a", "https://user@example.com/a"},
        {"https://user@example.com/a", "https://user@example.com/a"},
        {"https://a:b@c@example.com/", "https://a@example.com/"},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases) {
        BookmarkItem bookmark;
        applySyncFields(FieldMap{{"urlString", c.received}}, bookmark, true);
        EXPECT_EQ(bookmark.urlString, c.kept) << c.received;
    }
}

// The same for the new-tab address of the settings, which is kept as typed (with or without a
// scheme), whether the record is whole or a change of that field alone.
TEST_F(SyncPayloadCodec, AReceivedNewTabAddressLosesItsPassword) {
    const struct {
        const char* received;
        const char* kept;
    } cases[] = {
        {"https://user:secret@example.com/a", "https://user@example.com/a"},
        {"user:secret@example.com/a", "user@example.com/a"},
        {"user@example.com", "user@example.com"},
        {"example.com", "example.com"},
    };
    for (bool complete : {true, false}) {
        for (const auto& c : cases) {
            AppSettings settings;
            applySyncFields(FieldMap{{"customHomepageURL", c.received}}, settings, complete);
            EXPECT_EQ(settings.customHomepageURL, c.kept) << c.received;
        }
    }
}

TEST_F(SyncPayloadCodec, SettingsCarryOnlyTheEightSharedFields) {
    AppSettings local;
    local.enableWebInspector = true;
    local.allowSelfSignedLocalCerts = true;
    local.autoSleepInterval = AutoSleepInterval::min60;
    local.showBookmarksBar = false;
    const FieldMap fields = syncFields(local);
    EXPECT_EQ(fields.size(), 8u);
    EXPECT_FALSE(fields.contains("enableWebInspector"));

    struct Case {
        JSONValue zoom;
        double expected;
    };
    for (const Case& c : {Case{3.0, 3.0}, Case{0.3, 0.3}, Case{3.01, 1.0}, Case{0.29, 1.0}, Case{"1.5", 1.0}}) {
        AppSettings settings;
        applySyncFields(FieldMap{{"defaultPageZoom", c.zoom}}, settings, false);
        EXPECT_EQ(settings.defaultPageZoom, c.expected) << c.zoom.canonicalText();
    }

    AppSettings received = local;
    applySyncFields(FieldMap{{"appearance", "dark"}, {"newTabBehavior", "customURL"}, {"extra", true}}, received,
                    false);
    EXPECT_EQ(received.appearance, AppAppearance::dark);
    EXPECT_EQ(received.newTabBehavior, NewTabBehavior::customURL);
    EXPECT_FALSE(received.showBookmarksBar) << "a missing key of a partial map keeps the local value";
    EXPECT_TRUE(received.enableWebInspector) << "what does not travel stays";
    EXPECT_EQ(received.autoSleepInterval, AutoSleepInterval::min60);
    applySyncFields(FieldMap{{"showBookmarksBar", JSONValue()}}, received, false);
    EXPECT_TRUE(received.showBookmarksBar);
    applySyncFields(FieldMap{}, received, true);
    EXPECT_EQ(received.appearance, AppAppearance::system);
    EXPECT_EQ(received.newTabBehavior, NewTabBehavior::startPage);
}

}  // namespace
}  // namespace qv
