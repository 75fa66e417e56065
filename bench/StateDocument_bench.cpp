// Reading and writing a large state file: 200 environments of 20 tabs each, 1,000 history
// entries and 2,000 bookmarks. Reports the document's size in bytes beside the times.

#include "model/JsonCoding.hpp"
#include "model/PersistedAppState.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>

namespace {

// Times both directions of the state file's text form, with no store and no disk involved.
// largeState() builds the records in memory; one benchmark encodes them over and over, the other
// encodes them once beforehand and then decodes that same text in its loop. A failed conversion
// aborts the whole program, so no time is ever reported for a broken document. Both give the
// text's size and a throughput based on it.
qv::PersistedAppState largeState() {
    qv::PersistedAppState state;
    std::vector<qv::EnvWorkspace> workspaces;
    for (int w = 0; w < 5; ++w) workspaces.push_back(qv::EnvWorkspace{.name = fmt::format("Workspace {}", w)});
    for (int e = 0; e < 200; ++e) {
        qv::BrowserEnvironment env{.name = fmt::format("Environment {}", e),
                                   .color = qv::EnvColor::green,
                                   .note = "A note about this account",
                                   .workspaceId = workspaces[static_cast<std::size_t>(e % 5)].id};
        for (int t = 0; t < 20; ++t)
            env.tabs.push_back(qv::TabItem{.title = fmt::format("Page {} of environment {}", t, e),
                                           .urlString = fmt::format("https://site{}.example.com/path/{}?q={}", t, e, t),
                                           .isPinned = t == 0});
        // The fourth tab is the active one, not the pinned first, so the loop above must add at
        // least four tabs.
        env.activeTabId = env.tabs[3].id;
        if (e % 4 == 0) env.proxyConfig = qv::EnvProxyConfig{qv::ProxyType::socks5, "10.0.0.2", 1080, "user", ""};
        state.environments.push_back(std::move(env));
    }
    state.workspaces = std::move(workspaces);
    // Read through the state, because the local vector was moved from on the line before and its
    // front can't be relied on.
    state.activeWorkspaceId = state.workspaces->front().id;
    state.primaryEnvironmentId = state.environments.front().id;
    for (int r = 0; r < 10; ++r) state.recentURLs.push_back(fmt::format("https://recent{}.example.com/", r));
    // The list is optional and has to exist before the loop appends through it; using an empty
    // optional that way is undefined.
    state.history.emplace();
    // With 200 environments, each is named by five entries: environment 7 by entries 7, 207, 407,
    // 607 and 807. Visit times rise by one second per entry, and visit counts cycle from 1 to 17.
    for (int h = 0; h < 1000; ++h)
        state.history->push_back(qv::HistoryEntry{.urlString = fmt::format("https://history{}.example.com/a/b", h),
                                                  .title = fmt::format("Visited page {}", h),
                                                  .lastVisitedAt = qv::Date{762510900.25 + h},
                                                  .visitCount = h % 17 + 1,
                                                  .environmentId = state.environments[static_cast<std::size_t>(h % 200)].id});
    state.bookmarks.emplace();
    for (int b = 0; b < 2000; ++b)
        state.bookmarks->push_back(qv::BookmarkItem{.title = fmt::format("Bookmark {}", b),
                                                    .urlString = fmt::format("https://bookmark{}.example.com/", b)});
    state.settings = qv::AppSettings{};
    // Leaves a list that is present but empty, which is a different value from an optional holding
    // nothing.
    state.removedEnvironments.emplace();
    return state;
}

void BM_EncodeStateDocument(benchmark::State& bench) {
    const qv::PersistedAppState state = largeState();
    std::size_t bytes = 0;
    for (auto _ : bench) {
        auto text = qv::encodeStateDocument(state);
        if (!text) std::abort();
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    bench.counters["document_bytes"] = static_cast<double>(bytes);
    // The total over the run, from which the library works out bytes per second: 10 rounds of a
    // 1,000,000-byte text would count as 10,000,000 bytes.
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * bytes));
}
BENCHMARK(BM_EncodeStateDocument)->Unit(benchmark::kMillisecond);

void BM_DecodeStateDocument(benchmark::State& bench) {
    // Encoded once, outside the timing, so the loop measures decoding alone.
    const auto text = qv::encodeStateDocument(largeState());
    if (!text) std::abort();
    for (auto _ : bench) {
        // The decoded state is destroyed at the end of each round, so freeing its records is part
        // of the measured time.
        auto state = qv::decodeStateDocument(*text);
        if (!state) std::abort();
        benchmark::DoNotOptimize(state);
    }
    bench.counters["document_bytes"] = static_cast<double>(text->size());
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * text->size()));
}
BENCHMARK(BM_DecodeStateDocument)->Unit(benchmark::kMillisecond);

}  // namespace
