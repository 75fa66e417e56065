#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Why a secret-store call did not do what was asked. The numbers are stable: callers log them
// as the call's status.
enum class SecretError : int {
    unavailable = 1,  // no Secret Service reachable (no session bus, nobody owns the name,
                      // activation failed or timed out, the service stopped answering)
    locked = 2,       // the keyring is locked or does not exist yet, and asking the user was not
                      // allowed
    cancelled = 3,    // the user dismissed the unlock prompt
    invalidData = 4,  // the item exists but its value is not UTF-8 text
    failed = 5,       // any other failure reported by the service
};

// A short developer-facing description for logs; it never contains item data.
std::string_view describe(SecretError error);

// A keychain of generic passwords. An item is identified by a service text and an account text,
// both compared exactly as given (no case folding, no normalisation); its value is secret text
// and it carries a human-readable label.
//
// Calls are synchronous and made on the main thread. A failure is always an error, never an empty
// result: "no such item" is told apart from "could not look".
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The value of the item, or nullopt when there is no such item.
    virtual std::expected<std::optional<std::string>, SecretError> read(std::string_view service,
                                                                         std::string_view account) = 0;

    // Stores the value and label, replacing the item's value and label if it exists.
    virtual std::expected<void, SecretError> write(std::string_view service, std::string_view account,
                                                   std::string_view secret, std::string_view label) = 0;

    // Removes the item. Removing an item that does not exist succeeds.
    virtual std::expected<void, SecretError> remove(std::string_view service, std::string_view account) = 0;

    // The account of every item stored under the service, each once, in the store's order.
    virtual std::expected<std::vector<std::string>, SecretError> accounts(std::string_view service) = 0;
};

}  // namespace qv
