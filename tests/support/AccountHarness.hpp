#pragma once

// An account manager on the loopback stand-in of the service, a keyring in memory and a clock
// the test moves, with a sync engine that records what the views ask of it: what the account
// views are tested on.

#include "account/AccountManager.hpp"
#include "account/SessionToken.hpp"
#include "account/SyncEngineInterface.hpp"
#include "platform/ManualScheduler.hpp"
#include "platform/MemorySecretStore.hpp"
#include "platform/UserDefaults.hpp"
#include "support/FakeAccountService.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

// Records each call; the status and switch change only when the test says so.
class RecordingSyncEngine final : public SyncEngineInterface {
public:
    void setEnabled(bool enabled) override { enabledCalls.push_back(enabled); }
    Task<void> syncNow() override {
        postponedWhenAsked.push_back(firstSyncPostponed);
        ++syncNowCalls;
        co_return;
    }
    void stopForErase() override { ++stopForEraseCalls; }

    std::vector<bool> enabledCalls;
    int stopForEraseCalls = 0;
    int syncNowCalls = 0;
    std::vector<bool> postponedWhenAsked;  // firstSyncPostponed at each syncNow
};

class AccountHarness {
public:
    static constexpr const char* kEmail = "ada@example.com";

    AccountHarness() { manager = makeManager(); }
    // Lets every flow of the manager end: cancelled waits at the scheduler's turn, cancelled
    // requests when their answer comes back on the main loop.
    ~AccountHarness() {
        manager.reset();
        scheduler.advance(0);
        spinMainLoopFor(std::chrono::milliseconds(50));
    }

    std::shared_ptr<AccountManager> makeManager() {
        return AccountManager::create({AccountAPI(fake.baseURL()), secrets, defaults, scheduler, clock});
    }

    // Signed in as at a start with a stored session; the user record arrives from the fake.
    void startSignedIn(bool withUser = true, std::string name = "Ada Lovelace") {
        manager.reset();
        (void)saveSessionToken(secrets, fake.issueToken({"user-ada", kEmail, std::move(name)}));
        if (!withUser) fake.server().failNext(503, "{}", std::string(FakeAccountService::kUserPath));
        manager = makeManager();
    }

    LogCapture log;
    TempDir dir;
    UserDefaults defaults{dir.path() / "defaults.json"};
    MemorySecretStore secrets;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    FakeAccountService fake;
    RecordingSyncEngine sync;
    std::shared_ptr<AccountManager> manager;
};

}  // namespace qv::test
