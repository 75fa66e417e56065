#pragma once

// Moves the proxy and login passwords of environments between the records in memory and the
// keyring. The state file never holds them; the keyring holds one item per environment and kind,
// tagged with the profile identifier of the data folder the environment belongs to, so that
// several data folders of one user share the keyring without touching each other's items.

#include "model/BrowserEnvironment.hpp"
#include "platform/SecretStore.hpp"
#include "platform/Uuid.hpp"
#include "store/PasswordVaultInterface.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class EnvironmentPasswordVault final : public PasswordVaultInterface {
public:
    // Which password an item holds.
    enum class Kind { proxy, login };

    // What the vault believes one keyring item holds.
    struct Entry {
        std::string password;
        std::string label;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The keyring service of every item: the application id followed by ".environment-password".
    static std::string service();
    // "<environment id, upper case>/proxy" or ".../login". Built from the parsed identifier only.
    static std::string account(const Uuid& environmentId, Kind kind);
    // "Quorvel · <environment name> · <kind's display name in the interface language now>".
    static std::string label(std::string_view environmentName, Kind kind);

    // `profile`: the identifier of the data folder whose environments this vault serves.
    EnvironmentPasswordVault(std::shared_ptr<SecretStore> store, std::string profile);

    // Empties the cache, fills every empty proxy or login password from the keyring (a password
    // the record already holds is neither read nor replaced), adopts the items of these
    // environments that were written before items carried a profile, then prunes.
    void hydrateSecrets(std::vector<BrowserEnvironment>& environments, const std::set<Uuid>& protectedIds);
    // Writes the non-empty passwords that differ from the cache. A save that changes no password
    // makes no keyring call.
    void persistSecrets(const std::vector<BrowserEnvironment>& environments, const std::set<Uuid>& protectedIds);
    // Deletes the cached items no longer wanted, unless their environment is protected.
    void removeUnwantedSecrets(const std::vector<BrowserEnvironment>& environments, const std::set<Uuid>& protectedIds);
    // Whether a keyring write failed during the last persistSecrets.
    bool lastSyncFailed() const { return lastSyncFailed_; }
    // Deletes every item of this profile that belongs to no proxy configuration or login
    // credential of `environments` and to no protected environment. With no environments and no
    // protected identifiers it deletes every item of this profile.
    void pruneSecrets(const std::vector<BrowserEnvironment>& environments,
                      const std::set<Uuid>& protectedIds) override;
    // Fills one environment's empty passwords from the keyring; keeps the cache, writes and
    // deletes nothing.
    void hydrateEnvironmentSecrets(BrowserEnvironment& environment);
    // Deletes this profile's items of the empty proxy and login passwords of `environments`.
    void discardSecrets(const std::vector<BrowserEnvironment>& environments) override;

    // The store's calls, each carried out on the calling thread before it returns.
    void hydrateSecrets(std::vector<BrowserEnvironment> environments, std::set<Uuid> protectedIds, std::set<Uuid> first,
                        Filled done) override;
    std::shared_future<void> persistSecrets(std::shared_ptr<const std::vector<BrowserEnvironment>> environments,
                                            std::set<Uuid> protectedIds,
                                            std::function<void(bool writeFailed)> done) override;
    void removeUnwantedAccounts(std::set<std::string> wantedAccounts, std::set<Uuid> protectedIds) override;
    void hydrateEnvironmentSecrets(BrowserEnvironment environment,
                                   std::function<void(BrowserEnvironment)> done) override;
    void whenIdle(std::function<void()> done) override { done(); }
    void wait() override {}
    bool waitFor(std::chrono::milliseconds) override { return true; }

    // The accounts whose items the records want kept, as removeUnwantedAccounts takes them.
    static std::set<std::string> wantedAccounts(const std::vector<BrowserEnvironment>& environments);

    // After all data was erased: nothing is known about the keyring any more.
    void forgetKnown() {
        known_.clear();
        ours_.clear();
    }
    // Account → what this profile's item was last read or written as in this run.
    const std::map<std::string, Entry>& known() const { return known_; }
    const std::string& profile() const { return profile_; }

private:
    // `label` is what the cache records for the item: the store reads back only the value, so a
    // password read from the keyring is taken to carry the label this vault would write for it
    // now. Restarting then makes no writes; a label that went stale while the program was not
    // running is renewed with the next change of that password or environment name.
    std::optional<std::string> readSecret(const std::string& account, const std::string& label);
    bool writeSecret(const std::string& account, const std::string& password, const std::string& label);
    std::vector<std::string> listSecretAccounts(const ProfileMatch& match);
    void deleteSecret(const std::string& account);
    void fillEmptyPasswords(BrowserEnvironment& environment, std::map<std::string, Entry>* read = nullptr);
    void adopt(const std::map<std::string, Entry>& read, const std::vector<std::string>& untagged);
    void prune(const std::vector<std::string>& listed, const std::vector<BrowserEnvironment>& environments,
               const std::set<Uuid>& protectedIds);
    static std::map<std::string, Entry> wantedItems(const std::vector<BrowserEnvironment>& environments);

    std::shared_ptr<SecretStore> store_;
    std::string profile_;
    std::map<std::string, Entry> known_;
    // The accounts this profile has items for, as far as this run has seen.
    std::set<std::string> ours_;
    bool lastSyncFailed_ = false;
};

std::string rawValue(EnvironmentPasswordVault::Kind kind);
// "Proxy password" or "Login password", localized.
std::string displayName(EnvironmentPasswordVault::Kind kind);

}  // namespace qv
