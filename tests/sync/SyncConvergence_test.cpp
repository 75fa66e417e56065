// Random histories of two machines that edit, create and delete records and sync now and then,
// in any interleaving, against one service: at the end both hold the same records as the service,
// nothing is missing that nobody deleted, and nothing deleted came back (but what the user chose
// to keep when the delete guard asked). A failure prints its seed; QV_TEST_SEED=<n> replays
// that history.

#include "support/FakeSyncService.hpp"
#include "support/MainLoop.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <random>
#include <set>

namespace qv {
namespace {

using test::FakeSyncService;
using Machine = test::FakeSyncMachine;
using Outcome = SyncRunner::Outcome;

class History {
public:
    explicit History(std::uint32_t seed) : random_(seed) {}

    void play(int steps) {
        for (int step = 0; step < steps; ++step) {
            Machine& machine = random_() % 2 ? a_ : b_;
            switch (random_() % 10) {
            case 0:
            case 1: create(machine); break;
            case 2:
            case 3:
            case 4: edit(machine); break;
            case 5: remove(machine); break;
            default: sync(machine); break;
            }
        }
    }

    // Syncs both machines until neither has anything left to push and both have pulled the last
    // change; deletions held back by the guard are allowed.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            sync(a_, /*allowDeletions=*/true);
            sync(b_, /*allowDeletions=*/true);
        }
    }

    void check() const {
        EXPECT_EQ(a_.store.records, b_.store.records);
        EXPECT_EQ(a_.store.records, service_.liveRecords());
        for (const auto& key : created_) {
            if (deleted_.contains(key))
                EXPECT_FALSE(a_.store.records.contains(key)) << key.text() << " came back after its deletion";
            else
                EXPECT_TRUE(a_.store.records.contains(key)) << key.text() << " vanished without being deleted";
        }
        EXPECT_FALSE(a_.runner.meta()->inflight);
        EXPECT_FALSE(b_.runner.meta()->inflight);
    }

private:
    void create(Machine& machine) {
        static const char* const types[] = {"workspace", "environment", "bookmark"};
        const SyncKey key = SyncKey::make(types[random_() % 3], fmt::format("00000000-0000-4000-8000-{:012d}", ++serial_));
        machine.store.records[key] = {{"name", fmt::format("n{}", serial_)}, {"n", static_cast<int>(random_() % 5)}};
        created_.insert(key);
    }

    const SyncKey* pick(Machine& machine) {
        if (machine.store.records.empty()) return nullptr;
        auto it = machine.store.records.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(random_() % machine.store.records.size()));
        return &it->first;
    }

    void edit(Machine& machine) {
        const SyncKey* key = pick(machine);
        if (key == nullptr) return;
        FieldMap& fields = machine.store.records[*key];
        switch (random_() % 3) {
        case 0: fields["name"] = fmt::format("renamed{}", random_() % 100); break;
        case 1: fields["n"] = static_cast<int>(random_() % 5); break;
        default: fields.erase("n"); break;
        }
    }

    void remove(Machine& machine) {
        const SyncKey* key = pick(machine);
        if (key == nullptr) return;
        deleted_.insert(*key);
        machine.store.records.erase(*key);
    }

    void sync(Machine& machine, bool allowDeletions = false) {
        // Now and then the connection drops after the service applied a push.
        if (!allowDeletions && random_() % 5 == 0) machine.transport.dropNextPushAnswer = true;
        auto result = *test::awaitTask(machine.runner.run("user", false));
        machine.transport.dropNextPushAnswer = false;
        for (int answers = 0; result && answers < 4; ++answers) {
            if (result->kind == Outcome::Kind::needsFirstSyncChoice)
                result = *test::awaitTask(machine.runner.resolveFirstSync(SyncRunner::FirstSyncChoice::merge));
            else if (result->kind == Outcome::Kind::deleteGuard) {
                const bool allow = allowDeletions || random_() % 2 == 0;
                // Refused deletions are revived on the service: those records count as kept.
                if (!allow)
                    for (const auto& key : machine.runner.pendingGuarded()->deletedKeys) deleted_.erase(key);
                result = *test::awaitTask(machine.runner.resolveDeleteGuard(allow));
            }
            else
                break;
        }
        if (!result) {
            ASSERT_TRUE(std::holds_alternative<SyncAPIError>(result.error()));
            EXPECT_FALSE(allowDeletions);
        }
    }

    std::mt19937 random_;
    FakeSyncService service_;
    Machine a_{service_};
    Machine b_{service_};
    int serial_ = 0;
    std::set<SyncKey> created_;
    std::set<SyncKey> deleted_;
};

TEST(SyncConvergence, RandomHistoriesOfTwoMachinesConverge) {
    std::uint32_t seed = std::random_device{}();
    int histories = 60;
    if (const char* text = std::getenv("QV_TEST_SEED")) {
        seed = static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
        histories = 1;
    }
    for (int n = 0; n < histories; ++n) {
        const std::uint32_t historySeed = seed + static_cast<std::uint32_t>(n);
        SCOPED_TRACE("QV_TEST_SEED=" + std::to_string(historySeed));
        History history(historySeed);
        history.play(150);
        history.settle();
        history.check();
        if (testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace qv
