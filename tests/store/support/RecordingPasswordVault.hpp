/*
 * Wraps the real password vault so that tests can see when the store uses it. A recorded call
 * first adds its name to the log, then runs the test's hook, and only then reaches the wrapped
 * vault with its arguments and callbacks unchanged. Results therefore come from the real vault
 * over whatever keyring it was given, apart from the two waiting methods, which return at once.
 */
#pragma once

#include "store/EnvironmentPasswordVault.hpp"
#include "store/PasswordVaultInterface.hpp"
#include "store/support/CallLog.hpp"

#include <functional>
#include <memory>
#include <string>

namespace qv::test {

// The real password vault, recording each call the store makes as "vault.<operation>" in the
// shared CallLog so tests can check what a store did when, across its fakes.
class RecordingPasswordVault final : public PasswordVaultInterface {
public:
    // The log must not be null, since record() uses it unchecked. The hook may stay empty.
    RecordingPasswordVault(std::shared_ptr<SecretStore> keyring, std::string profile, std::shared_ptr<CallLog> log)
        : vault_(std::move(keyring), std::move(profile)), log_(std::move(log)) {}

    // Runs before each call is passed on, with the call's name.
    std::function<void(const std::string&)> beforeCall;

    void hydrateSecrets(std::vector<BrowserEnvironment> environments, std::set<Uuid> protectedIds, std::set<Uuid> first,
                        Filled done) override {
        record("vault.hydrateSecrets");
        vault_.hydrateSecrets(std::move(environments), std::move(protectedIds), std::move(first), std::move(done));
    }
    std::shared_future<void> persistSecrets(std::shared_ptr<const std::vector<BrowserEnvironment>> environments,
                                            std::set<Uuid> protectedIds,
                                            std::function<void(bool)> done) override {
        record("vault.persistSecrets");
        return vault_.persistSecrets(std::move(environments), std::move(protectedIds), std::move(done));
    }
    void removeUnwantedAccounts(std::set<std::string> wantedAccounts, std::set<Uuid> protectedIds) override {
        // The logged name differs from the method's, so tests must look for
        // "vault.removeUnwantedSecrets".
        record("vault.removeUnwantedSecrets");
        vault_.removeUnwantedAccounts(std::move(wantedAccounts), std::move(protectedIds));
    }
    bool lastSyncFailed() const { return vault_.lastSyncFailed(); }
    void pruneSecrets(const std::vector<BrowserEnvironment>& environments,
                      const std::set<Uuid>& protectedIds) override {
        record("vault.pruneSecrets");
        vault_.pruneSecrets(environments, protectedIds);
    }
    void hydrateEnvironmentSecrets(BrowserEnvironment environment,
                                   std::function<void(BrowserEnvironment)> done) override {
        record("vault.hydrateEnvironmentSecrets");
        vault_.hydrateEnvironmentSecrets(std::move(environment), std::move(done));
    }
    void discardSecrets(const std::vector<BrowserEnvironment>& environments) override {
        record("vault.discardSecrets");
        vault_.discardSecrets(environments);
    }
    // Passed on without a log entry and without running beforeCall, as is lastSyncFailed().
    void whenIdle(std::function<void()> done) override { vault_.whenIdle(std::move(done)); }
    // Neither waits nor records, so a harness settle() passes straight through here.
    void wait() override {}
    bool waitFor(std::chrono::milliseconds) override { return true; }

private:
    void record(const std::string& call) {
        // Logged before the hook runs, so a hook that reads the log finds its own call as the last
        // entry, while the wrapped vault hasn't yet acted on it. A hook for "vault.persistSecrets"
        // can thus change the keyring just before that call is passed on.
        log_->add(call);
        if (beforeCall) beforeCall(call);
    }

    EnvironmentPasswordVault vault_;
    std::shared_ptr<CallLog> log_;
};

}  // namespace qv::test
