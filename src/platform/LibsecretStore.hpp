#pragma once

#include "platform/SecretStore.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

typedef struct _SecretService SecretService;

namespace qv {

// What to do when the keyring holding an item is locked (or, when writing, not created yet).
enum class UnlockPolicy {
    prompt,  // let the Secret Service ask the user; the call blocks until they answer
    never,   // report SecretError::locked without asking (tests, background work)
};

struct LibsecretStoreOptions {
    UnlockPolicy unlock = UnlockPolicy::prompt;
    // How long to wait when D-Bus first has to start the Secret Service. A service that does not
    // come up in time counts as unavailable; the start is not retried for a while afterwards so a
    // save touching many items does not wait once per item.
    std::chrono::milliseconds activationTimeout{10000};
};

// The keyring of the desktop session, reached through the Secret Service (GNOME Keyring, KWallet,
// KeePassXC). Items are generic passwords in the default collection, identified by the
// attributes "service", "account" and, when given, "profile"; values never fall back to any
// other storage. After one unlock prompt that was dismissed or could not be shown, the store
// asks no more in its lifetime and reports a locked keyring as locked.
class LibsecretStore final : public SecretStore {
public:
    // The schema name is recorded with each item for other tools; lookups ignore it, so an item
    // matches by its service and account alone.
    static constexpr const char* kSchemaName = "app.quorvel.Quorvel.Secret";

    explicit LibsecretStore(LibsecretStoreOptions options = {});
    ~LibsecretStore() override;
    LibsecretStore(const LibsecretStore&) = delete;
    LibsecretStore& operator=(const LibsecretStore&) = delete;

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

private:
    // The Secret Service proxy, after making sure someone answers for it on the session bus.
    std::expected<SecretService*, SecretError> connect();
    std::expected<void, SecretError> checkBusName();
    UnlockPolicy unlockPolicy() const;
    // Unlocks the given items, or reports why they stay locked.
    std::expected<void, SecretError> unlock(SecretService* service, const std::vector<std::string>& paths);
    // The paths of the items of `service` (and `account` when not empty) that `match` accepts,
    // all unlocked.
    std::expected<std::vector<std::string>, SecretError> matchingItems(SecretService* service,
                                                                       std::string_view serviceText,
                                                                       std::string_view account,
                                                                       const ProfileMatch& match);

    LibsecretStoreOptions options_;
    SecretService* service_ = nullptr;  // owned reference
    std::optional<std::chrono::steady_clock::time_point> activationFailedAt_;
    bool promptRefused_ = false;
};

}  // namespace qv
