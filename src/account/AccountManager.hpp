#pragma once

// The account state of this machine and every account operation: the device-code sign-in
// through the user's web browser, the sign-out, the signed-in user's record and the addresses of
// the service's web pages. One instance lives for the process, on the main thread. It never
// opens a browser itself: once a code is issued it publishes the address in `phase`, and the
// views offer it.

#include "account/AccountAPI.hpp"
#include "platform/Observable.hpp"
#include "platform/Scheduler.hpp"
#include "platform/SecretStore.hpp"
#include "platform/SerialWorker.hpp"
#include "platform/Task.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class UserDefaults;

struct AccountPhase {
    enum class Kind { waitingForBrowser, signedOut, signedIn };
    Kind kind = Kind::signedOut;
    std::string userCode;  // waitingForBrowser only
    std::string url;       // waitingForBrowser only: where the user confirms the code

    static AccountPhase signedOut() { return {}; }
    static AccountPhase signedIn() { return {Kind::signedIn}; }
    static AccountPhase waitingForBrowser(std::string userCode, std::string url) {
        return {Kind::waitingForBrowser, std::move(userCode), std::move(url)};
    }
    bool operator==(const AccountPhase&) const = default;
};

class AccountManager : public std::enable_shared_from_this<AccountManager> {
public:
    // The user default holding the signed-in user's record as JSON.
    static constexpr const char* kUserDefaultsKey = "account.user";
    // Polls never come closer together than this, whatever the service asks.
    static constexpr std::int64_t kMinimumPollSeconds = 5;
    // How long to wait before asking again for a user record the service did not give.
    static constexpr double kUserRetrySeconds = 60;

    struct Services {
        AccountAPI api;
        SecretStore& secrets;
        UserDefaults& defaults;
        Scheduler& scheduler;  // the waits between polls
        Clock& clock;          // the codes' lifetime
        // Every call on `secrets` runs on a thread of the manager's own, in the order asked, so
        // a locked keyring waiting for its user never stops the main loop. Off, they run in
        // place (a keyring in memory).
        bool keyringOnOwnThread = false;
        // The owner of `secrets`, when it is shared: a keyring call still waiting for its prompt
        // when the manager goes (it waits for it only a while) then finishes with it.
        std::shared_ptr<SecretStore> sharedSecrets;
    };

    // Signed in when the keyring holds a session token; the stored user record is restored and
    // a fresh one asked for. With the keyring on its own thread the phase turns signed in when
    // the keyring answers.
    static std::shared_ptr<AccountManager> create(Services services);
    ~AccountManager();
    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;

    Observable<AccountPhase> phase;
    Observable<std::optional<AccountUser>> user;
    Observable<bool> isWorking{false};         // a sign-out is under way
    Observable<bool> isRequestingCode{false};  // a sign-in started and has no code yet
    // The localized text of the last failed sign-in, until the next one starts.
    Observable<std::optional<std::string>> message;

    // Starts a sign-in, ending any running one silently. `next` is the page of the service's
    // web site the browser shows after the confirmation.
    void startSignIn(std::optional<std::string> next = std::nullopt);
    // Stops a running sign-in; `message` keeps its value.
    void cancelSignIn();
    // Ends the session on the service as far as it answers, then on this machine. Never fails.
    Task<void> signOut();
    // Forgets the session on this machine without asking the service.
    void signOutLocally();
    // After another service refused the session: when the keyring still holds a token, asks the
    // service whether the session lives; a refusal signs out here with a message. Without a
    // readable token (a locked keyring) nothing changes.
    Task<void> handleSessionRefused();

    // The page of the service's web site at `path` (beginning with "/") in the interface
    // language: Simplified Chinese pages lie under "/zh-cn".
    std::string websitePageURL(std::string_view path) const;
    // The "/device/" page with "user_code" and, when given, "next" in its query.
    std::string verificationURL(std::string_view userCode, const std::optional<std::string>& next) const;

    const AccountAPI& api() const { return services_.api; }

private:
    struct Flow;

    explicit AccountManager(Services services);
    void failSignIn(std::string text);
    // The keyring's answers; each call waits for the ones asked before it.
    static Task<std::optional<std::string>> loadToken(SerialWorker* keyring, std::shared_ptr<SecretStore> secrets);
    static Task<bool> saveToken(SerialWorker* keyring, std::shared_ptr<SecretStore> secrets, std::string token);
    // `services_.secrets`, owned along when its owner is shared.
    std::shared_ptr<SecretStore> secrets() const;
    void removeToken();
    void refreshUser();
    void storeUser(const AccountUser& record);
    void endSessionWithMessage();

    static Task<void> runRestore(std::weak_ptr<AccountManager> weak);
    static Task<void> runSignIn(std::weak_ptr<AccountManager> weak, std::shared_ptr<Flow> flow,
                                std::optional<std::string> next);
    static Task<void> runUserRefresh(std::weak_ptr<AccountManager> weak, std::shared_ptr<Flow> flow);
    static Task<void> runSignOut(std::weak_ptr<AccountManager> weak);
    static Task<void> runSessionCheck(std::weak_ptr<AccountManager> weak);

    Services services_;
    std::shared_ptr<Flow> signIn_;
    std::shared_ptr<Flow> userRefresh_;
    TimerHandle userRetry_;
    // Last: its destructor carries out the keyring calls already asked for (for a while), with
    // `services_`.
    std::unique_ptr<SerialWorker> keyring_;
};

}  // namespace qv
