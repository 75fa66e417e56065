#pragma once

// What the store needs of the environment password vault, which keeps proxy and login
// passwords in the keyring and never in the state file.

#include "model/BrowserEnvironment.hpp"
#include "platform/Uuid.hpp"

#include <set>
#include <vector>

namespace qv {

class PasswordVaultInterface {
public:
    virtual ~PasswordVaultInterface() = default;

    // Fills the empty passwords of `environments` from the keyring, and deletes the keyring
    // passwords of environments that are neither in the list nor protected. Protected
    // identifiers are those of deleted environments that sync still remembers.
    virtual void hydrateSecrets(std::vector<BrowserEnvironment>& environments,
                                const std::set<Uuid>& protectedIds) = 0;
    // Stores new and changed passwords; sets lastSyncFailed().
    virtual void persistSecrets(const std::vector<BrowserEnvironment>& environments,
                                const std::set<Uuid>& protectedIds) = 0;
    // Removes the stored passwords no longer wanted. Called only once the state file that no
    // longer names them is safely written.
    virtual void removeUnwantedSecrets(const std::vector<BrowserEnvironment>& environments,
                                       const std::set<Uuid>& protectedIds) = 0;
    // Whether a keyring write failed during the last persistSecrets.
    virtual bool lastSyncFailed() const = 0;
    // Deletes the keyring passwords of environments that are neither listed nor protected.
    virtual void pruneSecrets(const std::vector<BrowserEnvironment>& environments,
                              const std::set<Uuid>& protectedIds) = 0;
    // Fills one environment's empty passwords from the keyring; writes and deletes nothing.
    virtual void hydrateEnvironmentSecrets(BrowserEnvironment& environment) = 0;
    // Deletes the stored passwords of the proxies and login credentials of `environments` whose
    // password is empty: what was stored for them must not be used any more.
    virtual void discardSecrets(const std::vector<BrowserEnvironment>& environments) = 0;
};

// A vault without a keyring: passwords stay in the records in memory and are lost at exit. The
// application uses it until the keyring vault is wired in.
class NullPasswordVault final : public PasswordVaultInterface {
public:
    void hydrateSecrets(std::vector<BrowserEnvironment>&, const std::set<Uuid>&) override {}
    void persistSecrets(const std::vector<BrowserEnvironment>&, const std::set<Uuid>&) override {}
    void removeUnwantedSecrets(const std::vector<BrowserEnvironment>&, const std::set<Uuid>&) override {}
    bool lastSyncFailed() const override { return false; }
    void pruneSecrets(const std::vector<BrowserEnvironment>&, const std::set<Uuid>&) override {}
    void hydrateEnvironmentSecrets(BrowserEnvironment&) override {}
    void discardSecrets(const std::vector<BrowserEnvironment>&) override {}
};

}  // namespace qv
