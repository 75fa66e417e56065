// The account client against the loopback stand-in of the service: what it sends, and how each
// answer, malformed body, slow answer and dropped connection comes back to its caller.

#include "account/AccountAPI.hpp"
#include "support/FakeAccountService.hpp"
#include "support/FakeServiceServer.hpp"
#include "support/MainLoop.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeAccountService;
using Kind = TokenPollResult::Kind;

// Held as strings so that they can be joined to a base address, as the redirect cases do, and
// passed as the path a prepared answer is meant for.
const std::string kCodePath(FakeAccountService::kDeviceCodePath);
const std::string kTokenPath(FakeAccountService::kTokenPath);
const std::string kUserPath(FakeAccountService::kUserPath);
const std::string kSignOutPath(FakeAccountService::kSignOutPath);

// Each test gets a new fixture, so the request log and the prepared answers start empty. The
// helpers run one call to its end on the main loop and unwrap the outer result, which is empty
// when the time runs out.
class AccountAPITest : public testing::Test {
protected:
    // Must stay above api_: members are built in this order, and api_ takes its address from the
    // running fake.
    FakeAccountService fake_;
    AccountAPI api_{fake_.baseURL()};

    // A call that never ends is reported by the EXPECT, since ASSERT cannot be used in a function
    // that returns a value. It then returns cancelled, which no test using this helper expects, so
    // a hang is not taken for a network failure.
    std::expected<DeviceCodeGrant, AccountAPIError> requestCode(const AccountAPI& api) {
        auto result = test::awaitTask(api.requestDeviceCode(), 30s);
        EXPECT_TRUE(result) << "the request never ended";
        return result ? *result : std::unexpected(AccountAPIError::cancelled());
    }
    TokenPollResult poll(std::string deviceCode) {
        auto result = test::awaitTask(api_.pollToken(std::move(deviceCode)), 30s);
        EXPECT_TRUE(result) << "the poll never ended";
        // Some cases expect Kind::failed, so a hang shows through the EXPECT_TRUE above and not
        // through this value.
        return result.value_or(TokenPollResult{Kind::failed, "never ended"});
    }
    std::expected<AccountUser, AccountAPIError> fetchUser(std::string token) {
        auto result = test::awaitTask(api_.fetchUser(std::move(token)), 30s);
        EXPECT_TRUE(result) << "the request never ended";
        return result ? *result : std::unexpected(AccountAPIError::cancelled());
    }
};

TEST_F(AccountAPITest, DeviceCodeRequestSendsTheClientAndReadsTheGrant) {
    // Set before the request, so that the 900 and 6 checked below can be traced to the answer of
    // the service.
    fake_.setGrantTiming(900, 6);
    auto grant = requestCode(api_);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->userCode, fake_.latestUserCode());
    EXPECT_FALSE(grant->deviceCode.empty());
    EXPECT_EQ(grant->expiresIn, 900);
    EXPECT_EQ(grant->interval, 6);

    // Shows that one call makes one request, and guards front(), which is undefined on an empty
    // list.
    ASSERT_EQ(fake_.server().requests().size(), 1u);
    const auto& request = fake_.server().requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kCodePath);
    // Compared as parsed JSON, so spacing and key order in the body do not matter, while an extra
    // or absent key does.
    EXPECT_EQ(nlohmann::json::parse(request.body), nlohmann::json({{"client_id", "quorvel-mac"}}));
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // A header that was not sent reads as false. The device code request comes before any token
    // exists, so it carries none.
    EXPECT_FALSE(request.header("Authorization"));
    EXPECT_FALSE(request.header("Cookie"));
}

// Only a 200 with a whole, correctly typed grant counts. Each other outcome comes back as the same
// network error, whatever the status or body says.
TEST_F(AccountAPITest, DeviceCodeRequestFailsOnEveryOtherAnswer) {
    struct Case {
        const char* what;
        std::function<void(test::FakeServiceServer&)> arrange;
    } cases[] = {
        {"201 with a grant", [](auto& s) {
             // The body is a complete grant, so the status alone makes this case fail: 201 is not
             // accepted in place of 200.
             s.failNext(201, R"({"device_code":"d","user_code":"ABCDEFGH","expires_in":600,"interval":5})");
         }},
        {"400 with a grant", [](auto& s) {
             s.failNext(400, R"({"device_code":"d","user_code":"ABCDEFGH","expires_in":600,"interval":5})");
         }},
        {"500", [](auto& s) { s.failNext(500, R"({"error":"server_error"})"); }},
        {"200 without expires_in", [](auto& s) {
             s.failNext(200, R"({"device_code":"d","user_code":"ABCDEFGH","interval":5})");
         }},
        {"200 with a text interval", [](auto& s) {
             // The interval is the text "5" and not the number 5; the client does not convert it.
             s.failNext(200, R"({"device_code":"d","user_code":"ABCDEFGH","expires_in":600,"interval":"5"})");
         }},
        {"200 with an HTML page", [](auto& s) { s.failNext(200, "<html><body>maintenance</body></html>"); }},
        {"malformed JSON", [](auto& s) { s.malformedNext(); }},
        {"dropped connection", [](auto& s) { s.dropNext(); }},
    };
    // Each case prepares one answer and makes one request that uses it up, so nothing is left over
    // for the next case.
    for (const auto& c : cases) {
        c.arrange(fake_.server());
        EXPECT_EQ(requestCode(api_), std::unexpected(AccountAPIError::network())) << c.what;
    }
}

// On a 200 the client looks for a token. On the other statuses used here it reads the error word,
// so access_denied means denied with a 400 and a 401 alike. Words are matched with their case:
// slow_down gives slowDown, but SLOW_DOWN gives failed, as do unknown words and unreadable bodies.
TEST_F(AccountAPITest, TokenPollMapsEveryAnswer) {
    auto grant = requestCode(api_);
    ASSERT_TRUE(grant);
    struct Case {
        int status;
        std::string body;
        TokenPollResult expected;
    } cases[] = {
        {400, R"({"error":"authorization_pending"})", {Kind::pending}},
        {400, R"({"error":"slow_down"})", {Kind::slowDown}},
        {400, R"({"error":"access_denied"})", {Kind::denied}},
        {400, R"({"error":"expired_token"})", {Kind::expired}},
        {400, R"({"error":"invalid_grant"})", {Kind::expired}},
        {401, R"({"error":"access_denied"})", {Kind::denied}},
        {400, R"({"error":"Authorization_Pending"})", {Kind::failed}},
        {400, R"({"error":"SLOW_DOWN"})", {Kind::failed}},
        {400, R"({"error":"server_error"})", {Kind::failed}},
        {400, R"({"error":7})", {Kind::failed}},
        {500, "<html>Bad Gateway</html>", {Kind::failed}},
        {200, R"({"access_token":"tok-1"})", {Kind::granted, "tok-1"}},
        // The client reports what the service gave; the account manager decides about it.
        {200, R"({"access_token":""})", {Kind::granted, ""}},
        // A 200 without a token is not read as an error answer, so it never looks pending.
        {200, R"({"error":"authorization_pending"})", {Kind::failed}},
        {200, "[]", {Kind::failed}},
    };
    for (const auto& c : cases) {
        // Bound to the token path and used up by the next poll. The fake's own view of the grant
        // does not matter here, because the prepared answer replaces it.
        fake_.server().failNext(c.status, c.body, kTokenPath);
        EXPECT_EQ(poll(grant->deviceCode), c.expected) << c.status << " " << c.body;
    }

    // Broken JSON and a closed connection are no separate kinds for the caller; both arrive as
    // failed.
    fake_.server().malformedNext(kTokenPath);
    EXPECT_EQ(poll(grant->deviceCode).kind, Kind::failed);
    fake_.server().dropNext(kTokenPath);
    EXPECT_EQ(poll(grant->deviceCode).kind, Kind::failed);

    // Every poll in this test sends the same device code, so the last request can stand for all of
    // them.
    const auto request = fake_.server().requestsTo(kTokenPath).back();
    EXPECT_EQ(nlohmann::json::parse(request.body),
              nlohmann::json({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                              {"device_code", grant->deviceCode},
                              {"client_id", "quorvel-mac"}}));
    EXPECT_FALSE(request.header("Authorization"));
}

// Walks one grant through its life on the fake's own logic, without prepared answers: pending
// until approved, granted once, then expired.
TEST_F(AccountAPITest, TokenPollAgainstTheServiceFlow) {
    auto grant = requestCode(api_);
    ASSERT_TRUE(grant);
    EXPECT_EQ(poll(grant->deviceCode).kind, Kind::pending);
    // Approval goes by the user code, which a person types, while polling goes by the device code.
    // The fake links the two through the grant.
    fake_.approve(grant->userCode, {"u1", "ada@example.com", "Ada"});
    TokenPollResult granted = poll(grant->deviceCode);
    ASSERT_EQ(granted.kind, Kind::granted);
    // The token must lead back to the approved user, which shows that the client passed it on
    // unchanged.
    EXPECT_EQ(fake_.userForToken(granted.token)->id, "u1");
    // The code was spent by the poll that got the token, so a second use is refused.
    EXPECT_EQ(poll(grant->deviceCode).kind, Kind::expired);
}

// The order of the rules shows in the cases. A 401 is unauthorized whatever its body holds.
// Otherwise the envelope decides and not the status: code 1003 under a 403 is a server error with
// its message, and code 0 under a 500 still yields the user. An envelope lacking message or data,
// or no envelope at all, is a network error.
TEST_F(AccountAPITest, UserRecordDecodesTheEnvelope) {
    // Gives out a token directly, so that this test does not depend on the device flow.
    const std::string token = fake_.issueToken({"u1", "ada@example.com", "Ada"});
    EXPECT_EQ(fetchUser(token), (AccountUser{"u1", "ada@example.com", "Ada"}));
    const auto request = fake_.server().requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.bearerToken(), token);
    EXPECT_EQ(request.header("Accept"), "application/json");
    // A GET has no body here, so there is no type to declare.
    EXPECT_FALSE(request.header("Content-Type"));

    // Spliced into the envelopes below as the value of "data". It differs from the user behind the
    // token, so a result of u2 can only come from the prepared answer.
    const std::string user = R"({"id":"u2","email":"b@example.com","name":"B"})";
    struct Case {
        int status;
        std::string body;
        std::expected<AccountUser, AccountAPIError> expected;
    } cases[] = {
        {401, R"({"code":0,"message":"ok","data":)" + user + "}", std::unexpected(AccountAPIError::unauthorized())},
        {401, "<html>login</html>", std::unexpected(AccountAPIError::unauthorized())},
        {200, R"({"code":1003,"message":"account locked"})", std::unexpected(AccountAPIError::server(1003, "account locked"))},
        {403, R"({"code":1003,"message":"account locked","data":null})",
         std::unexpected(AccountAPIError::server(1003, "account locked"))},
        {500, R"({"code":0,"message":"ok","data":)" + user + "}", AccountUser{"u2", "b@example.com", "B"}},
        {200, R"({"code":0,"message":"ok"})", std::unexpected(AccountAPIError::network())},
        {200, R"({"code":0,"data":)" + user + "}", std::unexpected(AccountAPIError::network())},
        {200, R"({"code":0,"message":"ok","data":{"id":"u2"}})", std::unexpected(AccountAPIError::network())},
        {502, "<html>Bad Gateway</html>", std::unexpected(AccountAPIError::network())},
    };
    for (const auto& c : cases) {
        fake_.server().failNext(c.status, c.body, kUserPath);
        EXPECT_EQ(fetchUser(token), c.expected) << c.status << " " << c.body;
    }
    fake_.server().malformedNext(kUserPath);
    EXPECT_EQ(fetchUser(token), std::unexpected(AccountAPIError::network()));
    // libsoup sends a GET once more when a kept-alive connection closes unanswered.
    fake_.server().dropNext(kUserPath);
    // The second drop meets the repeated request. With one drop the repeat would reach the fake's
    // normal answer and return the user. The POST cases above need a single drop.
    fake_.server().dropNext(kUserPath);
    EXPECT_EQ(fetchUser(token), std::unexpected(AccountAPIError::network()));
}

// Covers answers that are extreme in depth or in size. Nested brackets are correct JSON, so it is
// the depth that must be refused, and the refusal has to arrive as an ordinary error result.
TEST_F(AccountAPITest, HostileAnswersFailAsNetworkFailures) {
    const std::string token = fake_.issueToken({"u1", "ada@example.com", "Ada"});
    const std::string grant = R"("device_code":"d","user_code":"ABCDEFGH","expires_in":600,"interval":5)";
    // 100,000 levels in 200 KB.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    fake_.server().failNext(200, R"({"code":0,"message":"ok","data":)" + deep + "}", kUserPath);
    EXPECT_EQ(fetchUser(token), std::unexpected(AccountAPIError::network()));
    // All the needed grant fields are present and correct; the deep value sits in a field the
    // client has no use for, and still the whole answer is refused.
    fake_.server().failNext(200, "{" + grant + R"(,"extra":)" + deep + "}", kCodePath);
    EXPECT_EQ(requestCode(api_), std::unexpected(AccountAPIError::network()));
    fake_.server().failNext(200, R"({"access_token":"t","extra":)" + deep + "}", kTokenPath);
    // The code "d" was never issued by the fake. That is fine, as the prepared answer is used
    // instead. The token in it is not handed out, because the body as a whole is refused.
    EXPECT_EQ(poll("d").kind, Kind::failed);

    // A grant that is whole and well formed, but longer than any answer of the service.
    fake_.server().failNext(200, "{" + grant + R"(,"pad":")" + std::string(AccountAPI::kMaxAnswerBytes, 'x') + "\"}",
                            kCodePath);
    // The text around the padding takes 81 bytes, so this body is 81 bytes over kMaxAnswerBytes.
    EXPECT_EQ(requestCode(api_), std::unexpected(AccountAPIError::network()));
    // Just under the cap it is read.
    fake_.server().failNext(200, "{" + grant + R"(,"pad":")" + std::string(AccountAPI::kMaxAnswerBytes - 200, 'x') + "\"}",
                            kCodePath);
    // With 200 fewer padding bytes the same 81 bytes around them give a body 119 bytes under the
    // cap. This shows that the failure above came from the length and not from the unknown "pad"
    // field.
    EXPECT_TRUE(requestCode(api_));
}

// The origin is scheme, host and port together. Each refused case changes one of them and keeps
// the path, so each part is shown to count.
TEST_F(AccountAPITest, RedirectsAreFollowedOnlyOnTheServiceOrigin) {
    // Another service on this machine, which would hand out a grant.
    test::FakeServiceServer elsewhere;
    // Answers with a good grant, so that a wrongly followed redirect would end in success and fail
    // the test, not in some other network error.
    elsewhere.route("POST", kCodePath, [](const auto&) {
        return test::FakeServiceServer::Response::json(
            200, R"({"device_code":"d","user_code":"ABCDEFGH","expires_in":600,"interval":5})");
    });
    // The fake's own port, so that the host name and scheme cases differ from the service in
    // nothing else.
    const std::string port = std::to_string(fake_.server().port());
    struct Case {
        const char* what;
        int status;
        std::string location;
    } refused[] = {
        {"another port", 307, elsewhere.baseURL() + kCodePath},
        {"another host name", 308, "http://localhost:" + port + kCodePath},
        {"https on the same host and port", 307, "https://127.0.0.1:" + port + kCodePath},
    };
    for (const auto& c : refused) {
        fake_.server().redirectNext(c.status, c.location, kCodePath);
        EXPECT_EQ(requestCode(api_), std::unexpected(AccountAPIError::network())) << c.what;
    }
    // The error alone would not show whether the other service had been contacted; its empty log
    // does.
    EXPECT_TRUE(elsewhere.requests().empty());

    // The same origin: followed, with the body again for a 307.
    fake_.server().redirectNext(307, kCodePath, kCodePath);
    // The location is a bare path, which resolves against the address of the request and so stays
    // on the origin. The redirect is used up by the first request, and the second gets a normal
    // grant.
    EXPECT_TRUE(requestCode(api_));
    const auto sent = fake_.server().requestsTo(kCodePath);
    // Guards the index below: with fewer than two entries, size() - 2 would wrap around to a huge
    // unsigned number.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.back().method, "POST");
    // The last two entries are the redirected request and its repeat. The earlier entries come
    // from the refused cases.
    EXPECT_EQ(sent.back().body, sent[sent.size() - 2].body);
}

// The other tests compare whole errors with EXPECT_EQ, so they rest on this equality telling
// codes, messages and kinds apart.
TEST_F(AccountAPITest, ServerErrorsAreEqualOnlyWithEqualCodeAndMessage) {
    EXPECT_EQ(AccountAPIError::server(1, "a"), AccountAPIError::server(1, "a"));
    EXPECT_NE(AccountAPIError::server(1, "a"), AccountAPIError::server(2, "a"));
    EXPECT_NE(AccountAPIError::server(1, "a"), AccountAPIError::server(1, "b"));
    // Code 0 with an empty message is the case most easily confused with a kind that carries
    // neither, so the kind itself must be compared.
    EXPECT_NE(AccountAPIError::server(0, ""), AccountAPIError::unauthorized());
    EXPECT_NE(AccountAPIError::server(0, ""), AccountAPIError::network());
}

// Sign-out gives its caller no result to check. These tests ask only that the call ends, whether
// the service accepts, fails, hangs up or cannot be reached.
TEST_F(AccountAPITest, SignOutSendsTheTokenAndIgnoresEveryOutcome) {
    const std::string token = fake_.issueToken({"u1", "ada@example.com", "Ada"});
    ASSERT_TRUE(test::awaitTask(api_.signOut(token)));
    // The fake no longer knows the token, so the request did take effect at the service.
    EXPECT_FALSE(fake_.userForToken(token));
    const auto request = fake_.server().requestsTo(kSignOutPath).back();
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.bearerToken(), token);
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    fake_.server().failNext(500, "<html/>", kSignOutPath);
    EXPECT_TRUE(test::awaitTask(api_.signOut(token)));
    fake_.server().dropNext(kSignOutPath);
    EXPECT_TRUE(test::awaitTask(api_.signOut(token)));

    // Nobody listens at this port once the fake is gone.
    std::string closedBase;
    {
        // Lives just long enough to take a port and give its address; leaving the block destroys
        // it.
        FakeAccountService gone;
        closedBase = gone.baseURL();
    }
    AccountAPI unreachable(closedBase);
    EXPECT_TRUE(test::awaitTask(unreachable.signOut(token), 30s));
}

TEST_F(AccountAPITest, SlowAnswerEndsAtTheRequestTimeLimit) {
    // The two limits lie far apart on purpose. Only the 0.3 second request limit can end this call
    // early, since the 20 second limit is longer than the 5 second delay.
    AccountAPI impatient(fake_.baseURL(), {.ioTimeoutSeconds = 20, .requestTimeoutSeconds = 0.3});
    fake_.server().delayNext(5, kCodePath);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(requestCode(impatient), std::unexpected(AccountAPIError::network()));
    // Four seconds is well above the 0.3 second limit, leaving room for a slow machine, yet below
    // the 5 second delay, so waiting for the answer would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

    // An answer inside the limit is taken.
    fake_.server().delayNext(0.1, kCodePath);
    // The delay of 0.1 seconds is far inside the 10 second limit, so a delay as such is not an
    // error.
    AccountAPI patient(fake_.baseURL(), {.ioTimeoutSeconds = 20, .requestTimeoutSeconds = 10});
    EXPECT_TRUE(requestCode(patient));
}

TEST_F(AccountAPITest, CancelledCallsSayCancelledWhilePollsSayFailed) {
    // The test holds this reference until the end, because both calls below use the same object.
    GCancellable* cancellable = g_cancellable_new();
    fake_.server().delayNext(5);
    auto pending = api_.requestDeviceCode(cancellable);
    // Waits until the request has reached the server. Cancelling sooner would test a call that had
    // not been sent yet.
    test::spinMainLoopUntil([&] { return !fake_.server().requests().empty(); });
    g_cancellable_cancel(cancellable);
    // Ends before the 5 second delay does, so the result must come from the cancellation and not
    // from the late answer.
    auto code = test::awaitTask(std::move(pending), 4s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, std::unexpected(AccountAPIError::cancelled()));

    // The cancellable is already cancelled when this poll starts, which covers the other moment of
    // cancelling. A poll reports it as failed.
    auto poll = test::awaitTask(api_.pollToken("d", cancellable), 4s);
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->kind, Kind::failed);
    g_object_unref(cancellable);
}

TEST_F(AccountAPITest, CookiesOfTheServiceAreNeitherKeptNorSent) {
    // Path=/ covers every path of the service, so a client that kept cookies would send this one
    // with each later request.
    fake_.server().addHeaderToEveryAnswer("Set-Cookie", "session=abc; Path=/");
    ASSERT_TRUE(requestCode(api_));
    // The first request could not carry a cookie in any case; the repeat and the user request
    // after it are the ones that could.
    ASSERT_TRUE(requestCode(api_));
    const std::string token = fake_.issueToken({"u1", "a@b", "A"});
    ASSERT_TRUE(fetchUser(token));
    for (const auto& request : fake_.server().requests()) EXPECT_FALSE(request.header("Cookie")) << request.path;
}

TEST_F(AccountAPITest, BasePathPrefixesEveryRequest) {
    test::FakeServiceServer server;
    // The only route of this server lies below the prefix, so a request that lost the prefix would
    // not get the grant.
    server.route("POST", "/prefix/api/auth/device/code", [](const auto&) {
        return test::FakeServiceServer::Response::json(
            200, R"({"device_code":"d","user_code":"ABCDEFGH","expires_in":600,"interval":5})");
    });
    // The base ends in a slash and the paths begin with one; the join must leave a single slash,
    // as the exact path checked below shows.
    AccountAPI prefixed(server.baseURL() + "/prefix/");
    EXPECT_TRUE(requestCode(prefixed));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().path, "/prefix/api/auth/device/code");
}

}  // namespace
}  // namespace qv
