/*
 * Pins down how the record structs are read from and written to JSON, and how download records
 * compare. JSON text goes through decodeRecordText into a result that holds either a record or an
 * error, and encodeRecord turns a record back into JSON whose keys keysOf lists. Tables handed to
 * test::expectDecodeCases cover which inputs are accepted or refused, while the longer tests
 * follow one record through decoding, changes and encoding. The tests share no state and can run
 * in any order. Expected key lists are ordered, so moving a field in an encoder breaks them even
 * if the data is the same.
 */
#include "model/Records.hpp"

#include "model/CodingTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

using test::decodeRecordText;
using test::encodeRecord;
using test::keysOf;

// A workspace has no fallback for name, icon, color or layoutMode: leaving one out fails the
// decode, unlike AppSettings, where a missing key takes a default. Giving one of these fields a
// default would turn the "missing" rows here into failures.
TEST(EnvWorkspaceCoding, HasNoReadingDefaults) {
    // A row holds a label, the JSON text, whether decoding should succeed and, for most failures,
    // the field the error should name. Rejected rows differ from a valid object in one field, so
    // the named field can only come from that change. Enum text is matched exactly: "single" is
    // accepted and "Single" is not.
    test::expectDecodeCases<EnvWorkspace>({
        {"complete", R"({"id":"00000000-0000-4000-8000-000000000001","name":"Work","icon":"briefcase.fill",
          "color":"green","layoutMode":"splitGrid2x2","primaryEnvironmentId":"00000000-0000-4000-8000-000000000002",
          "sortKey":"b"})", true},
        {"no pane keys", R"({"id":"00000000-0000-4000-8000-000000000001","name":"W","icon":"globe","color":"red",
          "layoutMode":"single"})", true},
        {"icon missing", R"({"id":"00000000-0000-4000-8000-000000000001","name":"W","color":"red",
          "layoutMode":"single"})", false, "icon"},
        {"icon not a symbol name", R"({"id":"00000000-0000-4000-8000-000000000001","name":"W","icon":"folder",
          "color":"red","layoutMode":"single"})", false, "icon"},
        {"color missing", R"({"id":"00000000-0000-4000-8000-000000000001","name":"W","icon":"globe",
          "layoutMode":"single"})", false, "color"},
        {"color null", R"({"id":"00000000-0000-4000-8000-000000000001","name":"W","icon":"globe","color":null,
          "layoutMode":"single"})", false, "color"},
        {"layout missing", R"({"id":"00000000-0000-4000-8000-000000000001","name":"W","icon":"globe",
          "color":"red"})", false, "layoutMode"},
        {"layout wrong case", R"({"id":"00000000-0000-4000-8000-000000000001","name":"W","icon":"globe",
          "color":"red","layoutMode":"Single"})", false, "layoutMode"},
        {"pane id broken", R"({"id":"00000000-0000-4000-8000-000000000001","name":"W","icon":"globe",
          "color":"red","layoutMode":"single","tertiaryEnvironmentId":""})", false, "tertiaryEnvironmentId"},
        {"name missing", R"({"id":"00000000-0000-4000-8000-000000000001","icon":"globe","color":"red",
          "layoutMode":"single"})", false, "name"},
    });
}

TEST(EnvWorkspaceCoding, PaneKeysAreOptionalAndWrittenOnlyWhenPresent) {
    auto workspace = decodeRecordText<EnvWorkspace>(
        R"({"id":"00000000-0000-4000-8000-000000000001","name":"W","icon":"checklist","color":"teal",
            "layoutMode":"splitHorizontal","secondaryEnvironmentId":null})");
    ASSERT_TRUE(workspace) << workspace.error();
    // The stored text and the enumerator differ here: "checklist" in JSON is
    // WorkspaceIcon::workflow in code. Renaming the enumerator is harmless, but changing the text
    // would make saved workspaces unreadable.
    EXPECT_EQ(workspace->icon, WorkspaceIcon::workflow);
    EXPECT_EQ(workspace->layoutMode, SplitLayoutMode::splitHorizontal);
    // secondaryEnvironmentId was given as null and the other four keys were left out, yet all five
    // end up empty, so null and absent mean the same for optional fields.
    EXPECT_FALSE(workspace->primaryEnvironmentId || workspace->secondaryEnvironmentId ||
                 workspace->tertiaryEnvironmentId || workspace->quaternaryEnvironmentId || workspace->sortKey);

    workspace->primaryEnvironmentId = Uuid::random();
    EXPECT_EQ(keysOf(encodeRecord(*workspace)),
              (std::vector<std::string>{"id", "name", "icon", "color", "primaryEnvironmentId", "layoutMode"}));
    // Filling the fourth pane while the second and third stay empty shows that gaps are kept: the
    // encoder writes the primary and quaternary keys and neither shifts panes nor writes null for
    // the empty ones.
    workspace->quaternaryEnvironmentId = Uuid::random();
    workspace->sortKey = "k";
    EXPECT_EQ(keysOf(encodeRecord(*workspace)),
              (std::vector<std::string>{"id", "name", "icon", "color", "primaryEnvironmentId",
                                        "quaternaryEnvironmentId", "layoutMode", "sortKey"}));
    // Encoding must give back the text that was read, not the enumerator's name, or the next
    // decode would reject it.
    EXPECT_EQ(encodeRecord(*workspace)["icon"], "checklist");
}

// A bookmark without a workspace is global. Title and URL are required, but a workspaceId that is
// present must still parse: the braced UUID form is refused rather than being treated as global.
TEST(BookmarkItemCoding, WorkspaceIsOptionalAndAGlobalBookmarkWritesNone) {
    test::expectDecodeCases<BookmarkItem>({
        {"global", R"({"id":"00000000-0000-4000-8000-000000000001","title":"T","urlString":"https://a"})", true},
        {"title missing", R"({"id":"00000000-0000-4000-8000-000000000001","urlString":"https://a"})", false,
         "title"},
        {"url missing", R"({"id":"00000000-0000-4000-8000-000000000001","title":"T"})", false, "urlString"},
        {"url an array", R"({"id":"00000000-0000-4000-8000-000000000001","title":"T","urlString":[]})", false,
         "urlString"},
        {"workspace broken", R"({"id":"00000000-0000-4000-8000-000000000001","title":"T","urlString":"",
          "workspaceId":"{00000000-0000-4000-8000-000000000001}"})", false, "workspaceId"},
    });
    auto global = decodeRecordText<BookmarkItem>(
        R"({"id":"00000000-0000-4000-8000-000000000001","title":"T","urlString":"https://a","workspaceId":null})");
    ASSERT_TRUE(global);
    EXPECT_FALSE(global->workspaceId);
    // The null workspaceId from the input is dropped on writing, so a decode followed by an encode
    // normalises null to an absent key.
    EXPECT_EQ(keysOf(encodeRecord(*global)), (std::vector<std::string>{"id", "title", "urlString"}));

    global->workspaceId = Uuid::random();
    global->sortKey = "a";
    EXPECT_EQ(keysOf(encodeRecord(*global)),
              (std::vector<std::string>{"id", "title", "urlString", "workspaceId", "sortKey"}));
}

// Neither the count nor the date falls back to zero. The date must be a JSON number, so ISO text
// is refused even though it names a valid moment.
TEST(HistoryEntryCoding, VisitCountAndDateAreRequired) {
    // 18446744073709551615 is 2^64-1, which fits an unsigned 64-bit integer but not the signed
    // visitCount; a plain cast would turn it into -1. The 1e999 row names no field, as the number
    // itself is out of range for a double.
    test::expectDecodeCases<HistoryEntry>({
        {"complete", R"({"id":"00000000-0000-4000-8000-000000000001","urlString":"u","title":"t",
          "lastVisitedAt":762510900.25,"visitCount":3,"environmentId":"00000000-0000-4000-8000-000000000002"})",
         true},
        {"no environment", R"({"id":"00000000-0000-4000-8000-000000000001","urlString":"u","title":"t",
          "lastVisitedAt":0,"visitCount":1})", true},
        {"visitCount missing", R"({"id":"00000000-0000-4000-8000-000000000001","urlString":"u","title":"t",
          "lastVisitedAt":0})", false, "visitCount"},
        {"visitCount fractional", R"({"id":"00000000-0000-4000-8000-000000000001","urlString":"u","title":"t",
          "lastVisitedAt":0,"visitCount":1.5})", false, "visitCount"},
        {"visitCount beyond 64 bits", R"({"id":"00000000-0000-4000-8000-000000000001","urlString":"u",
          "title":"t","lastVisitedAt":0,"visitCount":18446744073709551615})", false, "visitCount"},
        {"visitCount as text", R"({"id":"00000000-0000-4000-8000-000000000001","urlString":"u","title":"t",
          "lastVisitedAt":0,"visitCount":"3"})", false, "visitCount"},
        {"lastVisitedAt missing", R"({"id":"00000000-0000-4000-8000-000000000001","urlString":"u","title":"t",
          "visitCount":1})", false, "lastVisitedAt"},
        {"lastVisitedAt as ISO text in the state form", R"({"id":"00000000-0000-4000-8000-000000000001",
          "urlString":"u","title":"t","lastVisitedAt":"2025-03-01T08:15:00Z","visitCount":1})", false,
         "lastVisitedAt"},
        {"lastVisitedAt too large for a double", R"({"id":"00000000-0000-4000-8000-000000000001",
          "urlString":"u","title":"t","lastVisitedAt":1e999,"visitCount":1})", false},
    });
}

TEST(HistoryEntryCoding, IntegersKeepAllSixtyFourBitsAndDatesTheirFraction) {
    auto entry = decodeRecordText<HistoryEntry>(
        R"({"id":"00000000-0000-4000-8000-000000000001","urlString":"u","title":"t",
            "lastVisitedAt":762510900.25,"visitCount":9223372036854775807})");
    ASSERT_TRUE(entry) << entry.error();
    // 9223372036854775807 is 2^63-1. A decoder that went through double would round it to 2^63, so
    // this fails if the integer ever takes that path.
    EXPECT_EQ(entry->visitCount, std::numeric_limits<std::int64_t>::max());
    // Exact comparison is sound here because .25 is a power of two and the whole value fits a
    // double without rounding.
    EXPECT_EQ(entry->lastVisitedAt.secondsSinceReferenceDate, 762510900.25);
    EXPECT_FALSE(entry->environmentId);
    EXPECT_EQ(keysOf(encodeRecord(*entry)),
              (std::vector<std::string>{"id", "urlString", "title", "lastVisitedAt", "visitCount"}));
    // Dumping to text and parsing again also covers number formatting, which comparing JSON values
    // in memory would miss.
    auto again = decodeRecordText<HistoryEntry>(encodeRecord(*entry).dump());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *entry);
}

// Every setting is optional, so "{}" must equal a default-constructed AppSettings. The single
// checks that follow pin the actual defaults, since the equality alone would still pass if a
// default were changed in the struct.
TEST(AppSettingsCoding, EmptyObjectReadsAsTheDefaults) {
    auto settings = decodeRecordText<AppSettings>("{}");
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(*settings, AppSettings{});
    EXPECT_EQ(settings->appearance, AppAppearance::system);
    EXPECT_EQ(settings->language, AppLanguage::system);
    EXPECT_TRUE(settings->showBookmarksBar);
    EXPECT_TRUE(settings->showUnreadBadges);
    EXPECT_EQ(settings->searchEngine, SearchEngine::google);
    EXPECT_EQ(settings->newTabBehavior, NewTabBehavior::startPage);
    EXPECT_EQ(settings->customHomepageURL, "");
    EXPECT_EQ(settings->defaultPageZoom, 1.0);
    EXPECT_FALSE(settings->allowSelfSignedLocalCerts);
    EXPECT_FALSE(settings->enableWebInspector);
    EXPECT_EQ(settings->autoSleepInterval, AutoSleepInterval::min30);

    auto json = encodeRecord(AppSettings{});
    // Unlike optional record fields, settings are written even when they hold their defaults, so
    // all the keys appear.
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"appearance", "language", "showBookmarksBar",
                                                      "showUnreadBadges", "searchEngine", "newTabBehavior",
                                                      "customHomepageURL", "defaultPageZoom",
                                                      "allowSelfSignedLocalCerts", "enableWebInspector",
                                                      "autoSleepInterval"}));
    // The interval is stored as a plain number, so min30 becomes 30 and, as the next test shows, 0
    // reads as off.
    EXPECT_EQ(json["autoSleepInterval"], 30);
    // The JSON library treats 1 and 1.0 as equal, so the type is checked directly to make sure the
    // zoom is written as a float.
    EXPECT_TRUE(json["defaultPageZoom"].is_number_float());
}

// Decoding checks types and enum values but not plausibility: a zoom of 7.5 and a homepage of "not
// checked" are kept unchanged, with no clamping or URL check.
TEST(AppSettingsCoding, PresentValuesAreTakenAsTheyAre) {
    auto settings = decodeRecordText<AppSettings>(
        R"({"appearance":"dark","language":"zh-Hans","showBookmarksBar":false,"showUnreadBadges":false,
            "searchEngine":"duckduckgo","newTabBehavior":"customURL","customHomepageURL":"not checked",
            "defaultPageZoom":7.5,"allowSelfSignedLocalCerts":true,"enableWebInspector":true,
            "autoSleepInterval":0})");
    ASSERT_TRUE(settings) << settings.error();
    // The expected value is positional, so it depends on the declaration order of AppSettings.
    // Swapping two neighbouring bool fields would still compile while changing what this line
    // means.
    EXPECT_EQ(*settings, (AppSettings{AppAppearance::dark, AppLanguage::zhHans, false, false,
                                      SearchEngine::duckduckgo, NewTabBehavior::customURL, "not checked", 7.5,
                                      true, true, AutoSleepInterval::off}));
    auto again = decodeRecordText<AppSettings>(encodeRecord(*settings).dump());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *settings);

    auto zoom = decodeRecordText<AppSettings>(R"({"defaultPageZoom":1.25})");
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->defaultPageZoom, 1.25);
    // A whole number is accepted for the double field, so 2 reads as 2.0. The reverse does not
    // hold: the next test refuses 30.0 for the integer interval.
    auto integralZoom = decodeRecordText<AppSettings>(R"({"defaultPageZoom":2})");
    ASSERT_TRUE(integralZoom);
    EXPECT_EQ(integralZoom->defaultPageZoom, 2.0);
}

TEST(AppSettingsCoding, NullTakesTheDefaultAndWrongValuesFail) {
    // Null counts as absent, but a present value of the wrong type or outside the enum fails
    // instead of falling back. The interval must match a known value, so 15 passes while 45 fails,
    // and 18446744073709551615 must not wrap to -1 on the way.
    test::expectDecodeCases<AppSettings>({
        {"zoom null", R"({"defaultPageZoom":null})", true},
        {"language null", R"({"language":null})", true},
        {"sleep 15", R"({"autoSleepInterval":15})", true},
        {"sleep 45", R"({"autoSleepInterval":45})", false, "autoSleepInterval"},
        {"sleep as text", R"({"autoSleepInterval":"30"})", false, "autoSleepInterval"},
        {"sleep as float", R"({"autoSleepInterval":30.0})", false, "autoSleepInterval"},
        {"sleep huge", R"({"autoSleepInterval":18446744073709551615})", false, "autoSleepInterval"},
        {"sleep negative", R"({"autoSleepInterval":-30})", false, "autoSleepInterval"},
        {"language wrong case", R"({"language":"zh-hans"})", false, "language"},
        {"engine wrong case", R"({"searchEngine":"Google"})", false, "searchEngine"},
        {"flag as number", R"({"showBookmarksBar":0})", false, "showBookmarksBar"},
        {"zoom as text", R"({"defaultPageZoom":"1.0"})", false, "defaultPageZoom"},
        {"zoom overflows", R"({"defaultPageZoom":-1e400})", false},
        {"appearance unknown", R"({"appearance":"auto"})", false, "appearance"},
    });
    // The null flag returns to its default of true while its neighbour keeps the explicit false,
    // so a default applies per field and not to the whole object.
    auto settings = decodeRecordText<AppSettings>(R"({"showBookmarksBar":null,"showUnreadBadges":false})");
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->showBookmarksBar);
    EXPECT_FALSE(settings->showUnreadBadges);
}

// JSON has no NaN or infinity, and the library would dump them as null. Null reads back as the
// default zoom, so without this error a bad value would silently become 1.0 on the next load.
TEST(AppSettingsCoding, EncodingFailsForAZoomJsonCannotHold) {
    for (double zoom : {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()}) {
        AppSettings settings;
        settings.defaultPageZoom = zoom;
        try {
            encodeRecord(settings);
            // Reached only if encodeRecord returns normally; without it, a missing exception would
            // let the test pass.
            ADD_FAILURE() << "encoded a zoom of " << zoom;
        } catch (const coding::EncodingError& error) {
            EXPECT_EQ(error.path(), "defaultPageZoom");
        }
    }
}

TEST(DownloadRecordEquality, ComparesProgressAndStatusWithItsMessage) {
    DownloadRecord a{.filename = "a.zip", .destinationURL = "file:///home/u/Downloads/a.zip", .progress = 0.5};
    // Copying a makes progress the sole difference in the next comparison.
    DownloadRecord b = a;
    EXPECT_EQ(a, b);
    b.progress = 0.75;
    EXPECT_NE(a, b);

    EXPECT_EQ(DownloadRecord::Status::failed("disk full"), DownloadRecord::Status::failed("disk full"));
    // Two failures with different messages are different statuses, so a changed message alone
    // makes the record unequal.
    EXPECT_NE(DownloadRecord::Status::failed("disk full"), DownloadRecord::Status::failed("cancelled"));
    EXPECT_NE(DownloadRecord::Status::finished(), DownloadRecord::Status::inProgress());
    EXPECT_NE(DownloadRecord::Status::failed(""), DownloadRecord::Status::finished());
    a.status = DownloadRecord::Status::failed("x");
    // Copying again brings b's progress back in line with a, leaving the failure message as the
    // only thing that can separate them below.
    b = a;
    EXPECT_EQ(a, b);
    b.status = DownloadRecord::Status::failed("y");
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qv
