/*
 * Plays the service's side of a device-code sign-in, holding its state in a list of grants and a
 * map of live sessions. A device-code request adds a grant, approve() or deny() settles it by its
 * user code, and the token poll, which looks it up by device code, turns an approved grant into a
 * session. The sign-out and user routes work on sessions alone, so a token from issueToken()
 * serves them without any grant. Issued tokens are also kept in a separate list that outlives
 * their sessions.
 */
#include "support/FakeAccountService.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv::test {

namespace {

using Request = FakeServiceServer::Request;
using Response = FakeServiceServer::Response;

// The returned string is a copy, made before g_autofree releases the GLib buffer.
std::string randomText(std::string_view prefix) {
    g_autofree char* uuid = g_uuid_string_random();
    return std::string(prefix) + uuid;
}

// Eight letters that cannot be mistaken for digits, as services print them for people to type.
std::string randomUserCode() {
    constexpr std::string_view letters = "BCDFGHJKLMNPQRSTVWXZ";
    std::string code;
    // The upper bound of g_random_int_range is exclusive, so with 20 letters the index runs from 0
    // to 19.
    for (int i = 0; i < 8; ++i)
        code += letters[static_cast<std::size_t>(g_random_int_range(0, static_cast<gint32>(letters.size())))];
    return code;
}

// With exceptions turned off, a parse failure comes back as a discarded value. Arrays and bare
// values are refused too, because textField() looks members up by key.
std::optional<nlohmann::json> jsonObject(std::string_view body) {
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// A missing member and one of another type both read as empty, so handlers can compare the result
// without a check of their own.
std::string textField(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Response oauthError(std::string_view error) {
    return Response::json(400, nlohmann::json{{"error", error}}.dump());
}

// A null `data` leaves the member out of the reply instead of sending it as null.
Response envelope(int status, int code, std::string_view message, const nlohmann::json& data = nullptr) {
    nlohmann::json body{{"code", code}, {"message", message}};
    if (!data.is_null()) body["data"] = data;
    return Response::json(status, body.dump());
}

}  // namespace

FakeAccountService::FakeAccountService(std::uint16_t port) : server_(port) {
    // The handlers capture `this`, so the object must stay at one address while the server can
    // call them.
    server_.route("POST", std::string(kDeviceCodePath), [this](const Request& r) { return deviceCode(r); });
    server_.route("POST", std::string(kTokenPath), [this](const Request& r) { return token(r); });
    server_.route("POST", std::string(kSignOutPath), [this](const Request& r) { return signOut(r); });
    server_.route("GET", std::string(kUserPath), [this](const Request& r) { return me(r); });
}

void FakeAccountService::setGrantTiming(int expiresIn, int interval) {
    expiresIn_ = expiresIn;
    interval_ = interval;
}

std::optional<std::string> FakeAccountService::latestUserCode() const {
    if (grants_.empty()) return std::nullopt;
    return grants_.back().userCode;
}

// The pointer leads into the grants_ vector; use it before another device-code request appends,
// which may move the elements.
FakeAccountService::Grant* FakeAccountService::findByUserCode(std::string_view userCode) {
    auto it = std::ranges::find_if(grants_, [&](const Grant& grant) { return grant.userCode == userCode; });
    return it == grants_.end() ? nullptr : &*it;
}

bool FakeAccountService::approve(std::string_view userCode, FakeAccountUser user) {
    Grant* grant = findByUserCode(userCode);
    if (grant == nullptr) return false;
    // No session exists yet: the user waits in the grant until the client's next poll.
    grant->state = Grant::State::approved;
    grant->user = std::move(user);
    return true;
}

bool FakeAccountService::deny(std::string_view userCode) {
    Grant* grant = findByUserCode(userCode);
    if (grant == nullptr) return false;
    grant->state = Grant::State::denied;
    return true;
}

std::string FakeAccountService::issueToken(FakeAccountUser user) {
    std::string token = randomText("session-");
    sessions_[token] = std::move(user);
    issuedTokens_.push_back(token);
    return token;
}

void FakeAccountService::revoke(std::string_view token) {
    // The map's transparent comparator lets find() take the view without building a string. An
    // unknown token changes nothing.
    if (auto it = sessions_.find(token); it != sessions_.end()) sessions_.erase(it);
}

std::optional<FakeAccountUser> FakeAccountService::userForToken(std::string_view token) const {
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    return it->second;
}

std::optional<FakeAccountUser> FakeAccountService::userForRequest(const Request& request) const {
    auto token = request.bearerToken();
    if (!token) return std::nullopt;
    return userForToken(*token);
}

std::vector<std::string> FakeAccountService::issuedSecrets() const {
    // Starts from the issued list, not the session map, so tokens already revoked are included.
    std::vector<std::string> secrets = issuedTokens_;
    for (const Grant& grant : grants_) {
        secrets.push_back(grant.deviceCode);
        secrets.push_back(grant.userCode);
    }
    return secrets;
}

Response FakeAccountService::deviceCode(const Request& request) {
    auto body = jsonObject(request.body);
    if (!body || textField(*body, "client_id") != kClientId) return oauthError("invalid_client");
    Grant grant;
    grant.deviceCode = randomText("device-");
    grant.userCode = randomUserCode();
    // The stored user is copied and stays set, so later grants are approved as well, and the first
    // poll already gets a token.
    if (autoApprove_) {
        grant.state = Grant::State::approved;
        grant.user = *autoApprove_;
    }
    grants_.push_back(grant);
    nlohmann::json reply{{"device_code", grant.deviceCode},
                         {"user_code", grant.userCode},
                         {"expires_in", expiresIn_},
                         {"interval", interval_}};
    return Response::json(200, reply.dump());
}

Response FakeAccountService::token(const Request& request) {
    auto body = jsonObject(request.body);
    if (!body || textField(*body, "client_id") != kClientId) return oauthError("invalid_client");
    if (textField(*body, "grant_type") != "urn:ietf:params:oauth:grant-type:device_code")
        return oauthError("unsupported_grant_type");
    const std::string deviceCode = textField(*body, "device_code");
    auto it = std::ranges::find_if(grants_, [&](const Grant& grant) { return grant.deviceCode == deviceCode; });
    if (it == grants_.end()) return oauthError("invalid_grant");
    // Only an approved grant goes on. The other answers leave the state as it is, so a pending
    // grant can be polled again.
    switch (it->state) {
        case Grant::State::pending:
            return oauthError("authorization_pending");
        case Grant::State::denied:
            return oauthError("access_denied");
        case Grant::State::redeemed:
            return oauthError("invalid_grant");
        case Grant::State::approved:
            break;
    }
    it->state = Grant::State::redeemed;
    // The exchange empties the override as it is used: after an override of "abc", one poll yields
    // "abc" and the next approved grant a fresh "session-" token. Polls refused above do not use
    // it up.
    std::string token = tokenOverride_ ? std::exchange(tokenOverride_, std::nullopt).value() : randomText("session-");
    sessions_[token] = it->user;
    issuedTokens_.push_back(token);
    return Response::json(200, nlohmann::json{{"access_token", token}}.dump());
}

Response FakeAccountService::signOut(const Request& request) {
    // Signing out without a token, or with an unknown one, gets the same 200 reply.
    if (auto token = request.bearerToken()) revoke(*token);
    return envelope(200, 0, "ok");
}

Response FakeAccountService::me(const Request& request) const {
    auto user = userForRequest(request);
    if (!user) return envelope(401, 401, "unauthorized");
    return envelope(200, 0, "ok", nlohmann::json{{"id", user->id}, {"email", user->email}, {"name", user->name}});
}

}  // namespace qv::test
