/*
 * Turns blocking password vault calls into jobs that run one after another on a worker thread.
 * Each public operation packs its arguments into a job and passes it to enqueue, which adds the
 * shared vault and a Delivery. Results travel back as closures that Delivery posts to the
 * scheduler, so callbacks run there and not on the worker. The counter readsOut_ links the
 * operations: reads raise it when requested and lower it when their final answer runs, and account
 * removal checks it.
 */
#include "store/BackgroundPasswordVault.hpp"

#include "platform/Scheduler.hpp"

#include <utility>

namespace qv {

BackgroundPasswordVault::BackgroundPasswordVault(std::unique_ptr<EnvironmentPasswordVault> vault, Scheduler& scheduler)
    : vault_(std::move(vault)), delivery_{&scheduler, std::make_shared<std::atomic<bool>>(true)} {}

// The worker, the last member, finishes the queue (for a while) before anything it uses goes.
BackgroundPasswordVault::~BackgroundPasswordVault() { *delivery_.alive = false; }

// The job gets its own copies of the vault pointer and the Delivery instead of `this`, so it stays
// valid if this object is destroyed while it runs.
void BackgroundPasswordVault::enqueue(Job job) {
    worker_.post([vault = vault_, delivery = delivery_, job = std::move(job)] { job(*vault, delivery); });
}

void BackgroundPasswordVault::Delivery::operator()(std::function<void()> answer) const {
    // Tested on the worker to avoid posting for a vault already gone, and again when the answer
    // runs, since the vault may go in between.
    if (!*alive) return;
    scheduler->postFromAnyThread([alive = alive, answer = std::move(answer)] {
        if (*alive) answer();
    });
}

void BackgroundPasswordVault::wait() { worker_.wait(); }

bool BackgroundPasswordVault::waitFor(std::chrono::milliseconds bound) { return worker_.waitFor(bound); }

void BackgroundPasswordVault::hydrateSecrets(std::vector<BrowserEnvironment> environments, std::set<Uuid> protectedIds,
                                             std::set<Uuid> first, Filled done) {
    // A plain int is enough because it changes only in the calling method and in delivered
    // answers, never in the job itself.
    ++readsOut_;
    // Shared because the callback may be called twice, once for the early part and once for the
    // full list.
    auto shared = std::make_shared<Filled>(std::move(done));
    // The answers, not the job, use `this`: they run only while the vault is there.
    enqueue([this, environments = std::move(environments), protectedIds = std::move(protectedIds),
             first = std::move(first), shared](EnvironmentPasswordVault& vault, const Delivery& deliver) mutable {
        if (!first.empty()) {
            // What the pages on screen wait for goes out before the listing, adoption and
            // pruning of everything else.
            std::vector<BrowserEnvironment> early;
            // With environments A, B, C and `first` holding B, the callback gets [B] with false,
            // then all three with true. Copies are filled here, leaving the full list for the
            // second pass.
            for (const auto& environment : environments)
                if (first.contains(environment.id)) early.push_back(environment);
            for (auto& environment : early) vault.hydrateEnvironmentSecrets(environment);
            deliver([shared, early = std::move(early)]() mutable { (*shared)(std::move(early), false); });
        }
        vault.hydrateSecrets(environments, protectedIds);
        deliver([this, shared, environments = std::move(environments)]() mutable {
            // Lowered before the callback, so a removal requested from inside it is not held back
            // by this read. The early answer leaves the count alone.
            --readsOut_;
            (*shared)(std::move(environments), true);
        });
    });
}

std::shared_future<void> BackgroundPasswordVault::persistSecrets(
    std::shared_ptr<const std::vector<BrowserEnvironment>> environments, std::set<Uuid> protectedIds,
    std::function<void(bool)> done) {
    auto stored = std::make_shared<std::promise<void>>();
    std::shared_future<void> future = stored->get_future().share();
    enqueue([environments = std::move(environments), protectedIds = std::move(protectedIds), stored,
             done = std::move(done)](EnvironmentPasswordVault& vault, const Delivery& deliver) mutable {
        vault.persistSecrets(*environments, protectedIds);
        // Set on the worker, so a thread blocked on the future is released without the scheduler
        // having to run anything.
        stored->set_value();
        // The failure flag is read here on the worker, before a later job can change it.
        deliver([done = std::move(done), failed = vault.lastSyncFailed()] { done(failed); });
    });
    return future;
}

void BackgroundPasswordVault::removeUnwantedAccounts(std::set<std::string> wantedAccounts,
                                                     std::set<Uuid> protectedIds) {
    // The request is dropped, not queued. With two reads out, the first answer leaves the count at
    // 1 and removals are still skipped.
    if (readsOut_ > 0) return;
    enqueue([wantedAccounts = std::move(wantedAccounts), protectedIds = std::move(protectedIds)](
                EnvironmentPasswordVault& vault, const Delivery&) mutable {
        vault.removeUnwantedAccounts(std::move(wantedAccounts), std::move(protectedIds));
    });
}

void BackgroundPasswordVault::pruneSecrets(const std::vector<BrowserEnvironment>& environments,
                                           const std::set<Uuid>& protectedIds) {
    // Captured by copy, since the caller's references may be gone when the worker gets here.
    enqueue([environments, protectedIds](EnvironmentPasswordVault& vault, const Delivery&) {
        vault.pruneSecrets(environments, protectedIds);
    });
}

void BackgroundPasswordVault::hydrateEnvironmentSecrets(BrowserEnvironment environment,
                                                        std::function<void(BrowserEnvironment)> done) {
    ++readsOut_;
    enqueue([this, environment = std::move(environment), done = std::move(done)](
                EnvironmentPasswordVault& vault, const Delivery& deliver) mutable {
        vault.hydrateEnvironmentSecrets(environment);
        deliver([this, done = std::move(done), environment = std::move(environment)]() mutable {
            --readsOut_;
            done(std::move(environment));
        });
    });
}

void BackgroundPasswordVault::discardSecrets(const std::vector<BrowserEnvironment>& environments) {
    enqueue([environments](EnvironmentPasswordVault& vault, const Delivery&) { vault.discardSecrets(environments); });
}

void BackgroundPasswordVault::whenIdle(std::function<void()> done) {
    // The job does no vault work; its turn coming up means the jobs queued before it have
    // finished.
    enqueue([done = std::move(done)](EnvironmentPasswordVault&, const Delivery& deliver) mutable {
        deliver(std::move(done));
    });
}

}  // namespace qv
