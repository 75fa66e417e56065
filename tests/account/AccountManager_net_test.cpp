// The account manager's sign-in, sign-out and session handling against the loopback stand-in of
// the service, on a clock the test moves by hand: the waits between polls, the code's lifetime,
// every ending of a sign-in, and what start-up and a refused session do.

#include "account/AccountManager.hpp"
#include "account/SessionToken.hpp"
#include "platform/ManualScheduler.hpp"
#include "platform/MemorySecretStore.hpp"
#include "platform/UserDefaults.hpp"
#include "support/FakeAccountService.hpp"
#include "support/LanguageScope.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeAccountService;
using Kind = AccountPhase::Kind;

// Kept at namespace scope so that lambdas without captures can use these names; the sign-out test
// turns such lambdas into plain function pointers, which a capture would make impossible.
const std::string kTokenPath(FakeAccountService::kTokenPath);
const std::string kCodePath(FakeAccountService::kDeviceCodePath);
const std::string kUserPath(FakeAccountService::kUserPath);
const std::string kSignOutPath(FakeAccountService::kSignOutPath);
const test::FakeAccountUser kAda{"user-ada", "ada@example.com", "Ada Lovelace"};

// Builds the JSON body of a refused token request: oauthError("slow_down") gives
// {"error":"slow_down"}. The tests queue it with status 400 on the token path.
std::string oauthError(const char* error) { return nlohmann::json{{"error", error}}.dump(); }

// Holds one manager together with everything it works on, so a test can replace the manager and
// keep its stores, clock and service. Requests travel over a real loopback connection and need the
// main loop to spin, while waits pass only when the scheduler is advanced; the helpers combine the
// two in the right order.
class AccountManagerTest : public testing::Test {
protected:
    // The tests compare message texts and page addresses literally, so the interface language is
    // fixed to English here. A test that needs another language opens a nested scope of its own.
    void SetUp() override { language_.emplace(InterfaceLanguage::en); }

    void TearDown() override {
        manager_.reset();
        // Let every flow the manager left behind run to its end.
        scheduler_.advance(0);
        // The log is searched only after the manager is gone and the main loop has run on for a
        // while, so that a secret written during the winding down is caught as well.
        test::spinMainLoopFor(50ms);
        for (const std::string& secret : fake_.issuedSecrets())
            EXPECT_FALSE(log_.contains(secret)) << "a token or code reached the log";
    }

    // A second call stands for a restart of the program, because the new manager gets the same
    // secret store and defaults. The new manager is created before the assignment lets go of the
    // old one, so a test that wants no overlap resets manager_ first.
    void makeManager() {
        manager_ = AccountManager::create({AccountAPI(fake_.baseURL()), secrets_, defaults_, scheduler_, clock_});
    }

    // Looks into the store directly instead of asking the manager. A failed read and a missing
    // token both come back as nullopt, so this proves absence only while reads are not set to
    // fail.
    std::optional<std::string> storedToken() {
        auto token = secrets_.read(sessionTokenService(), kSessionTokenAccount);
        return token ? *token : std::nullopt;
    }

    // Counts the token requests the server has recorded, so clearRequests() sets it back to zero.
    std::size_t polls() const { return fake_.server().countRequestsTo(kTokenPath); }

    // Until the flow waits for its next poll, or the sign-in ended.
    void settle() {
        // Two outcomes end the wait: a timer is set, which means the next poll is scheduled, or
        // the phase has left waitingForBrowser. After an approved poll it can return while the
        // user's record is still being fetched, so tests that need the record wait for it
        // separately.
        ASSERT_TRUE(test::spinMainLoopUntil([&] {
            return scheduler_.activeTimerCount() > 0 || manager_->phase.get().kind != Kind::waitingForBrowser;
        })) << "the sign-in neither waits nor ended";
    }

    // Starts a sign-in and waits until it has its code (or failed to get one).
    std::string startSignIn(std::optional<std::string> next = std::nullopt) {
        // The manager raises isRequestingCode before this call returns, so the wait below can't
        // pass before the request has begun.
        manager_->startSignIn(std::move(next));
        // An EXPECT, since a function that returns a value can't use the ASSERT macros. After a
        // timeout the helper goes on and returns whatever code the phase holds.
        EXPECT_TRUE(test::spinMainLoopUntil([&] { return !manager_->isRequestingCode.get(); }));
        // A sign-in this one replaced ends at the scheduler's next turn.
        scheduler_.advance(0);
        return manager_->phase.get().userCode;
    }

    // Moves the clock by one wait and lets the poll that falls due run.
    void pollOnce() {
        // Taken before the clock moves, because the poll may reach the server as soon as its timer
        // fires. The ASSERTs below leave only this helper, not the test that called it.
        const std::size_t before = polls();
        auto wait = scheduler_.secondsUntilNextTimer();
        ASSERT_TRUE(wait) << "no poll is waiting";
        // Advances by exactly the remaining wait, so one call brings one poll due. With an
        // interval of 5 s, three calls move the clock to 5, 10 and 15 s.
        scheduler_.advance(*wait);
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return polls() > before; })) << "no poll arrived";
        scheduler_.runPending();
        // The request's arrival doesn't mean its answer has been handled. Without this wait a test
        // could read the phase, or the next timer, before the manager has reacted to the answer.
        settle();
    }

    // The waits before each of the next polls.
    std::vector<double> waitsOfPolls(int count) {
        std::vector<double> waits;
        for (int i = 0; i < count; ++i) {
            // Read before pollOnce() uses the wait up. If no timer is set, -1 goes into the list,
            // so the comparison in the test shows which poll was missing.
            waits.push_back(scheduler_.secondsUntilNextTimer().value_or(-1));
            pollOnce();
        }
        return waits;
    }

    void signInFully() {
        const std::string code = startSignIn();
        // Approved before the first poll, so a single poll brings the token. The phase says signed
        // in before the user's record has arrived, hence the extra wait at the end.
        fake_.approve(code, kAda);
        pollOnce();
        ASSERT_TRUE(test::spinMainLoopUntil([&] { return manager_->user.get().has_value(); }));
    }

    // Members are destroyed in reverse order: the log capture outlives the rest, and the manager
    // goes before the stores, clock and scheduler it was given. dir_ must also stay ahead of
    // defaults_, and clock_ ahead of scheduler_, because their initializers use them.
    test::LogCapture log_;
    std::optional<test::LanguageScope> language_;
    test::TempDir dir_;
    UserDefaults defaults_{dir_.path() / "defaults.json"};
    MemorySecretStore secrets_;
    ManualClock clock_;
    ManualScheduler scheduler_{clock_};
    FakeAccountService fake_;
    std::shared_ptr<AccountManager> manager_;
};

TEST_F(AccountManagerTest, ApprovedSignInStoresTheTokenAndTheUser) {
    makeManager();
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedOut());
    manager_->startSignIn();
    // Between the call and the code's arrival only isRequestingCode tells that a sign-in is under
    // way; the phase stays signed out until there is a code to show.
    EXPECT_TRUE(manager_->isRequestingCode.get());
    EXPECT_EQ(manager_->phase.get().kind, Kind::signedOut);
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return !manager_->isRequestingCode.get(); }));
    const std::string code = manager_->phase.get().userCode;
    EXPECT_EQ(code, fake_.latestUserCode());
    EXPECT_EQ(manager_->phase.get(),
              AccountPhase::waitingForBrowser(code, fake_.baseURL() + "/device/?user_code=" + code));

    // This poll comes before the approval and must leave the sign-in waiting. Only the second one,
    // after the approval, brings the token.
    pollOnce();
    EXPECT_EQ(manager_->phase.get().kind, Kind::waitingForBrowser);
    fake_.approve(code, kAda);
    pollOnce();
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedIn());
    ASSERT_TRUE(storedToken());
    EXPECT_EQ(fake_.userForToken(*storedToken())->id, kAda.id);

    ASSERT_TRUE(test::spinMainLoopUntil([&] { return manager_->user.get().has_value(); }));
    EXPECT_EQ(manager_->user.get(), (AccountUser{kAda.id, kAda.email, kAda.name}));
    // The record was requested with the very token that was stored, and the next check finds it
    // saved in the defaults, where the next start can read it before the service answers.
    EXPECT_EQ(fake_.server().requestsTo(kUserPath).back().bearerToken(), storedToken());
    EXPECT_EQ(defaults_.getJson(AccountManager::kUserDefaultsKey),
              nlohmann::json({{"id", kAda.id}, {"email", kAda.email}, {"name", kAda.name}}));
    EXPECT_EQ(manager_->message.get(), std::nullopt);
}

TEST_F(AccountManagerTest, PollsFollowTheServicesPaceButNeverComeFasterThanFiveSeconds) {
    // The wait is the larger of the service's interval and 5 s: 0 and 3 are raised to 5, while 6
    // and 7 stand as they are.
    struct Case {
        int interval;
        double wait;
    } cases[] = {{0, 5}, {3, 5}, {5, 5}, {6, 6}, {7, 7}};
    makeManager();
    for (const auto& c : cases) {
        fake_.setGrantTiming(600, c.interval);
        startSignIn();
        // The first poll waits one full interval after the code arrived.
        EXPECT_EQ(polls(), 0u);
        EXPECT_EQ(waitsOfPolls(3), (std::vector<double>{c.wait, c.wait, c.wait})) << "interval " << c.interval;
        manager_->cancelSignIn();
        // The cancelled flow gets its turn to end before the requests are cleared. The next case
        // then begins with no timer left over and a poll count of zero.
        scheduler_.advance(0);
        fake_.server().clearRequests();
    }
}

TEST_F(AccountManagerTest, EverySlowDownAddsFiveSecondsToTheLaterPolls) {
    fake_.setGrantTiming(600, 5);
    makeManager();
    startSignIn();
    fake_.server().failNext(400, oauthError("slow_down"), kTokenPath);
    fake_.server().failNext(400, oauthError("slow_down"), kTokenPath);
    // The first wait is set before any answer and is 5 s. The first slow_down makes it 10 and the
    // second 15; the later polls get no slow_down, and the wait stays at 15 instead of falling
    // back.
    EXPECT_EQ(waitsOfPolls(4), (std::vector<double>{5, 10, 15, 15}));
}

TEST_F(AccountManagerTest, EachFailedSignInEndsSignedOutWithItsText) {
    // An empty arrange or answer is skipped. Cases without an answer fail while the code is
    // requested, so no poll is made for them; the others get their code and fail at the first
    // poll.
    struct Case {
        const char* what;
        std::function<void(test::FakeAccountService&, MemorySecretStore&)> arrange;  // before the sign-in starts
        std::function<void(test::FakeAccountService&, MemorySecretStore&)> answer;   // once the code is shown
        const char* text;
    } cases[] = {
        {"code request answered 500", []([[maybe_unused]] auto& fake, [[maybe_unused]] auto& secrets) { fake.server().failNext(500, "{}", kCodePath); }, nullptr,
         "Couldn't connect to Quorvel. Check your internet connection and try again."},
        {"code request dropped", []([[maybe_unused]] auto& fake, [[maybe_unused]] auto& secrets) { fake.server().dropNext(kCodePath); }, nullptr,
         "Couldn't connect to Quorvel. Check your internet connection and try again."},
        {"malformed code answer", []([[maybe_unused]] auto& fake, [[maybe_unused]] auto& secrets) { fake.server().malformedNext(kCodePath); }, nullptr,
         "Couldn't connect to Quorvel. Check your internet connection and try again."},
        {"denied in the browser", nullptr, []([[maybe_unused]] auto& fake, [[maybe_unused]] auto& secrets) { fake.deny(*fake.latestUserCode()); },
         "Sign-in was denied in the browser."},
        {"expired_token", nullptr,
         []([[maybe_unused]] auto& fake, [[maybe_unused]] auto& secrets) { fake.server().failNext(400, oauthError("expired_token"), kTokenPath); },
         "The sign-in code expired. Please try again."},
        {"invalid_grant", nullptr,
         []([[maybe_unused]] auto& fake, [[maybe_unused]] auto& secrets) { fake.server().failNext(400, oauthError("invalid_grant"), kTokenPath); },
         "The sign-in code expired. Please try again."},
        {"no keyring", []([[maybe_unused]] auto& fake, [[maybe_unused]] auto& secrets) { secrets.failAll(SecretOperation::write, SecretError::unavailable); },
         []([[maybe_unused]] auto& fake, [[maybe_unused]] auto& secrets) { fake.approve(*fake.latestUserCode(), kAda); },
         "Couldn't save the sign-in to the keyring. Please try again."},
        {"locked keyring", []([[maybe_unused]] auto& fake, [[maybe_unused]] auto& secrets) { secrets.failAll(SecretOperation::write, SecretError::locked); },
         []([[maybe_unused]] auto& fake, [[maybe_unused]] auto& secrets) { fake.approve(*fake.latestUserCode(), kAda); },
         "Couldn't save the sign-in to the keyring. Please try again."},
    };
    makeManager();
    for (const auto& c : cases) {
        // The keyring cases make every write fail until this call, unlike the server faults, which
        // are used up by one request. All cases share one manager, so each also shows that a new
        // sign-in works after the failure before it.
        secrets_.clearFailures();
        if (c.arrange) c.arrange(fake_, secrets_);
        startSignIn();
        if (c.answer) {
            c.answer(fake_, secrets_);
            pollOnce();
        }
        EXPECT_EQ(manager_->phase.get(), AccountPhase::signedOut()) << c.what;
        EXPECT_FALSE(manager_->isRequestingCode.get()) << c.what;
        EXPECT_EQ(manager_->message.get(), std::string(c.text)) << c.what;
        // In the keyring cases the service has granted a token, yet the sign-in must still end
        // signed out with nothing stored.
        EXPECT_EQ(storedToken(), std::nullopt) << c.what;
        EXPECT_EQ(scheduler_.activeTimerCount(), 0u) << c.what << ": no poll may follow";
    }
}

TEST_F(AccountManagerTest, TheCodesLifetimeEndsTheSignIn) {
    // Polls at 5 and 10 s; the wait that starts at 10 s, before the end at 12 s, still polls.
    fake_.setGrantTiming(12, 5);
    makeManager();
    startSignIn();
    pollOnce();
    pollOnce();
    EXPECT_EQ(manager_->phase.get().kind, Kind::waitingForBrowser);
    pollOnce();
    // The third poll falls at 15 s, past the end at 12 s, and is still sent. The lifetime decides
    // whether another wait begins; it doesn't cut short a wait already running.
    EXPECT_EQ(polls(), 3u);
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedOut());
    EXPECT_EQ(manager_->message.get(), "The sign-in code expired. Please try again.");

    // A token in that last poll still signs in.
    startSignIn();
    pollOnce();
    pollOnce();
    fake_.approve(*fake_.latestUserCode(), kAda);
    pollOnce();
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedIn());
    EXPECT_EQ(manager_->message.get(), std::nullopt);
}

TEST_F(AccountManagerTest, ACodeWithoutLifetimeFailsAtOnceWithoutPolling) {
    fake_.setGrantTiming(0, 5);
    makeManager();
    startSignIn();
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedOut());
    EXPECT_EQ(manager_->message.get(), "The sign-in code expired. Please try again.");
    // Far longer than the 5 s interval, so a poll left waiting by mistake would fall due here and
    // show up in the count.
    scheduler_.advance(60);
    test::spinMainLoopFor(20ms);
    EXPECT_EQ(polls(), 0u);
}

TEST_F(AccountManagerTest, AnUnreachableServiceWhilePollingEndsWithTheExpiryNotTheConnectionText) {
    // With a poll every 5 s, the four faults queued below meet the polls at 5, 10, 15 and 20 s.
    // The first three leave the sign-in waiting; at 20 s the lifetime is used up, and the expiry
    // text appears although the last poll also failed to connect.
    fake_.setGrantTiming(20, 5);
    makeManager();
    startSignIn();
    fake_.server().dropNext(kTokenPath);
    fake_.server().failNext(503, "<html>down</html>", kTokenPath);
    fake_.server().malformedNext(kTokenPath);
    fake_.server().dropNext(kTokenPath);
    for (int i = 0; i < 4; ++i) pollOnce();
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedOut());
    EXPECT_EQ(manager_->message.get(), "The sign-in code expired. Please try again.");
}

TEST_F(AccountManagerTest, AnEmptyTokenIsNoSignIn) {
    fake_.setGrantTiming(12, 5);
    makeManager();
    const std::string code = startSignIn();
    fake_.grantTokenTextNextTime("");
    fake_.approve(code, kAda);
    pollOnce();
    EXPECT_EQ(manager_->phase.get().kind, Kind::waitingForBrowser) << "keeps polling";
    EXPECT_EQ(storedToken(), std::nullopt);
    pollOnce();  // the grant is used up: "invalid_grant"
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedOut());
    EXPECT_EQ(manager_->message.get(), "The sign-in code expired. Please try again.");
    // An empty store alone couldn't tell a token that was never written from one written and then
    // removed; the call count can.
    EXPECT_EQ(secrets_.calls(SecretOperation::write), 0);
}

TEST_F(AccountManagerTest, CancellingStopsTheSignInAndKeepsTheMessage) {
    makeManager();
    // A first failure puts a text in place, so that the check after the next start can show it
    // being cleared.
    fake_.server().failNext(500, "{}", kCodePath);
    startSignIn();
    ASSERT_TRUE(manager_->message.get());

    // While the code is requested: a later answer changes nothing.
    fake_.server().delayNext(0.3, kCodePath);
    manager_->startSignIn();
    EXPECT_EQ(manager_->message.get(), std::nullopt) << "a new sign-in clears the old text";
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return fake_.grantCount() == 1 || !fake_.server().requests().empty(); }));
    manager_->cancelSignIn();
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedOut());
    EXPECT_FALSE(manager_->isRequestingCode.get());
    // Twice the 0.3 s delay of the answer, so a late code would have had time to change the phase
    // or the message.
    test::spinMainLoopFor(600ms);
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedOut());
    EXPECT_EQ(manager_->message.get(), std::nullopt);

    // While waiting for the browser: no poll follows.
    startSignIn();
    pollOnce();
    const std::size_t before = polls();
    // Set by hand while the sign-in runs, because starting a sign-in clears the message. Only then
    // can the test see that cancelling leaves an existing text alone.
    manager_->message.set("an earlier failure");
    manager_->cancelSignIn();
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedOut());
    EXPECT_EQ(manager_->message.get(), "an earlier failure");
    scheduler_.advance(60);
    test::spinMainLoopFor(50ms);
    EXPECT_EQ(polls(), before);
    EXPECT_EQ(scheduler_.activeTimerCount(), 0u);
}

TEST_F(AccountManagerTest, ASecondSignInEndsTheFirstSilently) {
    makeManager();
    const std::string first = startSignIn();
    const std::string second = startSignIn();
    // If both sign-ins had the same code, approving the first would also approve the second, and
    // the checks below would prove nothing.
    ASSERT_NE(first, second);
    EXPECT_EQ(manager_->phase.get().userCode, second);
    fake_.approve(first, kAda);
    pollOnce();
    EXPECT_EQ(manager_->phase.get().userCode, second) << "the first code no longer counts";
    EXPECT_EQ(manager_->message.get(), std::nullopt);
    EXPECT_EQ(scheduler_.activeTimerCount(), 1u) << "one flow polls";
}

TEST_F(AccountManagerTest, SignOutEndsTheSessionAndForgetsItHere) {
    makeManager();
    signInFully();
    // Copied now, since the store no longer has the token after signing out and the checks below
    // still need it.
    const std::string token = *storedToken();

    Task<void> signingOut = manager_->signOut();
    // Checked before the task is awaited: isWorking is already raised when signOut() returns, so
    // the interface can show it at once.
    EXPECT_TRUE(manager_->isWorking.get());
    ASSERT_TRUE(test::awaitTask(std::move(signingOut)));
    EXPECT_FALSE(manager_->isWorking.get());
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedOut());
    EXPECT_EQ(manager_->user.get(), std::nullopt);
    EXPECT_EQ(storedToken(), std::nullopt);
    EXPECT_FALSE(defaults_.contains(AccountManager::kUserDefaultsKey));
    EXPECT_FALSE(fake_.userForToken(token)) << "the service ended the session";
    EXPECT_EQ(fake_.server().requestsTo(kSignOutPath).back().bearerToken(), token);
}

TEST_F(AccountManagerTest, SignOutWithTheServiceDownStillSignsOut) {
    makeManager();
    // The unary plus turns each lambda into a plain function pointer. The three lambdas have
    // different types, and a braced list in a range-for needs one common type.
    for (auto fault : {+[](test::FakeServiceServer& s) { s.dropNext(kSignOutPath); },
                       +[](test::FakeServiceServer& s) { s.failNext(500, "<html/>", kSignOutPath); },
                       +[](test::FakeServiceServer& s) { s.delayNext(0.3, kSignOutPath); }}) {
        signInFully();
        // Queued after the sign-in and only for the sign-out path, so the fault meets exactly that
        // request. The faults are a dropped connection, an error answer and a slow one.
        fault(fake_.server());
        Task<void> signingOut = manager_->signOut();
        EXPECT_TRUE(manager_->isWorking.get());
        ASSERT_TRUE(test::awaitTask(std::move(signingOut)));
        EXPECT_FALSE(manager_->isWorking.get());
        EXPECT_EQ(manager_->phase.get(), AccountPhase::signedOut());
        EXPECT_EQ(storedToken(), std::nullopt);
    }
}

TEST_F(AccountManagerTest, StartUpFollowsTheKeyring) {
    const AccountUser ada{kAda.id, kAda.email, kAda.name};
    struct Case {
        const char* what;
        bool token;
        nlohmann::json storedUser;  // null: none
        Kind phase;
        std::optional<AccountUser> userAtStart;
    } cases[] = {
        {"nothing stored", false, nullptr, Kind::signedOut, std::nullopt},
        {"a stored record without a token", false, ada, Kind::signedOut, std::nullopt},
        {"token and record", true, ada, Kind::signedIn, ada},
        {"token without record", true, nullptr, Kind::signedIn, std::nullopt},
        {"token and an unreadable record", true, nlohmann::json{{"id", 7}}, Kind::signedIn, std::nullopt},
    };
    for (const auto& c : cases) {
        (void)secrets_.remove(sessionTokenService(), kSessionTokenAccount);
        if (c.token) {
            ASSERT_TRUE(saveSessionToken(secrets_, fake_.issueToken(kAda)));
        }
        defaults_.setJson(AccountManager::kUserDefaultsKey, c.storedUser);
        makeManager();
        // Read straight after creation, without spinning the main loop, so the start has to settle
        // the phase from the keyring alone. The token decides it: a record without a token stays
        // signed out and unused, and a missing or unreadable record doesn't undo a sign-in.
        EXPECT_EQ(manager_->phase.get().kind, c.phase) << c.what;
        EXPECT_EQ(manager_->user.get(), c.userAtStart) << c.what;
        if (c.token) {
            // The record is asked for afresh at every start while signed in.
            EXPECT_TRUE(test::spinMainLoopUntil([&] { return manager_->user.get() == ada; })) << c.what;
        }
        // The old manager and its flows must be finished before the next case rewrites the token
        // and the record they share.
        manager_.reset();
        scheduler_.advance(0);
    }
}

TEST_F(AccountManagerTest, AUserRecordTheServiceDidNotGiveIsAskedForAgain) {
    ASSERT_TRUE(saveSessionToken(secrets_, fake_.issueToken(kAda)));
    fake_.server().failNext(503, "<html/>", kUserPath);
    makeManager();
    // The only timer here is the one for asking again. The fault is used up by the first request,
    // so the second, sent after kUserRetrySeconds, brings the record.
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return scheduler_.activeTimerCount() == 1; }));
    EXPECT_EQ(manager_->user.get(), std::nullopt);
    EXPECT_EQ(scheduler_.secondsUntilNextTimer(), AccountManager::kUserRetrySeconds);
    scheduler_.advance(AccountManager::kUserRetrySeconds);
    EXPECT_TRUE(test::spinMainLoopUntil([&] { return manager_->user.get().has_value(); }));
}

TEST_F(AccountManagerTest, ARefusedSessionEndsOnlyWhenTheServiceConfirmsIt) {
    const std::string token = fake_.issueToken(kAda);
    ASSERT_TRUE(saveSessionToken(secrets_, token));
    makeManager();
    // Waits for the record request made at start-up. Otherwise it could still be under way when
    // the token is revoked or the requests are counted below.
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return manager_->user.get().has_value(); }));

    // The session still lives: nothing changes.
    ASSERT_TRUE(test::awaitTask(manager_->handleSessionRefused()));
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedIn());
    EXPECT_EQ(manager_->message.get(), std::nullopt);

    // A locked keyring says nothing about the session.
    fake_.revoke(token);
    secrets_.failAll(SecretOperation::read, SecretError::locked);
    const std::size_t asked = fake_.server().countRequestsTo(kUserPath);
    ASSERT_TRUE(test::awaitTask(manager_->handleSessionRefused()));
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedIn());
    // Without a readable token there is nothing to ask the service about, so no request goes out
    // and the user stays signed in, even though the session has in fact been revoked.
    EXPECT_EQ(fake_.server().countRequestsTo(kUserPath), asked);

    secrets_.clearFailures();
    // The token can be read again, so the manager can put the question to the service. Its refusal
    // is what ends the session, clears the user and removes the stored token.
    ASSERT_TRUE(test::awaitTask(manager_->handleSessionRefused()));
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedOut());
    EXPECT_EQ(manager_->user.get(), std::nullopt);
    EXPECT_EQ(manager_->message.get(), "Your session has ended. Sign in again.");
    EXPECT_EQ(storedToken(), std::nullopt);
}

TEST_F(AccountManagerTest, AStartUpWithAnEndedSessionSignsOutWithTheText) {
    const std::string token = fake_.issueToken(kAda);
    ASSERT_TRUE(saveSessionToken(secrets_, token));
    fake_.revoke(token);
    makeManager();
    // The start trusts the stored token at first, so the phase is briefly signed in. The sign-out
    // follows once the service has refused the token.
    EXPECT_EQ(manager_->phase.get(), AccountPhase::signedIn());
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return manager_->phase.get().kind == Kind::signedOut; }));
    EXPECT_EQ(manager_->message.get(), "Your session has ended. Sign in again.");
}

TEST_F(AccountManagerTest, PageAddressesFollowTheInterfaceLanguage) {
    makeManager();
    const std::string base = fake_.baseURL();
    EXPECT_EQ(manager_->websitePageURL("/support/"), base + "/support/");
    EXPECT_EQ(manager_->verificationURL("ABCD1234", std::nullopt), base + "/device/?user_code=ABCD1234");
    // The space in the code becomes %20. In the next address "=" and "&" are escaped to %3D and
    // %26, since a bare "&b" would be read as a further parameter of the device page; "/" and "?"
    // stay as they are.
    EXPECT_EQ(manager_->verificationURL("AB CD", std::string("/extensions/?a=1&b")),
              base + "/device/?user_code=AB%20CD&next=/extensions/?a%3D1%26b");
    {
        // The same manager gives the changed addresses, so the language is looked up at each call.
        // Chinese puts /zh-cn before the path, and English adds nothing.
        test::LanguageScope chinese(InterfaceLanguage::zhHans);
        EXPECT_EQ(manager_->websitePageURL("/device/"), base + "/zh-cn/device/");
        EXPECT_EQ(manager_->verificationURL("ABCD1234", std::nullopt), base + "/zh-cn/device/?user_code=ABCD1234");
    }
    // A base address may have a path and a trailing slash of its own. "/svc/" and "/extensions/"
    // join to "/svc/extensions/", with the path kept and the slash not doubled.
    manager_ = AccountManager::create({AccountAPI(base + "/svc/"), secrets_, defaults_, scheduler_, clock_});
    EXPECT_EQ(manager_->websitePageURL("/extensions/"), base + "/svc/extensions/");
}

TEST_F(AccountManagerTest, MessagesAreInTheInterfaceLanguageOfTheMomentOfFailure) {
    makeManager();
    // Opened after the manager was made, so a text chosen at creation would still be English. The
    // last check only asks that the text differs from the English one, so the wording of the
    // translation can change freely.
    test::LanguageScope chinese(InterfaceLanguage::zhHans);
    fake_.server().failNext(500, "{}", kCodePath);
    startSignIn();
    ASSERT_TRUE(manager_->message.get());
    EXPECT_NE(*manager_->message.get(), "Couldn't connect to Quorvel. Check your internet connection and try again.");
}

}  // namespace
}  // namespace qv
