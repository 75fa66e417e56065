// The loopback stand-in for the account service: its routes and its faults, seen from a plain
// libsoup client, so that tests built on it can trust what it answers.

#include "support/FakeAccountService.hpp"
#include "support/MainLoop.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Drives the fake account service over real HTTP and checks its device sign-in flow, its refusals,
// its queued faults and its request log. Requests go through exchange, which sends them with
// libsoup and runs the main loop until the callback has filled a Reply; startGrant and poll wrap
// it for the two steps of the flow. Between requests the tests steer the service directly, by
// approving, denying or queueing a fault. A fixture holds its own service and session, so grants
// and faults do not carry over to another test.
struct Reply {
    // Set when no HTTP answer arrived, which leaves status at 0. An answer such as 401 or 500 is
    // not a transport failure.
    bool transportFailed = false;
    int status = 0;
    std::string body;
    std::string setCookie;
};

class FakeAccountServiceTest : public testing::Test {
protected:
    // This body runs before the members are destroyed, so the session is released while fake_
    // still exists.
    ~FakeAccountServiceTest() override { g_object_unref(session_); }

    // Sends asynchronously but returns only after the wait for the reply, because libsoup's
    // callback runs from the main loop spun here. An empty token sends no Authorization header,
    // and an empty body sends no content.
    Reply exchange(const char* method, std::string_view path, std::string body = {}, std::string token = {}) {
        const std::string address = fake_.baseURL() + std::string(path);
        SoupMessage* message = soup_message_new(method, address.c_str());
        if (!token.empty())
            soup_message_headers_replace(soup_message_get_request_headers(message), "Authorization",
                                         ("Bearer " + token).c_str());
        if (!body.empty()) {
            GBytes* bytes = g_bytes_new(body.data(), body.size());
            soup_message_set_request_body_from_bytes(message, "application/json", bytes);
            g_bytes_unref(bytes);
        }
        // The lambda is passed as a C function pointer and so cannot capture; what it reads and
        // writes travels through the data pointer.
        struct Pending {
            Reply reply;
            bool done = false;
            SoupMessage* message;
        } pending{{}, false, message};
        soup_session_send_and_read_async(
            session_, message, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                GError* error = nullptr;
                GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
                if (bytes == nullptr) {
                    p->reply.transportFailed = true;
                    g_clear_error(&error);
                } else {
                    gsize size = 0;
                    const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                    // GLib may give a null pointer for empty data, and std::string must not be
                    // given null, so an empty literal replaces it.
                    p->reply.body.assign(raw != nullptr ? raw : "", size);
                    p->reply.status = static_cast<int>(soup_message_get_status(p->message));
                    if (const char* cookie = soup_message_headers_get_one(
                            soup_message_get_response_headers(p->message), "Set-Cookie"))
                        p->reply.setCookie = cookie;
                    g_bytes_unref(bytes);
                }
                p->done = true;
            },
            &pending);
        EXPECT_TRUE(spinMainLoopUntil([&] { return pending.done; }, 10s));
        g_object_unref(message);
        return pending.reply;
    }

    // Returns the device code, which the client polls with. The user code that approve and deny
    // take belongs to the same grant and comes from fake_.latestUserCode().
    std::string startGrant() {
        Reply reply = exchange("POST", FakeAccountService::kDeviceCodePath, R"({"client_id":"quorvel-mac"})");
        EXPECT_EQ(reply.status, 200);
        return nlohmann::json::parse(reply.body).at("device_code").get<std::string>();
    }

    // Does not wait for the grant's interval: the fake answers back-to-back polls normally, and
    // the test that wants slow_down queues it as a fault.
    Reply poll(const std::string& deviceCode) {
        nlohmann::json body{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                            {"device_code", deviceCode},
                            {"client_id", "quorvel-mac"}};
        return exchange("POST", FakeAccountService::kTokenPath, body.dump());
    }

    // A reply without an error field gives an empty string; a body that is not JSON makes parse
    // throw.
    static std::string errorOf(const Reply& reply) {
        return nlohmann::json::parse(reply.body).value("error", std::string());
    }

    FakeAccountService fake_;
    SoupSession* session_ = soup_session_new();
};

TEST_F(FakeAccountServiceTest, DeviceSignInGoesFromPendingToOneTokenForTheApprovedUser) {
    fake_.setGrantTiming(300, 7);
    Reply grantReply = exchange("POST", FakeAccountService::kDeviceCodePath, R"({"client_id":"quorvel-mac"})");
    ASSERT_EQ(grantReply.status, 200);
    auto grant = nlohmann::json::parse(grantReply.body);
    EXPECT_EQ(grant.at("expires_in"), 300);
    EXPECT_EQ(grant.at("interval"), 7);
    EXPECT_EQ(grant.at("user_code").get<std::string>().size(), 8u);
    EXPECT_EQ(fake_.latestUserCode(), grant.at("user_code").get<std::string>());

    const std::string deviceCode = grant.at("device_code");
    EXPECT_EQ(errorOf(poll(deviceCode)), "authorization_pending");
    ASSERT_TRUE(fake_.approve(*fake_.latestUserCode(), {"u-1", "ada@example.com", "Ada"}));
    Reply granted = poll(deviceCode);
    ASSERT_EQ(granted.status, 200);
    const std::string token = nlohmann::json::parse(granted.body).at("access_token");
    EXPECT_EQ(fake_.userForToken(token)->email, "ada@example.com");
    // The token can be collected once; the device code is then spent and answers like an unknown
    // one.
    EXPECT_EQ(errorOf(poll(deviceCode)), "invalid_grant");

    Reply me = exchange("GET", FakeAccountService::kUserPath, {}, token);
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(nlohmann::json::parse(me.body).at("data").at("id"), "u-1");

    exchange("POST", FakeAccountService::kSignOutPath, "{}", token);
    EXPECT_FALSE(fake_.userForToken(token));
    EXPECT_EQ(exchange("GET", FakeAccountService::kUserPath, {}, token).status, 401);
}

TEST_F(FakeAccountServiceTest, RefusesWrongClientsAndReportsDenial) {
    EXPECT_EQ(exchange("POST", FakeAccountService::kDeviceCodePath, R"({"client_id":"other"})").status, 400);
    const std::string deviceCode = startGrant();
    fake_.deny(*fake_.latestUserCode());
    EXPECT_EQ(errorOf(poll(deviceCode)), "access_denied");
    EXPECT_EQ(errorOf(poll("unknown")), "invalid_grant");
    EXPECT_EQ(exchange("GET", FakeAccountService::kUserPath).status, 401);
}

TEST_F(FakeAccountServiceTest, FaultsApplyInOrderToTheRequestsTheyName) {
    const std::string deviceCode = startGrant();
    // Three faults wait in line. The first poll takes slow_down, the second takes the malformed
    // answer, which names no path, and the third is answered normally although the fault for the
    // user path is still queued.
    fake_.server().failNext(400, R"({"error":"slow_down"})", std::string(FakeAccountService::kTokenPath));
    fake_.server().malformedNext();
    // The user-record fault waits for its own path while other requests pass.
    fake_.server().failNext(500, "<html>oops</html>", std::string(FakeAccountService::kUserPath));
    EXPECT_EQ(errorOf(poll(deviceCode)), "slow_down");
    Reply malformed = poll(deviceCode);
    EXPECT_EQ(malformed.status, 200);
    EXPECT_TRUE(nlohmann::json::parse(malformed.body, nullptr, false).is_discarded());
    EXPECT_EQ(errorOf(poll(deviceCode)), "authorization_pending");
    // Without a token this request would get 401, as the test above shows, so 500 proves that the
    // waiting fault was used.
    EXPECT_EQ(exchange("GET", FakeAccountService::kUserPath).status, 500);
    EXPECT_EQ(fake_.server().pendingFaults(), 0u);
    // Faulted requests count too: two of these three polls were answered by faults.
    EXPECT_EQ(fake_.server().countRequestsTo(FakeAccountService::kTokenPath), 3u);
}

TEST_F(FakeAccountServiceTest, DroppedAndDelayedRequests) {
    fake_.server().dropNext();
    EXPECT_TRUE(exchange("POST", FakeAccountService::kDeviceCodePath, R"({"client_id":"quorvel-mac"})").transportFailed);

    fake_.server().delayNext(0.3);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange("POST", FakeAccountService::kDeviceCodePath, R"({"client_id":"quorvel-mac"})").status, 200);
    // The delay is 300 ms; the limit of 250 ms leaves room for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
}

TEST_F(FakeAccountServiceTest, RecordsRequestsAndAddsHeadersToEveryAnswer) {
    fake_.server().addHeaderToEveryAnswer("Set-Cookie", "tracker=1; Path=/");
    Reply reply = exchange("POST", FakeAccountService::kSignOutPath, "{}", "abc");
    EXPECT_EQ(reply.setCookie, "tracker=1; Path=/");
    ASSERT_EQ(fake_.server().requests().size(), 1u);
    const auto& request = fake_.server().requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.bearerToken(), "abc");
    // Spelled in capitals to check that the lookup ignores case.
    EXPECT_EQ(request.header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(exchange("GET", "/nowhere").status, 404);
}

}  // namespace
}  // namespace qv::test
