#include "model/PersistedAppState.hpp"

#include "model/CodingTestSupport.hpp"
#include "model/JsonCoding.hpp"
#include "platform/L10n.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace qv {
namespace {

using test::decodeRecordText;
using test::keysOf;
using test::LanguageScope;

std::string readFixture(const std::string& name) {
    // Tests are built from the source tree, so the fixtures lie beside this file.
    auto path = std::filesystem::path(QV_SOURCE_DIR) / "tests" / "fixtures" / "state" / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing fixture " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Uuid id(const char* text) {
    auto parsed = Uuid::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Uuid{});
}

constexpr const char* kMinimalDocument =
    R"({"environments":[],"layoutMode":"single","isSidebarVisible":true,"recentURLs":[]})";

TEST(StateDocumentFixtures, CurrentStateFileReadsCompletely) {
    auto state = decodeStateDocument(readFixture("current-state.json"));
    ASSERT_TRUE(state) << state.error().message;

    ASSERT_TRUE(state->workspaces);
    ASSERT_EQ(state->workspaces->size(), 2u);
    const EnvWorkspace& shops = (*state->workspaces)[1];
    EXPECT_EQ(shops.name, "Shops");
    EXPECT_EQ(shops.icon, WorkspaceIcon::shop);
    EXPECT_EQ(shops.color, EnvColor::orange);
    EXPECT_EQ(shops.layoutMode, SplitLayoutMode::splitHorizontal);
    EXPECT_EQ(shops.secondaryEnvironmentId, id("E1000000-0000-4000-8000-000000000003"));
    EXPECT_FALSE(shops.tertiaryEnvironmentId);
    EXPECT_FALSE(shops.sortKey);
    EXPECT_EQ((*state->workspaces)[0].sortKey, "a0");
    EXPECT_EQ(state->activeWorkspaceId, id("A1000000-0000-4000-8000-000000000002"));

    ASSERT_EQ(state->environments.size(), 3u);
    const BrowserEnvironment& store = state->environments[1];
    EXPECT_EQ(store.name, "Store 店铺");
    EXPECT_EQ(store.note, "Seller account\nsecond line");
    EXPECT_EQ(store.color, EnvColor::green);
    ASSERT_EQ(store.tabs.size(), 3u);
    EXPECT_TRUE(store.tabs[0].isPinned);
    EXPECT_TRUE(store.tabs[1].isMuted);
    EXPECT_EQ(store.tabs[2].id.toString(), "B1000000-0000-4000-8000-00000000000A");  // read in lower case
    EXPECT_EQ(store.activeTab()->title, "(3) Inbox");
    EXPECT_EQ(*store.proxyConfig, (EnvProxyConfig{ProxyType::socks5, "10.0.0.2", 1080, "seller", ""}));
    EXPECT_EQ(*store.credential, (EnvCredential{"seller@example.com", ""}));
    EXPECT_EQ(store.workspaceId, id("A1000000-0000-4000-8000-000000000002"));
    EXPECT_FALSE(store.sortKey);

    const BrowserEnvironment& phone = state->environments[2];
    EXPECT_EQ(phone.deviceMode, DeviceMode::mobile);
    EXPECT_EQ(phone.mobilePreset, MobilePreset::iphoneSE);
    EXPECT_TRUE(phone.isMuted);
    EXPECT_EQ(phone.activeTabId, id("B1000000-0000-4000-8000-0000000000FF"));  // kept though it names no tab
    EXPECT_EQ(phone.activeTab()->title, "Shop");

    EXPECT_EQ(state->primaryEnvironmentId, id("E1000000-0000-4000-8000-000000000002"));
    EXPECT_EQ(state->secondaryEnvironmentId, id("E1000000-0000-4000-8000-000000000003"));
    EXPECT_FALSE(state->tertiaryEnvironmentId || state->quaternaryEnvironmentId);
    EXPECT_EQ(state->layoutMode, SplitLayoutMode::splitHorizontal);
    EXPECT_TRUE(state->isSidebarVisible);
    EXPECT_EQ(state->recentURLs,
              (std::vector<std::string>{"https://mail.example.com/", "https://seller.example.com/orders"}));

    ASSERT_TRUE(state->bookmarks && state->bookmarks->size() == 2u);
    EXPECT_FALSE((*state->bookmarks)[0].workspaceId);
    EXPECT_EQ((*state->bookmarks)[1].sortKey, "b");

    ASSERT_TRUE(state->settings);
    EXPECT_EQ(*state->settings, (AppSettings{AppAppearance::dark, AppLanguage::zhHans, false, true,
                                             SearchEngine::bing, NewTabBehavior::customURL,
                                             "https://home.example.com/", 1.25, false, true,
                                             AutoSleepInterval::min60}));

    ASSERT_TRUE(state->history && state->history->size() == 2u);
    EXPECT_EQ((*state->history)[0].lastVisitedAt, Date{762510900.5});
    EXPECT_EQ((*state->history)[0].visitCount, 12);
    EXPECT_EQ((*state->history)[0].environmentId, id("E1000000-0000-4000-8000-000000000002"));
    EXPECT_FALSE((*state->history)[1].environmentId);

    ASSERT_TRUE(state->removedEnvironments);
    EXPECT_EQ(*state->removedEnvironments,
              (std::vector<RemovedEnvironment>{{id("E1000000-0000-4000-8000-0000000000DD"), "Old shop",
                                                Date{762000000}}}));
}

TEST(StateDocumentFixtures, CurrentStateFileSurvivesARoundTrip) {
    auto state = decodeStateDocument(readFixture("current-state.json"));
    ASSERT_TRUE(state) << state.error().message;
    auto text = encodeStateDocument(*state);
    ASSERT_TRUE(text) << text.error().message;
    auto again = decodeStateDocument(*text);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *state);
    // Writing what was read gives the same text again.
    EXPECT_EQ(encodeStateDocument(*again).value_or(""), *text);
}

TEST(StateDocumentFixtures, OldStateFileReadsWithTheOptionalPartsAbsent) {
    LanguageScope english(InterfaceLanguage::en);
    auto state = decodeStateDocument(readFixture("old-state.json"));
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_FALSE(state->workspaces);
    EXPECT_FALSE(state->activeWorkspaceId);
    EXPECT_FALSE(state->history);
    EXPECT_FALSE(state->removedEnvironments);
    EXPECT_FALSE(state->isSidebarVisible);
    EXPECT_TRUE(state->recentURLs.empty());

    ASSERT_EQ(state->environments.size(), 2u);
    const BrowserEnvironment& main = state->environments[0];
    EXPECT_EQ(main.color, EnvColor::red);
    EXPECT_EQ(main.activeTabId, main.tabs[0].id);
    EXPECT_FALSE(main.tabs[0].isPinned);
    EXPECT_TRUE(main.tabs[1].isPinned);
    // Older versions kept the passwords in the file; they are read so the vault can move them.
    EXPECT_EQ(*main.proxyConfig, (EnvProxyConfig{ProxyType::http, " proxy.lan ", 3128, "bob", "old-proxy-secret"}));
    EXPECT_EQ(main.credential->password, "old-login-secret");
    EXPECT_EQ(main.proxyConfig->summary(), "HTTP proxy.lan:3128");

    const BrowserEnvironment& empty = state->environments[1];
    ASSERT_EQ(empty.tabs.size(), 1u);
    EXPECT_EQ(empty.tabs[0].title, "");
    EXPECT_EQ(empty.activeTabId, empty.tabs[0].id);

    ASSERT_TRUE(state->settings);
    AppSettings expected;
    expected.language = AppLanguage::en;
    expected.searchEngine = SearchEngine::baidu;
    EXPECT_EQ(*state->settings, expected);

    // Writing the state again leaves the passwords out.
    auto text = encodeStateDocument(*state);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("old-proxy-secret"), std::string::npos);
    EXPECT_EQ(text->find("old-login-secret"), std::string::npos);
    EXPECT_EQ(text->find("\"password\""), std::string::npos);
}

TEST(StateDocumentFixtures, OneBadIdentifierDeepInsideFailsTheWholeDocument) {
    auto state = decodeStateDocument(readFixture("bad-uuid-deep.json"));
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().failure, DecodeFailure::invalidData);
    EXPECT_EQ(state.error().message, "environments[1].tabs[2].id: not a UUID");
}

TEST(StateDocumentCoding, RequiredAndOptionalKeys) {
    auto minimal = decodeStateDocument(kMinimalDocument);
    ASSERT_TRUE(minimal) << minimal.error().message;
    EXPECT_FALSE(minimal->workspaces || minimal->bookmarks || minimal->settings || minimal->history ||
                 minimal->removedEnvironments);
    EXPECT_FALSE(minimal->activeWorkspaceId || minimal->primaryEnvironmentId || minimal->secondaryEnvironmentId ||
                 minimal->tertiaryEnvironmentId || minimal->quaternaryEnvironmentId);

    struct Case {
        const char* name;
        std::string json;
        bool decodes;
        std::string message = {};
    };
    const std::string env = R"({"id":"E1000000-0000-4000-8000-000000000001","name":"A"})";
    for (const auto& c : std::vector<Case>{
             {"optional keys null", R"({"workspaces":null,"activeWorkspaceId":null,"bookmarks":null,
                "settings":null,"history":null,"removedEnvironments":null,"primaryEnvironmentId":null,
                "environments":[],"layoutMode":"single","isSidebarVisible":true,"recentURLs":[]})", true},
             {"no recentURLs", R"({"environments":[],"layoutMode":"single","isSidebarVisible":true})", false,
              "recentURLs: missing"},
             {"recentURLs null", R"({"environments":[],"layoutMode":"single","isSidebarVisible":true,
                "recentURLs":null})", false, "recentURLs: missing"},
             {"no isSidebarVisible", R"({"environments":[],"layoutMode":"single","recentURLs":[]})", false,
              "isSidebarVisible: missing"},
             {"no layoutMode", R"({"environments":[],"isSidebarVisible":true,"recentURLs":[]})", false,
              "layoutMode: missing"},
             {"no environments", R"({"layoutMode":"single","isSidebarVisible":true,"recentURLs":[]})", false,
              "environments: missing"},
             {"a recent URL that is no text", R"({"environments":[],"layoutMode":"single",
                "isSidebarVisible":true,"recentURLs":["a",null]})", false,
              "recentURLs[1]: expected a string, found null"},
             {"one history entry without visitCount", R"({"environments":[],"layoutMode":"single",
                "isSidebarVisible":true,"recentURLs":[],"history":[
                {"id":"D1000000-0000-4000-8000-000000000001","urlString":"u","title":"t","lastVisitedAt":1,
                 "visitCount":1},
                {"id":"D1000000-0000-4000-8000-000000000002","urlString":"u","title":"t","lastVisitedAt":1}]})",
              false, "history[1].visitCount: missing"},
             {"one environment with an unreadable colour", R"({"environments":[)" + env +
                R"(,{"id":"E1000000-0000-4000-8000-000000000002","name":"B","color":"grey"}],
                "layoutMode":"single","isSidebarVisible":true,"recentURLs":[]})", false,
              "environments[1].color: not a raw value of EnvColor"},
             {"tombstone without removedAt", R"({"environments":[],"layoutMode":"single",
                "isSidebarVisible":true,"recentURLs":[],"removedEnvironments":[
                {"id":"E1000000-0000-4000-8000-000000000002","name":"B"}]})", false,
              "removedEnvironments[0].removedAt: missing"},
             {"tombstone with a broken id", R"({"environments":[],"layoutMode":"single",
                "isSidebarVisible":true,"recentURLs":[],"removedEnvironments":[
                {"id":"../../etc","name":"B","removedAt":5}]})", false, "removedEnvironments[0].id: not a UUID"},
             {"settings not an object", R"({"environments":[],"layoutMode":"single","isSidebarVisible":true,
                "recentURLs":[],"settings":[]})", false, "settings: expected an object, found array"},
             {"a list, not an object", "[]", false, "expected an object, found array"},
         }) {
        auto result = decodeStateDocument(c.json);
        EXPECT_EQ(result.has_value(), c.decodes) << c.name;
        if (!result && !c.message.empty()) {
            EXPECT_EQ(result.error().message, c.message) << c.name;
            EXPECT_EQ(result.error().failure, DecodeFailure::invalidData) << c.name;
        }
    }
}

// A small state as the store builds it, with fixed identifiers.
PersistedAppState smallState() {
    PersistedAppState state;
    state.workspaces = std::vector<EnvWorkspace>{};
    BrowserEnvironment env{.id = id("E1000000-0000-4000-8000-000000000001"),
                           .name = "Home",
                           .tabs = {TabItem{.id = id("B1000000-0000-4000-8000-000000000001"), .title = "New Tab"}}};
    env.activeTabId = env.tabs[0].id;
    state.environments = {env};
    state.primaryEnvironmentId = env.id;
    state.recentURLs = {"https://a.example/"};
    state.bookmarks = std::vector<BookmarkItem>{};
    state.settings = AppSettings{};
    state.history = std::vector<HistoryEntry>{HistoryEntry{.id = id("D1000000-0000-4000-8000-000000000001"),
                                                           .urlString = "https://a.example/",
                                                           .title = "A",
                                                           .lastVisitedAt = Date{762510900.5},
                                                           .visitCount = 2}};
    state.removedEnvironments = std::vector<RemovedEnvironment>{};
    return state;
}

TEST(StateDocumentCoding, WritesTheStateFileFormExactly) {
    auto text = encodeStateDocument(smallState());
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, R"({
  "workspaces": [],
  "environments": [
    {
      "id": "E1000000-0000-4000-8000-000000000001",
      "name": "Home",
      "color": "blue",
      "note": "",
      "deviceMode": "desktop",
      "mobilePreset": "iphone15",
      "tabs": [
        {
          "id": "B1000000-0000-4000-8000-000000000001",
          "title": "New Tab",
          "urlString": "",
          "isPinned": false,
          "isMuted": false
        }
      ],
      "activeTabId": "B1000000-0000-4000-8000-000000000001",
      "isMuted": false
    }
  ],
  "primaryEnvironmentId": "E1000000-0000-4000-8000-000000000001",
  "layoutMode": "single",
  "isSidebarVisible": true,
  "recentURLs": [
    "https://a.example/"
  ],
  "bookmarks": [],
  "settings": {
    "appearance": "system",
    "language": "system",
    "showBookmarksBar": true,
    "showUnreadBadges": true,
    "searchEngine": "google",
    "newTabBehavior": "startPage",
    "customHomepageURL": "",
    "defaultPageZoom": 1.0,
    "allowSelfSignedLocalCerts": false,
    "enableWebInspector": false,
    "autoSleepInterval": 30
  },
  "history": [
    {
      "id": "D1000000-0000-4000-8000-000000000001",
      "urlString": "https://a.example/",
      "title": "A",
      "lastVisitedAt": 762510900.5,
      "visitCount": 2
    }
  ],
  "removedEnvironments": []
})");
}

TEST(StateDocumentCoding, EncodingFailsInsteadOfWritingWhatJsonCannotHold) {
    PersistedAppState state = smallState();
    state.settings->defaultPageZoom = std::numeric_limits<double>::quiet_NaN();
    auto text = encodeStateDocument(state);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().failure, EncodeFailure::nonFiniteNumber);
    EXPECT_EQ(text.error().message, "settings.defaultPageZoom: not a finite number");

    state = smallState();
    (*state.history)[0].lastVisitedAt = Date{std::numeric_limits<double>::infinity()};
    text = encodeStateDocument(state);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "history[0].lastVisitedAt: date is not a finite number");
}

TEST(StateDocumentCoding, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    PersistedAppState state = smallState();
    // A page's title (a blank tab has none to keep).
    state.environments[0].tabs[0].urlString = "https://a.example/";
    state.environments[0].tabs[0].title = "bad \xC3\x28 byte";
    auto text = encodeStateDocument(state);
    ASSERT_TRUE(text);
    auto again = decodeStateDocument(*text);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->environments[0].tabs[0].title, "bad \xEF\xBF\xBD( byte");
}

// --- backup files ----------------------------------------------------------------------------

// Identifiers of the kinds that key a data store, a keyring account, a proxy or a web view.
template <class Records>
std::set<Uuid> distinctIds(const Records& records) {
    std::set<Uuid> ids;
    for (const auto& record : records) ids.insert(record.id);
    return ids;
}

TEST(StateDocumentCoding, DuplicateIdentifiersAreGivenFreshOnesAndTheFirstHolderKeepsItsOwn) {
    const Uuid w = id("0000000A-0000-4000-8000-000000000001");
    const Uuid e = id("E1000000-0000-4000-8000-000000000001");
    const Uuid f = id("E2000000-0000-4000-8000-000000000002");
    const Uuid t1 = id("71000000-0000-4000-8000-000000000001");
    const Uuid t2 = id("72000000-0000-4000-8000-000000000002");
    const Uuid t3 = id("73000000-0000-4000-8000-000000000003");
    const Uuid t4 = id("74000000-0000-4000-8000-000000000004");

    PersistedAppState written;
    written.workspaces = std::vector<EnvWorkspace>{{.id = w, .name = "Work", .primaryEnvironmentId = e},
                                                   {.id = w, .name = "Copy of Work"}};
    written.activeWorkspaceId = w;
    written.environments = {
        {.id = e, .name = "First", .tabs = {{.id = t1}, {.id = t2}}, .activeTabId = t2, .workspaceId = w},
        // Its tab t2 is another environment's too; within it, t2 names only that tab.
        {.id = e, .name = "Second", .tabs = {{.id = t2}, {.id = t3}}, .activeTabId = t2, .workspaceId = w},
        // Twice within one environment: the active tab cannot tell which one it meant.
        {.id = f, .name = "Third", .tabs = {{.id = t4}, {.id = t4}}, .activeTabId = t4},
    };
    written.primaryEnvironmentId = e;
    written.history = std::vector<HistoryEntry>{{.urlString = "https://a.example/", .environmentId = e}};
    const std::string text = encodeStateDocument(written).value();

    const auto decoded = decodeStateDocument(text);
    ASSERT_TRUE(decoded) << decoded.error().message;
    const auto& workspaces = *decoded->workspaces;
    const auto& environments = decoded->environments;
    ASSERT_EQ(environments.size(), 3u);
    EXPECT_EQ(distinctIds(workspaces).size(), 2u);
    EXPECT_EQ(distinctIds(environments).size(), 3u);
    std::set<Uuid> tabIds;
    for (const auto& environment : environments)
        for (const auto& tab : environment.tabs) tabIds.insert(tab.id);
    EXPECT_EQ(tabIds.size(), 6u);

    // The first holders keep their identifiers and every reference that could mean either.
    EXPECT_EQ(workspaces[0].id, w);
    EXPECT_EQ(workspaces[0].name, "Work");
    EXPECT_EQ(decoded->activeWorkspaceId, w);
    EXPECT_EQ(environments[0].id, e);
    EXPECT_EQ(environments[0].name, "First");
    EXPECT_EQ(environments[1].workspaceId, w);
    EXPECT_EQ(decoded->primaryEnvironmentId, e);
    EXPECT_EQ(workspaces[0].primaryEnvironmentId, e);
    EXPECT_EQ(decoded->history->front().environmentId, e);
    EXPECT_EQ(environments[0].tabs[1].id, t2);
    EXPECT_EQ(environments[0].activeTabId, t2);
    EXPECT_EQ(environments[2].id, f);
    EXPECT_EQ(environments[2].tabs[0].id, t4);
    EXPECT_EQ(environments[2].activeTabId, t4);

    // The active tab of the second environment follows its own renamed tab.
    EXPECT_NE(environments[1].tabs[0].id, t2);
    EXPECT_EQ(environments[1].activeTabId, environments[1].tabs[0].id);
    EXPECT_EQ(environments[1].tabs[1].id, t3);

    // What is written back reads the same, and a backup is read the same way.
    EXPECT_EQ(decodeStateDocument(encodeStateDocument(*decoded).value()).value(), *decoded);
    QuorvelBackupFile backup{.state = written, .cookiesByEnvironment = {{e.toString(), {}}}};
    const auto restored = decodeBackupFile(encodeBackupFile(backup).value());
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(distinctIds(restored->state.environments).size(), 3u);
    EXPECT_EQ(restored->state.environments[0].id, e);
}

TEST(StateDocumentCoding, PasswordsInStoredAddressesAreDroppedWhenRead) {
    PersistedAppState written;
    written.environments = {{.name = "A", .tabs = {{.urlString = "https://ann:secret@a.example/x"}}}};
    written.recentURLs = {"https://ann:secret@a.example/x", "https://ann:other@a.example/x", "https://b.example/"};
    written.history = std::vector<HistoryEntry>{{.urlString = "http://bob:pw@b.example/"}};
    written.bookmarks = std::vector<BookmarkItem>{{.title = "B", .urlString = "https://ann:secret@b.example/"}};
    written.settings = AppSettings{.newTabBehavior = NewTabBehavior::customURL,
                                   .customHomepageURL = "carl:hidden@c.example/start"};
    const std::string text = encodeStateDocument(written).value();
    ASSERT_NE(text.find("secret"), std::string::npos);
    ASSERT_NE(text.find("hidden"), std::string::npos);

    const auto decoded = decodeStateDocument(text);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->environments[0].tabs[0].urlString, "https://ann@a.example/x");
    EXPECT_EQ(decoded->recentURLs, (std::vector<std::string>{"https://ann@a.example/x", "https://b.example/"}));
    EXPECT_EQ(decoded->history->front().urlString, "http://bob@b.example/");
    EXPECT_EQ(decoded->bookmarks->front().urlString, "https://ann@b.example/");
    EXPECT_EQ(decoded->settings->customHomepageURL, "carl@c.example/start");
    const std::string rewritten = encodeStateDocument(*decoded).value();
    for (const char* secret : {"secret", "other", ":pw@", "hidden"})
        EXPECT_EQ(rewritten.find(secret), std::string::npos) << secret;
}

TEST(BackupFileCoding, FixtureReadsWithIsoDatesAndEveryCookieKey) {
    auto backup = decodeBackupFile(readFixture("backup.json"));
    ASSERT_TRUE(backup) << backup.error().message;
    EXPECT_EQ(backup->version, 2);
    EXPECT_EQ(toIso8601(backup->exportedAt), "2025-03-01T08:15:00Z");
    ASSERT_EQ(backup->state.environments.size(), 1u);
    EXPECT_EQ(backup->state.environments[0].activeTabId, backup->state.environments[0].tabs[0].id);
    ASSERT_TRUE(backup->state.history);
    EXPECT_EQ(toIso8601((*backup->state.history)[0].lastVisitedAt), "2025-03-01T08:10:00Z");
    EXPECT_EQ(*backup->state.settings, AppSettings{});
    EXPECT_FALSE(backup->state.removedEnvironments);

    ASSERT_EQ(backup->cookiesByEnvironment.size(), 2u);
    EXPECT_TRUE(backup->cookiesByEnvironment.at("not-an-identifier").empty());
    const auto& cookies = backup->cookiesByEnvironment.at("E1000000-0000-4000-8000-000000000002");
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].name, "sid");
    EXPECT_EQ(cookies[0].domain, ".example.com");
    ASSERT_TRUE(cookies[0].expiresDate);
    EXPECT_EQ(toIso8601(*cookies[0].expiresDate), "2026-01-31T23:59:59Z");
    EXPECT_TRUE(cookies[0].isSecure && cookies[0].isHTTPOnly);
    EXPECT_EQ(cookies[0].version, 1);
    EXPECT_FALSE(cookies[1].expiresDate);
    EXPECT_EQ(cookies[1].path, "/orders");
}

TEST(BackupFileCoding, RequiredKeysAndDateForm) {
    const std::string state = R"("state":{"environments":[],"layoutMode":"single","isSidebarVisible":true,
                                          "recentURLs":[]})";
    struct Case {
        const char* name;
        std::string json;
        bool decodes;
        std::string message = {};
    };
    for (const auto& c : std::vector<Case>{
             {"empty cookie map", R"({"version":2,"exportedAt":"2025-03-01T08:15:00Z","cookiesByEnvironment":{},)" +
                                      state + "}", true},
             {"version 1", R"({"version":1,"exportedAt":"2025-03-01T08:15:00Z","cookiesByEnvironment":{},)" +
                               state + "}", true},
             {"no cookie map", R"({"version":2,"exportedAt":"2025-03-01T08:15:00Z",)" + state + "}", false,
              "cookiesByEnvironment: missing"},
             {"no version", R"({"exportedAt":"2025-03-01T08:15:00Z","cookiesByEnvironment":{},)" + state + "}",
              false, "version: missing"},
             {"no state", R"({"version":2,"exportedAt":"2025-03-01T08:15:00Z","cookiesByEnvironment":{}})", false,
              "state: missing"},
             {"date as a number", R"({"version":2,"exportedAt":762510900,"cookiesByEnvironment":{},)" + state + "}",
              false, "exportedAt: expected ISO 8601 date text, found number"},
             {"date with a fraction", R"({"version":2,"exportedAt":"2025-03-01T08:15:00.5Z",
                "cookiesByEnvironment":{},)" + state + "}", false,
              R"(exportedAt: not an ISO 8601 date with whole seconds and "Z")"},
             {"cookie without version", R"({"version":2,"exportedAt":"2025-03-01T08:15:00Z",
                "cookiesByEnvironment":{"K":[{"name":"a","value":"b","domain":"d","path":"/","isSecure":false,
                "isHTTPOnly":false}]},)" + state + "}", false, "cookiesByEnvironment.{}[0].version: missing"},
             {"cookie list not a list", R"({"version":2,"exportedAt":"2025-03-01T08:15:00Z",
                "cookiesByEnvironment":{"K":{}},)" + state + "}", false,
              "cookiesByEnvironment.{}: expected an array, found object"},
         }) {
        auto result = decodeBackupFile(c.json);
        EXPECT_EQ(result.has_value(), c.decodes) << c.name << ": " << (result ? "" : result.error().message);
        if (!result && !c.message.empty()) {
            EXPECT_EQ(result.error().message, c.message) << c.name;
        }
    }
}

TEST(BackupFileCoding, WritesSortedKeysAndIsoDates) {
    QuorvelBackupFile backup;
    backup.exportedAt = *parseIso8601("2025-03-01T08:15:00Z");
    backup.state.environments = {BrowserEnvironment{
        .id = id("E1000000-0000-4000-8000-000000000001"),
        .name = "Home",
        .tabs = {TabItem{.id = id("B1000000-0000-4000-8000-000000000001"), .title = "T", .urlString = "u"}}}};
    backup.state.history = std::vector<HistoryEntry>{HistoryEntry{.id = id("D1000000-0000-4000-8000-000000000001"),
                                                                  .urlString = "u",
                                                                  .title = "T",
                                                                  .lastVisitedAt = Date{762510900.75},  // 08:35:00.75
                                                                  .visitCount = 1}};
    backup.cookiesByEnvironment["E1000000-0000-4000-8000-000000000001"] = {
        SerializedCookie{.name = "sid", .value = "1", .domain = ".a.example", .path = "/"}};

    auto text = encodeBackupFile(backup);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, R"({
  "cookiesByEnvironment": {
    "E1000000-0000-4000-8000-000000000001": [
      {
        "domain": ".a.example",
        "isHTTPOnly": false,
        "isSecure": false,
        "name": "sid",
        "path": "/",
        "value": "1",
        "version": 0
      }
    ]
  },
  "exportedAt": "2025-03-01T08:15:00Z",
  "state": {
    "environments": [
      {
        "color": "blue",
        "deviceMode": "desktop",
        "id": "E1000000-0000-4000-8000-000000000001",
        "isMuted": false,
        "mobilePreset": "iphone15",
        "name": "Home",
        "note": "",
        "tabs": [
          {
            "id": "B1000000-0000-4000-8000-000000000001",
            "isMuted": false,
            "isPinned": false,
            "title": "T",
            "urlString": "u"
          }
        ]
      }
    ],
    "history": [
      {
        "id": "D1000000-0000-4000-8000-000000000001",
        "lastVisitedAt": "2025-03-01T08:35:00Z",
        "title": "T",
        "urlString": "u",
        "visitCount": 1
      }
    ],
    "isSidebarVisible": true,
    "layoutMode": "single",
    "recentURLs": []
  },
  "version": 2
})");

    // The date form belongs to the document: the state file form is untouched by a backup.
    auto stateText = encodeStateDocument(backup.state);
    ASSERT_TRUE(stateText);
    EXPECT_NE(stateText->find("\"lastVisitedAt\": 762510900.75"), std::string::npos);
}

TEST(BackupFileCoding, RoundTripKeepsStateAndCookies) {
    auto backup = decodeBackupFile(readFixture("backup.json"));
    ASSERT_TRUE(backup);
    auto text = encodeBackupFile(*backup);
    ASSERT_TRUE(text);
    auto again = decodeBackupFile(*text);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->state, backup->state);
    EXPECT_EQ(again->exportedAt, backup->exportedAt);
    EXPECT_EQ(encodeBackupFile(*again).value_or(""), *text);
}

// --- cookies ---------------------------------------------------------------------------------

TEST(SerializedCookieCoding, SessionCookieWritesNoExpiryAndEveryOtherKeyIsRequired) {
    SerializedCookie session{.name = "a", .value = "b", .domain = "x.example", .path = "/"};
    auto json = test::encodeRecord(session);
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"name", "value", "domain", "path", "isSecure", "isHTTPOnly",
                                                      "version"}));
    auto back = decodeRecordText<SerializedCookie>(json.dump());
    ASSERT_TRUE(back) << back.error();
    EXPECT_FALSE(back->expiresDate);

    const std::string all = R"("name":"a","value":"b","domain":"d","path":"/","isSecure":true,"isHTTPOnly":false,
                               "version":0)";
    test::expectDecodeCases<SerializedCookie>({
        {"complete", "{" + all + "}", true},
        {"expiry null", "{" + all + R"(,"expiresDate":null})", true},
        {"no name", R"({"value":"b","domain":"d","path":"/","isSecure":true,"isHTTPOnly":false,"version":0})",
         false, "name"},
        {"no domain", R"({"name":"a","value":"b","path":"/","isSecure":true,"isHTTPOnly":false,"version":0})",
         false, "domain"},
        {"no isSecure", R"({"name":"a","value":"b","domain":"d","path":"/","isHTTPOnly":false,"version":0})",
         false, "isSecure"},
        {"no isHTTPOnly", R"({"name":"a","value":"b","domain":"d","path":"/","isSecure":true,"version":0})",
         false, "isHTTPOnly"},
        {"version as text", R"({"name":"a","value":"b","domain":"d","path":"/","isSecure":true,
          "isHTTPOnly":false,"version":"0"})", false, "version"},
    });
}

TEST(SerializedCookieCoding, CookieListIsWrittenWithSortedKeysAndIsoDates) {
    SerializedCookie cookie{.name = "n", .value = "v", .domain = "d", .path = "/", .isSecure = true};
    cookie.expiresDate = *parseIso8601("2030-12-31T00:00:00Z");
    auto text = encodeCookieList({cookie});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([
  {
    "domain": "d",
    "expiresDate": "2030-12-31T00:00:00Z",
    "isHTTPOnly": false,
    "isSecure": true,
    "name": "n",
    "path": "/",
    "value": "v",
    "version": 0
  }
])");
}

TEST(SerializedCookieSoup, RoundTripThroughLibsoupKeepsEveryCarriedProperty) {
    SerializedCookie cookie{.name = "sid",
                            .value = "a=b c",
                            .domain = ".example.com",
                            .path = "/app",
                            .isSecure = true,
                            .isHTTPOnly = true,
                            .version = 1};
    cookie.expiresDate = Date::fromUnixSeconds(1893456000.5);  // 2030-01-01T00:00:00.5Z

    SoupCookiePtr soup = cookie.httpCookie();
    ASSERT_TRUE(soup);
    EXPECT_STREQ(soup_cookie_get_name(soup.get()), "sid");
    EXPECT_STREQ(soup_cookie_get_value(soup.get()), "a=b c");
    EXPECT_STREQ(soup_cookie_get_domain(soup.get()), ".example.com");
    EXPECT_STREQ(soup_cookie_get_path(soup.get()), "/app");
    EXPECT_TRUE(soup_cookie_get_secure(soup.get()));
    EXPECT_TRUE(soup_cookie_get_http_only(soup.get()));
    ASSERT_NE(soup_cookie_get_expires(soup.get()), nullptr);

    SerializedCookie back = SerializedCookie::fromCookie(soup.get());
    EXPECT_EQ(back.name, cookie.name);
    EXPECT_EQ(back.value, cookie.value);
    EXPECT_EQ(back.domain, cookie.domain);
    EXPECT_EQ(back.path, cookie.path);
    ASSERT_TRUE(back.expiresDate);
    EXPECT_DOUBLE_EQ(back.expiresDate->unixSeconds(), 1893456000.5);
    EXPECT_TRUE(back.isSecure);
    EXPECT_TRUE(back.isHTTPOnly);
    EXPECT_EQ(back.version, 0);  // libsoup has no cookie version
}

TEST(SerializedCookieSoup, SessionCookieAndFlagsThatAreNotSet) {
    SerializedCookie session{.name = "n", .value = "v", .domain = "host.example", .path = "/"};
    SoupCookiePtr soup = session.httpCookie();
    ASSERT_TRUE(soup);
    EXPECT_EQ(soup_cookie_get_expires(soup.get()), nullptr);
    EXPECT_FALSE(soup_cookie_get_secure(soup.get()));
    EXPECT_FALSE(soup_cookie_get_http_only(soup.get()));
    EXPECT_FALSE(SerializedCookie::fromCookie(soup.get()).expiresDate);

    // An expiry beyond what a calendar date can hold is kept as the latest one, not dropped.
    session.expiresDate = Date{1e18};
    soup = session.httpCookie();
    ASSERT_TRUE(soup);
    ASSERT_NE(soup_cookie_get_expires(soup.get()), nullptr);
    EXPECT_EQ(g_date_time_get_year(soup_cookie_get_expires(soup.get())), 9999);
}

TEST(SerializedCookieSoup, CookiesACookieStoreWouldRefuseGiveNone) {
    struct Case {
        const char* name;
        SerializedCookie cookie;
        bool accepted;
    };
    auto make = [](std::string name, std::string value, std::string domain, std::string path) {
        return SerializedCookie{.name = std::move(name), .value = std::move(value), .domain = std::move(domain),
                                .path = std::move(path)};
    };
    for (const auto& c : std::vector<Case>{
             {"plain", make("a", "b", "d.example", "/"), true},
             {"empty value", make("a", "", "d.example", "/"), true},
             {"empty name", make("", "b", "d.example", "/"), true},
             {"tab in value", make("a", "b\tc", "d.example", "/"), true},
             {"no name and no value", make("", "", "d.example", "/"), false},
             {"no domain", make("a", "b", "", "/"), false},
             {"empty path", make("a", "b", "d.example", ""), false},
             {"relative path", make("a", "b", "d.example", "x/y"), false},
             {"line break in value", make("a", "b\r\nSet-Cookie: x=y", "d.example", "/"), false},
             {"NUL in name", make(std::string("a\0b", 3), "b", "d.example", "/"), false},
             {"semicolon in value", make("a", "b; Domain=evil", "d.example", "/"), false},
             {"equals sign in name", make("a=b", "c", "d.example", "/"), false},
             {"DEL in domain", make("a", "b", "d\x7F.example", "/"), false},
         }) {
        EXPECT_EQ(c.cookie.httpCookie() != nullptr, c.accepted) << c.name;
    }
}

}  // namespace
}  // namespace qv
