/*
 * Adds four sync routes to the account fake's server, turning HTTP requests into calls on the
 * account's FakeSyncService, or for report into an entry in a list. Each handler first goes
 * through admit, which either picks the caller's data or returns the refusal to send. The query or
 * body is then checked before any record changes, and pull, push and undelete refuse an epoch that
 * differs from the stored one. The two one-shot flags are used up only by a request that got past
 * those checks.
 */
#include "support/FakeSyncEndpoints.hpp"

#include "sync/SyncAPI.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <variant>

namespace qv::test {

namespace {

using json = nlohmann::json;

constexpr int kEpochReset = 1483;
constexpr int kBadRequest = 1400;

FakeServiceServer::Response enveloped(int status, int code, const std::string& message, const json& data = nullptr) {
    return FakeServiceServer::Response::json(status, syncEnvelope(code, message, data));
}

FakeServiceServer::Response badRequest() { return enveloped(400, kBadRequest, "bad request"); }

std::map<std::string, std::string> queryItems(const std::string& query) {
    std::map<std::string, std::string> items;
    if (query.empty()) return items;
    GHashTable* params = g_uri_parse_params(query.c_str(), -1, "&", G_URI_PARAMS_NONE, nullptr);
    // An unparsable query ends as an empty map, which pull then refuses for lack of a cursor.
    if (params == nullptr) return items;
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, params);
    while (g_hash_table_iter_next(&iter, &key, &value))
        items.emplace(static_cast<const char*>(key), static_cast<const char*>(value));
    g_hash_table_unref(params);
    return items;
}

// Accepts a value only when the number reaches its end: for "12x" stoll reads 2 of 3 characters,
// so there is no result. Empty text and numbers out of range make stoll throw, which ends the same
// way.
std::optional<std::int64_t> integer(const std::map<std::string, std::string>& items, const char* name) {
    auto it = items.find(name);
    if (it == items.end()) return std::nullopt;
    try {
        std::size_t used = 0;
        const long long value = std::stoll(it->second, &used);
        if (used != it->second.size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string syncEnvelope(int code, const std::string& message, const json& data) {
    return json{{"code", code}, {"message", message}, {"data", data}}.dump();
}

// The routes capture this and stay in the account's server, so this object has to live as long as
// requests can arrive.
FakeSyncEndpoints::FakeSyncEndpoints(FakeAccountService& account) : account_(account) {
    auto& server = account_.server();
    server.route("GET", std::string(SyncAPI::kPullPath), [this](const Request& r) { return pull(r); });
    server.route("POST", std::string(SyncAPI::kPushPath), [this](const Request& r) { return push(r); });
    server.route("POST", std::string(SyncAPI::kUndeletePath), [this](const Request& r) { return undelete(r); });
    server.route("POST", std::string(SyncAPI::kReportPath), [this](const Request& r) { return report(r); });
}

std::variant<FakeSyncService*, FakeServiceServer::Response> FakeSyncEndpoints::admit(const Request& request) {
    auto user = account_.userForRequest(request);
    if (!user) return enveloped(401, 401, "unauthorized");
    // A missing header compares unequal to "1" as well, so it is refused too.
    if (request.header("x-sync-protocol") != "1") return badRequest();
    // Creates empty data on an account's first request. The pointer stays valid as other accounts
    // are added, because std::map does not move its elements.
    return &data_[user->id];
}

FakeServiceServer::Response FakeSyncEndpoints::pull(const Request& request) {
    auto admitted = admit(request);
    if (auto* refusal = std::get_if<Response>(&admitted)) return *refusal;
    FakeSyncService& data = *std::get<FakeSyncService*>(admitted);
    const auto items = queryItems(request.query);
    const auto cursor = integer(items, "cursor");
    const auto limit = integer(items, "limit");
    if (!cursor || !limit) return badRequest();
    // The epoch is optional here: a request without one skips the comparison.
    if (auto epoch = items.find("epoch"); epoch != items.end() && epoch->second != data.epoch)
        return enveloped(409, kEpochReset, "epoch changed");
    SyncPullPage page = data.pull(*cursor, *limit);
    // The records stay in the page; only the cursor is put back to the one asked for, so a client
    // that follows it asks for the same page again.
    if (staleCursorNext_) {
        staleCursorNext_ = false;
        page.hasMore = true;
        page.cursor = *cursor;
    }
    return enveloped(200, 0, "ok", json(page));
}

FakeServiceServer::Response FakeSyncEndpoints::push(const Request& request) {
    auto admitted = admit(request);
    if (auto* refusal = std::get_if<Response>(&admitted)) return *refusal;
    FakeSyncService& data = *std::get<FakeSyncService*>(admitted);
    // With exceptions off, bad JSON parses to a discarded value, which is_object rejects. Each
    // contains must come before its [], as reading a missing key of a const object is not allowed.
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("epoch") || !body["epoch"].is_string() || !body.contains("batchId") ||
        !body["batchId"].is_string() || !body.contains("changes") || !body["changes"].is_array())
        return badRequest();
    if (body["epoch"].get<std::string>() != data.epoch) return enveloped(409, kEpochReset, "epoch changed");
    // The whole batch is decoded before the first change is applied, so one bad element leaves the
    // data as it was.
    std::vector<SyncChange> changes;
    for (const auto& element : body["changes"]) {
        auto change = decodeSyncRecord<SyncChange>(element);
        if (!change) return badRequest();
        changes.push_back(std::move(*change));
    }
    const SyncPushResponse response = data.push(body["batchId"].get<std::string>(), changes);
    // The batch is already applied and remembered, so a retry with the same batchId gets the
    // stored answer and changes nothing.
    if (dropNextPushAnswer_) {
        dropNextPushAnswer_ = false;
        return Response::dropped();
    }
    return enveloped(200, 0, "ok", json(response));
}

FakeServiceServer::Response FakeSyncEndpoints::undelete(const Request& request) {
    auto admitted = admit(request);
    if (auto* refusal = std::get_if<Response>(&admitted)) return *refusal;
    FakeSyncService& data = *std::get<FakeSyncService*>(admitted);
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("epoch") || !body["epoch"].is_string() || !body.contains("items") ||
        !body["items"].is_array())
        return badRequest();
    if (body["epoch"].get<std::string>() != data.epoch) return enveloped(409, kEpochReset, "epoch changed");
    std::vector<SyncKey> keys;
    for (const auto& item : body["items"]) {
        try {
            keys.push_back(item.get<SyncKey>());
        } catch (const json::exception&) {
            return badRequest();
        }
    }
    return enveloped(200, 0, "ok", json(data.undelete(keys)));
}

// Needs no epoch and leaves the account's records alone. The two counts are tested only for being
// integers, and reports from different accounts share one list.
FakeServiceServer::Response FakeSyncEndpoints::report(const Request& request) {
    auto admitted = admit(request);
    if (auto* refusal = std::get_if<Response>(&admitted)) return *refusal;
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || body.value("kind", "") != "delete_guard" || !body.contains("deletions") ||
        !body["deletions"].is_number_integer() || !body.contains("total") || !body["total"].is_number_integer())
        return badRequest();
    reports.emplace_back(body["deletions"].get<std::int64_t>(), body["total"].get<std::int64_t>());
    return enveloped(200, 0, "ok", json{{"received", true}});
}

}  // namespace qv::test
