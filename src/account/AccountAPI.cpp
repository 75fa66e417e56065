/*
 * Builds the requests of the device-code sign-in, sign-out and the user record, and turns the
 * answers into typed results. The public calls go through one of the two send overloads, which
 * fill an Exchange and hand it to perform, where the network is used; it gives back body and
 * status without judging the status. The decoders judge them: the sign-in answers are plain JSON
 * objects, the user record comes in an envelope. The base address is settled once, in the
 * constructor, and requests and their redirects are held to its origin afterwards.
 */
#include "account/AccountAPI.hpp"

#include "net/GuardedHttp.hpp"
#include "platform/BuildConfig.hpp"
#include "platform/GObjectPtr.hpp"
#include "platform/JsonText.hpp"
#include "platform/Text.hpp"

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <ostream>
#include <limits>

namespace qv {

namespace {

using json = nlohmann::json;

constexpr std::string_view kDeviceCodePath = "/api/auth/device/code";
constexpr std::string_view kTokenPath = "/api/auth/device/token";
constexpr std::string_view kSignOutPath = "/api/auth/sign-out";
constexpr std::string_view kUserPath = "/api/account/me";
constexpr std::string_view kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";
constexpr int kMaximumRedirects = 5;

// Nested deeper than any answer of the service is no answer: refused before it is parsed, so
// that neither the parse nor anything that walks the document later can exhaust the stack.
std::optional<json> parseObject(std::string_view text) {
    // Arrays, numbers and bare texts are refused along with unreadable input, so callers can look
    // up keys without checking the type of the result.
    auto parsed = parseJsonText(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

// The pointer reaches into the object and is valid only while that object lives unchanged. Null
// stands for a missing key and for a value of another type; an empty text is neither and gives a
// pointer to an empty string.
const std::string* stringField(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// A whole number, also when written with a zero fraction ("5.0"), within the range of int64.
std::optional<std::int64_t> integerField(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_integer()) {
        // Non-negative numbers are parsed as unsigned, so 9223372036854775808 arrives here and
        // would turn negative in the conversion below. It counts as absent instead.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return it->get<std::int64_t>();
    }
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // The bound lies a little under the int64 maximum of about 9.22e18, because casting a
        // double outside the range is undefined. 5.0 and 1e3 pass as 5 and 1000; 5.5 fails the
        // comparison with its truncated value.
        if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e18)
            return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

bool isLoopbackHost(std::string_view host) {
    if (g_ascii_strcasecmp(std::string(host).c_str(), "localhost") == 0) return true;
    std::string literal(host);
    // GLib's address parser takes no brackets, so "[::1]" is reduced to "::1" first. "[]" is too
    // short for that and simply fails to parse.
    if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') literal = literal.substr(1, literal.size() - 2);
    // Null for anything but a literal address. No name is looked up, so a host name that happens
    // to lead to this machine is not loopback, apart from localhost above.
    const auto address = adoptGObject(g_inet_address_new_from_string(literal.c_str()));
    return address && g_inet_address_get_is_loopback(address.get());
}

// unique_ptr skips its deleter for null, so a failed parse needs no guard around the unref.
struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Null when the text is no absolute URI. The ENCODED flag keeps percent escapes as written, so
// "%2F" in a path survives being taken apart and joined again in urlFor.
UriPtr parseAbsolute(const std::string& text) {
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    return UriPtr(uri);
}

// What one request needs, held by value: while the coroutine is suspended the caller's strings,
// and even the AccountAPI, may go away. Both send overloads fill the fields by position, so their
// order matters.
struct Exchange {
    std::shared_ptr<SoupSession> session;
    std::string url;
    std::string origin;  // every hop stays on the base address's scheme, host and port
    std::string method;
    std::optional<std::string> token;
    std::optional<std::string> body;
    double timeoutSeconds = 60;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t maxAnswerBytes = AccountAPI::kMaxAnswerBytes;
};

// Runs inside the caller's own g_cancellable_cancel, or at once during the connect when the caller
// was cancelled before.
void cancelOwn(GCancellable*, gpointer own) { g_cancellable_cancel(G_CANCELLABLE(own)); }

// Carries out one exchange and waits for the whole answer. The time limit, a refused redirect, an
// answer over the cap and a broken connection all come out as network; only the caller's
// cancellation is told apart. An HTTP error status is still a success here, left to the caller to
// judge.
Task<std::expected<AccountReply, AccountAPIError>> perform(Exchange exchange, GCancellable* callerCancellable) {
    http::Request request{.method = exchange.method, .headers = {{"Accept", "application/json"}}, .body = exchange.body};
    if (exchange.token) request.headers.emplace_back("Authorization", "Bearer " + *exchange.token);
    for (auto& header : exchange.headers) request.headers.push_back(std::move(header));

    // The exchange's own cancellable ends it at the time limit or when the caller cancels.
    const auto ownRef = adoptGObject(g_cancellable_new());
    // A reference of its own, since the disconnect after the transfer still needs the object even
    // if the caller has dropped it meanwhile.
    const auto callerRef = refGObject(callerCancellable);
    GCancellable* own = ownRef.get();
    GCancellable* caller = callerRef.get();
    // The connect gives 0 when the caller was cancelled already; own is then cancelled before the
    // request starts, and the later disconnect ignores the 0.
    const gulong link = caller != nullptr ? g_cancellable_connect(caller, G_CALLBACK(cancelOwn), own, nullptr) : 0;
    // Covers opening, redirects and reading together, unlike the session's timeout, which counts
    // silence on a connection. The lambda holds own as a bare pointer, so the timer must not
    // outlive ownRef.
    TimerHandle limit = GLibScheduler::shared().schedule(exchange.timeoutSeconds, [own] { g_cancellable_cancel(own); });

    // A redirect elsewhere, or to plain http, is refused before it is contacted: the answer of
    // another host is not the service's, whatever it says.
    http::AddressCheck sameOrigin = [origin = exchange.origin](const std::string& address) {
        return http::isSameOrigin(origin, address);
    };
    auto opening = http::open(exchange.session.get(), exchange.url, std::move(request), std::move(sameOrigin),
                              kMaximumRedirects, own);
    auto opened = co_await std::move(opening);
    // Starts out as an error, so a failed opening and a failed read leave through the same check
    // further down.
    std::expected<std::string, http::Error> body = std::unexpected(opened ? http::Error{} : opened.error());
    if (opened) {
        auto reading = http::readAll(*opened, exchange.maxAnswerBytes, own);
        body = co_await std::move(reading);
    }
    limit.cancel();
    // Asks the caller's cancellable and not own, which the time limit cancels too: a time-out must
    // be reported as network, not as cancelled.
    const bool callerCancelled = caller != nullptr && g_cancellable_is_cancelled(caller);
    if (caller != nullptr) g_cancellable_disconnect(caller, link);

    // A transfer that finished while the caller was cancelling still counts as cancelled.
    if (callerCancelled) co_return std::unexpected(AccountAPIError::cancelled());
    // Refused hops and answers over the cap are network failures like any other.
    if (!body) co_return std::unexpected(AccountAPIError::network());
    AccountReply reply;
    reply.body = std::move(*body);
    reply.status = static_cast<int>(soup_message_get_status(opened->message.get()));
    co_return reply;
}

}  // namespace

void to_json(json& out, const AccountUser& user) {
    out = json{{"id", user.id}, {"email", user.email}, {"name", user.name}};
}

// Checks the three texts before assigning, so a record that fails leaves user as it was. The error
// is one of nlohmann's own, which lets callers of get catch it as json::exception together with
// the library's other errors.
void from_json(const json& in, AccountUser& user) {
    const std::string* id = in.is_object() ? stringField(in, "id") : nullptr;
    const std::string* email = in.is_object() ? stringField(in, "email") : nullptr;
    const std::string* name = in.is_object() ? stringField(in, "name") : nullptr;
    if (id == nullptr || email == nullptr || name == nullptr)
        throw json::type_error::create(302, "account user needs the texts id, email and name", &in);
    user = AccountUser{*id, *email, *name};
}

std::string_view describe(AccountAPIError::Kind kind) {
    switch (kind) {
        case AccountAPIError::Kind::server: return "server";
        case AccountAPIError::Kind::unauthorized: return "unauthorized";
        case AccountAPIError::Kind::network: return "network";
        case AccountAPIError::Kind::cancelled: return "cancelled";
    }
    return "unknown";
}

void PrintTo(const AccountAPIError& error, std::ostream* out) {
    *out << describe(error.kind);
    if (error.kind == AccountAPIError::Kind::server) *out << "(" << error.code << ", \"" << error.message << "\")";
}

void PrintTo(const TokenPollResult& result, std::ostream* out) {
    // Indexed by the value of the kind, so the names have to stay in the order of
    // TokenPollResult::Kind.
    constexpr const char* names[] = {"granted", "pending", "slowDown", "denied", "expired", "failed"};
    *out << names[static_cast<int>(result.kind)];
    if (result.kind == TokenPollResult::Kind::granted) *out << (result.token.empty() ? " (empty token)" : " (a token)");
}

// Turns the exception of from_json into an empty result, for callers that hold raw text and not a
// parsed document.
std::optional<AccountUser> decodeAccountUser(std::string_view text) {
    auto object = parseObject(text);
    if (!object) return std::nullopt;
    try {
        return object->get<AccountUser>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<DeviceCodeGrant> decodeDeviceCodeGrant(std::string_view text) {
    auto object = parseObject(text);
    if (!object) return std::nullopt;
    const std::string* deviceCode = stringField(*object, "device_code");
    const std::string* userCode = stringField(*object, "user_code");
    auto expiresIn = integerField(*object, "expires_in");
    auto interval = integerField(*object, "interval");
    // The four fields must be present, but their values are not judged: an interval of 0 passes,
    // and the sign-in loop applies its own minimum.
    if (deviceCode == nullptr || userCode == nullptr || !expiresIn || !interval) return std::nullopt;
    return DeviceCodeGrant{*deviceCode, *userCode, *expiresIn, *interval};
}

// With status 200 only access_token counts, even if an error stands beside it. With another status
// only the error text counts, so 400 and 500 with the same body mean the same. What can't be read
// becomes failed, which the sign-in loop treats like pending.
TokenPollResult interpretTokenAnswer(int status, std::string_view body) {
    using Kind = TokenPollResult::Kind;
    auto object = parseObject(body);
    if (status == 200) {
        const std::string* token = object ? stringField(*object, "access_token") : nullptr;
        if (token == nullptr) return {Kind::failed};
        return {Kind::granted, *token};
    }
    const std::string* error = object ? stringField(*object, "error") : nullptr;
    if (error == nullptr) return {Kind::failed};
    if (*error == "authorization_pending") return {Kind::pending};
    if (*error == "slow_down") return {Kind::slowDown};
    if (*error == "access_denied") return {Kind::denied};
    if (*error == "expired_token" || *error == "invalid_grant") return {Kind::expired};
    return {Kind::failed};
}

std::expected<json, AccountAPIError> decodeEnvelope(int status, std::string_view body) {
    // Comes before the parse, so a 401 with an empty or HTML body is still unauthorized. No other
    // status is looked at: a 500 with a readable envelope is judged by its code.
    if (status == 401) return std::unexpected(AccountAPIError::unauthorized());
    auto object = parseObject(body);
    if (!object) return std::unexpected(AccountAPIError::network());
    auto code = integerField(*object, "code");
    const std::string* message = stringField(*object, "message");
    // The error holds the code as an int, so 3000000000 makes the envelope unreadable instead of
    // being changed by the cast below.
    if (!code || message == nullptr || *code < std::numeric_limits<int>::min() || *code > std::numeric_limits<int>::max())
        return std::unexpected(AccountAPIError::network());
    if (*code != 0) return std::unexpected(AccountAPIError::server(static_cast<int>(*code), *message));
    // Only a missing key fails here. A null data is handed on as JSON null, and the caller decides
    // whether that is acceptable.
    auto data = object->find("data");
    if (data == object->end()) return std::unexpected(AccountAPIError::network());
    return std::move(*data);
}

std::string AccountAPI::resolveBaseURL(std::optional<std::string_view> configured) {
    const std::string fallback(kDefaultBaseURL);
    if (!configured) return fallback;
    const std::string text(trimmed(*configured, WhiteSpace::ascii));
    if (text.empty()) return fallback;
    UriPtr uri = parseAbsolute(text);
    if (!uri) return fallback;
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if (scheme == nullptr || host == nullptr || *host == '\0') return fallback;
    if (g_ascii_strcasecmp(scheme, "https") == 0) return text;
    if (g_ascii_strcasecmp(scheme, "http") == 0 && isLoopbackHost(host)) return text;
    return fallback;
}

// The session reads its timeout from options_, so options_ must stay declared before session_. The
// session is shared, which lets an exchange still running keep it alive after the client is gone.
AccountAPI::AccountAPI(std::string_view baseURL, Options options)
    : baseURL_(resolveBaseURL(baseURL)),
      options_(options),
      // No cookie jar: requests carry no cookies and answers' cookies are dropped.
      session_(soup_session_new_with_options("timeout", options.ioTimeoutSeconds, nullptr),
               [](SoupSession* session) { g_object_unref(session); }) {}

AccountAPI AccountAPI::fromBundle(const BundleInfo& info) {
    // A missing key becomes an empty text, which resolveBaseURL answers with the default address.
    return AccountAPI(info.string(BundleInfo::kServiceBaseURLKey).value_or(""));
}

// Slashes at the end of the base's path are dropped before joining: "/v1/" with "/api/account/me"
// gives "/v1/api/account/me", and a base path of "/" gives just the second part.
std::string AccountAPI::urlFor(std::string_view path) const {
    UriPtr base = parseAbsolute(baseURL_);
    // Only the built-in default can get here unparsed, because resolveBaseURL parses a configured
    // address before accepting it.
    if (!base) return baseURL_ + std::string(path);
    std::string joinedPath = g_uri_get_path(base.get());
    while (!joinedPath.empty() && joinedPath.back() == '/') joinedPath.pop_back();
    joinedPath += path;
    char* joined = g_uri_join(G_URI_FLAGS_ENCODED, g_uri_get_scheme(base.get()), g_uri_get_userinfo(base.get()),
                              g_uri_get_host(base.get()), g_uri_get_port(base.get()), joinedPath.c_str(), nullptr,
                              nullptr);
    std::string out = joined != nullptr ? joined : baseURL_ + std::string(path);
    g_free(joined);
    return out;
}

Task<std::expected<AccountReply, AccountAPIError>> AccountAPI::send(std::string method, std::string path,
                                                                    std::optional<std::string> token,
                                                                    std::optional<std::string> body,
                                                                    GCancellable* cancellable) const {
    // The origin for redirects is the base address, not the joined one. The fields left out keep
    // their defaults: no further headers and the general cap on the answer.
    Exchange exchange{session_, urlFor(path), baseURL_, std::move(method), std::move(token), std::move(body),
                      options_.requestTimeoutSeconds};
    auto performed = perform(std::move(exchange), cancellable);
    co_return co_await std::move(performed);
}

Task<std::expected<AccountReply, AccountAPIError>> AccountAPI::send(Request request, GCancellable* cancellable) const {
    std::string url = urlFor(request.path);
    // urlFor joins without a query, so the question mark is added here.
    if (!request.query.empty()) url += "?" + request.query;
    Exchange exchange{session_,
                      std::move(url),
                      baseURL_,
                      std::move(request.method),
                      std::move(request.token),
                      std::move(request.body),
                      options_.requestTimeoutSeconds,
                      std::move(request.headers),
                      request.maxAnswerBytes};
    auto performed = perform(std::move(exchange), cancellable);
    co_return co_await std::move(performed);
}

Task<std::expected<DeviceCodeGrant, AccountAPIError>> AccountAPI::requestDeviceCode(GCancellable* cancellable) const {
    std::string body = json{{"client_id", kClientId}}.dump();
    auto exchange = send("POST", std::string(kDeviceCodePath), std::nullopt, std::move(body), cancellable);
    auto reply = co_await std::move(exchange);
    if (!reply) co_return std::unexpected(reply.error());
    // send succeeds with any status, so an error page is turned away here before its body could be
    // taken for a grant.
    if (reply->status != 200) co_return std::unexpected(AccountAPIError::network());
    auto grant = decodeDeviceCodeGrant(reply->body);
    if (!grant) co_return std::unexpected(AccountAPIError::network());
    co_return std::move(*grant);
}

Task<TokenPollResult> AccountAPI::pollToken(std::string deviceCode, GCancellable* cancellable) const {
    std::string body = json{{"grant_type", kDeviceGrantType}, {"device_code", deviceCode}, {"client_id", kClientId}}.dump();
    auto exchange = send("POST", std::string(kTokenPath), std::nullopt, std::move(body), cancellable);
    auto reply = co_await std::move(exchange);
    // A cancelled poll is reported as failed too; the sign-in loop tells the two apart by the flag
    // of its flow.
    if (!reply) co_return TokenPollResult{TokenPollResult::Kind::failed};
    co_return interpretTokenAnswer(reply->status, reply->body);
}

Task<void> AccountAPI::signOut(std::string token) const {
    // No cancellable is passed, so this ends with an answer, a failure or the time limit. The
    // manager clears its local state only afterwards.
    auto exchange = send("POST", std::string(kSignOutPath), std::move(token), std::string("{}"));
    auto ignored = co_await std::move(exchange);
    (void)ignored;
}

Task<std::expected<AccountUser, AccountAPIError>> AccountAPI::fetchUser(std::string token,
                                                                       GCancellable* cancellable) const {
    auto exchange = send("GET", std::string(kUserPath), std::move(token), std::nullopt, cancellable);
    auto reply = co_await std::move(exchange);
    if (!reply) co_return std::unexpected(reply.error());
    auto data = decodeEnvelope(reply->status, reply->body);
    if (!data) co_return std::unexpected(data.error());
    // A record with a missing text is reported as network, not as unauthorized: the manager
    // removes the stored token on unauthorized, and a garbled answer must not cause that.
    try {
        co_return data->get<AccountUser>();
    } catch (const json::exception&) {
        co_return std::unexpected(AccountAPIError::network());
    }
}

}  // namespace qv
