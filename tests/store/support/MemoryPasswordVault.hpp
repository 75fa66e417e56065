/*
 * Keeps environment passwords in a map that several vaults can share, so a later store can read
 * what an earlier one wrote. Hydrating copies passwords from the map into the environments, and
 * persisting copies them back. Between the two, known_ remembers which accounts this vault has
 * read or written, which limits what persisting may delete. Pruning has no such limit and goes
 * through the whole map.
 */
#pragma once

#include "store/PasswordVaultInterface.hpp"
#include "store/support/CallLog.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace qv::test {

// A password vault over a shared map instead of the keyring (account "<UUID>/proxy" or "<UUID>/login"
// to password), following the keyring vault's rules: hydrate fills empty passwords and deletes
// the items of environments neither listed nor protected; persist writes wanted passwords and
// deletes only items it knows of. Records its calls as "vault.<operation>"; with failWrites
// every write fails and lastSyncFailed() reports it.
class MemoryPasswordVault : public PasswordVaultInterface {
public:
    using Keyring = std::map<std::string, std::string>;

    explicit MemoryPasswordVault(std::shared_ptr<CallLog> sharedLog = std::make_shared<CallLog>(),
                                 std::shared_ptr<Keyring> sharedKeyring = std::make_shared<Keyring>())
        : log(std::move(sharedLog)), keyring(std::move(sharedKeyring)) {}

    std::shared_ptr<CallLog> log;
    std::shared_ptr<Keyring> keyring;  // outlives the store, like the real keyring
    bool failWrites = false;
    int writes = 0;

    static std::string account(const Uuid& id, const char* kind) { return id.toString() + "/" + kind; }

    void hydrateSecrets(std::vector<BrowserEnvironment>& environments, const std::set<Uuid>& protectedIds) override {
        log->add("vault.hydrateSecrets");
        // Starts afresh, so known_ holds only accounts this hydration really read.
        known_.clear();
        for (auto& environment : environments) fill(environment);
        prune(environments, protectedIds);
    }
    void persistSecrets(const std::vector<BrowserEnvironment>& environments,
                        const std::set<Uuid>& protectedIds) override {
        log->add("vault.persistSecrets");
        // Cleared on each persist, so lastSyncFailed() speaks of the latest one only.
        failed_ = false;
        std::set<std::string> wanted;
        auto want = [&](const std::string& key, const std::string& password) {
            // Marked as wanted before the write is tried. Otherwise a failed write would let the
            // clean-up loop below delete the older password still stored.
            wanted.insert(key);
            // An unchanged password is skipped only if its account is known. An equal but unknown
            // one is written again, which counts in writes and makes it known, so that a later
            // persist can delete it.
            if (auto it = keyring->find(key); it != keyring->end() && it->second == password && known_.contains(key)) return;
            if (failWrites) {
                failed_ = true;
                return;
            }
            (*keyring)[key] = password;
            known_.insert(key);
            ++writes;
        };
        for (const auto& environment : environments) {
            if (environment.proxyConfig && !environment.proxyConfig->password.empty())
                want(account(environment.id, "proxy"), environment.proxyConfig->password);
            if (environment.credential && !environment.credential->password.empty())
                want(account(environment.id, "login"), environment.credential->password);
        }
        // Removes known accounts that no longer have a password: after a login password is
        // emptied, "<UUID>/login" goes while "<UUID>/proxy" stays if still wanted. Protected
        // environments keep both.
        for (auto it = known_.begin(); it != known_.end();) {
            if (wanted.contains(*it) || isProtected(*it, protectedIds)) {
                ++it;
            } else {
                // The keyring goes first, because *it is gone once the account is erased from
                // known_.
                keyring->erase(*it);
                it = known_.erase(it);
            }
        }
    }
    bool lastSyncFailed() const override { return failed_; }
    void pruneSecrets(const std::vector<BrowserEnvironment>& environments,
                      const std::set<Uuid>& protectedIds) override {
        log->add("vault.pruneSecrets");
        prune(environments, protectedIds);
    }
    void persistEnvironmentSecrets(BrowserEnvironment& environment) override {
        log->add("vault.persistEnvironmentSecrets");
        fill(environment);
    }

private:
    static bool isProtected(const std::string& key, const std::set<Uuid>& protectedIds) {
        // The identifier is the part before the slash. A key whose start doesn't parse as a UUID
        // counts as unprotected.
        auto id = Uuid::parse(key.substr(0, key.find('/')));
        return id && protectedIds.contains(*id);
    }
    void fill(BrowserEnvironment& environment) {
        auto read = [&](std::string& password, const char* kind) {
            // A password already in the environment wins over the stored one, and its account
            // isn't marked as known here.
            if (!password.empty()) return;
            if (auto it = keyring->find(account(environment.id, kind)); it != keyring->end()) {
                password = it->second;
                known_.insert(it->first);
            }
        };
        if (environment.proxyConfig) read(environment.proxyConfig->password, "proxy");
        if (environment.credential) read(environment.credential->password, "login");
    }
    void prune(const std::vector<BrowserEnvironment>& environments, const std::set<Uuid>& protectedIds) {
        std::set<std::string> keep;
        for (const auto& environment : environments) {
            // The presence of the configuration is enough to keep an item, even with an empty
            // password, whereas persistSecrets asks for a password that isn't empty.
            if (environment.proxyConfig) keep.insert(account(environment.id, "proxy"));
            if (environment.credential) keep.insert(account(environment.id, "login"));
        }
        for (auto it = keyring->begin(); it != keyring->end();) {
            if (keep.contains(it->first) || isProtected(it->first, protectedIds)) {
                ++it;
            } else {
                // Must come before the keyring erase, which destroys the key that it->first refers
                // to.
                known_.erase(it->first);
                it = keyring->erase(it);
            }
        }
    }

    std::set<std::string> known_;
    bool failed_ = false;
};

}  // namespace qv::test
