// The updater against a feed served from 127.0.0.1, with files signed by a key made here: what
// a check finds, what each choice does, and every way a feed or a download is refused.

#include "update/UpdateTestSupport.hpp"

#include "platform/ManualScheduler.hpp"
#include "platform/UserDefaults.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "update/AppUpdater.hpp"
#include "update/UpdateSchedule.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::HttpTestServer;

// Both scripts are 19 bytes long and differ only in the word they print, so running the installed
// file tells which one is on disk, and swapping one for the other leaves the size unchanged.
const std::string kOldProgram = "#!/bin/sh\necho old\n";
const std::string kNewProgram = "#!/bin/sh\necho new\n";

// Members are declared after the ones they are built from: defaults, program and dpkg need folder,
// and scheduler needs clock. The updaters are locals of the tests, so they are gone before the
// defaults, scheduler and clock they point to.
class AppUpdaterTest : public ::testing::Test {
protected:
    test::TempDir folder;
    test::SigningKey key;
    HttpTestServer server;
    UserDefaults defaults{folder.path() / "defaults.json"};
    ManualClock clock;
    ManualScheduler scheduler{clock};
    fs::path program = folder.path() / "bin" / "quorvel";
    fs::path dpkg = folder.path() / "dpkg-info";
    // What /release answers with. The feed's size and hash come from kNewProgram instead, so
    // changing this string alone makes a download that contradicts its feed.
    std::string release = kNewProgram;

    // Also called by hand in the refusal test to undo the previous case. It rewrites the program,
    // both feed routes and the download route, but leaves release and defaults as they are.
    void SetUp() override {
        fs::create_directories(program.parent_path());
        fs::create_directories(dpkg);
        // The temporary stream truncates an existing file and closes at the end of the statement,
        // so the whole script is on disk before its permissions change or it is run.
        std::ofstream(program) << kOldProgram;
        fs::permissions(program, fs::perms::owner_all);
        // The handler reads release at each request, so a test can change the body after the route
        // is set.
        server.route("/release", [this](const HttpTestServer::Request&) {
            HttpTestServer::Response response;
            response.contentType = "application/octet-stream";
            response.body = release;
            return response;
        });
        // Build 42 against the running build 41 makes this an update unless a test serves
        // something else.
        serveFeed(feedFor("1.3.0", "42"));
    }

    nlohmann::json feedFor(const std::string& version, const std::string& build) const {
        return {{"version", version},
                {"build", build},
                {"url", server.url("/release")},
                {"size", kNewProgram.size()},
                {"sha256", test::hexOf(test::sha256Of(kNewProgram))},
                {"notes", "Faster tabs."}};
    }

    // The feed is dumped once and those exact bytes are both signed and served. A second dump of a
    // changed object would not match the signature.
    void serveFeed(const nlohmann::json& feed) { serveSigned(feed.dump()); }
    void serveSigned(const std::string& bytes) { serve(bytes, key.sign(bytes)); }
    // Takes the signature separately so that a test can pair a feed with a signature that does not
    // belong to it.
    void serve(const std::string& bytes, const std::string& signature) {
        server.route("/feed.json", HttpTestServer::Response{200, "application/json", bytes, {}, false});
        server.route("/feed.json.sig", HttpTestServer::Response{200, "text/plain", signature, {}, false});
    }

    AppUpdaterOptions options() {
        AppUpdaterOptions options;
        options.publicKeyText = key.publicKeyBase64();
        options.feedUrl = server.url("/feed.json");
        // The test server speaks plain http on loopback. Under httpsOnly the same feed address
        // leaves the updater unconfigured.
        options.policy = UpdateAddressPolicy::allowLoopbackHttp;
        // Builds decide what counts as newer here: 42 is offered, while 41 and 40 are up to date.
        options.runningBuild = "41";
        options.executable = program;
        // Empty by default, which gives selfInstall. A package list naming the program in this
        // folder switches the mode to packageManager.
        options.dpkgInfoFolder = dpkg;
        options.downloadFolder = folder.path() / "cache" / "updates";
        options.defaults = &defaults;
        options.scheduler = &scheduler;
        options.clock = &clock;
        return options;
    }

    // The install mode becomes known only after the main loop has run, so a configured updater is
    // waited for before a test uses it. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    std::unique_ptr<AppUpdater> start(AppUpdaterOptions given) {
        auto updater = std::make_unique<AppUpdater>(std::move(given));
        if (updater->isConfigured()) {
            EXPECT_TRUE(test::spinMainLoopUntil([&] { return updater->installMode() != UpdateInstallMode::unknown; }));
        }
        return updater;
    }
    std::unique_ptr<AppUpdater> start() { return start(options()); }

    // The session may be absent, so it is tested before its phase is read. A run that ends in
    // another phase fails here after 20 seconds.
    static bool waitForPhase(AppUpdater& updater, UpdatePhase phase) {
        return test::spinMainLoopUntil([&] { return updater.session() && updater.session()->phase == phase; },
                                       std::chrono::seconds(20));
    }
    // True for any resting phase, failures included, and when there is no session. Tests that
    // expect a failure wait on this, so a wrong outcome is reported as a phase mismatch instead of
    // a timeout.
    static bool settled(const AppUpdater& updater) {
        if (!updater.session()) return true;
        const UpdatePhase phase = updater.session()->phase;
        return phase != UpdatePhase::checking && phase != UpdatePhase::downloading && phase != UpdatePhase::installing;
    }
};

TEST_F(AppUpdaterTest, ACheckFindsTheUpdateAndInstallReplacesTheProgram) {
    auto updater = start();
    ASSERT_EQ(updater->installMode(), UpdateInstallMode::selfInstall);
    EXPECT_TRUE(updater->canCheckForUpdates());
    updater->checkForUpdates();
    // The main loop has not run since the call, so the check is still under way and a second one
    // is not offered.
    EXPECT_FALSE(updater->canCheckForUpdates());
    ASSERT_TRUE(waitForPhase(*updater, UpdatePhase::found));
    EXPECT_EQ(updater->session()->item->version, "1.3.0");
    EXPECT_EQ(updater->session()->item->notes, "Faster tabs.");
    EXPECT_TRUE(updater->lastUpdateCheckDate());
    // Seen but not answered: a relaunch would announce it again.
    EXPECT_EQ(defaults.getString(UpdatePrefs::kPendingBuild), "42");

    updater->choose(UpdateChoice::install);
    ASSERT_TRUE(waitForPhase(*updater, UpdatePhase::installed));
    EXPECT_EQ(test::runProgram(program), "new\n");
    EXPECT_FALSE(defaults.contains(UpdatePrefs::kPendingBuild));
    EXPECT_EQ(updater->session()->received, kNewProgram.size());
    // An installed session stays open until it is ended, and checking becomes possible again after
    // that.
    updater->endSession();
    EXPECT_FALSE(updater->session());
    EXPECT_TRUE(updater->canCheckForUpdates());
}

TEST_F(AppUpdaterTest, NothingNewerIsUpToDateAndForgetsARememberedUpdate) {
    // The remembered build 50 is newer than the running 41, so it would be announced if the check
    // did not clear it.
    defaults.setString(UpdatePrefs::kPendingVersion, "1.2.0");
    defaults.setString(UpdatePrefs::kPendingBuild, "50");
    // An equal build and a lower one: neither is an update.
    for (const char* build : {"41", "40"}) {
        SCOPED_TRACE(build);
        serveFeed(feedFor("1.2.0", build));
        auto updater = start();
        updater->checkForUpdates();
        ASSERT_TRUE(waitForPhase(*updater, UpdatePhase::upToDate));
        EXPECT_FALSE(defaults.contains(UpdatePrefs::kPendingBuild));
        EXPECT_FALSE(updater->availableUpdateVersion());
    }
    EXPECT_EQ(server.countRequestsTo("/release"), 0u);
}

TEST_F(AppUpdaterTest, RefusesBadFeedsAndDownloads) {
    const test::SigningKey otherKey;
    struct Case {
        const char* name;
        std::function<void()> setUp;
        UpdatePhase phase;  // checkFailed: refused at the check; installFailed: at the download
        UpdateFailure failure;
    };
    // Cut off in the middle of the JSON but signed correctly, so it passes the signature check and
    // fails in the parser.
    const std::string garbage = "{\"version\": ";
    // The first eight cases fail at the check, the last four at the download. Of those four, the
    // wrong-hash body is 19 bytes like the real one, so its size fits and only the hash differs.
    // The truncated body has 10 of the 19 announced bytes, and the longer one has 29.
    const Case cases[] = {
        {"signed with another key",
         [&] { serve(feedFor("1.3.0", "42").dump(), otherKey.sign(feedFor("1.3.0", "42").dump())); },
         UpdatePhase::checkFailed, UpdateFailure::badSignature},
        {"feed changed after signing",
         [&] { serve(feedFor("1.3.0", "43").dump(), key.sign(feedFor("1.3.0", "42").dump())); },
         UpdatePhase::checkFailed, UpdateFailure::badSignature},
        {"no signature", [&] { server.route("/feed.json.sig", HttpTestServer::Response{404, "text/plain", "", {}, false}); },
         UpdatePhase::checkFailed, UpdateFailure::network},
        {"signed but malformed", [&] { serveSigned(garbage); }, UpdatePhase::checkFailed, UpdateFailure::malformedFeed},
        {"oversized feed",
         [&] {
             auto feed = feedFor("1.3.0", "42");
             // The padding alone is as long as the limit, so the other fields push the feed over
             // it.
             feed["padding"] = std::string(kMaximumFeedBytes, 'x');
             serveFeed(feed);
         },
         UpdatePhase::checkFailed, UpdateFailure::tooLarge},
        {"version that does not parse", [&] { serveFeed(feedFor("1.3.0", "42b")); }, UpdatePhase::checkFailed,
         UpdateFailure::badVersion},
        {"download over plain http to another host",
         [&] {
             auto feed = feedFor("1.3.0", "42");
             // Loopback is the only exception to https. The address is refused during the check,
             // before any download is offered.
             feed["url"] = "http://updates.example.com/release";
             serveFeed(feed);
         },
         UpdatePhase::checkFailed, UpdateFailure::notSecure},
        {"feed redirected to plain http",
         [&] {
             // The first address is allowed and the redirect target is not, so the rule has to
             // hold for each hop.
             server.route("/feed.json", HttpTestServer::Response{
                                            302, "text/plain", "", {{"Location", "http://updates.example.com/feed.json"}}, false});
         },
         UpdatePhase::checkFailed, UpdateFailure::notSecure},
        {"wrong hash", [&] { release = "#!/bin/sh\necho bad\n"; }, UpdatePhase::installFailed,
         UpdateFailure::hashMismatch},
        {"truncated download", [&] { release = kNewProgram.substr(0, 10); }, UpdatePhase::installFailed,
         UpdateFailure::truncated},
        {"longer than announced", [&] { release = kNewProgram + "echo more\n"; }, UpdatePhase::installFailed,
         UpdateFailure::tooLarge},
        {"download missing",
         [&] { server.route("/release", HttpTestServer::Response{404, "text/plain", "", {}, false}); },
         UpdatePhase::installFailed, UpdateFailure::network},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings back the old program and the good routes that an earlier case may have replaced.
        // It must run before the case's own setUp, or it would undo it.
        SetUp();
        // SetUp does not reset this, so the body from an earlier download case would leak into the
        // next.
        release = kNewProgram;
        c.setUp();
        auto updater = start();
        updater->checkForUpdates();
        // A missing session and the found phase both count as settled, so these waits depend on
        // checkForUpdates and choose having moved to a busy phase by the time they return.
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return settled(*updater); }, std::chrono::seconds(20)));
        // Download cases must first pass the check and be offered, which shows that the feed
        // itself was accepted.
        if (c.phase == UpdatePhase::installFailed) {
            ASSERT_EQ(updater->session()->phase, UpdatePhase::found);
            updater->choose(UpdateChoice::install);
            ASSERT_TRUE(test::spinMainLoopUntil([&] { return settled(*updater); }, std::chrono::seconds(20)));
        }
        ASSERT_TRUE(updater->session());
        EXPECT_EQ(updater->session()->phase, c.phase);
        EXPECT_EQ(updater->session()->failure, c.failure);
        EXPECT_EQ(test::runProgram(program), "old\n");
        // Nothing half-downloaded stays behind.
        std::error_code ignored;
        // With an error code, is_empty returns false for a missing folder instead of throwing, and
        // the second half then accepts that the folder was never made.
        EXPECT_TRUE(fs::is_empty(folder.path() / "cache" / "updates", ignored) ||
                    !fs::exists(folder.path() / "cache" / "updates"));
    }
}

TEST_F(AppUpdaterTest, WithoutAUsableKeyOrASecureFeedNothingIsChecked) {
    struct Case {
        const char* name;
        std::function<void(AppUpdaterOptions&)> change;
    };
    const Case cases[] = {
        {"no key", [](AppUpdaterOptions& o) { o.publicKeyText = ""; }},
        {"blank key", [](AppUpdaterOptions& o) { o.publicKeyText = " \n"; }},
        {"key of the wrong length", [](AppUpdaterOptions& o) { o.publicKeyText = "AAAA"; }},
        {"feed over plain http", [](AppUpdaterOptions& o) { o.policy = UpdateAddressPolicy::httpsOnly; }},
    };
    // A remembered update is planted so that the missing announcement below shows that an
    // unconfigured updater ignores it too.
    defaults.setString(UpdatePrefs::kPendingVersion, "1.3.0");
    defaults.setString(UpdatePrefs::kPendingBuild, "42");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto given = options();
        c.change(given);
        auto updater = start(std::move(given));
        EXPECT_FALSE(updater->isConfigured());
        EXPECT_FALSE(updater->canCheckForUpdates());
        EXPECT_FALSE(updater->availableUpdateVersion());
        updater->checkForUpdates();
        updater->checkInBackground();
        // Long enough for both the check after start and a repeated one to fall due, had either
        // been scheduled.
        scheduler.advance(2 * kRepeatCheckIntervalSeconds);
        test::spinMainLoopFor(std::chrono::milliseconds(100));
        EXPECT_FALSE(updater->session());
    }
    // Covers the four cases together: not even the feed was requested.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AppUpdaterTest, AQuietFindingIsAnnouncedRememberedAndAnsweredByTheChoices) {
    {
        auto updater = start();
        updater->checkInBackground();
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return updater->availableUpdateVersion().has_value(); }));
        EXPECT_EQ(updater->availableUpdateVersion(), "1.3.0");
        EXPECT_FALSE(updater->session());
        // Opening it is the person's attention: the pointer goes, the finding is kept.
        updater->checkForUpdates();
        EXPECT_FALSE(updater->availableUpdateVersion());
        ASSERT_TRUE(waitForPhase(*updater, UpdatePhase::found));
        // Dismissing closes the session but keeps the pending build in defaults, which the next
        // block relies on.
        updater->choose(UpdateChoice::dismiss);
        EXPECT_FALSE(updater->session());
    }
    {
        // After a relaunch it is announced again before any check.
        auto updater = start();
        // The new updater shares only defaults and the files with the last one, so the version
        // comes from what was remembered.
        EXPECT_EQ(updater->availableUpdateVersion(), "1.3.0");
        updater->checkForUpdates();
        ASSERT_TRUE(waitForPhase(*updater, UpdatePhase::found));
        updater->choose(UpdateChoice::skip);
        EXPECT_FALSE(defaults.contains(UpdatePrefs::kPendingBuild));
        EXPECT_EQ(defaults.getString(UpdatePrefs::kSkippedBuild), "42");
        // A skipped build is not announced by quiet checks; a check the person asks for shows it.
        updater->checkInBackground();
        // A quiet check that finds a skipped build leaves nothing visible, so its end is
        // recognised by checking being possible again.
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return updater->canCheckForUpdates(); }));
        EXPECT_FALSE(updater->availableUpdateVersion());
        updater->checkForUpdates();
        ASSERT_TRUE(waitForPhase(*updater, UpdatePhase::found));
    }
    EXPECT_EQ(test::runProgram(program), "old\n");
}

TEST_F(AppUpdaterTest, TheQuietCheckRunsFiveSecondsAfterStartUnlessOneRanWithinTheHour) {
    struct Case {
        const char* name;
        std::optional<double> lastCheckAgo;
        bool automatic;
        bool checks;
    };
    // The hour is inclusive: 3540 seconds ago holds the check back, 3600 lets it run.
    const Case cases[] = {
        {"never checked", std::nullopt, true, true},
        {"59 minutes ago", 59 * 60, true, false},
        {"60 minutes ago", 60 * 60, true, true},
        {"automatic checks off", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A check in an earlier round leaves its own date behind, which would hold back a round
        // that expects none.
        defaults.remove(UpdatePrefs::kLastCheckDate);
        if (c.lastCheckAgo) defaults.setDouble(UpdatePrefs::kLastCheckDate,
                                               clock.now().plusSeconds(-*c.lastCheckAgo).secondsSinceReferenceDate);
        defaults.setBool(UpdatePrefs::kAutomaticallyChecks, c.automatic);
        server.clearRequests();
        auto updater = start();
        // 4.9 seconds stops just short of the five-second mark, and the 0.2 below carries the
        // clock to 5.1. The short real-time spin lets a request sent too early reach the server
        // and be counted.
        scheduler.advance(4.9);
        test::spinMainLoopFor(std::chrono::milliseconds(50));
        EXPECT_EQ(server.countRequestsTo("/feed.json"), 0u);
        scheduler.advance(0.2);
        if (c.checks) {
            EXPECT_TRUE(test::spinMainLoopUntil([&] { return updater->availableUpdateVersion().has_value(); }));
        } else {
            test::spinMainLoopFor(std::chrono::milliseconds(200));
            EXPECT_EQ(server.countRequestsTo("/feed.json"), 0u);
        }
        // Otherwise the next updater would announce the remembered version at start, and the wait
        // above would pass without any check.
        defaults.remove(UpdatePrefs::kPendingVersion);
        defaults.remove(UpdatePrefs::kPendingBuild);
    }
}

TEST_F(AppUpdaterTest, AnAutomaticDownloadIsInstalledAtQuit) {
    defaults.setBool(UpdatePrefs::kAutomaticallyDownloads, true);
    auto updater = start();
    updater->checkInBackground();
    // Staging downloads the file without touching the program, which still prints the old word on
    // the next line.
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return updater->hasStagedUpdate(); }));
    EXPECT_EQ(test::runProgram(program), "old\n");
    // The replacement is finished when this returns: the program is run straight after, without
    // spinning the main loop.
    updater->installStagedUpdate();
    EXPECT_EQ(test::runProgram(program), "new\n");
    EXPECT_FALSE(updater->hasStagedUpdate());
}

TEST_F(AppUpdaterTest, WhereThePackageManagerOwnsTheProgramItOnlyAnnounces) {
    // A dpkg file list has one path per line. The program's own path in it is what marks it as
    // package-owned.
    std::ofstream(dpkg / "quorvel.list") << "/.\n" << program.parent_path().string() << "\n" << program.string() << "\n";
    // Turned on to show that package ownership outweighs it: /release is not requested even so.
    defaults.setBool(UpdatePrefs::kAutomaticallyDownloads, true);
    auto updater = start();
    EXPECT_EQ(updater->installMode(), UpdateInstallMode::packageManager);
    EXPECT_TRUE(updater->isPackageManaged());
    updater->checkInBackground();
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return updater->availableUpdateVersion().has_value(); }));
    updater->checkForUpdates();
    ASSERT_TRUE(waitForPhase(*updater, UpdatePhase::found));
    // Here the choice closes the session instead of starting a download.
    updater->choose(UpdateChoice::install);
    test::spinMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(updater->session());
    // Nothing was staged, so this leaves the program as it was.
    updater->installStagedUpdate();
    EXPECT_EQ(server.countRequestsTo("/release"), 0u);
    EXPECT_EQ(test::runProgram(program), "old\n");
}

}  // namespace
}  // namespace qv
