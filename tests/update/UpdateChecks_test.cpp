// The updater's pure rules: build ordering, the feed's fields, addresses, signatures, when to
// check, and what a remembered finding means after a relaunch.

#include "update/UpdateTestSupport.hpp"

#include "update/UpdateFeed.hpp"
#include "update/UpdateSchedule.hpp"
#include "update/UpdateSignature.hpp"
#include "update/UpdateVersion.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qv {
namespace {

TEST(UpdateVersion, BuildsOrderNumerically) {
    struct Case {
        const char* a;
        const char* b;
        int order;  // sign of a <=> b
    };
    const Case cases[] = {
        {"10", "9", 1},
        {"1.2.10", "1.2.9", 1},
        {"42", "42", 0},
        {"1.2", "1.2.1", -1},
        {"007", "7", 0},
        {"1.02", "1.2", 0},
        // Runs far longer than any integer type still compare by value.
        {"123456789012345678901234567890", "123456789012345678901234567889", 1},
        {"99999999999999999999999", "100000000000000000000000", -1},
        {"0", "1", -1},
        {"2", "10", -1},
    };
    for (const auto& c : cases) {
        const auto order = compareBuilds(c.a, c.b);
        const int sign = order < 0 ? -1 : order > 0 ? 1 : 0;
        EXPECT_EQ(sign, c.order) << c.a << " vs " << c.b;
        const auto reverse = compareBuilds(c.b, c.a);
        EXPECT_EQ(reverse < 0 ? -1 : reverse > 0 ? 1 : 0, -c.order) << c.b << " vs " << c.a;
    }
}

TEST(UpdateVersion, OnlyWellFormedBuildsAndVersionsAreAccepted) {
    for (const char* good : {"1", "42", "1.2.10", "2026.12.19"}) EXPECT_TRUE(isValidBuild(good)) << good;
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2a", "-1", " 1", "1 ", "123456789012345678901234567890123"})
        EXPECT_FALSE(isValidBuild(bad)) << bad;
    for (const char* good : {"1.3.0", "1.3.0-beta.2", "2.0+git~1"}) EXPECT_TRUE(isValidDisplayVersion(good)) << good;
    for (const char* bad : {"", "1.0 beta", "1.0\n", "<b>1</b>", "1.0\xe2\x80\xae"})
        EXPECT_FALSE(isValidDisplayVersion(bad)) << bad;
    EXPECT_FALSE(isValidDisplayVersion(std::string(65, '1')));
}

TEST(UpdateFeed, AddressesMustBeHttpsOrLoopbackForTests) {
    struct Case {
        const char* address;
        bool strict, relaxed;
    };
    const Case cases[] = {
        {"https://quorvel.app/updates/feed.json", true, true},
        {"HTTPS://quorvel.app/x", true, true},
        {"http://quorvel.app/feed.json", false, false},
        {"http://127.0.0.1:8080/feed.json", false, true},
        {"http://127.1.2.3/feed.json", false, true},
        {"http://[::1]:80/feed.json", false, true},
        {"http://localhost/feed.json", false, true},
        {"http://10.0.0.1/feed.json", false, false},
        {"http://localhost.example.com/feed.json", false, false},
        {"https://user:secret@quorvel.app/feed.json", false, false},
        {"ftp://quorvel.app/feed.json", false, false},
        {"file:///etc/passwd", false, false},
        {"https:///nohost", false, false},
        {"not an address", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAllowedUpdateAddress(c.address, UpdateAddressPolicy::httpsOnly), c.strict) << c.address;
        EXPECT_EQ(isAllowedUpdateAddress(c.address, UpdateAddressPolicy::allowLoopbackHttp), c.relaxed) << c.address;
    }
}

nlohmann::json goodFeed() {
    return {{"version", "1.3.0"},
            {"build", "42"},
            {"url", "https://quorvel.app/releases/quorvel-1.3.0"},
            {"size", 1234},
            {"sha256", std::string(64, 'a')},
            {"notes", "Faster tabs."}};
}

TEST(UpdateFeed, ReadsAGoodFeed) {
    const auto item = parseUpdateFeed(goodFeed().dump(), UpdateAddressPolicy::httpsOnly);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->version, "1.3.0");
    EXPECT_EQ(item->build, "42");
    EXPECT_EQ(item->url, "https://quorvel.app/releases/quorvel-1.3.0");
    EXPECT_EQ(item->size, 1234u);
    EXPECT_EQ(item->sha256[0], 0xaa);
    EXPECT_EQ(item->notes, "Faster tabs.");

    auto withoutNotes = goodFeed();
    withoutNotes.erase("notes");
    withoutNotes["unknown"] = {1, 2};
    EXPECT_TRUE(parseUpdateFeed(withoutNotes.dump(), UpdateAddressPolicy::httpsOnly));
}

TEST(UpdateFeed, RefusesBadFeedsWhole) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        FeedError error;
    };
    const Case cases[] = {
        {"version missing", [](nlohmann::json& f) { f.erase("version"); }, FeedError::badVersion},
        {"version not text", [](nlohmann::json& f) { f["version"] = 13; }, FeedError::badVersion},
        {"version unparseable", [](nlohmann::json& f) { f["version"] = "1.3 final"; }, FeedError::badVersion},
        {"build unparseable", [](nlohmann::json& f) { f["build"] = "42b"; }, FeedError::badBuild},
        {"build empty", [](nlohmann::json& f) { f["build"] = ""; }, FeedError::badBuild},
        {"plain http download", [](nlohmann::json& f) { f["url"] = "http://quorvel.app/x"; }, FeedError::badAddress},
        {"size zero", [](nlohmann::json& f) { f["size"] = 0; }, FeedError::badSize},
        {"size negative", [](nlohmann::json& f) { f["size"] = -5; }, FeedError::badSize},
        {"size fractional", [](nlohmann::json& f) { f["size"] = 1.5; }, FeedError::badSize},
        {"size above the limit", [](nlohmann::json& f) { f["size"] = kMaximumUpdateBytes + 1; }, FeedError::badSize},
        {"size as text", [](nlohmann::json& f) { f["size"] = "1234"; }, FeedError::badSize},
        {"hash short", [](nlohmann::json& f) { f["sha256"] = std::string(63, 'a'); }, FeedError::badHash},
        {"hash not hex", [](nlohmann::json& f) { f["sha256"] = std::string(63, 'a') + "g"; }, FeedError::badHash},
        {"notes not text", [](nlohmann::json& f) { f["notes"] = nlohmann::json::object(); }, FeedError::malformed},
        {"notes too long", [](nlohmann::json& f) { f["notes"] = std::string(kMaximumReleaseNotesBytes + 1, 'x'); },
         FeedError::malformed},
    };
    for (const auto& c : cases) {
        auto feed = goodFeed();
        c.change(feed);
        const auto item = parseUpdateFeed(feed.dump(), UpdateAddressPolicy::httpsOnly);
        ASSERT_FALSE(item) << c.name;
        EXPECT_EQ(item.error(), c.error) << c.name;
    }
    for (const char* text : {"", "[]", "\"feed\"", "{", "{\"version\": \"1\"} trailing", "null"}) {
        const auto item = parseUpdateFeed(text, UpdateAddressPolicy::httpsOnly);
        ASSERT_FALSE(item) << text;
        EXPECT_EQ(item.error(), FeedError::malformed) << text;
    }
    const std::string huge = goodFeed().dump() + std::string(kMaximumFeedBytes, ' ');
    EXPECT_EQ(parseUpdateFeed(huge, UpdateAddressPolicy::httpsOnly).error(), FeedError::tooLarge);
}

TEST(UpdateSignature, KeysAreBase64OfThirtyTwoBytes) {
    const test::SigningKey key;
    EXPECT_TRUE(parseUpdatePublicKey(key.publicKeyBase64()));
    EXPECT_TRUE(parseUpdatePublicKey("  " + key.publicKeyBase64() + "\n"));
    for (std::string bad : {std::string(), std::string("   \n"), std::string("not base64!"),
                            base64::encode(std::vector<std::uint8_t>(31, 1)),
                            base64::encode(std::vector<std::uint8_t>(33, 1))})
        EXPECT_FALSE(parseUpdatePublicKey(bad)) << bad;
}

TEST(UpdateSignature, OnlyTheExactBytesSignedWithTheKeyPass) {
    const test::SigningKey key, otherKey;
    const std::string feed = goodFeed().dump();
    const std::string signature = key.sign(feed);
    std::string flipped = feed;
    flipped[5] ^= 1;
    const std::string truncatedSignature = signature.substr(0, 40);

    struct Case {
        const char* name;
        UpdatePublicKey key;
        std::string message, signature;
        bool valid;
    };
    const Case cases[] = {
        {"valid", key.publicKey(), feed, signature, true},
        {"valid with a line break", key.publicKey(), feed, signature + "\n", true},
        {"one byte changed", key.publicKey(), flipped, signature, false},
        {"a byte added", key.publicKey(), feed + " ", signature, false},
        {"another key", otherKey.publicKey(), feed, signature, false},
        {"truncated signature", key.publicKey(), feed, truncatedSignature, false},
        {"signature not base64", key.publicKey(), feed, "%%%%", false},
        {"empty signature", key.publicKey(), feed, "", false},
        {"signature of other bytes", key.publicKey(), feed, key.sign(flipped), false},
    };
    for (const auto& c : cases) EXPECT_EQ(verifyUpdateSignature(c.key, c.message, c.signature), c.valid) << c.name;
}

TEST(UpdateSchedule, TheQuietCheckAfterStart) {
    const Date now = Date::fromUnixSeconds(1'800'000'000);
    struct Case {
        const char* name;
        bool automatic, remembered;
        std::optional<Date> last;
        bool check;
    };
    const Case cases[] = {
        {"automatic checks off", false, false, std::nullopt, false},
        {"automatic checks off, update remembered", false, true, std::nullopt, false},
        {"never checked", true, false, std::nullopt, true},
        {"59 minutes ago", true, false, now.plusSeconds(-59 * 60), false},
        {"60 minutes ago", true, false, now.plusSeconds(-60 * 60), true},
        {"59 minutes ago, update remembered", true, true, now.plusSeconds(-59 * 60), true},
        {"last check in the future", true, false, now.plusSeconds(3 * 24 * 3600), true},
    };
    for (const auto& c : cases) EXPECT_EQ(shouldCheckAfterStart(c.automatic, c.remembered, c.last, now), c.check) << c.name;
}

TEST(UpdateSchedule, ARememberedFindingAfterARelaunch) {
    using R = PendingUpdateRestore;
    struct Case {
        std::optional<std::string> version, build;
        const char* running;
        R outcome;
    };
    const Case cases[] = {
        {"1.3", "10", "9", R::announce},
        {"1.2.10", "1.2.10", "1.2.9", R::announce},
        {"1.3", "42", "42", R::forget},
        {"1.1", "7", "42", R::forget},
        {std::nullopt, "42", "9", R::nothing},
        {"1.3", std::nullopt, "9", R::nothing},
        {"1.3", "1", "0", R::announce},
    };
    for (const auto& c : cases)
        EXPECT_EQ(restorePendingUpdate(c.version, c.build, c.running), c.outcome)
            << c.version.value_or("-") << "/" << c.build.value_or("-") << " running " << c.running;
}

}  // namespace
}  // namespace qv
