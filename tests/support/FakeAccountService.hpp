#pragma once

// The account side of the product's service on loopback: the device-code sign-in, sign-out and
// the signed-in user's record, speaking the service's JSON. Tests play the user's part in the
// browser through approve() and deny(). Other services of the same host (sync) add their routes
// to server() and find the account behind a request with userForRequest().

#include "support/FakeServiceServer.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

struct FakeAccountUser {
    std::string id;
    std::string email;
    std::string name;
};

class FakeAccountService {
public:
    static constexpr std::string_view kClientId = "quorvel-mac";
    static constexpr std::string_view kDeviceCodePath = "/api/auth/device/code";
    static constexpr std::string_view kTokenPath = "/api/auth/device/token";
    static constexpr std::string_view kSignOutPath = "/api/auth/sign-out";
    static constexpr std::string_view kUserPath = "/api/account/me";

    explicit FakeAccountService(std::uint16_t port = 0);
    FakeAccountService(const FakeAccountService&) = delete;
    FakeAccountService& operator=(const FakeAccountService&) = delete;

    FakeServiceServer& server() { return server_; }
    const FakeServiceServer& server() const { return server_; }
    std::string baseURL() const { return server_.baseURL(); }

    // What the next device-code requests announce (the fake itself never lets a code expire:
    // tests script expiry with failNext or drive the client's clock).
    void setGrantTiming(int expiresIn, int interval);

    // The user code of the latest grant, if one was issued.
    std::optional<std::string> latestUserCode() const;
    std::size_t grantCount() const { return grants_.size(); }
    // The user allows the sign-in in the browser: the next poll with that code gets a token for
    // `user` (once; later polls get "invalid_grant"). Returns whether the code is known.
    bool approve(std::string_view userCode, FakeAccountUser user);
    // Every later grant is allowed for `user` as soon as it is issued (none: each waits for
    // approve() again), as if the person confirmed every code at once.
    void approveEveryGrant(std::optional<FakeAccountUser> user) { autoApprove_ = std::move(user); }
    // The user refuses: polls with that code get "access_denied".
    bool deny(std::string_view userCode);
    // The next token granted is this text instead of a fresh one (an empty token, say).
    void grantTokenTextNextTime(std::string token) { tokenOverride_ = std::move(token); }

    // A session as if the user had signed in earlier; returns its token.
    std::string issueToken(FakeAccountUser user);
    // Ends a session as the service would after a password change.
    void revoke(std::string_view token);
    std::optional<FakeAccountUser> userForToken(std::string_view token) const;
    // The user behind the request's bearer token; none for a missing, unknown or ended session.
    std::optional<FakeAccountUser> userForRequest(const FakeServiceServer::Request& request) const;
    std::size_t sessionCount() const { return sessions_.size(); }
    // Every live session by its token, and one put back (a service that kept them across a restart).
    const std::map<std::string, FakeAccountUser, std::less<>>& sessions() const { return sessions_; }
    void restoreSession(std::string token, FakeAccountUser user) { sessions_[std::move(token)] = std::move(user); }

    // Every token, device code and user code this fake handed out, for checking that none of
    // them reached a log.
    std::vector<std::string> issuedSecrets() const;

private:
    struct Grant {
        std::string deviceCode;
        std::string userCode;
        enum class State { pending, approved, denied, redeemed } state = State::pending;
        FakeAccountUser user;
    };

    FakeServiceServer::Response deviceCode(const FakeServiceServer::Request& request);
    FakeServiceServer::Response token(const FakeServiceServer::Request& request);
    FakeServiceServer::Response signOut(const FakeServiceServer::Request& request);
    FakeServiceServer::Response me(const FakeServiceServer::Request& request) const;
    Grant* findByUserCode(std::string_view userCode);

    FakeServiceServer server_;
    int expiresIn_ = 600;
    int interval_ = 5;
    std::vector<Grant> grants_;
    std::map<std::string, FakeAccountUser, std::less<>> sessions_;
    std::optional<std::string> tokenOverride_;
    std::optional<FakeAccountUser> autoApprove_;
    std::vector<std::string> issuedTokens_;
};

}  // namespace qv::test
