#pragma once

// The sync side of the product's service on the account fake's loopback server: pull, push,
// undelete and report, speaking the service's envelope and codes, with each account's data kept
// by a FakeSyncService. Requests need a session the account fake issued and "X-Sync-Protocol: 1".
//
// Controls beyond the server's own faults (failNext, delayNext, dropNext, holdNext):
// dropAnswerToNextPush (the push is applied, the answer is lost with the connection) and
// answerStaleCursorNext (a page claims more without moving its cursor).

#include "support/FakeAccountService.hpp"
#include "support/FakeSyncService.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

class FakeSyncEndpoints {
public:
    explicit FakeSyncEndpoints(FakeAccountService& account);
    FakeSyncEndpoints(const FakeSyncEndpoints&) = delete;
    FakeSyncEndpoints& operator=(const FakeSyncEndpoints&) = delete;

    FakeServiceServer& server() { return account_.server(); }
    // The sync data of one account (made empty on first use).
    FakeSyncService& dataOf(const std::string& userId) { return data_[userId]; }
    std::map<std::string, FakeSyncService>& allData() { return data_; }

    void dropAnswerToNextPush() { dropNextPushAnswer_ = true; }
    void answerStaleCursorNext() { staleCursorNext_ = true; }

    // The delete-guard reports received: (deletions, total).
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;

private:
    using Request = FakeServiceServer::Request;
    using Response = FakeServiceServer::Response;

    // The account's data, or the refusal to answer.
    std::variant<FakeSyncService*, Response> admit(const Request& request);
    Response pull(const Request& request);
    Response push(const Request& request);
    Response undelete(const Request& request);
    Response report(const Request& request);

    FakeAccountService& account_;
    std::map<std::string, FakeSyncService> data_;
    bool dropNextPushAnswer_ = false;
    bool staleCursorNext_ = false;
};

// {"code": code, "message": message, "data": data} as the service writes it.
std::string syncEnvelope(int code, const std::string& message, const nlohmann::json& data = nullptr);

}  // namespace qv::test
