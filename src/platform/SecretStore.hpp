#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Which items of a service a call addresses, by their "profile" attribute: the data folder an
// item belongs to. Items written before data folders were told apart carry no such attribute.
struct ProfileMatch {
    enum class Kind { any, untagged, profile };
    Kind kind = Kind::any;
    std::string profile;  // for Kind::profile

    static ProfileMatch anyItem() { return {}; }
    static ProfileMatch untaggedItems() { return {Kind::untagged, {}}; }
    static ProfileMatch of(std::string profile) { return {Kind::profile, std::move(profile)}; }
};

// A keychain of generic passwords. An item is identified by a service text and an account text,
// both compared exactly as given (no case folding, no normalisation), and may carry a profile
// text naming the data folder it belongs to; its value is secret text and it carries a
// human-readable label. Lookups by service and account find an item whatever its profile.
//
// Calls are synchronous and may wait as long as an unlock prompt waits for its user, so the
// program makes them on threads of their own (SerialWorker), never on the main thread. One
// instance serves one thread at a time. A failure is always an error, never an empty result: "no
// such item" is told apart from "could not look".
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The value of an item with this service and account, or nullopt when there is none. When
    // several profiles hold one, the item of `preferredProfile` is read first.
    virtual std::expected<std::optional<std::string>, SecretError> read(std::string_view service,
                                                                         std::string_view account,
                                                                         std::string_view preferredProfile = {}) = 0;

    // Stores the value and label under the service, account and profile (none when empty),
    // replacing that item's value and label if it exists.
    virtual std::expected<void, SecretError> write(std::string_view service, std::string_view account,
                                                   std::string_view secret, std::string_view label,
                                                   std::string_view profile = {}) = 0;

    // Removes the matching items. Removing an item that does not exist succeeds.
    virtual std::expected<void, SecretError> remove(std::string_view service, std::string_view account,
                                                    const ProfileMatch& match = {}) = 0;

    // The account of every matching item stored under the service, each once, in the store's order.
    virtual std::expected<std::vector<std::string>, SecretError> accounts(std::string_view service,
                                                                          const ProfileMatch& match = {}) = 0;
};

}  // namespace qv
