#pragma once

// The client of the sync service: pull a page of records, push a batch of changes, undelete
// records and report a withheld deletion, over HTTPS (or http on loopback) with JSON bodies.
// Every request carries the session token, read afresh from its source each time, so signing in
// or out takes effect at the next request. Nothing about a request is logged: the token, the
// records and the service's messages stay out of every log.

#include "account/AccountAPI.hpp"
#include "platform/GObjectPtr.hpp"
#include "sync/SyncRunner.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// What a reply means, from its HTTP status and body: the data of a success envelope, or the
// error (the decoding alone, for tests and fuzzing). A body nested deeper than any reply of the
// service is unreadable (network).
std::expected<nlohmann::json, SyncTransportError> interpretSyncReply(int status, std::string_view body);

class SyncAPI : public SyncTransport {
public:
    static constexpr std::string_view kPullPath = "/api/sync/pull";
    static constexpr std::string_view kPushPath = "/api/sync/push";
    static constexpr std::string_view kUndeletePath = "/api/sync/undelete";
    static constexpr std::string_view kReportPath = "/api/sync/report";

    // The current session token, or none when nobody is signed in.
    using TokenSource = std::function<std::optional<std::string>()>;

    // `baseURL` is the account service's (the same host); only https, or http on a loopback
    // host, is accepted, anything else falls back to the built-in address.
    SyncAPI(std::string_view baseURL, TokenSource token);
    ~SyncAPI() override;

    const std::string& baseURL() const { return http_.baseURL(); }

    Task<SyncTransportResult<SyncPullPage>> pull(std::optional<std::string> epoch, std::int64_t cursor,
                                                 std::int64_t limit) override;
    Task<SyncTransportResult<SyncPushResponse>> push(std::string epoch, std::string batchId,
                                                     std::vector<SyncChange> changes) override;
    Task<SyncTransportResult<SyncPushResponse>> undelete(std::string epoch, std::vector<SyncKey> keys) override;
    Task<void> reportDeleteGuard(std::int64_t deletions, std::int64_t total) override;

    // Ends every request under way with SyncCancelled (the data is being erased, say).
    void cancelAll();

private:
    // The reply's data, or why there is none. A reply longer than `maxAnswerBytes` is a network
    // failure.
    Task<std::expected<nlohmann::json, SyncTransportError>> send(std::string method, std::string_view path,
                                                                 std::string query, std::optional<std::string> body,
                                                                 std::size_t maxAnswerBytes);

    AccountAPI http_;
    TokenSource token_;
    GObjectPtr<GCancellable> cancellable_;
};

}  // namespace qv
