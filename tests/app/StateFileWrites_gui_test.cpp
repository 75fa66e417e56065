// How often the running application writes its state file while a page reloads itself: a
// reload changes nothing the file holds, so it must not be written again and again.

#include "app/AppTestSupport.hpp"
#include "store/AppStore.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebViewPool.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

namespace qv {
namespace {

using test::runMainLoopFor;
using test::runMainLoopUntil;

// Counts the times a file is replaced in its folder, as an atomic write replaces it.
class ReplacementCounter {
public:
    explicit ReplacementCounter(const std::filesystem::path& file) : name_(file.filename()) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~ReplacementCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReplacementCounter(const ReplacementCounter&) = delete;
    ReplacementCounter& operator=(const ReplacementCounter&) = delete;

    bool usable() const { return fd_ >= 0; }
    // The replacements seen since the last call.
    int take() {
        std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if (event->len > 0 && name_ == event->name) ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return std::exchange(count_, 0);
    }

private:
    int fd_ = -1;
    std::string name_;
    int count_ = 0;
};

class StateFileWritesGui : public test::RunningAppTest {};

TEST_F(StateFileWritesGui, APageThatReloadsItselfDoesNotRewriteTheStateFile) {
    test::HttpTestServer server;
    // A titled page that reloads itself every half second, as dashboards and tickers do.
    server.route("/ticker", test::HttpTestServer::Response{
                                .body = "<!doctype html><title>Ticker</title><p>price"
                                        "<script>setTimeout(() => location.reload(), 500)</script>"});

    BrowserEnvironment environment{.name = "Ticker"};
    environment.workspaceId = store->workspaces.get().front().id;
    environment.tabs = {TabItem{.title = "New Tab"}};
    environment.activeTabId = environment.tabs.front().id;
    store->switchWorkspace(store->workspaces.get().front().id);
    store->environments.set({environment});
    store->setLayoutMode(SplitLayoutMode::single);
    store->normalizePanes();
    store->showEnvironment(environment.id, PaneSlot::primary);
    const Uuid tab = environment.tabs.front().id;
    store->navigate({.environmentId = environment.id, .tabId = tab}, server.url("/ticker"));

    auto& pool = dynamic_cast<WebViewPool&>(store->pool());
    ASSERT_TRUE(runMainLoopUntil([&] {
        auto state = pool.existingRuntimeState(tab);
        return state && state->title.get() == "Ticker" && server.countRequestsTo("/ticker") >= 2;
    }));
    // What the first load changed (the address, the title, the history entry) is written once.
    ASSERT_TRUE(store->flushSaves());
    runMainLoopFor(std::chrono::milliseconds(600));
    store->flushSaves();

    ReplacementCounter writes(*store->stateFilePath());
    ASSERT_TRUE(writes.usable()) << "inotify: " << errno;
    writes.take();
    const std::size_t before = server.countRequestsTo("/ticker");
    ASSERT_TRUE(runMainLoopUntil([&] { return server.countRequestsTo("/ticker") >= before + 6; }));
    runMainLoopFor(std::chrono::milliseconds(600));
    store->flushSaves();
    EXPECT_EQ(writes.take(), 0) << "reloads seen: " << server.countRequestsTo("/ticker") - before;

    // A real change is still written.
    store->isSidebarVisible.set(!store->isSidebarVisible.get());
    ASSERT_TRUE(store->saveAndWait());
    EXPECT_GE(writes.take(), 1);
    store->isSidebarVisible.set(!store->isSidebarVisible.get());
    store->saveAndWait();
}

}  // namespace
}  // namespace qv
