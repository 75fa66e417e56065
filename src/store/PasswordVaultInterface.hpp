#pragma once

// What the store needs of the environment password vault, which keeps proxy and login
// passwords in the keyring and never in the state file.
//
// A keyring call may take long (a locked keyring asks its user), so every answer comes back
// through a callback on the main thread. A vault may answer before the call returns (one that
// works on the calling thread) or later (one with a thread of its own); the store handles both.
// Calls are carried out in the order they are made.

#include "model/BrowserEnvironment.hpp"
#include "platform/Uuid.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv {

class PasswordVaultInterface {
public:
    virtual ~PasswordVaultInterface() = default;

    // Environments with the passwords the keyring had for them; `complete` is false for an
    // early answer covering only the environments asked for first.
    using Filled = std::function<void(std::vector<BrowserEnvironment> environments, bool complete)>;

    // Fills the empty passwords of `environments` from the keyring, and deletes the keyring
    // passwords of environments that are neither in the list nor protected. Protected
    // identifiers are those of deleted environments that sync still remembers. The passwords of
    // the `first` environments (those on screen) are read before anything else and answered
    // early; then `done` gets every environment with `complete` true.
    virtual void hydrateSecrets(std::vector<BrowserEnvironment> environments, std::set<Uuid> protectedIds,
                                std::set<Uuid> first, Filled done) = 0;
    // Stores new and changed passwords; `done` hears whether a write failed. The future is
    // ready, on any thread, once they are stored or have failed.
    virtual std::shared_future<void> persistSecrets(std::shared_ptr<const std::vector<BrowserEnvironment>> environments,
                                                    std::set<Uuid> protectedIds,
                                                    std::function<void(bool writeFailed)> done) = 0;
    // Removes the stored passwords of every account not in `wantedAccounts` (see
    // EnvironmentPasswordVault::account) unless its environment is protected. Called only once
    // the state file that no longer names them is safely written.
    virtual void removeUnwantedAccounts(std::set<std::string> wantedAccounts, std::set<Uuid> protectedIds) = 0;
    // Deletes the keyring passwords of environments that are neither listed nor protected.
    virtual void pruneSecrets(const std::vector<BrowserEnvironment>& environments,
                              const std::set<Uuid>& protectedIds) = 0;
    // Fills one environment's empty passwords from the keyring; writes and deletes nothing.
    virtual void hydrateEnvironmentSecrets(BrowserEnvironment environment,
                                           std::function<void(BrowserEnvironment)> done) = 0;
    // Deletes the stored passwords of the proxies and login credentials of `environments` whose
    // password is empty: what was stored for them must not be used any more.
    virtual void discardSecrets(const std::vector<BrowserEnvironment>& environments) = 0;
    // Calls `done` on the main thread once everything asked before has been carried out.
    virtual void whenIdle(std::function<void()> done) = 0;
    // Blocks until everything asked before has been carried out: only for the end of the
    // program, when nothing else is left to do.
    virtual void wait() = 0;
    // As `wait`, for at most `bound`: a keyring behind an unlock prompt nobody answers must not
    // keep the program from ending. False when something is left undone.
    virtual bool waitFor(std::chrono::milliseconds bound) = 0;
};

// A vault without a keyring: passwords stay in the records in memory and are lost at exit. The
// application uses it until the keyring vault is wired in.
class NullPasswordVault final : public PasswordVaultInterface {
public:
    void hydrateSecrets(std::vector<BrowserEnvironment> environments, std::set<Uuid>, std::set<Uuid>,
                        Filled done) override {
        done(std::move(environments), true);
    }
    std::shared_future<void> persistSecrets(std::shared_ptr<const std::vector<BrowserEnvironment>>, std::set<Uuid>,
                                            std::function<void(bool)> done) override {
        done(false);
        return {};
    }
    void removeUnwantedAccounts(std::set<std::string>, std::set<Uuid>) override {}
    void pruneSecrets(const std::vector<BrowserEnvironment>&, const std::set<Uuid>&) override {}
    void hydrateEnvironmentSecrets(BrowserEnvironment environment,
                                   std::function<void(BrowserEnvironment)> done) override {
        done(std::move(environment));
    }
    void discardSecrets(const std::vector<BrowserEnvironment>&) override {}
    void whenIdle(std::function<void()> done) override { done(); }
    void wait() override {}
    bool waitFor(std::chrono::milliseconds) override { return true; }
};

}  // namespace qv
