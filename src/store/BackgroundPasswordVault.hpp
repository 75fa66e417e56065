#pragma once

// The environment password vault on a thread of its own: the keyring may be slow or locked (an
// unlock prompt waits for its user), and the window must keep drawing meanwhile.

#include "platform/SerialWorker.hpp"
#include "store/EnvironmentPasswordVault.hpp"
#include "store/PasswordVaultInterface.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace qv {

class Scheduler;

class BackgroundPasswordVault final : public PasswordVaultInterface {
public:
    // `vault` is used on the worker thread only; answers come back through `scheduler`, which
    // must outlive any keyring call still under way when this vault goes.
    BackgroundPasswordVault(std::unique_ptr<EnvironmentPasswordVault> vault, Scheduler& scheduler);
    // Carries out what was asked, for a while (see SerialWorker), then stops. Answers not yet
    // delivered are dropped.
    ~BackgroundPasswordVault() override;
    BackgroundPasswordVault(const BackgroundPasswordVault&) = delete;
    BackgroundPasswordVault& operator=(const BackgroundPasswordVault&) = delete;

    void hydrateSecrets(std::vector<BrowserEnvironment> environments, std::set<Uuid> protectedIds, std::set<Uuid> first,
                        Filled done) override;
    std::shared_future<void> persistSecrets(std::shared_ptr<const std::vector<BrowserEnvironment>> environments,
                                            std::set<Uuid> protectedIds,
                                            std::function<void(bool writeFailed)> done) override;
    void removeUnwantedAccounts(std::set<std::string> wantedAccounts, std::set<Uuid> protectedIds) override;
    void pruneSecrets(const std::vector<BrowserEnvironment>& environments,
                      const std::set<Uuid>& protectedIds) override;
    void hydrateEnvironmentSecrets(BrowserEnvironment environment,
                                   std::function<void(BrowserEnvironment)> done) override;
    void discardSecrets(const std::vector<BrowserEnvironment>& environments) override;
    void whenIdle(std::function<void()> done) override;
    void wait() override;
    bool waitFor(std::chrono::milliseconds bound) override;

private:
    // Runs an answer on the main thread, unless the vault is gone by then. Jobs hold a copy
    // rather than the vault: one still waiting for the keyring may outlive it.
    struct Delivery {
        Scheduler* scheduler;
        std::shared_ptr<std::atomic<bool>> alive;
        void operator()(std::function<void()> answer) const;
    };
    using Job = std::function<void(EnvironmentPasswordVault&, const Delivery&)>;
    void enqueue(Job job);

    // Shared with the job under way, which may finish after this vault is gone.
    std::shared_ptr<EnvironmentPasswordVault> vault_;
    // Cleared by the destructor.
    Delivery delivery_;
    // Answers of reads not yet taken by the store. While one is out, the worker's cache knows
    // passwords the store's records do not hold yet, so a removal computed from those records
    // would delete them: removals wait for the next save instead.
    int readsOut_ = 0;
    SerialWorker worker_;  // last: its jobs use everything above
};

}  // namespace qv
