// Saving and loading a large state: 200 environments with 20 tabs each, 1,000 history entries
// and 2,000 bookmarks. The save is the whole immediate save (layout capture, password vault,
// encoding, atomic write with fsync); the load is a whole store start-up on that file.

#include "BenchSupport.hpp"
#include "model/JsonCoding.hpp"
#include "platform/ManualScheduler.hpp"
#include "platform/UserDefaults.hpp"
#include "store/AppStore.hpp"
#include "store/StateFileReadAhead.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

using namespace qv;

using bench::BenchFolder;

PersistedAppState largeState() {
    PersistedAppState state;
    std::vector<EnvWorkspace> workspaces;
    for (int w = 0; w < 5; ++w) workspaces.push_back(EnvWorkspace{.name = "Workspace " + std::to_string(w)});
    for (int e = 0; e < 200; ++e) {
        BrowserEnvironment environment{.name = "Environment " + std::to_string(e), .note = "A note"};
        environment.workspaceId = workspaces[e % workspaces.size()].id;
        for (int t = 0; t < 20; ++t) {
            environment.tabs.push_back(TabItem{.title = "Page " + std::to_string(t) + " of a site",
                                               .urlString = "https://site" + std::to_string(e) + ".example.com/path/" +
                                                            std::to_string(t) + "?q=search+terms"});
        }
        environment.activeTabId = environment.tabs.front().id;
        state.environments.push_back(std::move(environment));
    }
    std::vector<HistoryEntry> history;
    for (int i = 0; i < 1000; ++i) {
        history.push_back(HistoryEntry{.urlString = "https://history" + std::to_string(i) + ".example.org/article",
                                       .title = "An article worth reading, number " + std::to_string(i),
                                       .lastVisitedAt = Date{757382400.0 - i * 60.0},
                                       .visitCount = i % 7 + 1});
    }
    std::vector<BookmarkItem> bookmarks;
    for (int i = 0; i < 2000; ++i) {
        bookmarks.push_back(BookmarkItem{.title = "Bookmark " + std::to_string(i),
                                         .urlString = "https://bookmark" + std::to_string(i) + ".example.net/"});
    }
    state.workspaces = std::move(workspaces);
    state.activeWorkspaceId = state.workspaces->front().id;
    state.history = std::move(history);
    state.bookmarks = std::move(bookmarks);
    state.settings = AppSettings{};
    state.removedEnvironments = std::vector<RemovedEnvironment>{};
    for (int i = 0; i < 10; ++i) state.recentURLs.push_back("https://recent" + std::to_string(i) + ".example.com/");
    return state;
}

// A data folder holding the large state, and everything a store needs to start on it.
// Counts the saves the store reports to sync.
class CountedSaves final : public StoreChangeObserver {
public:
    explicit CountedSaves(int& count) : count_(count) {}
    void localStateSaved() override { ++count_; }
    void backupImported() override {}

private:
    int& count_;
};

struct LargeStateFixture {
    LargeStateFixture() : defaults(folder.path / "defaults.json") {
        std::filesystem::create_directories(folder.path / "data");
        auto text = encodeStateDocument(largeState());
        if (!text) std::abort();
        stateText = *text;
        writeStateFile();
    }
    void writeStateFile() const {
        FILE* file = std::fopen((folder.path / "data" / "state.json").c_str(), "wb");
        std::fwrite(stateText.data(), 1, stateText.size(), file);
        std::fclose(file);
    }
    std::shared_ptr<AppStore> makeStore(std::shared_ptr<StateFileReadAhead> readAhead = nullptr) {
        AppStoreDependencies deps;
        deps.stateFileReadAhead = std::move(readAhead);
        deps.userDefaults = &defaults;
        deps.scheduler = &scheduler;
        deps.clock = &clock;
        deps.dataDirectory = folder.path / "data";
        deps.changes = changes;
        return AppStore::create(std::move(deps));
    }

    std::shared_ptr<StoreChangeRelay> changes = std::make_shared<StoreChangeRelay>();
    BenchFolder folder;
    UserDefaults defaults;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    std::string stateText;
};

// The time a save keeps the main thread: the copy of the records and the hand-over to the
// writer. The write itself is waited for outside the timing, so every save starts idle. With
// argument 1 a tab's title changes before each save, as when a page loads; with 0 nothing
// changes. `p99CpuMs` is the main thread's own time for the save, `p99CpuWithOutcomeMs` that
// time with the handling of the writer's outcome (the main thread lets go of what the save held).
void BM_SaveLargeStateMainThread(benchmark::State& state) {
    LargeStateFixture fixture;
    auto store = fixture.makeStore();
    const bool changeATab = state.range(0) == 1;
    std::vector<double> times;
    std::vector<double> cpuTimes;
    std::vector<double> cpuWithOutcomeTimes;
    // The main thread's own work, apart from the time other processes of a loaded machine took
    // its core away; waiting for the writer takes none.
    auto threadSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    int round = 0;
    for (auto _ : state) {
        if (changeATab) {
            state.PauseTiming();
            editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
                list[static_cast<std::size_t>(round) % list.size()].tabs.front().title = "Loaded " + std::to_string(round);
            });
            ++round;
            state.ResumeTiming();
        }
        const double cpuStart = threadSeconds();
        const auto start = std::chrono::steady_clock::now();
        store->save();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuTimes.push_back(threadSeconds() - cpuStart);
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        store->flushSaves();
        cpuWithOutcomeTimes.push_back(threadSeconds() - cpuStart);
    }
    // The worst save, and the 99th percentile (the machine's own hiccups land in the worst).
    auto p99 = [](std::vector<double>& list) {
        std::sort(list.begin(), list.end());
        return list[list.size() * 99 / 100] * 1000;
    };
    if (!times.empty()) {
        state.counters["p99Ms"] = p99(times);
        state.counters["worstMs"] = times.back() * 1000;
        state.counters["p99CpuMs"] = p99(cpuTimes);
        state.counters["p99CpuWithOutcomeMs"] = p99(cpuWithOutcomeTimes);
    }
    state.counters["fileBytes"] = static_cast<double>(fixture.stateText.size());
}
BENCHMARK(BM_SaveLargeStateMainThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The whole save until the file is on disk: copy, encoding, atomic write with fsync.
void BM_SaveLargeStateToDisk(benchmark::State& state) {
    LargeStateFixture fixture;
    auto store = fixture.makeStore();
    for (auto _ : state) store->saveAndWait();
}
BENCHMARK(BM_SaveLargeStateToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeLargeState(benchmark::State& state) {
    LargeStateFixture fixture;
    auto store = fixture.makeStore();
    for (auto _ : state) benchmark::DoNotOptimize(encodeStateDocument(store->makePersistedState()));
}
BENCHMARK(BM_EncodeLargeState)->Unit(benchmark::kMillisecond);

void BM_LoadLargeState(benchmark::State& state) {
    LargeStateFixture fixture;
    for (auto _ : state) {
        auto store = fixture.makeStore();
        benchmark::DoNotOptimize(store->environments.get().size());
        state.PauseTiming();
        store.reset();
        fixture.writeStateFile();  // the start-up may have saved a repaired state
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadLargeState)->Unit(benchmark::kMillisecond);

// What the start costs the main thread when the state file was read and decoded while GTK
// started (the program starts that read first thing in main): the store takes the document.
void BM_LoadLargeStateReadAhead(benchmark::State& state) {
    LargeStateFixture fixture;
    for (auto _ : state) {
        state.PauseTiming();
        auto readAhead = StateFileReadAhead::start(fixture.folder.path / "data" / "state.json");
        readAhead->wait();
        state.ResumeTiming();
        auto store = fixture.makeStore(readAhead);
        benchmark::DoNotOptimize(store->environments.get().size());
        state.PauseTiming();
        store.reset();
        fixture.writeStateFile();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadLargeStateReadAhead)->Unit(benchmark::kMillisecond);

// Not timed: a burst of 1,000 debounced saves must end in exactly one write.
void BM_ScheduleSaveBurst(benchmark::State& state) {
    LargeStateFixture fixture;
    auto store = fixture.makeStore();
    int writes = 0;
    const auto counter = std::make_shared<CountedSaves>(writes);
    fixture.changes->attach(counter);
    for (auto _ : state) {
        writes = 0;
        for (int i = 0; i < 1000; ++i) store->scheduleSave();
        fixture.scheduler.advance(1.0);
        store->flushSaves();
        if (writes != 1) state.SkipWithError("a burst of scheduled saves did not end in exactly one write");
    }
    state.counters["writesPerBurst"] = writes;
}
BENCHMARK(BM_ScheduleSaveBurst)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
