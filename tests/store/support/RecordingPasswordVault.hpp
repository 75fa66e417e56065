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
    RecordingPasswordVault(std::shared_ptr<SecretStore> keyring, std::string profile, std::shared_ptr<CallLog> log)
        : vault_(std::move(keyring), std::move(profile)), log_(std::move(log)) {}

    // Runs before each call is passed on, with the call's name.
    std::function<void(const std::string&)> beforeCall;

    void hydrateSecrets(std::vector<BrowserEnvironment>& environments, const std::set<Uuid>& protectedIds) override {
        record("vault.hydrateSecrets");
        vault_.hydrateSecrets(environments, protectedIds);
    }
    void persistSecrets(const std::vector<BrowserEnvironment>& environments,
                        const std::set<Uuid>& protectedIds) override {
        record("vault.persistSecrets");
        vault_.persistSecrets(environments, protectedIds);
    }
    void removeUnwantedSecrets(const std::vector<BrowserEnvironment>& environments,
                               const std::set<Uuid>& protectedIds) override {
        record("vault.removeUnwantedSecrets");
        vault_.removeUnwantedSecrets(environments, protectedIds);
    }
    bool lastSyncFailed() const override { return vault_.lastSyncFailed(); }
    void pruneSecrets(const std::vector<BrowserEnvironment>& environments,
                      const std::set<Uuid>& protectedIds) override {
        record("vault.pruneSecrets");
        vault_.pruneSecrets(environments, protectedIds);
    }
    void hydrateEnvironmentSecrets(BrowserEnvironment& environment) override {
        record("vault.hydrateEnvironmentSecrets");
        vault_.hydrateEnvironmentSecrets(environment);
    }

    void discardSecrets(const std::vector<BrowserEnvironment>& environments) override {
        record("vault.discardSecrets");
        vault_.discardSecrets(environments);
    }

private:
    void record(const std::string& call) {
        log_->add(call);
        if (beforeCall) beforeCall(call);
    }

    EnvironmentPasswordVault vault_;
    std::shared_ptr<CallLog> log_;
};

}  // namespace qv::test
