// Closing what shows a page that is still loading: the window, the tab, the pane, the
// environment, or everything at once as on quit. The page comes from a loopback server that never
// answers, so the web view is always in the middle of its load when it goes.

#include "store/AppStore.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "window/BrowserPane.hpp"
#include "window/MainWindow.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/PaneSlotView.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::runMainLoopFor;
using test::runMainLoopUntil;

enum class Closing { window, tab, pane, environment, everything };
enum class Screen { shared, ownServer };

struct Case {
    const char* name;
    Closing closing;
    Screen screen;
};

class ClosingWhileLoadingTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (GetParam().screen == Screen::ownServer && !test::sharedPrivateXServer().display())
            GTEST_SKIP() << "needs Xvfb";
        server_.route("/hang", test::HttpTestServer::Response{.hang = true});
        // The program's own extension engine, which also follows every page's views.
        harness_.realExtensions = true;
        store_ = harness_.make();
        environment_ = harness_.showEnvironments({server_.url("/hang")}, SplitLayoutMode::single).front();
        showWindow();
        ASSERT_TRUE(runMainLoopUntil([&] { return window_->get_mapped() && pane() && pane()->get_width() > 0; }));
    }
    void TearDown() override { closeWindow(); }

    BrowserPane* pane() const { return window_ ? window_->slotView(PaneSlot::primary).browserPane() : nullptr; }
    const TabItem& tab() const { return environment_.tabs.front(); }
    void showWindow() {
        window_ = new MainWindow(*store_);
        if (GetParam().screen == Screen::ownServer)
            gtk_window_set_display(GTK_WINDOW(window_->gobj()), test::sharedPrivateXServer().display());
        window_->set_default_size(900, 600);
        window_->present();
    }
    void closeWindow() {
        if (!window_) return;
        window_->destroy();
        delete window_;
        window_ = nullptr;
    }
    // The view asked for the page and waits for it.
    bool loading() {
        auto state = store_->pool().runtimeState(tab().id, &tab());
        return runMainLoopUntil([&] { return server_.countRequestsTo("/hang") > 0 && state && state->isLoading.get(); },
                                20s);
    }

    test::HttpTestServer server_;
    test::RealPoolStore harness_;
    std::shared_ptr<AppStore> store_;
    BrowserEnvironment environment_;
    MainWindow* window_ = nullptr;
};

TEST_P(ClosingWhileLoadingTest, TheProgramGoesOnAndTheRestStillWorks) {
    ASSERT_TRUE(loading());
    switch (GetParam().closing) {
        case Closing::window:
            closeWindow();
            break;
        case Closing::tab:
            store_->closeTab({.environmentId = environment_.id, .tabId = tab().id});
            break;
        case Closing::pane:
            // The view leaves the window but stays with its tab, still loading.
            store_->setEnvironmentIdInPane(std::nullopt, PaneSlot::primary);
            break;
        case Closing::environment:
            store_->deleteEnvironment(environment_.id);
            break;
        case Closing::everything:
            // As on quit: the window, then the store and its web views, while the load goes on.
            closeWindow();
            store_->saveBeforeExit();
            store_.reset();
            harness_.store.reset();
            break;
    }
    // The engine finishes tearing down the page on later turns of the loop.
    runMainLoopFor(1500ms);
    if (!store_) return;
    // What is left still works: a new page in a tab of its own loads and shows.
    server_.route("/after", test::HttpTestServer::Response{.body = "<!doctype html><title>After</title>"});
    BrowserEnvironment fresh = harness_.showEnvironments({server_.url("/after")}, SplitLayoutMode::single).front();
    if (window_ == nullptr) showWindow();
    auto state = store_->pool().runtimeState(fresh.tabs.front().id, &fresh.tabs.front());
    EXPECT_TRUE(runMainLoopUntil([&] { return state && state->title.get() == "After"; }, 20s));
}

const Case kCases[] = {
    {"Window", Closing::window, Screen::shared},
    {"Tab", Closing::tab, Screen::shared},
    {"Pane", Closing::pane, Screen::shared},
    {"Environment", Closing::environment, Screen::shared},
    {"Everything", Closing::everything, Screen::shared},
    {"WindowOnOwnServer", Closing::window, Screen::ownServer},
    {"TabOnOwnServer", Closing::tab, Screen::ownServer},
    {"EverythingOnOwnServer", Closing::everything, Screen::ownServer},
};

INSTANTIATE_TEST_SUITE_P(Closing, ClosingWhileLoadingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
