// The sync service client against the loopback stand-in of the service, alone and under the
// runner with the meta file on disk: request shapes, failures, first syncs both ways, a push
// whose answer is lost, a cursor that never advances, a write-ahead that cannot be saved, a clear
// while a request is held, and no token in any log.

#include "sync/SyncAPI.hpp"
#include "sync/SyncMetaFile.hpp"

#include "support/FakeSyncEndpoints.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace qv {
namespace {

using test::FakeAccountService;
using test::FakeSyncEndpoints;
using test::MemorySyncStore;
using Outcome = SyncRunner::Outcome;

// Requests go through the real client to a server on this machine, and the tests look at both
// ends: the result the caller gets and the requests or records the service saw. The fixture
// supplies the account, the endpoints, a token that can be changed and a bare client; Machine adds
// a store, a meta file and a runner for whole sync runs. Faults are set on the server before the
// request they are meant for. Where timing matters, a test starts the task, spins the main loop
// until the server has the request, acts, and only then awaits the result.
std::string id(int n) { return fmt::format("00000000-0000-4000-8000-{:012d}", n); }
SyncKey key(const char* type, int n) { return SyncKey::make(type, id(n)); }

// A timeout of 20 seconds becomes an exception, which fails the test. Callers therefore deal only
// with the outcome of the request itself, which may still be an error.
template <class T>
T awaited(Task<T> task) {
    auto result = test::awaitTask(std::move(task), std::chrono::seconds(20));
    if (!result) throw std::runtime_error("the request did not finish");
    return std::move(*result);
}

// One machine: its records in memory, its sync state in "sync.json" of its own data folder.
struct Machine {
    Machine(const std::string& baseURL, SyncAPI::TokenSource token)
        : api(baseURL, std::move(token)), metaFile(folder.path()) {
        restart();
    }
    // As after a restart of the program: the runner starts from what the file holds.
    void restart() { runner = std::make_unique<SyncRunner>(store, api, metaFile, metaFile.load()); }
    // The user is the one whose data the fixture's cloud() returns, so a test can compare both
    // sides.
    SyncRunner::Result run(bool skipChoice = false) { return awaited(runner->run("user-1", skipChoice)); }

    // Declaration order matters: metaFile is built from the path of this folder, and runner,
    // declared last, is destroyed before the store, client and file it was given.
    test::TempDir folder;
    MemorySyncStore store;
    SyncAPI api;
    SyncMetaFile metaFile;
    std::unique_ptr<SyncRunner> runner;
};

class SyncServiceTest : public testing::Test {
protected:
    SyncServiceTest() { token = account.issueToken({"user-1", "one@example.com", "One"}); }

    SyncAPI::TokenSource tokenSource() {
        // The lambda reads the member when it is called, not when the client is built, so a test
        // can reset or replace the token and existing clients pick up the change.
        return [this] { return token; };
    }
    test::FakeSyncService& cloud() { return endpoints.dataOf("user-1"); }
    test::FakeServiceServer& server() { return endpoints.server(); }
    std::string path(std::string_view p) const { return std::string(p); }

    // account stands first because endpoints and api are both built from it.
    FakeAccountService account;
    FakeSyncEndpoints endpoints{account};
    std::optional<std::string> token;
    SyncAPI api{account.baseURL(), tokenSource()};
};

// Gives the position of the first header with this name in the order of arrival, or -1 if there is
// none. The comparison is exact, so callers pass the name in lower case.
std::ptrdiff_t headerIndex(const test::FakeServiceServer::Request& request, const char* name) {
    auto it = std::find_if(request.headers.begin(), request.headers.end(), [&](const auto& h) { return h.first == name; });
    return it == request.headers.end() ? -1 : it - request.headers.begin();
}

TEST_F(SyncServiceTest, RequestsCarryTheTokenTheProtocolAndTheirQuery) {
    ASSERT_TRUE(awaited(api.pull(std::nullopt, 0, 500)));
    ASSERT_TRUE(awaited(api.pull("epoch-1", 5, 500)));
    const auto pulls = server().requestsTo(SyncAPI::kPullPath);
    ASSERT_EQ(pulls.size(), 2u);
    EXPECT_EQ(pulls[0].method, "GET");
    EXPECT_EQ(pulls[0].query, "cursor=0&limit=500");
    // Without a known epoch the parameter is left out altogether, as in the first query; with one,
    // it follows cursor and limit.
    EXPECT_EQ(pulls[1].query, "cursor=5&limit=500&epoch=epoch-1");
    EXPECT_EQ(pulls[0].bearerToken(), token);
    const auto accept = headerIndex(pulls[0], "accept");
    const auto authorization = headerIndex(pulls[0], "authorization");
    const auto protocol = headerIndex(pulls[0], "x-sync-protocol");
    EXPECT_EQ(pulls[0].header("accept"), "application/json");
    EXPECT_EQ(pulls[0].header("x-sync-protocol"), "1");
    // Only accept needs the check against 0: the other two must be greater than it, which the -1
    // of a missing header cannot be.
    EXPECT_TRUE(accept >= 0 && accept < authorization && authorization < protocol);
    EXPECT_FALSE(pulls[0].header("cookie"));

    ASSERT_TRUE(awaited(api.undelete("epoch-1", {})));
    const auto undelete = server().requestsTo(SyncAPI::kUndeletePath).at(0);
    EXPECT_EQ(undelete.header("content-type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(undelete.body), nlohmann::json::parse(R"({"epoch":"epoch-1","items":[]})"));

    const std::vector<SyncChange> changes = {{"bookmark", id(1), std::nullopt, FieldMap{{"title", "T"}}, std::nullopt}};
    const auto pushed = awaited(api.push("epoch-1", "B1", changes));
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->results.size(), 1u);
    // Both bodies are parsed before they are compared, so key order and spacing do not matter. The
    // fields left at nullopt must be absent, not null. In the format string doubled braces stand
    // for literal ones, and the single pair takes the id.
    EXPECT_EQ(nlohmann::json::parse(server().requestsTo(SyncAPI::kPushPath).at(0).body),
              nlohmann::json::parse(fmt::format(
                  R"({{"epoch":"epoch-1","batchId":"B1","changes":[{{"type":"bookmark","id":"{}","set":{{"title":"T"}}}}]}})",
                  id(1))));
}

TEST_F(SyncServiceTest, BaseAddressKeepsItsPathAndRefusesPlainHttpToOtherHosts) {
    SyncAPI prefixed(account.baseURL() + "/service", tokenSource());
    (void)awaited(prefixed.pull(std::nullopt, 0, 500));
    // The reply was discarded because only the address counts here: the prefix of the base address
    // has to stay in front of the client's own route.
    ASSERT_EQ(server().requests().size(), 1u);
    EXPECT_EQ(server().requests()[0].path, "/service/api/sync/pull");

    // Plain http to a remote host does not fail; the client falls back to the default address. The
    // loopback address used above is plain http too and is accepted.
    EXPECT_EQ(SyncAPI("http://sync.example.com", tokenSource()).baseURL(), AccountAPI::kDefaultBaseURL);
    EXPECT_EQ(SyncAPI("https://sync.example.com", tokenSource()).baseURL(), "https://sync.example.com");
}

TEST_F(SyncServiceTest, WithoutATokenNothingIsSentAndTheTokenIsReadForEveryRequest) {
    token.reset();
    const auto refused = awaited(api.pull(std::nullopt, 0, 500));
    ASSERT_FALSE(refused);
    // A missing token gives the same error as a refused one, but here the client decides by itself
    // and no request goes out.
    EXPECT_EQ(refused.error(), SyncTransportError(SyncAPIError{SyncAPIFailure::unauthorized, {}}));
    EXPECT_TRUE(server().requests().empty());

    token = account.issueToken({"user-1", "one@example.com", "One"});
    EXPECT_TRUE(awaited(api.pull(std::nullopt, 0, 500)));
    EXPECT_EQ(server().requests().back().bearerToken(), token);
    account.revoke(*token);
    // The member still holds the revoked token, so this time the refusal comes from the service.
    const auto ended = awaited(api.pull(std::nullopt, 0, 500));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), SyncTransportError(SyncAPIError{SyncAPIFailure::unauthorized, {}}));
}

TEST_F(SyncServiceTest, FailuresOnTheWire) {
    const SyncTransportError network = SyncAPIError{SyncAPIFailure::network, {}};
    server().dropNext();
    EXPECT_EQ(awaited(api.pull(std::nullopt, 0, 500)).error(), network);
    server().malformedNext();
    EXPECT_EQ(awaited(api.pull(std::nullopt, 0, 500)).error(), network);
    server().failNext(200, test::syncEnvelope(0, "ok", nlohmann::json{{"epoch", "e"}}));
    EXPECT_EQ(awaited(api.pull(std::nullopt, 0, 500)).error(), network);  // data of another shape
    server().failNext(404, test::syncEnvelope(42, "gone"));
    // A code without a meaning of its own becomes rejected and keeps the service's message, while
    // the network errors above carry an empty one.
    EXPECT_EQ(awaited(api.pull(std::nullopt, 0, 500)).error(), SyncTransportError(SyncAPIError{SyncAPIFailure::rejected, "gone"}));
    // Another epoch of the service's data.
    EXPECT_EQ(awaited(api.pull("an-old-epoch", 0, 500)).error(), SyncTransportError(SyncResetError{}));

    server().delayNext(30);
    auto waiting = api.pull(std::nullopt, 0, 500);
    // Five requests came before: the dropped one, the malformed one, the wrong shape, the 404 and
    // the old epoch. Waiting for the sixth makes sure that cancelAll meets a request that has
    // already reached the server.
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return server().requests().size() == 6; }));
    api.cancelAll();
    // A cancelled request has an error of its own, so callers can tell it from a lost connection.
    EXPECT_EQ(awaited(std::move(waiting)).error(), SyncTransportError(SyncCancelled{}));
}

// Arrays nested `levels` deep.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The reply to a pull: one page holding these records.
std::string pageReply(const std::vector<std::string>& records) {
    // Records are joined with commas, with none before the first, so an empty list gives an empty
    // array. The version and cursor of the page stay at 9 whatever the records hold.
    std::string list;
    for (const auto& record : records) list += (list.empty() ? "" : ",") + record;
    return R"({"code":0,"message":"ok","data":{"epoch":"epoch-1","version":9,"cursor":9,"hasMore":false,"records":[)" +
           list + "]}}";
}

// titleJson goes in as raw JSON: a plain title must bring its own quotes, and a test can put an
// array in its place. n serves as both the id and the version.
std::string bookmarkRecord(int n, const std::string& titleJson) {
    return fmt::format(R"({{"type":"bookmark","id":"{}","version":{},"deleted":false,"data":{{"title":{}}}}})", id(n), n,
                       titleJson);
}

TEST_F(SyncServiceTest, DeeplyNestedRepliesAreRefused) {
    const SyncTransportError network = SyncAPIError{SyncAPIFailure::network, {}};
    const std::string pull(SyncAPI::kPullPath);
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        // 30,000 levels in 60 KB: deeper than any reply, refused before it is parsed.
        {"the data", R"({"code":0,"message":"ok","data":)" + nested(30000) + "}"},
        {"a record's field", pageReply({bookmarkRecord(1, nested(30000))})},
        // Parsed (the reply nests less than the limit of a document), but no field of a record
        // nests like that.
        {"a record's field, 40 levels", pageReply({bookmarkRecord(1, nested(40))})},
    };
    for (const auto& c : cases) {
        server().failNext(200, c.body, pull);
        EXPECT_EQ(awaited(api.pull(std::nullopt, 0, 500)).error(), network) << c.what;
    }
    // A field nested as records of ours are still reads.
    server().failNext(200, pageReply({bookmarkRecord(1, R"([[{"a":[1]}]])")}), pull);
    // This title nests four levels, two arrays, an object and an array, against the 40 refused
    // above.
    EXPECT_TRUE(awaited(api.pull(std::nullopt, 0, 500)));
}

TEST_F(SyncServiceTest, RepliesAreReadUpToABoundOfThePageSize) {
    const SyncTransportError network = SyncAPIError{SyncAPIFailure::network, {}};
    const std::string pull(SyncAPI::kPullPath);
    // Four bookmarks with titles of 100 KB: too long for a page of one record, fine for a page
    // of 500.
    std::vector<std::string> records;
    for (int n = 1; n <= 4; ++n) records.push_back(bookmarkRecord(n, "\"" + std::string(100'000, 'x') + "\""));
    // The titles alone make 400,000 characters. Both pulls below get this same text and differ
    // only in the limit they ask for, 1 or 500, so the bound must follow the request.
    const std::string longPage = pageReply(records);
    server().failNext(200, longPage, pull);
    EXPECT_EQ(awaited(api.pull(std::nullopt, 0, 1)).error(), network);
    server().failNext(200, longPage, pull);
    const auto read = awaited(api.pull(std::nullopt, 0, 500));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->records.size(), 4u);

    // 40 MiB in answer to the runner's pull of 500: refused.
    server().failNext(200, pageReply({bookmarkRecord(1, "\"" + std::string(40u << 20, 'x') + "\"")}), pull);
    // The title alone is 40 << 20 = 41,943,040 characters. A single record is enough to break the
    // bound, since it applies to the length of the reply and not to the number of records.
    EXPECT_EQ(awaited(api.pull(std::nullopt, 0, SyncRunner::kPageLimit)).error(), network);
    // So is an answer to a push.
    server().failNext(200, test::syncEnvelope(0, "ok", nlohmann::json{{"epoch", "epoch-1"}, {"version", 1},
                                                                      {"results", nlohmann::json::array()},
                                                                      {"pad", std::string(1u << 20, ' ')}}),
                      path(SyncAPI::kPushPath));
    EXPECT_EQ(awaited(api.push("epoch-1", "B1", {SyncChange{"bookmark", id(1), std::nullopt, FieldMap{{"title", "T"}}}}))
                  .error(),
              network);
}

TEST_F(SyncServiceTest, RedirectsAreFollowedOnlyOnTheServiceOrigin) {
    const SyncTransportError network = SyncAPIError{SyncAPIFailure::network, {}};
    const std::string pull(SyncAPI::kPullPath);
    const std::string page = pageReply({bookmarkRecord(1, "\"T\"")});
    // Another service on this machine, which would answer with a page.
    test::FakeServiceServer elsewhere;
    // The answer is a valid page, so a client that followed the redirect would succeed and the
    // check for an error would fail.
    elsewhere.route("GET", pull, [&](const auto&) { return test::FakeServiceServer::Response::json(200, page); });
    server().route("GET", "/api/sync/pull-moved",
                   [&](const auto&) { return test::FakeServiceServer::Response::json(200, page); });
    const std::string port = std::to_string(server().port());
    struct Case {
        const char* what;
        int status;
        std::string location;
    } refused[] = {
        {"another port", 302, elsewhere.baseURL() + pull},
        {"another host name", 307, "http://localhost:" + port + pull},
        {"https on the same host and port", 308, "https://127.0.0.1:" + port + pull},
        {"another scheme", 301, "ftp://127.0.0.1:" + port + pull},
    };
    // The second case names the same machine and port by another host name, and the third changes
    // only the scheme. Scheme, host and port must all match before a redirect is followed.
    for (const auto& c : refused) {
        server().redirectNext(c.status, c.location, pull);
        EXPECT_EQ(awaited(api.pull(std::nullopt, 0, 500)).error(), network) << c.what;
    }
    // An error alone could also come from a redirect that was followed and then failed; this shows
    // that the other server was never asked.
    EXPECT_TRUE(elsewhere.requests().empty());

    // On the same origin the redirect is followed, with the token and the protocol.
    server().redirectNext(307, "/api/sync/pull-moved?cursor=0&limit=500", pull);
    const auto moved = awaited(api.pull(std::nullopt, 0, 500));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->records.size(), 1u);
    const auto followed = server().requestsTo("/api/sync/pull-moved");
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed.front().bearerToken(), token);
    EXPECT_EQ(followed.front().header("X-Sync-Protocol"), "1");
}

TEST_F(SyncServiceTest, AnAppliedPageWhoseMetaCannotBeWrittenFailsTheRun) {
    Machine machine(account.baseURL(), tokenSource());
    // Gets the first sync out of the way while the meta file can still be written.
    ASSERT_EQ(machine.run(), Outcome::done());
    cloud().put("bookmark", id(1), {{"title", "From elsewhere"}});
    // Nothing to push, so only the save after the page is applied meets the blocked file.
    std::filesystem::remove(machine.metaFile.path());
    // A directory under the file's name makes the save fail. The file had to be removed first,
    // because a directory cannot be created in its place.
    std::filesystem::create_directories(machine.metaFile.path());
    const auto result = machine.run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<SyncStateNotSaved>(result.error()));
    // The page is applied before the state is saved, and a failed save does not undo it, so the
    // record stays although the run reports an error.
    EXPECT_TRUE(machine.store.records.contains(key("bookmark", 1)));
}

TEST_F(SyncServiceTest, TheReportNeverFails) {
    // The check asks only whether the task finished. That is why the same line can follow an error
    // status, a reply without data and a dropped connection.
    EXPECT_TRUE(test::awaitTask(api.reportDeleteGuard(3, 5)));
    EXPECT_THAT(endpoints.reports, testing::ElementsAre(std::pair<std::int64_t, std::int64_t>(3, 5)));
    server().failNext(500, test::syncEnvelope(9, "broken"));
    EXPECT_TRUE(test::awaitTask(api.reportDeleteGuard(3, 5)));
    server().failNext(401, "{}");
    EXPECT_TRUE(test::awaitTask(api.reportDeleteGuard(3, 5)));
    server().failNext(200, test::syncEnvelope(0, "ok", nullptr));
    EXPECT_TRUE(test::awaitTask(api.reportDeleteGuard(3, 5)));
    server().dropNext();
    EXPECT_TRUE(test::awaitTask(api.reportDeleteGuard(3, 5)));
    SyncAPI nowhere("http://127.0.0.1:1", tokenSource());
    EXPECT_TRUE(test::awaitTask(nowhere.reportDeleteGuard(3, 5)));
}

TEST_F(SyncServiceTest, FirstSyncBothWaysThenIncrementalRuns) {
    // Capture starts before the first request, so the check for secrets at the end covers all the
    // traffic of both machines.
    test::LogCapture log;
    Machine first(account.baseURL(), tokenSource());
    first.store.records[key("workspace", 1)] = {{"name", "Work"}};
    first.store.records[key("bookmark", 2)] = {{"title", "Docs"}, {"urlString", "https://docs.example/"}};
    // The cloud is empty, so there is nothing to choose between and the records go up without a
    // question.
    EXPECT_EQ(first.run(), Outcome::done());
    EXPECT_EQ(cloud().liveRecords(), first.store.records);

    Machine second(account.baseURL(), tokenSource());
    second.store.records[key("environment", 3)] = {{"name", "Shop"}};
    // Now both sides hold records and this machine has no saved state, so the run stops for a
    // decision. It must leave no file behind, or the next run would start as if the choice had
    // been made.
    EXPECT_EQ(second.run(), Outcome::needsFirstSyncChoice());
    EXPECT_FALSE(std::filesystem::exists(second.metaFile.path()));
    EXPECT_EQ(awaited(second.runner->resolveFirstSync(SyncRunner::FirstSyncChoice::merge)), Outcome::done());
    // Merging keeps both sides: workspace 1 and bookmark 2 from the cloud and the machine's own
    // environment 3.
    EXPECT_EQ(second.store.records.size(), 3u);
    EXPECT_EQ(second.store.backups, 1);

    // Incremental from here on, also after a restart from the file.
    first.restart();
    first.store.records[key("workspace", 1)]["name"] = "Work (renamed)";
    EXPECT_EQ(first.run(), Outcome::done());
    // The new runner can know the epoch only from the file, so its presence in the query shows
    // that the saved state was used.
    EXPECT_THAT(server().requestsTo(SyncAPI::kPullPath).back().query, testing::HasSubstr("&epoch=epoch-1"));
    EXPECT_EQ(second.run(), Outcome::done());
    // The order of the runs matters: first ran after the merge and so has received environment 3,
    // and second ran after the rename and so has the new name.
    EXPECT_EQ(first.store.records, second.store.records);
    EXPECT_EQ(second.store.records.at(key("workspace", 1)).at("name"), JSONValue("Work (renamed)"));
    // The file must match the runner's state in memory, or a restart would continue from a
    // different point.
    EXPECT_EQ(second.metaFile.load(), second.runner->meta());

    for (const auto& secret : account.issuedSecrets()) EXPECT_FALSE(log.contains(secret));
}

TEST_F(SyncServiceTest, PushWhoseAnswerIsLostIsResentWithTheSameBatchAndAppliedOnce) {
    test::LogCapture log;
    Machine machine(account.baseURL(), tokenSource());
    ASSERT_EQ(machine.run(), Outcome::done());
    machine.store.records[key("bookmark", 1)] = {{"title", "Once"}};
    endpoints.dropAnswerToNextPush();
    // The connection goes while the push is held on the service, as a slow network would lose it.
    server().holdNext(path(SyncAPI::kPushPath));
    auto running = machine.runner->run("user-1", false);
    // Waiting for the hold ensures that the push has reached the service before the connection
    // goes; otherwise the batch might never have been applied.
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return server().heldCount() == 1; }));
    EXPECT_EQ(server().releaseHeld(), 1u);
    const auto failed = awaited(std::move(running));
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::get<SyncAPIError>(failed.error()).failure, SyncAPIFailure::network);
    // The two sides now disagree: the service has applied the batch, while the runner knows only
    // that the network failed.
    EXPECT_EQ(cloud().batchesApplied, 1);
    const auto saved = machine.metaFile.load();
    // The batch is still on disk as inflight. Its id is what lets the service recognise the second
    // sending.
    ASSERT_TRUE(saved && saved->inflight);

    machine.restart();
    // The log is emptied so that front() is the first request after the restart, which must be the
    // resent push and not a pull.
    server().clearRequests();
    EXPECT_EQ(machine.run(), Outcome::done());
    ASSERT_FALSE(server().requests().empty());
    const auto& resent = server().requests().front();
    EXPECT_EQ(resent.path, SyncAPI::kPushPath);
    EXPECT_EQ(nlohmann::json::parse(resent.body).at("batchId"), saved->inflight->batchId);
    // The count stays at 1 although the batch arrived twice, because the repeated id is not
    // applied again.
    EXPECT_EQ(cloud().batchesApplied, 1);
    EXPECT_EQ(server().countRequestsTo(SyncAPI::kPushPath), 1u);
    EXPECT_EQ(cloud().records.size(), 1u);
    // Once the answer has arrived the saved batch must be gone, or the next restart would send it
    // yet again.
    EXPECT_FALSE(machine.metaFile.load()->inflight);

    for (const auto& secret : account.issuedSecrets()) EXPECT_FALSE(log.contains(secret));
}

TEST_F(SyncServiceTest, ACursorThatNeverAdvancesIsNotFollowed) {
    Machine machine(account.baseURL(), tokenSource());
    endpoints.answerStaleCursorNext();
    const auto result = machine.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<SyncAPIError>(result.error()).failure, SyncAPIFailure::network);
    // Asking again from an unchanged cursor could bring the same page without end, so the runner
    // gives up after one pull.
    EXPECT_EQ(server().countRequestsTo(SyncAPI::kPullPath), 1u);
}

TEST_F(SyncServiceTest, ABatchThatCannotBeSavedAheadIsNotSent) {
    Machine machine(account.baseURL(), tokenSource());
    std::filesystem::create_directories(machine.metaFile.path());  // where the file should go
    machine.store.records[key("bookmark", 1)] = {{"title", "T"}};
    const auto result = machine.run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<SyncStateNotSaved>(result.error()));
    // A batch sent without being saved could not be repeated under the same id if its answer were
    // lost, so a failed save has to stop the push.
    EXPECT_EQ(server().countRequestsTo(SyncAPI::kPushPath), 0u);
    EXPECT_TRUE(cloud().records.empty());
}

TEST_F(SyncServiceTest, StateClearedWhileAPullIsHeldIsNotWrittenBack) {
    Machine machine(account.baseURL(), tokenSource());
    cloud().put("workspace", id(1), {{"name", "Cloud"}});
    machine.store.records[key("workspace", 2)] = {{"name", "Personal"}};
    server().holdNext(path(SyncAPI::kPullPath));
    auto running = machine.runner->run("user-1", /*skipChoice=*/true);
    // The pull must be under way before the state is cleared; cleared any earlier, the run would
    // simply begin without state.
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return server().heldCount() == 1; }));
    machine.runner->clearState();  // a backup restored meanwhile
    EXPECT_EQ(server().releaseHeld(), 1u);
    const auto result = awaited(std::move(running));
    ASSERT_FALSE(result);
    // The late reply belongs to a state that no longer exists. The run ends as abandoned and
    // writes no file, since that would undo the clear, and the local record stays.
    EXPECT_TRUE(std::holds_alternative<SyncAbandoned>(result.error()));
    EXPECT_FALSE(std::filesystem::exists(machine.metaFile.path()));
    EXPECT_TRUE(machine.store.records.contains(key("workspace", 2)));
}

TEST_F(SyncServiceTest, AResetOfTheServiceDataStartsOver) {
    Machine machine(account.baseURL(), tokenSource());
    machine.store.records[key("workspace", 1)] = {{"name", "W"}};
    ASSERT_EQ(machine.run(), Outcome::done());
    cloud().resetData("epoch-2");
    // The saved epoch no longer matches the service's. The run reports this and drops the sync
    // state but keeps the local records, and leaves the new first sync to the run after it.
    EXPECT_EQ(machine.run(), Outcome::serverReset());
    EXPECT_FALSE(std::filesystem::exists(machine.metaFile.path()));
    EXPECT_EQ(machine.store.records.size(), 1u);
    EXPECT_EQ(machine.run(), Outcome::done());  // a first sync into the empty cloud
    EXPECT_EQ(cloud().liveRecords(), machine.store.records);
}

}  // namespace
}  // namespace qv
