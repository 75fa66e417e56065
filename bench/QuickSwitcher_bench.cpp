// The quick switcher's search over a large store: 200 environments with 10 tabs each, 5,000
// bookmarks and 1,000 history entries. The list is built anew for every key press, so each
// build has to fit well inside one frame (16 ms at 60 Hz).

#include "navigation/QuickSwitcherModel.hpp"
#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace qv;

// Fills one store with linked workspaces, environments, tabs, bookmarks and history, then times
// the building of the switcher's list for five kinds of query. largeStore() creates the store once
// and keeps it until the program ends, and searchFor() runs the timed loop for whichever query a
// benchmark passes in. Ids are read from the local vectors while these are still whole; only then
// are the vectors moved into the store.
struct LargeStore : bench::BenchStore {
    LargeStore() {
        std::vector<EnvWorkspace> workspaces;
        for (int w = 0; w < 8; ++w) workspaces.push_back(EnvWorkspace{.name = "Workspace " + std::to_string(w)});
        std::vector<BrowserEnvironment> environments;
        for (int e = 0; e < 200; ++e) {
            BrowserEnvironment environment{.name = "Environment " + std::to_string(e), .note = "Account for tests"};
            // Spreads the environments evenly, 25 to each of the 8 workspaces.
            environment.workspaceId = workspaces[e % workspaces.size()].id;
            // Every fourth environment gets a proxy, 50 in all. As 4 divides 8, these fall only
            // into workspaces 0 and 4. The highest e here is 196, so the remainder by 250 leaves
            // the number as it is and each host is different.
            if (e % 4 == 0) environment.proxyConfig = EnvProxyConfig{.type = ProxyType::socks5, .host = "10.0.0." + std::to_string(e % 250), .port = 1080};
            for (int t = 0; t < 10; ++t) {
                environment.tabs.push_back(TabItem{.title = "Page " + std::to_string(t) + " of a site",
                                                   .urlString = "https://site" + std::to_string(e) + ".example.com/p/" +
                                                                std::to_string(t)});
            }
            // Needs at least one tab in the list, and must come before the environment is moved
            // away on the next line.
            environment.activeTabId = environment.tabs.front().id;
            environments.push_back(std::move(environment));
        }
        std::vector<BookmarkItem> bookmarks;
        for (int i = 0; i < 5000; ++i) {
            BookmarkItem bookmark{.title = "Bookmark number " + std::to_string(i),
                                  .urlString = "https://bookmark" + std::to_string(i) + ".example.net/"};
            // A third of the bookmarks have a workspace. Bookmark 3 goes to workspace 3, 6 to 6
            // and 9 to 1, so all eight get some.
            if (i % 3 == 0) bookmark.workspaceId = workspaces[i % workspaces.size()].id;
            bookmarks.push_back(std::move(bookmark));
        }
        std::vector<HistoryEntry> history;
        for (int i = 0; i < 1000; ++i) {
            history.push_back(HistoryEntry{.urlString = "https://history" + std::to_string(i) + ".example.org/",
                                           .title = "An article, number " + std::to_string(i)});
        }
        store->workspaces.set(std::move(workspaces));
        store->environments.set(std::move(environments));
        store->bookmarks.set(std::move(bookmarks));
        store->history.set(std::move(history));
    }
};

LargeStore& largeStore() {
    static LargeStore instance;
    return instance;
}

void searchFor(benchmark::State& state, const std::string& query) {
    // The first call builds the whole store, which is why it stands outside the timed loop.
    auto& large = largeStore();
    std::size_t count = 0;
    for (auto _ : state) {
        auto items = quickSwitcherItems(large.store, query);
        count = items.size();
        // Keeps the optimizer from dropping a list that nothing else reads apart from its size.
        benchmark::DoNotOptimize(items.data());
    }
    state.counters["items"] = static_cast<double>(count);
}

// Every environment, workspace and command; no tab, and no bookmark with this many.
void BM_QuickSwitcherEmptyQuery(benchmark::State& state) { searchFor(state, ""); }
BENCHMARK(BM_QuickSwitcherEmptyQuery)->Unit(benchmark::kMillisecond);

// One letter matches nearly everything: every tab and every bookmark becomes a row.
void BM_QuickSwitcherOneLetter(benchmark::State& state) { searchFor(state, "e"); }
BENCHMARK(BM_QuickSwitcherOneLetter)->Unit(benchmark::kMillisecond);

// The query is in lower case while the bookmark titles begin with a capital, so the text differs
// from the title in case.
void BM_QuickSwitcherFewMatches(benchmark::State& state) { searchFor(state, "bookmark number 4321"); }
BENCHMARK(BM_QuickSwitcherFewMatches)->Unit(benchmark::kMillisecond);

void BM_QuickSwitcherNoMatch(benchmark::State& state) { searchFor(state, "zqxj"); }
BENCHMARK(BM_QuickSwitcherNoMatch)->Unit(benchmark::kMillisecond);

// A pasted page of text.
void BM_QuickSwitcherLongQuery(benchmark::State& state) { searchFor(state, std::string(20000, 'w')); }
BENCHMARK(BM_QuickSwitcherLongQuery)->Unit(benchmark::kMillisecond);

}  // namespace
