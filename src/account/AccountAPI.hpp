#pragma once

// The client of the product's account service: the service side of the device-code sign-in
// (request a code, poll for the token), ending a session, and the signed-in user's record. It
// holds no token and no state beyond its configuration; callers pass the session token into the
// calls that need it. Every call runs on the main thread and never blocks it.

#include "platform/BuildConfig.hpp"
#include "platform/BundleInfo.hpp"
#include "platform/Task.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _SoupSession SoupSession;

namespace qv {

// The signed-in user as the service describes it.
struct AccountUser {
    std::string id;
    std::string email;
    std::string name;

    bool operator==(const AccountUser&) const = default;
};

// Every key is required; a missing key or one of another type fails the whole record.
void to_json(nlohmann::json& json, const AccountUser& user);
void from_json(const nlohmann::json& json, AccountUser& user);
std::optional<AccountUser> decodeAccountUser(std::string_view text);

// The answer to the device-code request.
struct DeviceCodeGrant {
    std::string deviceCode;  // secret: only ever sent back to the service
    std::string userCode;    // what the user confirms in the browser
    std::int64_t expiresIn = 0;
    std::int64_t interval = 0;
};

std::optional<DeviceCodeGrant> decodeDeviceCodeGrant(std::string_view text);

// Why a call that reports errors failed. Two server errors are equal only with equal code and
// message.
struct AccountAPIError {
    enum class Kind {
        server,        // an enveloped answer with a non-zero code
        unauthorized,  // the service refused the session (HTTP 401)
        network,       // transport failure, time-out, or not the expected answer
        cancelled,     // the caller cancelled the call; not a failure to report
    };
    Kind kind = Kind::network;
    int code = 0;
    std::string message;

    static AccountAPIError server(int code, std::string message) { return {Kind::server, code, std::move(message)}; }
    static AccountAPIError unauthorized() { return {Kind::unauthorized}; }
    static AccountAPIError network() { return {Kind::network}; }
    static AccountAPIError cancelled() { return {Kind::cancelled}; }

    bool operator==(const AccountAPIError&) const = default;
};

// The outcome of one token poll; polling never fails, it reports `failed`.
struct TokenPollResult {
    enum class Kind { granted, pending, slowDown, denied, expired, failed };
    Kind kind = Kind::failed;
    std::string token;  // for `granted`: the session token, possibly empty (the service's word)

    bool operator==(const TokenPollResult&) const = default;
};

// For test failure messages: the kinds and codes, never a token.
std::string_view describe(AccountAPIError::Kind kind);
void PrintTo(const AccountAPIError& error, std::ostream* out);
void PrintTo(const TokenPollResult& result, std::ostream* out);

// What a poll answer means, from its HTTP status and body (the decoding alone, for tests and
// fuzzing).
TokenPollResult interpretTokenAnswer(int status, std::string_view body);

// An enveloped answer ({"code", "message", "data"}): 401 is `unauthorized`; an unreadable
// envelope or `data` is `network`; a non-zero code is `server`. Gives `data` on success.
std::expected<nlohmann::json, AccountAPIError> decodeEnvelope(int status, std::string_view body);

// One exchange with the service: the body of the answer and its HTTP status.
struct AccountReply {
    std::string body;
    int status = 0;
};

class AccountAPI {
public:
    // Used when the configured address is missing or unusable: the build's built-in address.
    static constexpr std::string_view kDefaultBaseURL = build::kApiBaseUrl;
    static constexpr std::string_view kClientId = "quorvel-mac";
    // Answers longer than this are refused as network failures; every answer of the account
    // service is a few hundred bytes.
    static constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

    struct Options {
        // Seconds a connection may stay silent before the exchange fails.
        unsigned ioTimeoutSeconds = 20;
        // Seconds a whole exchange may take.
        double requestTimeoutSeconds = 60;
    };

    // The configured address, trimmed, when it is an absolute https address, or an http address
    // of a loopback host (127.0.0.0/8, ::1, "localhost"); otherwise kDefaultBaseURL. A session
    // token is never sent in the clear to another machine.
    static std::string resolveBaseURL(std::optional<std::string_view> configured);

    // A client of the service at `baseURL` (resolved as above).
    explicit AccountAPI(std::string_view baseURL, Options options);
    explicit AccountAPI(std::string_view baseURL) : AccountAPI(baseURL, Options{}) {}
    // The service the program's information file names under "QVAPIBaseURL" (resolved as above).
    static AccountAPI fromBundle(const BundleInfo& info);

    const std::string& baseURL() const { return baseURL_; }
    // The base address with `path` (beginning with "/") appended to its own path; query and
    // fragment of the base are dropped.
    std::string urlFor(std::string_view path) const;

    // One request: "Accept: application/json"; "Authorization: Bearer" with a token; a JSON
    // body with its content type. Never looks at the status. Redirects are followed only on the
    // base address's scheme, host and port. Fails with `network` (a refused redirect and an
    // answer over the cap included), or with `cancelled` when `cancellable` was cancelled.
    Task<std::expected<AccountReply, AccountAPIError>> send(std::string method, std::string path,
                                                            std::optional<std::string> token,
                                                            std::optional<std::string> body,
                                                            GCancellable* cancellable = nullptr) const;

    // The same with a query (already encoded, without "?") and further headers, which follow
    // "Authorization" in their order; for the other services of the same host (sync).
    struct Request {
        std::string method;
        std::string path;
        std::string query;
        std::optional<std::string> token;
        std::optional<std::string> body;
        std::vector<std::pair<std::string, std::string>> headers;
        // Longer answers fail the request with `network`.
        std::size_t maxAnswerBytes = kMaxAnswerBytes;
    };
    Task<std::expected<AccountReply, AccountAPIError>> send(Request request, GCancellable* cancellable = nullptr) const;

    // Status 200 with every field of the grant, else `network` (or `cancelled`).
    Task<std::expected<DeviceCodeGrant, AccountAPIError>> requestDeviceCode(GCancellable* cancellable = nullptr) const;
    Task<TokenPollResult> pollToken(std::string deviceCode, GCancellable* cancellable = nullptr) const;
    // Ends the session on the service as far as it answers; every outcome is ignored.
    Task<void> signOut(std::string token) const;
    // The record of the user the token belongs to (enveloped answer).
    Task<std::expected<AccountUser, AccountAPIError>> fetchUser(std::string token,
                                                               GCancellable* cancellable = nullptr) const;

private:
    std::string baseURL_;
    Options options_;
    std::shared_ptr<SoupSession> session_;  // copies of the client share one session
};

}  // namespace qv
