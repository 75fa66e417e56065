// A large restored state as a person meets it: twenty environments of ten tabs each, four of
// them side by side. Only the pages in view load at start; an environment chosen in the sidebar
// shows all of its tabs at once and loads its active page, and its tab strip works once the
// window goes to the single layout.

#include "model/PersistedAppState.hpp"
#include "store/AppStore.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebViewContainer.hpp"
#include "window/BrowserPane.hpp"
#include "window/MainWindow.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/PaneSlotView.hpp"
#include "window/Sidebar.hpp"
#include "window/TabChip.hpp"
#include "window/Toolbar.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::runMainLoopFor;
using test::runMainLoopUntil;

constexpr int kEnvironments = 20;
constexpr int kTabs = 10;

std::string tabPath(int environment, int tab) {
    return "/e" + std::to_string(environment) + "t" + std::to_string(tab);
}
std::string tabTitle(int environment, int tab) {
    return "Tab " + std::to_string(environment) + "." + std::to_string(tab);
}
// Each environment's active tab is another one of its ten, not always the first.
int activeTabOf(int environment) { return environment % kTabs; }

class RestoredEnvironmentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!xserver.display()) GTEST_SKIP() << "needs Xvfb";
        PersistedAppState state;
        for (int e = 1; e <= kEnvironments; ++e) {
            BrowserEnvironment environment;
            environment.name = "Environment " + std::to_string(e);
            environment.sortKey = "a" + std::to_string(100 + e);
            for (int t = 0; t < kTabs; ++t) {
                const std::string path = tabPath(e, t);
                server.route(path, test::HttpTestServer::Response{
                                       .body = "<!doctype html><title>" + tabTitle(e, t) + "</title>" + path});
                TabItem tab;
                tab.title = tabTitle(e, t);
                tab.urlString = server.url(path);
                environment.tabs.push_back(tab);
            }
            environment.activeTabId = environment.tabs[static_cast<std::size_t>(activeTabOf(e))].id;
            state.environments.push_back(environment);
        }
        state.layoutMode = SplitLayoutMode::splitGrid2x2;
        state.primaryEnvironmentId = state.environments[0].id;
        state.secondaryEnvironmentId = state.environments[1].id;
        state.tertiaryEnvironmentId = state.environments[2].id;
        state.quaternaryEnvironmentId = state.environments[3].id;
        environments = state.environments;
        std::filesystem::create_directories(harness.stateFile().parent_path());
        std::ofstream(harness.stateFile()) << nlohmann::json(state).dump();

        store = harness.make();
        window = new MainWindow(*store);
        gtk_window_set_display(GTK_WINDOW(window->gobj()), xserver.display());
        window->set_default_size(1000, 740);
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped(); }));
    }
    void TearDown() override {
        if (window) window->destroy();
        delete window;
    }

    BrowserPane* pane(PaneSlot slot) const { return window->slotView(slot).browserPane(); }

    // Whether the slot's host shows the finished page at `path`.
    bool showsLoaded(PaneSlot slot, const std::string& path) const {
        auto* web = window->slotView(slot).webContent();
        WebKitWebView* view = web ? web->host().hostedWebView() : nullptr;
        if (!view || webkit_web_view_is_loading(view)) return false;
        const char* uri = webkit_web_view_get_uri(view);
        return uri && uri == server.url(path);
    }

    // Clicks `widget` until `done`: on a busy machine the private X server now and then drops the
    // first click of a window that has not had the pointer yet.
    static bool clickUntil(Gtk::Widget& widget, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            test::clickWidget(widget);
            if (runMainLoopUntil(done, 3s)) return true;
        }
        return false;
    }

    // The tab pages the server has been asked for.
    std::set<std::string> requestedPages() const {
        std::set<std::string> paths;
        for (const auto& request : server.requests())
            if (request.path.starts_with("/e")) paths.insert(request.path);
        return paths;
    }

    test::PrivateXServer& xserver = test::sharedPrivateXServer();
    test::HttpTestServer server;
    test::RealPoolStore harness;
    std::shared_ptr<AppStore> store;
    std::vector<BrowserEnvironment> environments;
    MainWindow* window = nullptr;
};

TEST_F(RestoredEnvironmentsTest, OnlyPagesInViewLoadAndAnEnvironmentChosenInTheSidebarShowsItsTabsAndPage) {
    const PaneSlot slots[] = {PaneSlot::primary, PaneSlot::secondary, PaneSlot::tertiary, PaneSlot::quaternary};
    std::set<std::string> inView;
    for (int e = 1; e <= 4; ++e) inView.insert(tabPath(e, activeTabOf(e)));
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            for (int e = 1; e <= 4; ++e)
                if (!showsLoaded(slots[e - 1], tabPath(e, activeTabOf(e)))) return false;
            return true;
        },
        30s));
    // Long enough for a page out of view to have been asked for, had it been loaded.
    runMainLoopFor(1s);
    EXPECT_EQ(requestedPages(), inView);

    // The sidebar lists every environment, the ones out of view included.
    Sidebar& sidebar = window->sidebarView();
    std::vector<std::string> labels;
    test::forEachDescendant(sidebar.list(), [&](Gtk::Widget& widget) {
        if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) labels.push_back(label->get_text());
    });
    for (const auto& environment : environments)
        EXPECT_NE(std::find(labels.begin(), labels.end(), environment.name), labels.end()) << environment.name;

    // A click on an environment out of view shows it in the focused pane and loads its active page.
    Gtk::ListBoxRow* row = sidebar.list().get_row_at_index(8);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return row->get_mapped() && row->get_height() > 0; }));
    if (!test::FakeInput(*row).usable()) GTEST_SKIP() << "needs an X server with the test extension";
    const int chosen = 9;
    const std::string chosenPage = tabPath(chosen, activeTabOf(chosen));
    ASSERT_TRUE(clickUntil(*row, [&] { return store->primaryEnvironmentId.get() == environments[chosen - 1].id; }));
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, chosenPage); }, 30s));
    BrowserPane* shown = pane(PaneSlot::primary);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->environmentId(), environments[chosen - 1].id);

    // Its ten tabs are in the pane's "Tabs" menu at once, the active one checked.
    EXPECT_EQ(shown->tabsMenu().shownCount(), std::to_string(kTabs));
    Gtk::Popover* menu = test::openMenu(shown->tabsMenu());
    ASSERT_NE(menu, nullptr);
    for (int t = 0; t < kTabs; ++t) {
        const std::string title = tabTitle(chosen, t) + (t == activeTabOf(chosen) ? "  ✓" : "");
        EXPECT_TRUE(runMainLoopUntil([&] { return test::menuItem(*menu, title) != nullptr; })) << title;
    }
    test::closeMenu(shown->tabsMenu());
    runMainLoopFor(500ms);
    inView.insert(chosenPage);
    EXPECT_EQ(requestedPages(), inView);

    // In the single layout the same pane shows the ten tabs as chips; a click on one loads it.
    ASSERT_TRUE(clickUntil(window->toolbarControls().layoutButton(SplitLayoutMode::single),
                           [&] { return pane(PaneSlot::primary) && !pane(PaneSlot::primary)->isSplitMode(); }));
    shown = pane(PaneSlot::primary);
    ASSERT_TRUE(runMainLoopUntil([&] { return shown->tabStrip().get_mapped(); }));
    std::vector<TabChip*> chips = shown->tabStrip().chips();
    ASSERT_EQ(chips.size(), static_cast<std::size_t>(kTabs));
    for (int t = 0; t < kTabs; ++t) EXPECT_EQ(chips[static_cast<std::size_t>(t)]->shownTitle(), tabTitle(chosen, t));
    EXPECT_TRUE(chips[static_cast<std::size_t>(activeTabOf(chosen))]->inputs().isActive);
    ASSERT_TRUE(runMainLoopUntil([&] { return chips[3]->get_mapped() && chips[3]->get_width() > 0; }));
    ASSERT_TRUE(clickUntil(*chips[3], [&] { return store->environmentById(environments[chosen - 1].id)->activeTabId ==
                                                    environments[chosen - 1].tabs[3].id; }));
    EXPECT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, tabPath(chosen, 3)); }, 30s));
}

}  // namespace
}  // namespace qv
