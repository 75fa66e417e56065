// What the account views show for each state of the account and of sync.

#include "account/AccountPresentation.hpp"
#include "support/LanguageScope.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qv {
namespace {

using BadgeKind = SyncBadge::Kind;
using BarKind = AccountBarState::Kind;
using StatusKind = SyncStatus::Kind;

// 2026-12-19 15:04:00 UTC.
const Date kNow = Date::fromUnixSeconds(1797692640);

// Feeds hand-built account and sync states to the presentation functions and compares the badges,
// texts, symbols, colours and menu orders they return. The fixture sets the time zone to UTC and
// the interface language to English, because the expected strings hold clock times and translated
// words. Ages are measured against kNow, which the tests pass in as the current time, so the
// results do not depend on when they run.
class AccountPresentationTest : public testing::Test {
protected:
    void SetUp() override {
        // The last argument overwrites a TZ that is already set, and tzset() makes the C library
        // read it again. Without both, the clock times expected in PaneStatusLine would shift with
        // the machine's zone.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    test::LanguageScope english_{InterfaceLanguage::en};
};

// The same last-sync date goes into each row, but the expected badge carries it only for
// unavailable and idle, which both read as synced. Paused and failed carry their message instead,
// and waitingForUser reads as syncing.
TEST_F(AccountPresentationTest, BadgeAndBarStateFollowTheEngineAndThePhase) {
    const Date last = kNow.plusSeconds(-300);
    struct Case {
        SyncStatus status;
        SyncBadge badge;
    } cases[] = {
        {SyncStatus::paused("Paused by the service"), {BadgeKind::paused, std::nullopt, "Paused by the service"}},
        {SyncStatus::failed("Sync failed: quota"), {BadgeKind::failed, std::nullopt, "Sync failed: quota"}},
        {SyncStatus::of(StatusKind::unavailable), {BadgeKind::synced, last, {}}},
        {SyncStatus::of(StatusKind::idle), {BadgeKind::synced, last, {}}},
        {SyncStatus::of(StatusKind::syncing), {BadgeKind::syncing}},
        {SyncStatus::of(StatusKind::waitingForUser), {BadgeKind::syncing}},
        {SyncStatus::of(StatusKind::off), {BadgeKind::off}},
    };
    for (const auto& c : cases) EXPECT_EQ(makeSyncBadge(c.status, last), c.badge) << static_cast<int>(c.status.kind);

    const SyncBadge off{BadgeKind::off};
    // Either signal is enough for signingIn: the flag alone while the phase is still signedOut, or
    // the waitingForBrowser phase with the flag false.
    EXPECT_EQ(makeAccountBarState(AccountPhase::signedOut(), false, off).kind, BarKind::signedOut);
    EXPECT_EQ(makeAccountBarState(AccountPhase::signedOut(), true, off).kind, BarKind::signingIn);
    EXPECT_EQ(makeAccountBarState(AccountPhase::waitingForBrowser("C", "u"), false, off).kind, BarKind::signingIn);
    EXPECT_EQ(makeAccountBarState(AccountPhase::signedIn(), false, off), (AccountBarState{BarKind::signedIn, off}));
    // Outside signedIn the badge plays no part in equality.
    EXPECT_EQ((AccountBarState{BarKind::signedOut, off}), (AccountBarState{BarKind::signedOut, {BadgeKind::syncing}}));
}

TEST_F(AccountPresentationTest, StatusTextsSymbolsAndColours) {
    // The synced rows probe the one-minute limit: 59 seconds ago and 30 seconds in the future both
    // read as just now, and 60 seconds ago is the first to show a number.
    struct Case {
        AccountBarState state;
        std::string text;
        std::string_view symbol;
        StatusTint bar, popover;
    } cases[] = {
        {{BarKind::signedOut}, "Sign In", "person.crop.circle", StatusTint::secondary, StatusTint::primary},
        {{BarKind::signingIn}, "Signing In…", "person.crop.circle", StatusTint::secondary, StatusTint::primary},
        {{BarKind::signedIn, {BadgeKind::synced}}, "Not synced yet", "checkmark.icloud", StatusTint::secondary,
         StatusTint::primary},
        {{BarKind::signedIn, {BadgeKind::synced, kNow.plusSeconds(-59)}}, "Synced · Just now", "checkmark.icloud",
         StatusTint::secondary, StatusTint::primary},
        {{BarKind::signedIn, {BadgeKind::synced, kNow.plusSeconds(30)}}, "Synced · Just now", "checkmark.icloud",
         StatusTint::secondary, StatusTint::primary},
        {{BarKind::signedIn, {BadgeKind::synced, kNow.plusSeconds(-60)}}, "Synced · 1 min. ago", "checkmark.icloud",
         StatusTint::secondary, StatusTint::primary},
        {{BarKind::signedIn, {BadgeKind::off}}, "Sync Off", "icloud.slash", StatusTint::secondary, StatusTint::primary},
        {{BarKind::signedIn, {BadgeKind::syncing}}, "Syncing…", "arrow.triangle.2.circlepath.icloud",
         StatusTint::secondary, StatusTint::primary},
        {{BarKind::signedIn, {BadgeKind::paused, std::nullopt, "m"}}, "Sync Paused", "exclamationmark.icloud",
         StatusTint::orange, StatusTint::orange},
        {{BarKind::signedIn, {BadgeKind::failed, std::nullopt, "m"}}, "Sync Error", "exclamationmark.icloud",
         StatusTint::red, StatusTint::red},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accountStatusText(c.state, kNow), c.text);
        EXPECT_EQ(statusSymbol(c.state), c.symbol) << c.text;
        EXPECT_EQ(barTint(c.state), c.bar) << c.text;
        if (c.state.kind == BarKind::signedIn) {
            EXPECT_EQ(popoverTint(c.state), c.popover) << c.text;
        }
    }
}

// Units round down: 3599 seconds is 59 minutes, 15 days is 2 weeks with a day left over, and 800
// days is 2 years. From days upwards a count of one becomes a word, such as yesterday or last
// month, while one minute and one hour keep their number.
TEST_F(AccountPresentationTest, RelativeDatesUseTheLargestWholeUnit) {
    struct Case {
        double secondsAgo;
        std::string en, zh;
    } cases[] = {
        {60, "1 min. ago", "1分钟前"},
        {59 * 60 + 59, "59 min. ago", "59分钟前"},
        {3600, "1 hr. ago", "1小时前"},
        {23 * 3600, "23 hr. ago", "23小时前"},
        {86400, "yesterday", "昨天"},
        {2 * 86400, "2 days ago", "2天前"},
        {7 * 86400, "last week", "上周"},
        {15 * 86400, "2 wk. ago", "2周前"},
        {30 * 86400, "last month", "上个月"},
        {200 * 86400, "6 mo. ago", "6个月前"},
        {365 * 86400, "last year", "去年"},
        {800 * 86400, "2 yr. ago", "2年前"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relativeDateText(kNow.plusSeconds(-c.secondsAgo), kNow), c.en);
        // Overrides the fixture's English for the rest of this pass and ends with it, so the next
        // row's English check sees English again.
        test::LanguageScope chinese(InterfaceLanguage::zhHans);
        EXPECT_EQ(relativeDateText(kNow.plusSeconds(-c.secondsAgo), kNow), c.zh);
    }
}

TEST_F(AccountPresentationTest, WarningButtonAndSyncNow) {
    const AccountBarState failed{BarKind::signedIn, {BadgeKind::failed, std::nullopt, "x"}};
    const AccountBarState paused{BarKind::signedIn, {BadgeKind::paused, std::nullopt, "x"}};
    const AccountBarState synced{BarKind::signedIn, {BadgeKind::synced}};
    EXPECT_TRUE(showsSyncWarning(false, failed));
    EXPECT_TRUE(showsSyncWarning(false, paused));
    // A true first argument silences the warning even for a failed sync.
    EXPECT_FALSE(showsSyncWarning(true, failed));
    EXPECT_FALSE(showsSyncWarning(false, synced));
    EXPECT_FALSE(showsSyncWarning(false, {BarKind::signedOut}));

    NullSyncEngine sync;
    EXPECT_FALSE(canSyncNow(sync));
    sync.isEnabled.set(true);
    // Once the engine is enabled, a paused, failed, unavailable or waiting status does not stop a
    // manual sync; of the statuses tried here only syncing does.
    for (auto status : {SyncStatus::paused("p"), SyncStatus::failed("f"), SyncStatus::of(StatusKind::unavailable),
                        SyncStatus::of(StatusKind::waitingForUser), SyncStatus::of(StatusKind::idle)}) {
        sync.status.set(status);
        EXPECT_TRUE(canSyncNow(sync)) << static_cast<int>(status.kind);
    }
    sync.status.set(SyncStatus::of(StatusKind::syncing));
    EXPECT_FALSE(canSyncNow(sync));
}

TEST_F(AccountPresentationTest, PaneStatusLine) {
    const Date last = Date::fromUnixSeconds(1797692640);  // 15:04 UTC
    EXPECT_EQ(syncStatusText(SyncStatus::failed("Sync failed: quota"), last), "Sync failed: quota");
    EXPECT_EQ(syncStatusText(SyncStatus::paused("Paused"), last), "Paused");
    EXPECT_EQ(syncStatusText(SyncStatus::of(StatusKind::off), last), "Sync is off on this computer.");
    EXPECT_EQ(syncStatusText(SyncStatus::of(StatusKind::syncing), last), "Syncing…");
    EXPECT_EQ(syncStatusText(SyncStatus::of(StatusKind::waitingForUser), last),
              "Waiting for your choice in the main window…");
    // Both kinds give the same line, which depends on whether a last date exists. The expected
    // date is built with systemLanguageCode(), so the check holds whatever that returns; the exact
    // formats are pinned below with explicit codes.
    for (auto kind : {StatusKind::idle, StatusKind::unavailable}) {
        EXPECT_EQ(syncStatusText(SyncStatus::of(kind), std::nullopt), "Not synced yet");
        EXPECT_EQ(syncStatusText(SyncStatus::of(kind), last),
                  "Last synced: " + abbreviatedDateTime(last, systemLanguageCode()));
    }
    EXPECT_EQ(abbreviatedDateTime(last, "en"), "Dec 19, 2026 at 3:04 PM");
    EXPECT_EQ(abbreviatedDateTime(last, "zh-Hans"), "2026年12月19日 15:04");
    EXPECT_EQ(monthDayTime(last, "en"), "Dec 19, 3:04 PM");
    // Fifteen hours before 15:04 is 00:04 on the same day. The Chinese short form writes it on the
    // 12-hour clock as 上午12:04, while the longer form above uses 24 hours.
    EXPECT_EQ(monthDayTime(last.plusSeconds(-15 * 3600), "zh-Hans"), "12月19日 上午12:04");
}

TEST_F(AccountPresentationTest, UserCodeAndShortAddress) {
    // One hyphen goes in after the fourth character, however long the rest is, and a code shorter
    // than four still gets it at the end.
    EXPECT_EQ(groupedUserCode("BCDFGHJK"), "BCDF-GHJK");
    EXPECT_EQ(groupedUserCode("ABCDEFGHIJ"), "ABCD-EFGHIJ");
    EXPECT_EQ(groupedUserCode("ABC"), "ABC-");
    // Counts characters, not bytes: each of these takes three bytes in UTF-8, so a split after
    // four bytes would cut the second one apart.
    EXPECT_EQ(groupedUserCode("代码一二三"), "代码一二-三");

    // The scheme, query, fragment and trailing slashes go, while the port, the path and the
    // brackets of an IPv6 host stay.
    EXPECT_EQ(shortAddress("https://quorvel.app/device/?user_code=X"), "quorvel.app/device");
    EXPECT_EQ(shortAddress("http://127.0.0.1:8080/zh-cn/device/"), "127.0.0.1:8080/zh-cn/device");
    EXPECT_EQ(shortAddress("https://quorvel.app/p/device///#top"), "quorvel.app/p/device");
    EXPECT_EQ(shortAddress("https://quorvel.app"), "quorvel.app");
    EXPECT_EQ(shortAddress("http://[::1]:9/device/"), "[::1]:9/device");
}

TEST_F(AccountPresentationTest, BrowserMenuOrder) {
    const std::vector<BrowserCandidate> candidates = {
        {"zeta.desktop", "Zeta"},        {"app.quorvel.Quorvel.desktop", "Quorvel"},
        {"web10.desktop", "Web 10"},     {"web9.desktop", "Web 9"},
        {"alpha.desktop", "alpha"},      {"zeta.desktop", "Zeta (second copy)"},
        {"beta.desktop", "Beta"},
    };
    auto names = [&](const std::vector<std::size_t>& order) {
        std::vector<std::string> out;
        for (std::size_t i : order) out.push_back(candidates[i].name);
        return out;
    };
    // The default browser leads and the own entry is left out. Of the two zeta.desktop entries the
    // first one wins. The rest sort without regard to case and with numbers by value, so alpha
    // precedes Beta and Web 9 precedes Web 10.
    EXPECT_EQ(names(browserMenuOrder(candidates, "zeta.desktop", "app.quorvel.Quorvel.desktop")),
              (std::vector<std::string>{"Zeta", "alpha", "Beta", "Web 9", "Web 10"}));
    EXPECT_EQ(names(browserMenuOrder(candidates, std::nullopt, "app.quorvel.Quorvel.desktop")),
              (std::vector<std::string>{"alpha", "Beta", "Web 9", "Web 10", "Zeta"}));
    EXPECT_TRUE(browserMenuOrder({}, "zeta.desktop", "own").empty());
}

}  // namespace
}  // namespace qv
