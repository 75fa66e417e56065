/*
 * Checks how a backup is written as JSON and read back, using one hand-built value that fills the
 * state and the cookies. Tests pass that value through encode, inspect the text or its parsed
 * JSON, and give the text or a damaged variant to decode. Dates lose their fraction when written,
 * so a value equals its original only to the second. decode also takes the bare text of a state
 * document, and the refused inputs here all end in the same error.
 */
#include "backup/BackupFile.hpp"

#include "backup/BackupCrypto.hpp"
#include "model/CodingTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv::BackupFile {
namespace {

using test::LanguageScope;

// A malformed literal records a failure and yields a default Uuid, since a function with a return
// value cannot use ASSERT.
Uuid id(const char* text) {
    auto parsed = Uuid::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Uuid{});
}

QuorvelBackupFile smallBackup() {
    QuorvelBackupFile backup;
    // The fraction is there to be lost: it lets the tests tell dropping from rounding, which would
    // give second 57.
    backup.exportedAt = Date::fromUnixSeconds(1714566896.75);  // 2024-05-01T12:34:56.75Z

    BrowserEnvironment work;
    work.id = id("E1000000-0000-4000-8000-000000000001");
    work.name = "Work";
    work.tabs = {TabItem{id("71000000-0000-4000-8000-000000000001"), "Mail", "https://mail.example.com/", true, false}};
    // Read from the tab just stored, so the active tab is one that the environment holds.
    work.activeTabId = work.tabs[0].id;
    // `work` is copied into the list and stays usable; the history entry below still reads its id.
    backup.state.environments = {work};
    backup.state.recentURLs = {"https://example.com/a?b=c"};
    backup.state.history = std::vector<HistoryEntry>{{id("A0000000-0000-4000-8000-000000000001"),
                                                      "https://example.com/", "Example",
                                                      Date::fromUnixSeconds(1714560000), 3, work.id}};
    backup.state.removedEnvironments = std::vector<RemovedEnvironment>{
        {id("E1000000-0000-4000-8000-000000000009"), "Old", Date::fromUnixSeconds(1714000000)}};

    // The two cookies differ on purpose: without and with an expiry date, flags on and off,
    // version 0 and 1. The half second in the second expiry is dropped on writing.
    SerializedCookie session{"sid", "abc123", ".example.com", "/", std::nullopt, true, true, 0};
    SerializedCookie lasting{"lang", "en", "example.com", "/docs", Date::fromUnixSeconds(1800000000.5), false, false, 1};
    // The key is the text form of the environment's id, which ties the cookies to `work`.
    backup.cookiesByEnvironment["E1000000-0000-4000-8000-000000000001"] = {session, lasting};
    return backup;
}

TEST(BackupFileCoding, WritesSortedPrettyJsonWithIsoDates) {
    auto text = encode(smallBackup());
    ASSERT_TRUE(text) << text.error().message;

    // Top-level keys in sorted order, two-space indentation.
    const auto cookies = text->find("\n  \"cookiesByEnvironment\": ");
    const auto exported = text->find("\n  \"exportedAt\": \"2024-05-01T12:34:56Z\"");
    const auto state = text->find("\n  \"state\": ");
    const auto version = text->find("\n  \"version\": 2");
    ASSERT_NE(cookies, std::string::npos);
    ASSERT_NE(exported, std::string::npos) << "fractions of a second are dropped";
    ASSERT_NE(state, std::string::npos);
    ASSERT_NE(version, std::string::npos);
    EXPECT_LT(cookies, exported);
    EXPECT_LT(exported, state);
    EXPECT_LT(state, version);

    // Dates inside the state and the cookies take the same form.
    auto json = nlohmann::json::parse(*text);
    EXPECT_EQ(json["state"]["history"][0]["lastVisitedAt"], "2024-05-01T10:40:00Z");
    EXPECT_EQ(json["state"]["removedEnvironments"][0]["removedAt"], "2024-04-24T23:06:40Z");
    const auto& written = json["cookiesByEnvironment"]["E1000000-0000-4000-8000-000000000001"];
    ASSERT_EQ(written.size(), 2u);
    // An absent expiry leaves the key out altogether instead of writing null.
    EXPECT_FALSE(written[0].contains("expiresDate")) << "a session cookie has no expiry";
    EXPECT_EQ(written[1]["expiresDate"], "2027-01-15T08:00:00Z");

    // A plain backup must not look like an encrypted envelope, or the two kinds of file could not
    // be told apart.
    EXPECT_FALSE(BackupCrypto::isEncrypted(*text));
}

TEST(BackupFileCoding, ReadsBackWhatItWrote) {
    const auto original = smallBackup();
    auto text = encode(original);
    ASSERT_TRUE(text);
    auto decoded = decode(*text);
    ASSERT_TRUE(decoded);

    EXPECT_EQ(decoded->version, 2);
    EXPECT_EQ(decoded->exportedAt, Date::fromUnixSeconds(1714566896)) << "read back equal to the second";
    // The state compares equal without adjustment because its dates were whole seconds from the
    // start.
    EXPECT_EQ(decoded->state, original.state);
    ASSERT_EQ(decoded->cookiesByEnvironment.size(), 1u);
    const auto& cookies = decoded->cookiesByEnvironment.at("E1000000-0000-4000-8000-000000000001");
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].name, "sid");
    EXPECT_EQ(cookies[0].value, "abc123");
    EXPECT_EQ(cookies[0].domain, ".example.com");
    EXPECT_FALSE(cookies[0].expiresDate);
    EXPECT_TRUE(cookies[0].isSecure);
    EXPECT_TRUE(cookies[0].isHTTPOnly);
    EXPECT_EQ(cookies[1].path, "/docs");
    // 1800000000.5 was written without its half second.
    EXPECT_EQ(cookies[1].expiresDate, Date::fromUnixSeconds(1800000000));
    EXPECT_EQ(cookies[1].version, 1);

    // Encoding what was read gives the same text again.
    auto again = encode(*decoded);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *text);
}

// A safety backup holds the state file's text (dates as seconds, no export date, no cookies):
// it reads as a backup of that state without sign-in sessions. A state file cut short, or one
// without its required keys, is still no backup.
TEST(BackupFileCoding, ASafetyBackupReadsAsABackupWithoutCookies) {
    const PersistedAppState state = smallBackup().state;
    const auto text = encodeStateDocument(state);
    ASSERT_TRUE(text);
    const auto decoded = decode(*text);
    ASSERT_TRUE(decoded);
    // The version is set to the current one although the input is a bare state document.
    EXPECT_EQ(decoded->version, QuorvelBackupFile::kCurrentVersion);
    EXPECT_EQ(decoded->state, state);
    EXPECT_TRUE(decoded->cookiesByEnvironment.empty());

    auto json = nlohmann::json::parse(*text);
    json.erase("environments");
    // One text is broken JSON, the other is valid JSON without a required key. Both must be
    // refused, so accepting a state document does not turn decode into a reader of arbitrary
    // objects.
    for (const std::string& damaged : {text->substr(0, text->size() / 2), json.dump()}) {
        const auto refused = decode(damaged);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), ReadError::notABackup);
    }
}

TEST(BackupFileCoding, AnythingElseIsNoBackup) {
    auto text = encode(smallBackup());
    ASSERT_TRUE(text);
    auto json = nlohmann::json::parse(*text);
    // Each call copies the full backup before erasing, so a case lacks exactly one key.
    auto without = [&](const char* key) {
        auto changed = json;
        changed.erase(key);
        return changed.dump();
    };
    auto secondsDate = json;
    // Everything else in this document is valid, so the refusal can only come from the date being
    // a number instead of ISO text.
    secondsDate["exportedAt"] = 736257296.0;  // the state file's date form, not a backup's

    // The documents without a key still nest their state under "state" or lack it, so they do not
    // pass as a bare state document either. The envelope is well-formed JSON but has none of a
    // backup's keys; decode does not try to open it.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "Quorvel"},
        {"empty", ""},
        {"a cut file", text->substr(0, text->size() - 5)},
        {"no state", without("state")},
        {"no export date", without("exportedAt")},
        {"no cookies", without("cookiesByEnvironment")},
        {"a date in seconds", secondsDate.dump()},
        {"an encrypted envelope", R"({"cipher":"AES-256-GCM","format":"quorvel-encrypted-backup","iterations":600000,)"
                                  R"("kdf":"PBKDF2-SHA256","payload":"AAAA","salt":"AAAA","version":1})"},
    };
    for (const auto& [what, data] : cases) {
        auto decoded = decode(data);
        ASSERT_FALSE(decoded) << what;
        EXPECT_EQ(decoded.error(), ReadError::notABackup) << what;
    }

    // The description depends on the interface language, so it is pinned before comparing.
    LanguageScope english(InterfaceLanguage::en);
    EXPECT_EQ(errorDescription(ReadError::notABackup), "This file isn't a Quorvel backup.");
}

}  // namespace
}  // namespace qv::BackupFile
