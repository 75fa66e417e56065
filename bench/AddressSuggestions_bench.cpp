// Address suggestions while typing, over 1,000 history entries and 5,000 bookmarks. They are
// computed anew for every key press, so each must stay well under a millisecond.

#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace qv;

// Builds one store of synthetic records and times the same suggestion call against it with three
// different queries. suggestionStore() creates the store on first use, and each benchmark hands
// its query to suggestFor(), which runs the timed loop and reports how many rows came back. The
// records are shared by all three benchmarks, so their figures differ by query and not by data.
struct SuggestionStore : bench::BenchStore {
    SuggestionStore() {
        std::vector<EnvWorkspace> workspaces;
        for (int w = 0; w < 4; ++w) workspaces.push_back(EnvWorkspace{.name = "Workspace " + std::to_string(w)});
        // Copied here because the vector is moved into the store further down, after which it can
        // no longer be relied on to hold this id.
        workspace = workspaces.front().id;
        std::vector<BookmarkItem> bookmarks;
        for (int i = 0; i < 5000; ++i) {
            BookmarkItem bookmark{.title = "Bookmark number " + std::to_string(i) + " — Ünïcode title",
                                  .urlString = "https://bookmark" + std::to_string(i) + ".example.net/some/path"};
            // Every third bookmark belongs to a workspace and the rest to none. Since 3 and 4
            // share no factor, the owners rotate through all four: bookmarks 0, 3, 6 and 9 go to
            // workspaces 0, 3, 2 and 1.
            if (i % 3 == 0) bookmark.workspaceId = workspaces[i % workspaces.size()].id;
            bookmarks.push_back(std::move(bookmark));
        }
        std::vector<HistoryEntry> history;
        for (int i = 0; i < 1000; ++i) {
            history.push_back(HistoryEntry{.urlString = "https://history" + std::to_string(i) + ".example.org/article",
                                           .title = "An article worth reading, number " + std::to_string(i),
                                           .lastVisitedAt = Date{757382400.0 - i * 60.0},
                                           .visitCount = i % 7 + 1});
        }
        store->workspaces.set(std::move(workspaces));
        store->bookmarks.set(std::move(bookmarks));
        store->history.set(std::move(history));
    }
    Uuid workspace;
};

SuggestionStore& suggestionStore() {
    static SuggestionStore instance;
    return instance;
}

void suggestFor(benchmark::State& state, const std::string& query) {
    // Fetched before the loop, so the first benchmark to run doesn't count the building of the
    // store in its time.
    auto& s = suggestionStore();
    std::size_t count = 0;
    for (auto _ : state) {
        auto rows = s.store->addressSuggestions(query, s.workspace);
        count = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = static_cast<double>(count);
}

// The first letter: the lists fill at once.
void BM_AddressSuggestionsFirstLetter(benchmark::State& state) { suggestFor(state, "e"); }
BENCHMARK(BM_AddressSuggestionsFirstLetter)->Unit(benchmark::kMicrosecond);

// The digits 4321 occur in one record only, the bookmark of that number, as the history stops at
// 999.
void BM_AddressSuggestionsFewMatches(benchmark::State& state) { suggestFor(state, "number 4321"); }
BENCHMARK(BM_AddressSuggestionsFewMatches)->Unit(benchmark::kMicrosecond);

// Nothing matches: every bookmark and history entry is looked at.
void BM_AddressSuggestionsNoMatch(benchmark::State& state) { suggestFor(state, "zqxj"); }
BENCHMARK(BM_AddressSuggestionsNoMatch)->Unit(benchmark::kMicrosecond);

}  // namespace
