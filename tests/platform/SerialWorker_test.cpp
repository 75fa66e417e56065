// The worker's jobs run in order, and a worker that goes while one of them is stuck (a keyring
// behind a prompt nobody answers) does not wait for it: what was not begun is dropped, and the
// stuck job finishes later with what it owns.

#include "platform/SerialWorker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(SerialWorker, CarriesOutEveryJobPostedInOrderBeforeItGoes) {
    std::vector<int> done;
    {
        SerialWorker worker;
        for (int i = 0; i < 5; ++i) worker.post([&done, i] { done.push_back(i); });
        EXPECT_TRUE(worker.waitFor(30s));
        worker.post([&done] { done.push_back(5); });
    }
    EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(SerialWorker, GoingWhileAJobIsStuckDropsTheRestAndLetsTheStuckJobFinishWithWhatItOwns) {
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    auto ownedByStuck = std::make_shared<int>(1);
    auto ownedByQueued = std::make_shared<int>(2);
    std::weak_ptr<int> stuckHolds = ownedByStuck;
    std::weak_ptr<int> queuedHolds = ownedByQueued;
    std::atomic<bool> stuckFinished = false;
    std::atomic<bool> queuedRan = false;
    {
        SerialWorker worker;
        worker.post([answered, owned = std::move(ownedByStuck), &stuckFinished] {
            answered.wait();
            ++*owned;
            stuckFinished = true;
        });
        worker.post([owned = std::move(ownedByQueued), &queuedRan] { queuedRan = true; });
        // A wait that ran out: the worker then goes without waiting again.
        EXPECT_FALSE(worker.waitFor(50ms));
    }
    EXPECT_TRUE(queuedHolds.expired()) << "the dropped job's captures go with the worker";
    EXPECT_FALSE(stuckHolds.expired()) << "the stuck job keeps what it owns";

    answer.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!stuckHolds.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(stuckHolds.expired()) << "the stuck job finished and let go";
    EXPECT_TRUE(stuckFinished);
    EXPECT_FALSE(queuedRan);
}

}  // namespace
}  // namespace qv
