#pragma once

#include "platform/SecretStore.hpp"

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace qv {

enum class SecretOperation { read, write, remove, accounts };

// A secret store held in memory, for tests of the code that uses a store: it counts calls and can
// be told to fail. Accounts are listed in the order their items were first written.
class MemorySecretStore final : public SecretStore {
public:
    struct Item {
        std::string service;
        std::string account;
        std::string secret;
        std::string label;
        std::string profile;  // empty: the item carries no profile
    };

    std::expected<std::optional<std::string>, SecretError> read(std::string_view service,
                                                                 std::string_view account,
                                                                 std::string_view preferredProfile = {}) override;
    std::expected<void, SecretError> write(std::string_view service, std::string_view account,
                                           std::string_view secret, std::string_view label,
                                           std::string_view profile = {}) override;
    std::expected<void, SecretError> remove(std::string_view service, std::string_view account,
                                            const ProfileMatch& match = {}) override;
    std::expected<std::vector<std::string>, SecretError> accounts(std::string_view service,
                                                                  const ProfileMatch& match = {}) override;

    // Failure injection. A failing call changes nothing. When several rules apply, the first of
    // these wins: the next calls of that operation, the next calls of any operation, every call of
    // that operation.
    void failNext(SecretOperation operation, SecretError error, int count = 1);
    void failNextAny(SecretError error, int count = 1);
    void failAll(SecretOperation operation, SecretError error);
    void clearFailures();

    // Calls made, failed ones included.
    int calls(SecretOperation operation) const;
    int totalCalls() const;
    void resetCalls();

    // Looks at the stored items without counting as a call: the first item of the service and
    // account that `match` accepts.
    const Item* find(std::string_view service, std::string_view account, const ProfileMatch& match = {}) const;
    const std::vector<Item>& items() const { return items_; }

private:
    std::optional<SecretError> begin(SecretOperation operation);

    static constexpr std::size_t kOperations = 4;
    std::vector<Item> items_;
    std::array<int, kOperations> calls_{};
    std::array<std::deque<SecretError>, kOperations> next_;
    std::deque<SecretError> nextAny_;
    std::array<std::optional<SecretError>, kOperations> always_;
};

}  // namespace qv
