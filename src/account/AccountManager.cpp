/*
 * Runs session restore, sign-in, user-record refresh and sign-out as coroutines over the manager's
 * observable values, the keyring and the stored defaults. They hold only a weak pointer while they
 * wait and lock it again afterwards, so a pending request doesn't keep the manager alive. After a
 * wait, the flag of a Flow or the phase tells whether the result is still wanted. A finished
 * sign-in or restore leads to a refresh; sign-out and a session the service refuses end in
 * signOutLocally.
 */
#include "account/AccountManager.hpp"

#include "account/SessionToken.hpp"
#include "platform/GObjectPtr.hpp"
#include "platform/L10n.hpp"
#include "platform/Log.hpp"
#include "platform/UrlCoding.hpp"
#include "platform/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <coroutine>
#include <functional>

namespace qv {

namespace {

constexpr std::string_view kConnectionText = "Couldn't connect to Quorvel. Check your internet connection and try again.";
constexpr std::string_view kExpiredText = "The sign-in code expired. Please try again.";
constexpr std::string_view kDeniedText = "Sign-in was denied in the browser.";
constexpr std::string_view kKeyringText = "Couldn't save the sign-in to the keyring. Please try again.";
constexpr std::string_view kSessionEndedText = "Your session has ended. Sign in again.";

}  // namespace

// One running operation of the manager (a sign-in, a user-record request). Cancelling it aborts
// its request and wakes it from its wait, so its coroutine ends soon instead of lingering until
// the next poll; a cancelled flow changes nothing any more.
struct AccountManager::Flow {
    explicit Flow(Scheduler& scheduler) : scheduler(scheduler) {}
    Flow(const Flow&) = delete;
    Flow& operator=(const Flow&) = delete;

    void cancel() {
        if (cancelled) return;
        // Set before anything else, because g_cancellable_cancel runs its connected callbacks at
        // once, and whatever they lead to must already find the flow cancelled.
        cancelled = true;
        g_cancellable_cancel(cancellable.get());
        // Set only while FlowSleep waits. During a keyring call nothing is hurried; the coroutine
        // sees the flag when that call returns.
        if (wake) wake();
    }

    Scheduler& scheduler;
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    bool cancelled = false;
    std::function<void()> wake;  // while the flow waits: ends the wait early
};

namespace {

// Waits on the flow's scheduler; a cancellation of the flow ends the wait at the scheduler's
// next turn (never from inside the cancelling call, which is still using the manager).
class FlowSleep {
public:
    FlowSleep(std::function<void()>& wake, Scheduler& scheduler, bool cancelled, double seconds)
        : wake_(wake), scheduler_(scheduler), cancelled_(cancelled), seconds_(seconds) {}
    FlowSleep(const FlowSleep&) = delete;
    FlowSleep& operator=(const FlowSleep&) = delete;

    // A flow cancelled beforehand doesn't wait at all; the loop checks the flag right after the
    // await.
    bool await_ready() const noexcept { return cancelled_; }
    void await_suspend(std::coroutine_handle<> handle) {
        handle_ = handle;
        timer_ = scheduler_.schedule(seconds_, [this] { resume(); });
        wake_ = [this] { timer_ = scheduler_.schedule(0, [this] { resume(); }); };
    }
    void await_resume() const noexcept {}

private:
    void resume() {
        // Cleared before resuming: the function points at this awaiter, which is gone once the
        // coroutine moves on, and a later Flow::cancel would call into it.
        wake_ = nullptr;
        // Resuming drops this awaiter with the timer that is calling; schedulers allow that.
        handle_.resume();
    }

    // Refers to the member of the Flow, which the waiting coroutine keeps alive through its shared
    // pointer.
    std::function<void()>& wake_;
    Scheduler& scheduler_;
    bool cancelled_;
    double seconds_;
    TimerHandle timer_;
    std::coroutine_handle<> handle_;
};

}  // namespace

std::shared_ptr<AccountManager> AccountManager::create(Services services) {
    std::shared_ptr<AccountManager> manager(new AccountManager(std::move(services)));
    // Started once the shared pointer exists, since the restore works through a weak pointer that
    // the constructor could not yet give.
    runRestore(manager).detach();
    return manager;
}

AccountManager::AccountManager(Services services) : services_(std::move(services)) {
    // Null means that keyring work has no thread of its own; removeToken then calls the store
    // directly.
    if (services_.keyringOnOwnThread) keyring_ = std::make_unique<SerialWorker>();
}

AccountManager::~AccountManager() {
    // Aborts the requests still running. Their coroutines find the weak pointer expired when they
    // resume and end without touching the manager.
    if (signIn_) signIn_->cancel();
    if (userRefresh_) userRefresh_->cancel();
    // The program is ending: a keyring behind an unlock prompt nobody answers is not waited for.
    if (keyring_ && !keyring_->waitFor(SerialWorker::kStopWait))
        logWarning("account",
                   "The keyring did not answer before the program ended: the session changes asked for since "
                   "were not made");
}

std::shared_ptr<SecretStore> AccountManager::secrets() const {
    if (services_.sharedSecrets) return services_.sharedSecrets;
    // A shared pointer that owns nothing: the store belongs to whoever supplied it and must
    // outlive its use here. Only sharedSecrets lets a keyring job keep the store alive by itself.
    return std::shared_ptr<SecretStore>(std::shared_ptr<SecretStore>(), &services_.secrets);
}

// Takes the worker and the store instead of the manager, so the caller can let go of the manager
// during the wait. The job writes into this coroutine's token, which is read only after the await.
Task<std::optional<std::string>> AccountManager::loadToken(SerialWorker* keyring, std::shared_ptr<SecretStore> secrets) {
    std::optional<std::string> token;
    WorkerCall call(keyring, [&token, secrets] { token = loadSessionToken(*secrets); });
    co_await call;
    co_return token;
}

// The job refers to the token and the result in this coroutine, so neither may be touched before
// the await returns. A store that refuses gives false, which ends the sign-in with a message.
Task<bool> AccountManager::saveToken(SerialWorker* keyring, std::shared_ptr<SecretStore> secrets, std::string token) {
    bool saved = false;
    WorkerCall call(keyring, [&saved, secrets, &token] { saved = saveSessionToken(*secrets, token); });
    co_await call;
    co_return saved;
}

Task<void> AccountManager::runRestore(std::weak_ptr<AccountManager> weak) {
    auto self = weak.lock();
    auto reading = loadToken(self->keyring_.get(), self->secrets());
    // Holding the manager here would put off its destruction for as long as a keyring prompt stays
    // open.
    self.reset();
    std::optional<std::string> token = co_await std::move(reading);
    self = weak.lock();
    if (!self) co_return;
    // A sign-in started meanwhile decides for itself.
    if (!token || self->signIn_ || self->phase.get() != AccountPhase::signedOut()) co_return;
    // Comes before the user record is known, so observers have to accept a signed-in phase without
    // a user. The same holds after a new sign-in.
    self->phase.set(AccountPhase::signedIn());
    // Shows the last known user at once, also when the service can't be reached; the refresh below
    // replaces the record when it succeeds.
    if (auto stored = self->services_.defaults.getJson(kUserDefaultsKey)) {
        try {
            self->user.set(stored->get<AccountUser>());
        } catch (const nlohmann::json::exception&) {
            // An unreadable record counts as none; the service gives a fresh one.
        }
    }
    // Also tests the restored token: a 401 to this request ends the session that was just shown as
    // signed in.
    self->refreshUser();
}

void AccountManager::startSignIn(std::optional<std::string> next) {
    // The earlier attempt sees its own flag when it wakes and leaves the shown state to the new
    // one.
    if (signIn_) signIn_->cancel();
    message.set(std::nullopt);
    isRequestingCode.set(true);
    signIn_ = std::make_shared<Flow>(services_.scheduler);
    // The coroutine gets this Flow itself and doesn't go by signIn_, which may point at a later
    // attempt by the time it resumes.
    runSignIn(weak_from_this(), signIn_, std::move(next)).detach();
}

void AccountManager::cancelSignIn() {
    if (signIn_) signIn_->cancel();
    signIn_.reset();
    // A cancelled coroutine changes nothing any more, so the values it had set are put back here.
    isRequestingCode.set(false);
    phase.set(AccountPhase::signedOut());
}

// Called by the sign-in coroutine about itself just before it ends, so there is nothing to cancel.
// The message comes last: an observer of it finds the phase signed out and no sign-in running.
void AccountManager::failSignIn(std::string text) {
    isRequestingCode.set(false);
    phase.set(AccountPhase::signedOut());
    signIn_.reset();
    message.set(std::move(text));
}

Task<void> AccountManager::runSignIn(std::weak_ptr<AccountManager> weak, std::shared_ptr<Flow> flow,
                                     std::optional<std::string> next) {
    using Kind = TokenPollResult::Kind;
    // The client is copied and the clock referred to, so the loop needs no manager between polls.
    // The clock and the flow's scheduler have to outlive the flow.
    AccountAPI api = weak.lock()->services_.api;
    Clock& clock = weak.lock()->services_.clock;

    auto request = api.requestDeviceCode(flow->cancellable.get());
    auto grant = co_await std::move(request);
    auto self = weak.lock();
    // Comes before the look at the grant: a cancelled attempt must not report a failure or set a
    // phase, as both may belong to a newer sign-in by now.
    if (!self || flow->cancelled) co_return;
    if (!grant) {
        if (grant.error().kind != AccountAPIError::Kind::cancelled) self->failSignIn(tr(kConnectionText));
        co_return;
    }
    self->isRequestingCode.set(false);
    self->phase.set(AccountPhase::waitingForBrowser(grant->userCode, self->verificationURL(grant->userCode, next)));
    self.reset();

    // Monotonic time keeps a change of the system clock from shortening or extending the code's
    // life. The count starts when the grant arrives: 600 seconds from 100 gives a deadline of 700.
    const double deadline = clock.monotonicSeconds() + static_cast<double>(grant->expiresIn);
    // An interval below the minimum, a negative one included, is raised to it, whatever the
    // service asked for.
    double wait = static_cast<double>(std::max(grant->interval, kMinimumPollSeconds));
    while (true) {
        // Checked before a wait and not after it, so one poll may still go out past the deadline.
        // With 10 seconds left and waits of 4, leaving out the time of the requests, polls go out
        // at 4, 8 and 12, and then the sign-in expires.
        if (clock.monotonicSeconds() >= deadline) {
            if (auto owner = weak.lock()) owner->failSignIn(tr(kExpiredText));
            co_return;
        }
        // Waiting comes first, so the first poll is sent a whole interval after the code is shown.
        co_await FlowSleep(flow->wake, flow->scheduler, flow->cancelled, wait);
        if (flow->cancelled || weak.expired()) co_return;

        auto polling = api.pollToken(grant->deviceCode, flow->cancellable.get());
        TokenPollResult result = co_await std::move(polling);
        self = weak.lock();
        if (!self || flow->cancelled) co_return;
        switch (result.kind) {
            // A lost connection or an unreadable answer doesn't end the sign-in: the next poll may
            // succeed, and the deadline limits the attempts.
            case Kind::pending:
            case Kind::failed:
                break;
            case Kind::slowDown:
                // The longer wait stays for the rest of this sign-in: starting from 5, two such
                // answers make it 10 and then 15.
                wait += 5;
                break;
            case Kind::denied:
                self->failSignIn(tr(kDeniedText));
                co_return;
            case Kind::expired:
                self->failSignIn(tr(kExpiredText));
                co_return;
            case Kind::granted:
                // An empty token is no credential: keep polling as after any unusable answer.
                if (result.token.empty()) break;
                {
                    // The token is stored before the phase changes, because later requests read it
                    // from the keyring and not from memory.
                    auto saving = saveToken(self->keyring_.get(), self->secrets(), result.token);
                    self.reset();
                    const bool saved = co_await std::move(saving);
                    self = weak.lock();
                    // Stopped while the keyring stored it: a manager that is gone leaves the
                    // session for the next start; one stopped by the user keeps no token that
                    // its signed-out phase does not show (a new sign-in stores its own after).
                    if (!self) co_return;
                    if (flow->cancelled) {
                        // A phase of signedIn here means that a newer sign-in has finished, and a
                        // removal would delete its token.
                        if (saved && self->phase.get().kind != AccountPhase::Kind::signedIn) self->removeToken();
                        co_return;
                    }
                    if (!saved) {
                        self->failSignIn(tr(kKeyringText));
                        co_return;
                    }
                    self->phase.set(AccountPhase::signedIn());
                    // Dropped without cancelling, since this flow is at its end. The refresh then
                    // reads the new token back from the keyring.
                    self->signIn_.reset();
                    self->refreshUser();
                }
                co_return;
        }
        // Let go before the next wait, so the loop doesn't keep the manager alive between polls.
        self.reset();
    }
}

// Cancels both the planned retry and the running request first, so the late answer of an older
// refresh can't replace that of a newer one.
void AccountManager::refreshUser() {
    userRetry_.cancel();
    if (userRefresh_) userRefresh_->cancel();
    userRefresh_ = std::make_shared<Flow>(services_.scheduler);
    runUserRefresh(weak_from_this(), userRefresh_).detach();
}

// The copy in the defaults is what runRestore shows on the next start.
void AccountManager::storeUser(const AccountUser& record) {
    user.set(record);
    services_.defaults.setJson(kUserDefaultsKey, nlohmann::json(record));
}

// The service has refused the token already, so it isn't asked to end the session.
void AccountManager::endSessionWithMessage() {
    signOutLocally();
    message.set(tr(kSessionEndedText));
}

Task<void> AccountManager::runUserRefresh(std::weak_ptr<AccountManager> weak, std::shared_ptr<Flow> flow) {
    std::optional<std::string> token;
    AccountAPI api = weak.lock()->services_.api;
    {
        auto owner = weak.lock();
        auto reading = loadToken(owner->keyring_.get(), owner->secrets());
        owner.reset();
        token = co_await std::move(reading);
    }
    // Without a token the phase stays as it is; what ends the session is a 401 from the service.
    if (!token || flow->cancelled || weak.expired()) co_return;
    auto fetching = api.fetchUser(std::move(*token), flow->cancellable.get());
    auto record = co_await std::move(fetching);
    auto self = weak.lock();
    if (!self || flow->cancelled) co_return;
    // The flow was not cancelled, so userRefresh_ still points at it. It is cleared before the
    // outcome is handled, so what follows finds no refresh running.
    self->userRefresh_.reset();
    if (record) {
        self->storeUser(*record);
        co_return;
    }
    switch (record.error().kind) {
        case AccountAPIError::Kind::unauthorized:
            self->endSessionWithMessage();
            break;
        case AccountAPIError::Kind::cancelled:
            break;
        case AccountAPIError::Kind::server:
        case AccountAPIError::Kind::network:
            // Sync waits for the record, so ask again later while none is known.
            if (!self->user.get()) {
                std::weak_ptr<AccountManager> later = self;
                // Holds only a weak pointer and checks the phase again, as the manager may be gone
                // or signed out when the timer fires. A retry that fails the same way plans the
                // next one.
                self->userRetry_ = self->services_.scheduler.schedule(kUserRetrySeconds, [later] {
                    if (auto owner = later.lock(); owner && owner->phase.get().kind == AccountPhase::Kind::signedIn)
                        owner->refreshUser();
                });
            }
            break;
    }
}

Task<void> AccountManager::signOut() { return runSignOut(weak_from_this()); }

Task<void> AccountManager::runSignOut(std::weak_ptr<AccountManager> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    // Keeps a sign-in in progress from moving the phase to signed in while the service is being
    // asked.
    if (self->signIn_) self->signIn_->cancel();
    self->signIn_.reset();
    self->isWorking.set(true);
    // Read before signOutLocally removes it, since the service needs the token to end the session
    // on its side.
    auto reading = loadToken(self->keyring_.get(), self->secrets());
    self.reset();
    std::optional<std::string> token = co_await std::move(reading);
    self = weak.lock();
    if (!self) co_return;
    if (token) {
        AccountAPI api = self->services_.api;
        self.reset();
        auto ending = api.signOut(std::move(*token));
        co_await std::move(ending);
        self = weak.lock();
        if (!self) co_return;
    }
    // Reached whatever the service answered, and also without a token or a connection: signing out
    // on this machine doesn't depend on the network.
    self->signOutLocally();
    self->isWorking.set(false);
}

// Stops the refresh and its retry before clearing the record, because a late answer would store
// the old user again. It doesn't wait: on return the phase is signed out, while the removal from
// the keyring may still be queued.
void AccountManager::signOutLocally() {
    if (userRefresh_) userRefresh_->cancel();
    userRefresh_.reset();
    userRetry_.cancel();
    removeToken();
    services_.defaults.remove(kUserDefaultsKey);
    phase.set(AccountPhase::signedOut());
    user.set(std::nullopt);
}

void AccountManager::removeToken() {
    // Asked after every earlier keyring call and before any later one, so a sign-in that follows
    // stores its token after this removal.
    std::shared_ptr<SecretStore> secrets = this->secrets();
    // Nobody awaits the queued removal; when the program ends, the destructor gives it a limited
    // time.
    if (keyring_)
        keyring_->post([secrets] { deleteSessionToken(*secrets); });
    else
        deleteSessionToken(*secrets);
}

Task<void> AccountManager::handleSessionRefused() { return runSessionCheck(weak_from_this()); }

// Asks the service again before ending a session that was reported as refused, and goes only by
// the answer to this request. There is no Flow to cancel it, so the phase is checked after each
// wait instead.
Task<void> AccountManager::runSessionCheck(std::weak_ptr<AccountManager> weak) {
    auto self = weak.lock();
    if (!self || self->phase.get().kind != AccountPhase::Kind::signedIn) co_return;
    // A locked or missing keyring says nothing about the session: stay signed in.
    auto reading = loadToken(self->keyring_.get(), self->secrets());
    self.reset();
    std::optional<std::string> token = co_await std::move(reading);
    self = weak.lock();
    if (!token || !self || self->phase.get().kind != AccountPhase::Kind::signedIn) co_return;
    AccountAPI api = self->services_.api;
    self.reset();
    auto fetching = api.fetchUser(std::move(*token));
    auto record = co_await std::move(fetching);
    self = weak.lock();
    if (!self || self->phase.get().kind != AccountPhase::Kind::signedIn) co_return;
    // Other errors leave the session and the stored record as they are, and no retry is planned.
    if (record) {
        self->storeUser(*record);
    } else if (record.error().kind == AccountAPIError::Kind::unauthorized) {
        self->endSessionWithMessage();
    }
}

std::string AccountManager::websitePageURL(std::string_view path) const {
    // Only this exact language code has pages of its own here: "/device/" becomes
    // "/zh-cn/device/", and other languages get the path unchanged.
    const std::string prefix = resolvedLanguageCode() == "zh-Hans" ? "/zh-cn" : "";
    return services_.api.urlFor(prefix + std::string(path));
}

std::string AccountManager::verificationURL(std::string_view userCode, const std::optional<std::string>& next) const {
    std::string url = websitePageURL("/device/");
    // The page address comes from urlFor, which joins without a query, so the question mark is
    // added here. The values are encoded one by one, which keeps the separators between them
    // intact.
    url += "?user_code=" + percentEncode(userCode, url_chars::kQueryItem);
    if (next) url += "&next=" + percentEncode(*next, url_chars::kQueryItem);
    return url;
}

}  // namespace qv
