// The web view pool against real WebKit: how long an environment takes from nothing to its
// first page (network session, web view, a page from a loopback server), and how much memory
// the program and its WebKit processes hold with 1, 5 and 10 environments showing a page.
// Needs a display: run it as
//   xvfb-run -a dbus-run-session -- build/bench/bench_WebPool_bench
// Everything it stores goes into a temporary folder that is removed at the end.

#include "BenchSupport.hpp"
#include "web/WebViewPool.hpp"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Points the XDG folders at a private temporary folder before anything reads them.
struct TemporaryHome {
    TemporaryHome() {
        setenv("XDG_DATA_HOME", (folder.path / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder.path / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder.path / "config").c_str(), 1);
    }
    qv::bench::BenchFolder folder;
};

// The pages measured here open no windows.
class NoPopupTabs final : public qv::PopupTabOpener {
public:
    qv::WebViewHandle* openPopupTab(qv::EnvironmentTab, qv::PopupRequest&, std::optional<std::string>) override {
        return nullptr;
    }
};

std::shared_ptr<qv::PopupTabOpener> noPopupTabs() { return std::make_shared<NoPopupTabs>(); }

TemporaryHome& home() {
    static TemporaryHome instance;
    return instance;
}

bool startGtk() {
    static const bool started = [] {
        home();
        return gtk_init_check();
    }();
    return started;
}

class PageServer {
public:
    PageServer() : server_(soup_server_new(nullptr, nullptr)) {
        soup_server_add_handler(
            server_, nullptr,
            [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
                static const char page[] = "<!doctype html><title>Bench</title><p>A page from the loopback server.</p>";
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, page, sizeof page - 1);
            },
            nullptr, nullptr);
        soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
        GSList* uris = soup_server_get_uris(server_);
        gchar* text = g_uri_to_string(static_cast<GUri*>(uris->data));
        url_ = text;
        g_free(text);
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~PageServer() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    const std::string& url() const { return url_; }

private:
    SoupServer* server_;
    std::string url_;
};

qv::BrowserEnvironment environmentShowing(const std::string& address) {
    qv::BrowserEnvironment environment;
    qv::TabItem tab;
    tab.urlString = address;
    environment.tabs.push_back(tab);
    environment.activeTabId = tab.id;
    return environment;
}

// Shows the environment's tab and runs the main loop until its page has loaded.
bool showAndWait(qv::WebViewPool& pool, const qv::BrowserEnvironment& environment) {
    WebKitWebView* view = qv::WebViewPool::widget(pool.webView(environment.tabs[0], environment));
    const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (webkit_web_view_is_loading(view) || webkit_web_view_get_estimated_load_progress(view) < 1.0) {
        if (g_get_monotonic_time() > deadline) return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Proportional memory: shared libraries count once in all, not once per process.
long proportionalKiB(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    return 0;
}

pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// Resident memory of every process that descends from this one (WebKit's web and network
// processes, through their sandbox), and how many web processes there are.
std::pair<long, int> descendantsKiB(long (*measure)(pid_t) = residentKiB) {
    const pid_t self = getpid();
    long total = 0;
    int webProcesses = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return {0, 0};
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == self) continue;
        bool descends = false;
        for (pid_t up = parentOf(pid); up > 1; up = parentOf(up))
            if (up == self) {
                descends = true;
                break;
            }
        if (!descends) continue;
        total += measure(pid);
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("WebKitWebProces", 0) == 0) ++webProcesses;
    }
    closedir(proc);
    return {total, webProcesses};
}

void BM_FirstPageOfNewEnvironment(benchmark::State& state) {
    if (!startGtk()) {
        state.SkipWithError("no display");
        return;
    }
    PageServer server;
    qv::WebViewPool pool(noPopupTabs());
    // One page first, so the shared web and network processes are already running.
    showAndWait(pool, environmentShowing(server.url()));
    for (auto _ : state) {
        auto environment = environmentShowing(server.url());
        if (!showAndWait(pool, environment)) {
            state.SkipWithError("page did not load");
            return;
        }
        state.PauseTiming();
        pool.closeEnvironment(environment);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstPageOfNewEnvironment)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ResidentMemoryWithEnvironments(benchmark::State& state) {
    if (!startGtk()) {
        state.SkipWithError("no display");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    PageServer server;
    for (auto _ : state) {
        auto pool = std::make_unique<qv::WebViewPool>(noPopupTabs());
        for (int i = 0; i < count; ++i) showAndWait(*pool, environmentShowing(server.url()));
        // Let the processes settle after their first paint.
        const gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC;
        while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
        const auto [children, webProcesses] = descendantsKiB();
        const long own = residentKiB(getpid());
        state.counters["program_MiB"] = static_cast<double>(own) / 1024.0;
        state.counters["webkit_MiB"] = static_cast<double>(children) / 1024.0;
        state.counters["total_MiB"] = static_cast<double>(own + children) / 1024.0;
        state.counters["web_processes"] = webProcesses;
        state.PauseTiming();
        pool.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ResidentMemoryWithEnvironments)->Arg(1)->Arg(5)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// Runs the main loop for a while: processes settle after a page, or end after their last view.
void settle(double seconds) {
    const gint64 until = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
}

// Putting an environment to sleep: how much of the WebKit memory (PSS) its five pages added comes
// back once its web views are gone (freed_fraction; the goal is at least 0.9).
void BM_SleepGivesBackWebMemory(benchmark::State& state) {
    if (!startGtk()) {
        state.SkipWithError("no display");
        return;
    }
    PageServer server;
    for (auto _ : state) {
        qv::WebViewPool pool(noPopupTabs());
        showAndWait(pool, environmentShowing(server.url()));
        settle(1.0);
        const auto [before, webProcessesBefore] = descendantsKiB(proportionalKiB);
        state.counters["web_processes_before"] = webProcessesBefore;
        auto sleeper = environmentShowing(server.url());
        for (int i = 1; i < 5; ++i) {
            qv::TabItem tab;
            tab.urlString = server.url() + "?tab=" + std::to_string(i);
            sleeper.tabs.push_back(tab);
        }
        for (const auto& tab : sleeper.tabs) pool.webView(tab, sleeper);
        showAndWait(pool, sleeper);
        settle(2.0);
        const auto [awake, webProcessesAwake] = descendantsKiB(proportionalKiB);
        state.counters["web_processes_awake"] = webProcessesAwake;
        pool.unloadEnvironment(sleeper);
        settle(5.0);
        const auto [asleep, webProcesses] = descendantsKiB(proportionalKiB);
        state.counters["web_processes_left"] = webProcesses;
        state.counters["added_MiB"] = static_cast<double>(awake - before) / 1024.0;
        state.counters["given_back_MiB"] = static_cast<double>(awake - asleep) / 1024.0;
        state.counters["freed_fraction"] =
            awake > before ? static_cast<double>(awake - asleep) / static_cast<double>(awake - before) : 0.0;
    }
}
BENCHMARK(BM_SleepGivesBackWebMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
