// What a reply of the sync service means: the envelope's code first, then the status.

#include "sync/SyncAPI.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

// Pairs of status and body go straight through interpretSyncReply, without a server, and each
// result is compared with the error its row expects. Code 0 with data succeeds even under status
// 500, but a 401 overrides it. An unknown code means rejected under 404 and a network failure
// under 429, 500 or 503. An envelope that lacks its message or has the wrong form is a network
// failure even if its code is known.
TEST(SyncAPIReply, Table) {
    const SyncTransportError network = SyncAPIError{SyncAPIFailure::network, {}};
    struct Case {
        const char* name;
        int status;
        const char* body;
        std::optional<SyncTransportError> error;  // none: success
    };
    // The code in the last row is 2^64 - 1, too large for an int. It has to count as an unknown
    // code and keep its message, not wrap around or spoil the whole reply.
    const Case cases[] = {
        {"success", 200, R"({"code":0,"message":"ok","data":{"a":1}})", std::nullopt},
        {"success with a failing status", 500, R"({"code":0,"message":"ok","data":{"a":1}})", std::nullopt},
        {"success without data", 200, R"({"code":0,"message":"ok"})", network},
        {"401 with a success envelope", 401, R"({"code":0,"message":"ok","data":{}})", SyncAPIError{SyncAPIFailure::unauthorized, {}}},
        {"paused", 503, R"({"code":1481,"message":"paused"})", SyncAPIError{SyncAPIFailure::disabled, {}}},
        {"epoch reset", 409, R"({"code":1483,"message":"reset"})", SyncResetError{}},
        {"upgrade", 426, R"({"code":1484,"message":"old"})", SyncAPIError{SyncAPIFailure::upgradeRequired, {}}},
        {"unknown code", 404, R"({"code":7,"message":"no such thing"})", SyncAPIError{SyncAPIFailure::rejected, "no such thing"}},
        {"unknown code, 429", 429, R"({"code":7,"message":"no such thing"})", network},
        {"unknown code, 500", 500, R"({"code":7,"message":"no such thing"})", network},
        {"unknown code, 503", 503, R"({"code":7,"message":"no such thing"})", network},
        {"no message", 200, R"({"code":0,"data":{}})", network},
        {"no message, known code", 503, R"({"code":1481})", network},
        {"code as text", 200, R"({"code":"0","message":"ok","data":{}})", network},
        {"not JSON", 200, "<html>", network},
        {"not an object", 200, "[1]", network},
        {"empty", 0, "", network},
        {"a code beyond int", 400, R"({"code":18446744073709551615,"message":"x"})", SyncAPIError{SyncAPIFailure::rejected, "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = interpretSyncReply(c.status, c.body);
        if (!c.error) {
            EXPECT_TRUE(result.has_value());
        } else {
            // An unexpected success ends the test here, because error() may be read only from a
            // failed result.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.error);
        }
    }
}

}  // namespace
}  // namespace qv
