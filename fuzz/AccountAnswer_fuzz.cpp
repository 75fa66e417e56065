// Feeds arbitrary bytes as an answer of the account service to every decoder the account client
// runs on one: the device-code grant, the token poll, the enveloped user record, and what the
// views make of a user code and an address. The first byte picks the HTTP status.

#include "account/AccountAPI.hpp"
#include "account/AccountPresentation.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

constexpr int kStatuses[] = {200, 201, 400, 401, 403, 429, 500, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    if (auto grant = qv::decodeDeviceCodeGrant(body)) {
        // The views show the user code grouped; nothing of it may be lost.
        const std::string grouped = qv::groupedUserCode(grant->userCode);
        require(grouped.size() == grant->userCode.size() + 1);
    }

    const qv::TokenPollResult poll = qv::interpretTokenAnswer(status, body);
    if (poll.kind == qv::TokenPollResult::Kind::granted) {
        // Only a 200 grants, and only with the token the answer holds.
        require(status == 200);
        const auto parsed = nlohmann::json::parse(body, nullptr, false);
        require(parsed.is_object() && parsed.at("access_token").get<std::string>() == poll.token);
    } else {
        require(poll.token.empty());
    }

    auto envelope = qv::decodeEnvelope(status, body);
    if (status == 401) require(!envelope && envelope.error() == qv::AccountAPIError::unauthorized());
    if (envelope) {
        try {
            auto user = envelope->get<qv::AccountUser>();
            (void)user;
        } catch (const nlohmann::json::exception&) {
        }
    }
    (void)qv::decodeAccountUser(body);
    (void)qv::shortAddress(body);
    return 0;
}
