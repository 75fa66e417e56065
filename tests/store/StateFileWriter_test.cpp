#include "store/StateFileWriter.hpp"

#include "support/TempHome.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

// A gate one thread waits at until another opens it (or, so that a fault cannot hang the
// test, until a few seconds pass).
class Gate {
public:
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    bool waitOpen(std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Stands for a document's records: says when and on which thread they are let go of, and can
// make letting go of them take as long as a large state's would.
struct Records {
    std::shared_ptr<Gate> releasing = std::make_shared<Gate>();
    std::shared_ptr<Gate> mayFinish;  // none: let go at once
    std::shared_ptr<std::promise<std::thread::id>> releasedOn = std::make_shared<std::promise<std::thread::id>>();
};

struct Held {
    explicit Held(Records records) : records_(std::move(records)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        records_.releasing->open();
        if (records_.mayFinish) records_.mayFinish->waitOpen();
        records_.releasedOn->set_value(std::this_thread::get_id());
    }
    Records records_;
};

// `started` opens as the writer begins encoding; the encoding then waits for `startWriting`.
StateFileWriter::Encode encodeHolding(const Records& records, std::shared_ptr<Gate> started = nullptr,
                                      std::shared_ptr<Gate> startWriting = nullptr) {
    return [held = std::make_shared<Held>(records), started,
            startWriting]() -> std::expected<std::string, std::string> {
        if (started) started->open();
        if (startWriting) startWriting->waitOpen();
        return std::string("{}");
    };
}

class StateFileWriterTest : public ::testing::Test {
protected:
    test::TempDir folder;
    std::filesystem::path file = folder.path() / "state.json";
    StateFileWriter writer{nullptr};
};

// Letting go of a large state's records takes a while: the thread handing over documents and
// taking outcomes must not wait for it.
TEST_F(StateFileWriterTest, ADocumentsRecordsAreLetGoOfOnTheWritersThreadWithoutHoldingUpTheCaller) {
    Records slow;
    slow.mayFinish = std::make_shared<Gate>();
    writer.submit(file, encodeHolding(slow));
    ASSERT_TRUE(slow.releasing->waitOpen()) << "the written document's records were never let go of";

    // While its records are still being let go of, the writer answers and takes the next document.
    auto calls = std::async(std::launch::async, [&] {
        (void)writer.takeOutcomes();
        (void)writer.isIdle();
        writer.submit(file, [] { return std::expected<std::string, std::string>(std::string("{\"next\": 1}")); });
    });
    const bool answered = calls.wait_for(2s) == std::future_status::ready;
    slow.mayFinish->open();
    calls.wait();
    EXPECT_TRUE(answered) << "the writer held its lock while letting go of the records";
    writer.wait();
    EXPECT_NE(slow.releasedOn->get_future().get(), std::this_thread::get_id());
}

TEST_F(StateFileWriterTest, ADocumentReplacedBeforeItWasWrittenIsLetGoOfOnTheWritersThread) {
    // The first document holds the writer until the second and third are handed over; the third
    // replaces the second, which is never written.
    auto started = std::make_shared<Gate>();
    auto startWriting = std::make_shared<Gate>();
    Records first;
    Records replaced;
    writer.submit(file, encodeHolding(first, started, startWriting));
    ASSERT_TRUE(started->waitOpen());
    writer.submit(file, encodeHolding(replaced));
    writer.submit(file, [] { return std::expected<std::string, std::string>(std::string("{\"last\": 1}")); });
    startWriting->open();
    writer.wait();

    auto releasedOn = replaced.releasedOn->get_future();
    ASSERT_EQ(releasedOn.wait_for(5s), std::future_status::ready);
    EXPECT_NE(releasedOn.get(), std::this_thread::get_id()) << "the replaced document went on the caller's thread";
    const auto outcomes = writer.takeOutcomes();
    ASSERT_EQ(outcomes.size(), 2U);
    EXPECT_EQ(outcomes.back().generation, 3U);
}

}  // namespace
}  // namespace qv
