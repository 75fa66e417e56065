/*
 * Turns each sync operation into an HTTP request and its reply into a typed record or a transport
 * error. An operation builds its query or JSON body and a reply limit, and send adds the token and
 * the protocol header. interpretSyncReply then opens the reply's envelope, and decodeData reads
 * the record from its data; reportDeleteGuard skips that last step and drops the outcome. Requests
 * share one cancellable, which cancelAll and the destructor use to stop them.
 */
#include "sync/SyncAPI.hpp"

#include "platform/JsonText.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace qv {

namespace {

using json = nlohmann::json;

// Envelope codes with an outcome of their own; interpretSyncReply sends any other code to its
// default case, where the HTTP status decides.
constexpr int kCodeOk = 0;
constexpr int kCodeDisabled = 1481;
constexpr int kCodeEpochReset = 1483;
constexpr int kCodeUpgradeRequired = 1484;

// Room for one record in a reply (the service's records are a few hundred bytes; a long note or
// address still fits), and for the envelope around them.
constexpr std::size_t kBytesPerRecord = 64 * 1024;
constexpr std::size_t kEnvelopeBytes = 64 * 1024;

// The longest reply taken for a page or batch of `records` records.
std::size_t answerLimit(std::int64_t records) {
    // The clamp leaves room for one record even when the count is zero or negative, and caps it at
    // four full pages. Zero records allow 64 + 64 = 128 KiB, ten allow 640 + 64 = 704 KiB.
    const auto counted = static_cast<std::size_t>(std::clamp<std::int64_t>(records, 1, SyncRunner::kPageLimit * 4));
    return counted * kBytesPerRecord + kEnvelopeBytes;
}

SyncTransportError apiError(SyncAPIFailure failure, std::string message = {}) {
    return SyncAPIError{failure, std::move(message)};
}

// Percent-encodes everything but unreserved characters, so that "a&b" becomes "a%26b" and cannot
// start another parameter. GLib hands over the escaped text, hence the copy and the g_free.
std::string queryValue(std::string_view text) {
    char* escaped = g_uri_escape_string(std::string(text).c_str(), nullptr, FALSE);
    std::string out = escaped;
    g_free(escaped);
    return out;
}

template <class T>
SyncTransportResult<T> decodeData(std::expected<json, SyncTransportError> data) {
    // A transport error passes through unchanged, so a reset or a cancellation keeps its meaning
    // for the caller. Only data of the wrong shape becomes a network failure here.
    if (!data) return std::unexpected(data.error());
    auto record = decodeSyncRecord<T>(*data);
    if (!record) return std::unexpected(apiError(SyncAPIFailure::network));
    return std::move(*record);
}

}  // namespace

std::expected<json, SyncTransportError> interpretSyncReply(int status, std::string_view body) {
    // Judged before the body is parsed, so a 401 with an unreadable body still means unauthorized.
    if (status == 401) return std::unexpected(apiError(SyncAPIFailure::unauthorized));
    // Deeper than any reply of the service: refused before parsing (see parseJsonText).
    auto parsed = parseJsonText(body);
    if (!parsed || !parsed->is_object()) return std::unexpected(apiError(SyncAPIFailure::network));
    json& envelope = *parsed;
    auto code = envelope.find("code");
    auto message = envelope.find("message");
    if (code == envelope.end() || !code->is_number_integer() || message == envelope.end() || !message->is_string())
        return std::unexpected(apiError(SyncAPIFailure::network));
    // The envelope's code decides before the status; only 401 is judged by the status alone.
    const bool known = !code->is_number_unsigned() || code->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max());
    // A code above the int range, such as 3000000000, becomes -1, which matches no case and ends
    // in the default one.
    const std::int64_t value = known ? code->get<std::int64_t>() : -1;
    switch (value) {
    case kCodeOk: {
        // A success without "data" is a network failure, whereas a "data" of null counts as
        // present and is passed on.
        auto data = envelope.find("data");
        if (data == envelope.end()) return std::unexpected(apiError(SyncAPIFailure::network));
        return std::move(*data);
    }
    case kCodeDisabled: return std::unexpected(apiError(SyncAPIFailure::disabled));
    case kCodeEpochReset: return std::unexpected(SyncTransportError(SyncResetError{}));
    case kCodeUpgradeRequired: return std::unexpected(apiError(SyncAPIFailure::upgradeRequired));
    default:
        // With an unlisted code, status 503 gives a network failure and status 400 a rejection
        // carrying the service's message. A listed code never gets here, so 1481 with status 503
        // is still disabled.
        if (status == 429 || status >= 500) return std::unexpected(apiError(SyncAPIFailure::network));
        return std::unexpected(apiError(SyncAPIFailure::rejected, message->get<std::string>()));
    }
}

SyncAPI::SyncAPI(std::string_view baseURL, TokenSource token)
    : http_(baseURL, AccountAPI::Options{.ioTimeoutSeconds = 30, .requestTimeoutSeconds = 60}),
      token_(std::move(token)),
      cancellable_(g_cancellable_new()) {}

SyncAPI::~SyncAPI() { g_cancellable_cancel(cancellable_.get()); }

void SyncAPI::cancelAll() {
    // A cancelled GCancellable stays cancelled, so later requests need a new one or they would end
    // at once. Those under way hold the old one.
    g_cancellable_cancel(cancellable_.get());
    cancellable_.reset(g_cancellable_new());
}

// The path is only a view, so it must outlive the call; the callers pass the class's static
// constants.
Task<std::expected<json, SyncTransportError>> SyncAPI::send(std::string method, std::string_view path,
                                                            std::string query, std::optional<std::string> body,
                                                            std::size_t maxAnswerBytes) {
    // An empty token source counts as signed out, and without a token no request is made.
    std::optional<std::string> token = token_ ? token_() : std::nullopt;
    if (!token) co_return std::unexpected(apiError(SyncAPIFailure::unauthorized));
    AccountAPI::Request request{
        .method = std::move(method),
        .path = std::string(path),
        .query = std::move(query),
        .token = std::move(token),
        .body = std::move(body),
        .headers = {{"X-Sync-Protocol", "1"}},
        .maxAnswerBytes = maxAnswerBytes,
    };
    // The cancellable and the session are held by the exchange itself, so the client may go while
    // a request is under way; the caller then never looks at this client again.
    auto exchange = http_.send(std::move(request), cancellable_.get());
    // After this await only locals and free functions may be used, since the client may be
    // destroyed by then.
    auto reply = co_await std::move(exchange);
    if (!reply) {
        if (reply.error().kind == AccountAPIError::Kind::cancelled) co_return std::unexpected(SyncTransportError(SyncCancelled{}));
        co_return std::unexpected(apiError(SyncAPIFailure::network));
    }
    co_return interpretSyncReply(reply->status, reply->body);
}

Task<SyncTransportResult<SyncPullPage>> SyncAPI::pull(std::optional<std::string> epoch, std::int64_t cursor,
                                                      std::int64_t limit) {
    std::string query = "cursor=" + std::to_string(cursor) + "&limit=" + std::to_string(limit);
    // The epoch is the only text in the query and so the only part to escape; without one the
    // parameter is left out.
    if (epoch) query += "&epoch=" + queryValue(*epoch);
    auto request = send("GET", kPullPath, std::move(query), std::nullopt, answerLimit(limit));
    co_return decodeData<SyncPullPage>(co_await std::move(request));
}

Task<SyncTransportResult<SyncPushResponse>> SyncAPI::push(std::string epoch, std::string batchId,
                                                          std::vector<SyncChange> changes) {
    json list = json::array();
    for (const auto& change : changes) list.push_back(json(change));
    // By default dump throws on text that is not UTF-8; with the replace handler such bytes become
    // U+FFFD and the batch still goes out.
    std::string body =
        json{{"epoch", epoch}, {"batchId", batchId}, {"changes", std::move(list)}}.dump(-1, ' ', false, json::error_handler_t::replace);
    // The limit follows the number of changes, leaving room for one record per change in the
    // answer.
    const std::size_t maxAnswerBytes = answerLimit(static_cast<std::int64_t>(changes.size()));
    auto request = send("POST", kPushPath, {}, std::move(body), maxAnswerBytes);
    co_return decodeData<SyncPushResponse>(co_await std::move(request));
}

Task<SyncTransportResult<SyncPushResponse>> SyncAPI::undelete(std::string epoch, std::vector<SyncKey> keys) {
    json items = json::array();
    for (const auto& key : keys) items.push_back(json(key));
    std::string body = json{{"epoch", epoch}, {"items", std::move(items)}}.dump(-1, ' ', false, json::error_handler_t::replace);
    const std::size_t maxAnswerBytes = answerLimit(static_cast<std::int64_t>(keys.size()));
    auto request = send("POST", kUndeletePath, {}, std::move(body), maxAnswerBytes);
    co_return decodeData<SyncPushResponse>(co_await std::move(request));
}

Task<void> SyncAPI::reportDeleteGuard(std::int64_t deletions, std::int64_t total) {
    // The body holds only fixed ASCII texts and two numbers, so a plain dump cannot meet invalid
    // UTF-8.
    std::string body = json{{"kind", "delete_guard"}, {"deletions", deletions}, {"total", total}}.dump();
    auto request = send("POST", kReportPath, {}, std::move(body), AccountAPI::kMaxAnswerBytes);
    // Whatever the answer, the report is done.
    auto ignored = co_await std::move(request);
    (void)ignored;
}

}  // namespace qv
