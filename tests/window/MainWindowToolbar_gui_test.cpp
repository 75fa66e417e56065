/*
 * Puts the whole main window on pages served by a local HTTP server and checks that the sidebar,
 * header bar and panes act together through one store. Routes and store are set up first, a test
 * then chooses environments and layout, and only after that opens the window, which starts from
 * that state. Page loads are waited for by polling each pane's web view, and the server's request
 * counts show whether a page was fetched again. Later steps change either a widget or the store
 * and look for the effect on the other side.
 */
#include "window/MainWindow.hpp"

#include "navigation/AddressBarView.hpp"
#include "navigation/NavigationButtons.hpp"
#include "store/AppStore.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebViewContainer.hpp"
#include "window/BrowserPane.hpp"
#include "window/PaneSlotView.hpp"
#include "window/Sidebar.hpp"
#include "window/Toolbar.hpp"
#include "window/WindowTestSupport.hpp"

#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qv {
namespace {

using test::runMainLoopUntil;

// The title goes into the markup as it is, so it has to be plain text.
std::string page(const std::string& title) {
    return "<!doctype html><title>" + title + "</title><body>" + title + "</body>";
}

// Includes the widget itself, then its descendants in child order. Texts are appended, so the
// caller starts with an empty list.
void collectLabels(Gtk::Widget& widget, std::vector<std::string>& texts) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) texts.push_back(label->get_text().raw());
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) collectLabels(*child, texts);
}

// The window with its sidebar, header bar and panes put together, on real pages.
class IntegratedWindowTest : public ::testing::Test {
protected:
    // The routes are in place before a window can ask for them. When there is no display the store
    // stays null, and TearDown copes because the window is null too.
    void SetUp() override {
        if (!test::haveDisplay()) GTEST_SKIP() << "no display";
        for (const char* name : {"a", "b", "c"}) {
            server.route(std::string("/") + name, test::HttpTestServer::Response{.body = page(std::string("Page ") + name)});
        }
        store = harness.make();
    }
    void TearDown() override {
        // The window goes first, while the store and the server it uses are still there.
        if (window) window->destroy();
        delete window;
    }

    void open() {
        window = new MainWindow(*store);
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped(); }));
    }

    // False at each stage before the page is there: no web content, no view, still loading, or
    // another address. It can therefore be polled from the moment the window opens.
    bool showsLoaded(PaneSlot slot, const std::string& path) const {
        auto* web = window->slotView(slot).webContent();
        WebKitWebView* view = web ? web->host().hostedWebView() : nullptr;
        // Not loading is not enough by itself, since a view that has yet to start is not loading
        // either; the address below settles it.
        if (!view || webkit_web_view_is_loading(view)) return false;
        const char* uri = webkit_web_view_get_uri(view);
        return uri && uri == server.url(path);
    }

    std::string addressText() { return window->addressBar().field().get_text().raw(); }

    // Declared first and so destroyed last, after the harness and the fixture's hold on the store.
    test::HttpTestServer server;
    test::RealPoolStore harness;
    std::shared_ptr<AppStore> store;
    MainWindow* window = nullptr;
};

TEST_F(IntegratedWindowTest, SidebarRowsHeaderBarAndAddressBarServeTheFocusedPane) {
    auto environments = harness.showEnvironments({server.url("/a"), server.url("/b")}, SplitLayoutMode::splitHorizontal);
    open();
    // Both pages must be in before the headers and the address are read, with a longer limit
    // because real web views have to start and load.
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/a") && showsLoaded(PaneSlot::secondary, "/b"); },
                                 std::chrono::seconds(20)));

    // The sidebar in the sidebar column lists both environments by name.
    auto& sidebar = window->sidebarView();
    EXPECT_TRUE(sidebar.is_ancestor(window->sidebar()));
    sidebar.refresh();
    std::vector<std::string> texts;
    collectLabels(sidebar.list(), texts);
    for (const auto& environment : environments) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), environment.name), texts.end()) << environment.name;
    }

    // The header bar is the window's titlebar and carries the toolbar's parts.
    EXPECT_EQ(window->get_titlebar(), &window->headerBar());
    EXPECT_TRUE(window->addressBar().is_ancestor(window->headerBar()));
    EXPECT_TRUE(window->navigationButtons().is_ancestor(window->headerBar()));
    EXPECT_TRUE(window->toolbarControls().is_ancestor(window->headerBar()));
    EXPECT_TRUE(window->addressBar().get_mapped());
    EXPECT_TRUE(window->navigationButtons().get_mapped());

    // Each pane is a browser pane in its split form, whose compact header names the page's host.
    for (PaneSlot slot : {PaneSlot::primary, PaneSlot::secondary}) {
        BrowserPane* pane = window->slotView(slot).browserPane();
        ASSERT_NE(pane, nullptr);
        EXPECT_TRUE(pane->isSplitMode());
        EXPECT_EQ(pane->headerHost(), "127.0.0.1:" + std::to_string(server.port()));
    }

    // The address follows the focused pane.
    EXPECT_TRUE(runMainLoopUntil([&] { return addressText() == server.url("/a"); })) << addressText();
    // The focus is moved in the store, not by clicking a pane, so this checks that the address bar
    // listens to the store.
    store->focusedPane.set(PaneSlot::secondary);
    EXPECT_TRUE(runMainLoopUntil([&] { return addressText() == server.url("/b"); })) << addressText();

    // Typing an address and Return loads it in the focused pane only.
    auto& field = window->addressBar().field();
    field.grab_focus();
    // The text is set only once the field really has the focus, the state in which a person would
    // type.
    ASSERT_TRUE(runMainLoopUntil([&] { return field.has_focus(); }));
    field.set_text(server.url("/c"));
    // An entry emits this signal on Return, so no key event has to be made.
    g_signal_emit_by_name(field.gobj(), "activate");
    EXPECT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::secondary, "/c"); }, std::chrono::seconds(20)));
    EXPECT_TRUE(showsLoaded(PaneSlot::primary, "/a"));
    // Exactly one request: the other pane did not load the address, and the focused one did not
    // load it twice.
    EXPECT_EQ(server.countRequestsTo("/c"), 1u);
}

// Two environments are given, but only the first has a pane to load in, so only its page is waited
// for.
TEST_F(IntegratedWindowTest, TheSingleLayoutShowsTheTabStripOfThePrimaryEnvironment) {
    auto environments = harness.showEnvironments({server.url("/a"), server.url("/b")}, SplitLayoutMode::single);
    open();
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/a"); }, std::chrono::seconds(20)));
    BrowserPane* pane = window->slotView(PaneSlot::primary).browserPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->isSplitMode());
    EXPECT_TRUE(pane->tabStrip().get_mapped());
    EXPECT_EQ(pane->environmentId(), environments[0].id);

    // Going to the split layout turns the same slot into the compact form, page kept.
    WebKitWebView* page = window->slotView(PaneSlot::primary).webContent()->host().hostedWebView();
    store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    // The pane is asked for again, since the one fetched before the switch may have been replaced
    // along with its form.
    ASSERT_NE(window->slotView(PaneSlot::primary).browserPane(), nullptr);
    EXPECT_TRUE(window->slotView(PaneSlot::primary).browserPane()->isSplitMode());
    EXPECT_TRUE(runMainLoopUntil([&] { return window->slotView(PaneSlot::primary).webContent()->host().hostedWebView() == page; }));
    // A single request to the server confirms that the switch did not reload the page.
    EXPECT_EQ(server.countRequestsTo("/a"), 1u);
}

TEST_F(IntegratedWindowTest, TheSidebarToggleWritesThroughTheStoreAndFollowsIt) {
    open();
    auto& toggle = window->sidebarToggle();
    EXPECT_TRUE(toggle.get_active());
    // Saving first clears what opening may have left pending, so the pending save seen below comes
    // from the toggle.
    store->save();
    toggle.set_active(false);
    EXPECT_FALSE(store->isSidebarVisible.get());
    EXPECT_FALSE(window->sidebar().get_visible());
    EXPECT_TRUE(store->hasPendingSave());
    store->save();
    // Set directly in the store this time. The toggle and the sidebar must follow at once, and the
    // toggle must not treat that as a click and ask for another save.
    store->isSidebarVisible.set(true);
    EXPECT_TRUE(toggle.get_active());
    EXPECT_TRUE(window->sidebar().get_visible());
    // Following the store writes nothing back.
    EXPECT_FALSE(store->hasPendingSave());
}

TEST_F(IntegratedWindowTest, WithoutEnvironmentsTheToolbarKeepsOnlyItsFixedGroup) {
    // Emptied before the window opens, so this is the state it starts in and not a change it
    // reacts to.
    store->environments.set({});
    open();
    EXPECT_EQ(window->get_title().raw(), "Quorvel");
    EXPECT_FALSE(window->addressBar().get_visible());
    EXPECT_FALSE(window->navigationButtons().get_visible());
    EXPECT_TRUE(window->toolbarControls().get_mapped());
    // The layout picker in the header bar drives the store's layout.
    window->toolbarControls().layoutButton(SplitLayoutMode::splitGrid2x2).set_active(true);
    EXPECT_EQ(store->layoutMode.get(), SplitLayoutMode::splitGrid2x2);
    // Each split divides one area in two, so four panes need three of them.
    EXPECT_EQ(window->splits().size(), 3u);
}

}  // namespace
}  // namespace qv
