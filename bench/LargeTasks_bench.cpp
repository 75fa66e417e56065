// The work of a large state's long tasks: importing a 10,000-bookmark HTML file onto 5,000
// bookmarks (reading and parsing the file when it is chosen, on a worker thread; then the store
// taking the chosen links, which the import sheet hands over in slices on the main loop, this
// figure being all of them in one call) and encoding the backup of 200 environments × 20 tabs,
// 10,000 history entries and 5,000 bookmarks (on a worker thread, before it is sealed there).
// How long the main loop stalls during each, in the running program: bench/load-state.

#include "BenchSupport.hpp"
#include "backup/BackupFile.hpp"
#include "backup/BookmarkImport.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

using namespace qv;

std::vector<BookmarkItem> existingBookmarks() {
    std::vector<BookmarkItem> bookmarks;
    for (int i = 0; i < 5000; ++i)
        bookmarks.push_back({.title = "Bookmark " + std::to_string(i),
                             .urlString = "https://bookmark" + std::to_string(i) + ".example.net/"});
    return bookmarks;
}

// 10,000 links in 100 folders; the first 1,000 are addresses the store holds already.
std::string tenThousandBookmarksFile() {
    std::string text = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" "
                       "CONTENT=\"text/html; charset=UTF-8\">\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
    for (int folder = 0; folder < 100; ++folder) {
        text += "<DT><H3 ADD_DATE=\"1700000000\">Folder " + std::to_string(folder) + "</H3>\n<DL><p>\n";
        for (int i = folder * 100; i < folder * 100 + 100; ++i) {
            const std::string url = i < 1000 ? "https://bookmark" + std::to_string(i) + ".example.net/"
                                             : "https://imported" + std::to_string(i) + ".example.org/page?id=" +
                                                   std::to_string(i);
            text += "<DT><A HREF=\"" + url + "\" ADD_DATE=\"1700000000\">Imported page &amp; number " +
                    std::to_string(i) + "</A>\n";
        }
        text += "</DL><p>\n";
    }
    return text + "</DL><p>\n";
}

// What choosing the file does, on a worker, before the import sheet shows: the file read and parsed.
void BM_ReadTenThousandBookmarksFile(benchmark::State& state) {
    bench::BenchFolder folder;
    const auto path = folder.path / "bookmarks.html";
    const std::string text = tenThousandBookmarksFile();
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    for (auto _ : state) {
        auto result = readBookmarksFile(path.string());
        if (result.folders.size() != 100) state.SkipWithError("the file did not read as 100 folders");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ReadTenThousandBookmarksFile)->Unit(benchmark::kMillisecond);

// What the import button leads to: the store takes 10,000 links onto its 5,000 bookmarks.
void BM_StoreImportsTenThousandBookmarks(benchmark::State& state) {
    std::vector<ImportedBookmark> links;
    for (const auto& folder : parseBookmarksHTML(tenThousandBookmarksFile()))
        links.insert(links.end(), folder.bookmarks.begin(), folder.bookmarks.end());
    for (auto _ : state) {
        state.PauseTiming();
        bench::BenchStore bench;
        bench.store->bookmarks.set(existingBookmarks());
        state.ResumeTiming();
        const auto [added, skipped] = bench.store->importBookmarks(links, std::nullopt);
        if (added != 9000 || skipped != 1000) state.SkipWithError("not 9,000 added and 1,000 skipped");
        state.PauseTiming();
        bench.store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StoreImportsTenThousandBookmarks)->Unit(benchmark::kMillisecond);

// The encoding an export does on a worker thread before the backup goes to be sealed.
void BM_EncodeLargeBackup(benchmark::State& state) {
    QuorvelBackupFile backup;
    for (int e = 0; e < 200; ++e) {
        BrowserEnvironment environment{.name = "Environment " + std::to_string(e), .note = "A note"};
        for (int t = 0; t < 20; ++t)
            environment.tabs.push_back(TabItem{.title = "Page " + std::to_string(t) + " of a site",
                                               .urlString = "https://site" + std::to_string(e) + ".example.com/path/" +
                                                            std::to_string(t) + "?q=search+terms"});
        environment.activeTabId = environment.tabs.front().id;
        backup.state.environments.push_back(std::move(environment));
    }
    std::vector<HistoryEntry> history;
    for (int i = 0; i < 10000; ++i)
        history.push_back({.urlString = "https://history" + std::to_string(i) + ".example.org/article",
                           .title = "An article worth reading, number " + std::to_string(i),
                           .lastVisitedAt = Date{757382400.0 - i * 60.0},
                           .visitCount = i % 7 + 1});
    backup.state.history = std::move(history);
    backup.state.bookmarks = existingBookmarks();
    backup.state.settings = AppSettings{};
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = BackupFile::encode(backup);
        if (!bytes) state.SkipWithError("the backup did not encode");
        else size = bytes->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_EncodeLargeBackup)->Unit(benchmark::kMillisecond);

}  // namespace
