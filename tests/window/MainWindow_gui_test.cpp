#include "window/MainWindow.hpp"

#include "navigation/AddressBarView.hpp"
#include "navigation/AddressSuggestionsOverlay.hpp"
#include "navigation/NavigationButtons.hpp"
#include "store/AppStore.hpp"
#include "support/LanguageScope.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoop.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/FaviconService.hpp"
#include "web/FaviconTestSupport.hpp"
#include "web/WebTestSupport.hpp"
#include "web/WebViewContainer.hpp"
#include "widgets/FaviconImageView.hpp"
#include "widgets/PaneCard.hpp"
#include "window/BrowserPane.hpp"
#include "window/CardSplitView.hpp"
#include "window/EnvironmentMenu.hpp"
#include "window/PaneSlotView.hpp"
#include "window/Sidebar.hpp"
#include "window/TabChip.hpp"
#include "window/FakeInput.hpp"
#include "window/MenuTestSupport.hpp"
#include "window/Toolbar.hpp"
#include "window/WindowTestSupport.hpp"

#include <dlfcn.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::runMainLoopUntil;

std::string page(const std::string& title) {
    return "<!doctype html><title>" + title + "</title><body style='background:#fff'>" + title + "</body>";
}

void forEachDescendant(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& visit) {
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        visit(*child);
        forEachDescendant(*child, visit);
    }
}

std::string colouredPage(const std::string& title, const std::string& colour, const std::string& next = {}) {
    std::string body = "<!doctype html><title>" + title + "</title><body style='margin:0;background:" + colour + "'>";
    if (!next.empty()) body += "<a id=next href='" + next + "'>next</a>";
    return body + "</body>";
}

// The colour the X server holds at the centre of `widget`, as "#rrggbb", by ImageMagick's
// import of the widget's window; none where that cannot be read.
std::optional<std::string> screenColourAtCentre(GtkWidget* widget) {
    auto getXid = reinterpret_cast<unsigned long (*)(GdkSurface*)>(dlsym(RTLD_DEFAULT, "gdk_x11_surface_get_xid"));
    GtkNative* native = gtk_widget_get_native(widget);
    if (getXid == nullptr || native == nullptr) return std::nullopt;
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget, GTK_WIDGET(native), &bounds)) return std::nullopt;
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(native, &dx, &dy);
    const int x = static_cast<int>(dx + bounds.origin.x + bounds.size.width / 2);
    const int y = static_cast<int>(dy + bounds.origin.y + bounds.size.height / 2);
    const std::string command = "import -silent -window " + std::to_string(getXid(gtk_native_get_surface(native))) +
                                " -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) + " txt:-";
    gchar* out = nullptr;
    gint status = 1;
    if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr) || status != 0) {
        g_free(out);
        return std::nullopt;
    }
    const std::string text = out ? out : "";
    g_free(out);
    // "0,0: (...)  #RRGGBB" or, at 16 bits a channel, "#RRRRGGGGBBBB": the high byte of each.
    const auto hash = text.find('#', text.find('\n'));
    if (hash == std::string::npos) return std::nullopt;
    std::string digits;
    for (std::size_t i = hash + 1; i < text.size() && g_ascii_isxdigit(text[i]); ++i) digits += g_ascii_tolower(text[i]);
    if (digits.size() < 6 || digits.size() % 3 != 0) return std::nullopt;
    const std::size_t width = digits.size() / 3;
    return "#" + digits.substr(0, 2) + digits.substr(width, 2) + digits.substr(2 * width, 2);
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveDisplay()) GTEST_SKIP() << "no display";
        server.route("/a", test::HttpTestServer::Response{.body = page("Page A")});
        server.route("/b", test::HttpTestServer::Response{.body = page("Page B")});
        server.route("/c", test::HttpTestServer::Response{.body = page("Page C")});
        store = harness.make();
    }
    void TearDown() override {
        if (window) window->destroy();
        delete window;
    }

    void open() {
        window = new MainWindow(*store);
        window->present();
        ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped(); }));
    }

    // Two blank environments in the single layout: the primary pane shows its start page.
    void openOnAStartPage() {
        harness.showEnvironments({"", ""}, SplitLayoutMode::single);
        open();
        BrowserPane* pane = window->slotView(PaneSlot::primary).browserPane();
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(runMainLoopUntil([&] { return pane->startPage().get_mapped(); }));
    }

    // A workspace "Second" whose environment "Other" shows "/b" in the primary pane, with a
    // second tab "/c" behind it; the active workspace afterwards. Returns its identifier.
    std::optional<Uuid> addSecondWorkspace() {
        store->createWorkspace("Second", WorkspaceIcon::folder, EnvColor::green);
        const auto second = store->activeWorkspaceId.get();
        BrowserEnvironment other;
        other.name = "Other";
        other.workspaceId = second;
        TabItem tab;
        tab.urlString = server.url("/b");
        other.activeTabId = tab.id;
        other.tabs = {tab, TabItem{.title = "Second tab", .urlString = server.url("/c")}};
        auto all = store->environments.get();
        all.push_back(other);
        store->environments.set(all);
        store->showEnvironment(other.id, PaneSlot::primary);
        return second;
    }

    WebKitWebView* hosted(PaneSlot slot) const {
        auto* web = window->slotView(slot).webContent();
        return web ? web->host().hostedWebView() : nullptr;
    }

    // Whether the slot's host shows a finished page at `path` of the test server.
    bool showsLoaded(PaneSlot slot, const std::string& path) const {
        WebKitWebView* view = hosted(slot);
        if (!view || webkit_web_view_is_loading(view)) return false;
        const char* uri = webkit_web_view_get_uri(view);
        return uri && uri == server.url(path);
    }

    test::HttpTestServer server;
    test::RealPoolStore harness;
    std::shared_ptr<AppStore> store;
    MainWindow* window = nullptr;
};

TEST_F(MainWindowTest, OpensWithItsDefaultAndMinimumSize) {
    // Read before it is shown: a small screen shrinks the window once it is mapped.
    window = new MainWindow(*store);
    int width = 0, height = 0;
    window->get_default_size(width, height);
    EXPECT_EQ(width, 1360);
    EXPECT_EQ(height, 860);
    int minWidth = 0, minHeight = 0;
    window->get_size_request(minWidth, minHeight);
    EXPECT_EQ(minWidth, 920);
    EXPECT_EQ(minHeight, 600);
    window->present();
    EXPECT_TRUE(runMainLoopUntil([&] { return window->get_mapped(); }));
}

// A window opens with the keyboard where a person starts: in the page, or in the address bar
// when the tab is blank, never on a sidebar button.
TEST_F(MainWindowTest, TheKeyboardStartsOnThePageOrOnTheAddressBarOfABlankTab) {
    for (const std::string& address : {std::string(), server.url("/a")}) {
        SCOPED_TRACE(address.empty() ? "blank tab" : "page");
        harness.showEnvironments({address}, SplitLayoutMode::single);
        open();
        GtkWidget* wanted = nullptr;
        ASSERT_TRUE(runMainLoopUntil([&] {
            wanted = address.empty() ? GTK_WIDGET(window->addressBar().field().gobj()) : GTK_WIDGET(hosted(PaneSlot::primary));
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window->gobj()));
            return wanted != nullptr && focus != nullptr && (focus == wanted || gtk_widget_is_ancestor(focus, wanted));
        })) << "the keyboard is on "
            << (gtk_window_get_focus(GTK_WINDOW(window->gobj()))
                    ? G_OBJECT_TYPE_NAME(gtk_window_get_focus(GTK_WINDOW(window->gobj())))
                    : "nothing");
        window->destroy();
        delete window;
        window = nullptr;
    }
}

// What the screen shows of a page after a navigation in the same tab, read back from the X
// server itself (not by rendering the widget again, which always draws the newest frame): the
// new page must be on screen without a click or a key to wake the window.
TEST_F(MainWindowTest, TheNextPageOfTheSameTabIsOnScreenWithoutAnyInput) {
    if (g_find_program_in_path("import") == nullptr) GTEST_SKIP() << "needs ImageMagick's import";
    server.route("/green", test::HttpTestServer::Response{.body = colouredPage("Green", "#00ff00")});
    // The link leads to another site: the engine may give the next page a web process of its own.
    server.route("/red", test::HttpTestServer::Response{
                             .body = colouredPage("Red", "#ff0000", server.urlOnHost("localhost", "/green"))});
    harness.showEnvironments({server.url("/red")}, SplitLayoutMode::single);
    open();
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/red"); }, 30s));
    ASSERT_TRUE(runMainLoopUntil([&] { return screenColourAtCentre(GTK_WIDGET(hosted(PaneSlot::primary))) == "#ff0000"; }, 10s))
        << screenColourAtCentre(GTK_WIDGET(hosted(PaneSlot::primary))).value_or("unreadable");

    // The page follows its own link: no pointer or key event reaches the window from here on.
    test::evaluate(hosted(PaneSlot::primary), "document.getElementById('next').click(); 1");
    ASSERT_TRUE(runMainLoopUntil([&] {
        WebKitWebView* view = hosted(PaneSlot::primary);
        return view && !webkit_web_view_is_loading(view) &&
               webkit_web_view_get_uri(view) == server.urlOnHost("localhost", "/green");
    }, 30s));
    EXPECT_TRUE(runMainLoopUntil([&] { return screenColourAtCentre(GTK_WIDGET(hosted(PaneSlot::primary))) == "#00ff00"; }, 5s))
        << "the screen still shows " << screenColourAtCentre(GTK_WIDGET(hosted(PaneSlot::primary))).value_or("unreadable");

    // And again by an address typed for the tab.
    const auto environment = *store->focusedEnvironment();
    store->navigate({.environmentId = environment.id, .tabId = environment.activeTab()->id}, server.url("/red"));
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/red"); }, 30s));
    EXPECT_TRUE(runMainLoopUntil([&] { return screenColourAtCentre(GTK_WIDGET(hosted(PaneSlot::primary))) == "#ff0000"; }, 5s))
        << "the screen still shows " << screenColourAtCentre(GTK_WIDGET(hosted(PaneSlot::primary))).value_or("unreadable");
}

TEST_F(MainWindowTest, TwoEnvironmentsSideBySideEachShowTheirOwnPageFilledToTheirPane) {
    auto environments = harness.showEnvironments({server.url("/a"), server.url("/b")}, SplitLayoutMode::splitHorizontal);
    open();
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/a") && showsLoaded(PaneSlot::secondary, "/b"); },
                                 std::chrono::seconds(20)));
    EXPECT_NE(hosted(PaneSlot::primary), hosted(PaneSlot::secondary));
    ASSERT_EQ(window->splits().size(), 1u);
    EXPECT_EQ(window->splits().front()->axis(), Gtk::Orientation::HORIZONTAL);

    // Each page fills its host exactly, and the two hosts share the width.
    for (PaneSlot slot : {PaneSlot::primary, PaneSlot::secondary}) {
        auto& host = window->slotView(slot).webContent()->host();
        EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(hosted(slot))), host.get_width());
        EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(hosted(slot))), host.get_height());
        EXPECT_GT(host.get_width(), 300);
    }
    // The title names the focused environment and its page.
    EXPECT_TRUE(runMainLoopUntil([&] { return window->get_title().raw() == environments[0].name + " \u2014 Page A"; }));
    store->focusedPane.set(PaneSlot::secondary);
    EXPECT_TRUE(runMainLoopUntil([&] { return window->get_title().raw() == environments[1].name + " \u2014 Page B"; }));
}

TEST_F(MainWindowTest, MovingAnEnvironmentToAnotherPaneKeepsItsPageWithoutAReload) {
    auto environments = harness.showEnvironments({server.url("/a"), server.url("/b")}, SplitLayoutMode::splitHorizontal);
    open();
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/a") && showsLoaded(PaneSlot::secondary, "/b"); },
                                 std::chrono::seconds(20)));
    WebKitWebView* pageA = hosted(PaneSlot::primary);
    ASSERT_EQ(test::evaluate(pageA, "window.marker = 'kept'; window.marker"), "kept");

    // Into the grid's fourth pane, then back to the two-pane layout's second one.
    store->openEnvironmentInPane(environments[0].id, PaneSlot::quaternary);
    ASSERT_TRUE(runMainLoopUntil([&] { return hosted(PaneSlot::quaternary) == pageA; }));
    EXPECT_EQ(window->splits().size(), 3u);
    store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    store->showEnvironment(environments[0].id, PaneSlot::secondary);
    ASSERT_TRUE(runMainLoopUntil([&] { return hosted(PaneSlot::secondary) == pageA && pageA && gtk_widget_get_mapped(GTK_WIDGET(pageA)); }));

    EXPECT_EQ(test::evaluate(pageA, "window.marker"), "kept");
    EXPECT_EQ(server.countRequestsTo("/a"), 1u);
    EXPECT_EQ(server.countRequestsTo("/b"), 1u);
}

// As restored after going back from two panes to one: the hidden pane keeps its environment.
TEST_F(MainWindowTest, APaneTheLayoutHidesLoadsItsPageOnlyOnceTheLayoutShowsIt) {
    harness.showEnvironments({server.url("/a"), server.url("/b")}, SplitLayoutMode::single);
    open();
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/a"); }, std::chrono::seconds(20)));
    test::runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_EQ(server.countRequestsTo("/b"), 0u);
    EXPECT_EQ(hosted(PaneSlot::secondary), nullptr);

    store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::secondary, "/b"); }, std::chrono::seconds(20)));
    EXPECT_EQ(server.countRequestsTo("/a"), 1u);
    EXPECT_EQ(server.countRequestsTo("/b"), 1u);
}

TEST_F(MainWindowTest, EmptySlotsShowTheirPlaceholdersAndTakeTheFocusOnRequest) {
    harness.showEnvironments({server.url("/a")}, SplitLayoutMode::splitHorizontal);
    open();
    auto& empty = window->slotView(PaneSlot::secondary);
    EXPECT_FALSE(empty.shownEnvironmentId().has_value());
    ASSERT_NE(empty.card(), nullptr);
    EXPECT_FALSE(empty.card()->focusTint().has_value());
    store->focusedPane.set(PaneSlot::secondary);
    EXPECT_TRUE(empty.card()->focusTint().has_value());
    // The focused page pane in a split layout wears its environment's ring instead.
    store->focusedPane.set(PaneSlot::primary);
    EXPECT_FALSE(empty.card()->focusTint().has_value());
    EXPECT_TRUE(window->slotView(PaneSlot::primary).card()->focusTint().has_value());
}

// The placeholder's menu is made when it is opened, from the environments the pane can show then.
TEST_F(MainWindowTest, AnEmptyPanesMenuListsTheEnvironmentsToShowAndShowsTheOneChosen) {
    auto environments = harness.showEnvironments({server.url("/a"), server.url("/b"), server.url("/c")},
                                                 SplitLayoutMode::splitHorizontal);
    store->setEnvironmentIdInPane(std::nullopt, PaneSlot::secondary);
    open();
    auto& empty = window->slotView(PaneSlot::secondary);
    ASSERT_FALSE(empty.shownEnvironmentId().has_value());
    Gtk::MenuButton* choose = nullptr;
    test::forEachDescendant(empty, [&](Gtk::Widget& widget) {
        if (auto* button = dynamic_cast<Gtk::MenuButton*>(&widget); button && button->get_label() == "Choose Environment")
            choose = button;
    });
    ASSERT_NE(choose, nullptr);
    // As Space on the focused button opens it.
    choose->grab_focus();
    choose->activate();
    Gtk::Popover* menu = nullptr;
    ASSERT_TRUE(runMainLoopUntil([&] { return (menu = choose->get_popover()) && menu->get_mapped(); }));
    EXPECT_EQ(test::menuItem(*menu, "Environment 1"), nullptr) << "shown in the other pane";
    ASSERT_TRUE(test::chooseMenuItem(*menu, "Environment 3"));
    EXPECT_TRUE(runMainLoopUntil([&] { return empty.shownEnvironmentId() == environments[2].id; }));
}

TEST_F(MainWindowTest, TheToastShowsTheStoresMessage) {
    open();
    EXPECT_FALSE(window->toast().get_reveal_child());
    store->showToast("Copied");
    EXPECT_TRUE(window->toast().get_reveal_child());
    EXPECT_EQ(window->toastLabel().get_text().raw(), "Copied");
    store->toastMessage.set(std::nullopt);
    EXPECT_FALSE(window->toast().get_reveal_child());
}

TEST_F(MainWindowTest, SwitchingLayoutsKeepsTheRatiosAndWritingTheSidebarStateSavesOnlyOnAChange) {
    harness.showEnvironments({server.url("/a"), server.url("/b"), server.url("/c")}, SplitLayoutMode::splitGrid2x2);
    open();
    ASSERT_EQ(window->splits().size(), 3u);
    window->splits()[0]->signalRatioChanged().emit(0.3);
    store->setLayoutMode(SplitLayoutMode::single);
    EXPECT_TRUE(window->splits().empty());
    store->setLayoutMode(SplitLayoutMode::splitGrid2x2);
    ASSERT_EQ(window->splits().size(), 3u);
    EXPECT_DOUBLE_EQ(window->splits()[0]->ratio(), 0.3);
    EXPECT_DOUBLE_EQ(window->gridTopRatio(), 0.3);

    store->save();
    window->setSidebarVisible(true);
    EXPECT_FALSE(store->hasPendingSave());
    window->setSidebarVisible(false);
    EXPECT_TRUE(store->hasPendingSave());
    EXPECT_FALSE(window->sidebar().get_visible());
}

// A large environment's pane is not made again for another layout: its tab strip keeps its chips
// and the page stays where it is, so the layout buttons answer at once.
TEST_F(MainWindowTest, TheLayoutButtonsKeepThePanesTabStripAndPage) {
    harness.showEnvironments({server.url("/a"), server.url("/b")}, SplitLayoutMode::single);
    open();
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/a"); }, std::chrono::seconds(20)));
    BrowserPane* pane = window->slotView(PaneSlot::primary).browserPane();
    ASSERT_NE(pane, nullptr);
    const std::vector<TabChip*> chips = pane->tabStrip().chips();
    ASSERT_FALSE(chips.empty());
    WebKitWebView* page = hosted(PaneSlot::primary);

    for (SplitLayoutMode mode : {SplitLayoutMode::splitHorizontal, SplitLayoutMode::splitGrid2x2, SplitLayoutMode::single}) {
        test::clickWidget(window->toolbarControls().layoutButton(mode));
        ASSERT_TRUE(runMainLoopUntil([&] { return store->layoutMode.get() == mode; })) << static_cast<int>(mode);
        EXPECT_EQ(window->slotView(PaneSlot::primary).browserPane(), pane) << static_cast<int>(mode);
        EXPECT_EQ(pane->isSplitMode(), mode != SplitLayoutMode::single);
    }
    EXPECT_EQ(pane->tabStrip().chips(), chips);
    EXPECT_TRUE(runMainLoopUntil([&] { return pane->tabStrip().get_mapped() && hosted(PaneSlot::primary) == page; }));
    EXPECT_EQ(server.countRequestsTo("/a"), 1u);
}

// A workspace switch shows the other workspace's environment in the same pane: the pane, its tab
// strip and its page host stay, only what they show changes, and going back shows the first page
// again without reloading it.
TEST_F(MainWindowTest, SwitchingWorkspacesShowsTheOtherEnvironmentInTheSamePane) {
    const auto first = harness.showEnvironments({server.url("/a")}, SplitLayoutMode::single);
    const auto home = store->activeWorkspaceId.get();
    const auto second = addSecondWorkspace();
    const BrowserEnvironment other = *store->environmentById(store->primaryEnvironmentId.get());
    store->switchWorkspace(home);
    open();
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/a"); }, std::chrono::seconds(20)));
    BrowserPane* pane = window->slotView(PaneSlot::primary).browserPane();
    ASSERT_NE(pane, nullptr);
    WebKitWebView* pageA = hosted(PaneSlot::primary);
    ASSERT_EQ(pane->tabStrip().chips().size(), 1u);

    store->switchWorkspace(second);
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/b"); }, std::chrono::seconds(20)));
    EXPECT_EQ(window->slotView(PaneSlot::primary).browserPane(), pane);
    EXPECT_EQ(pane->environmentId(), other.id);
    EXPECT_EQ(window->slotView(PaneSlot::primary).shownEnvironmentId(), other.id);
    EXPECT_EQ(pane->tabStrip().chips().size(), 2u);
    EXPECT_TRUE(runMainLoopUntil([&] { return hosted(PaneSlot::primary) != pageA && pane->tabStrip().get_mapped(); }));

    store->switchWorkspace(home);
    ASSERT_TRUE(runMainLoopUntil([&] { return hosted(PaneSlot::primary) == pageA; }));
    EXPECT_EQ(window->slotView(PaneSlot::primary).browserPane(), pane);
    EXPECT_EQ(pane->environmentId(), first[0].id);
    EXPECT_EQ(pane->tabStrip().chips().size(), 1u);
    EXPECT_EQ(server.countRequestsTo("/a"), 1u);
    EXPECT_EQ(server.countRequestsTo("/b"), 1u);
    EXPECT_EQ(server.countRequestsTo("/c"), 0u);
}

// Switching workspaces through the sidebar's menu shows each workspace's tabs on the chips the
// strip already has: the chips of the first workspace's tabs are kept to show the other's, and a
// kept chip clicked selects the tab it shows now, not the one it showed before.
TEST_F(MainWindowTest, WorkspaceSwitchesShowEachWorkspacesTabsOnTheChipsTheStripHas) {
    const auto first = harness.showEnvironments({server.url("/a")}, SplitLayoutMode::single);
    const auto home = store->activeWorkspaceId.get();
    {
        auto all = store->environments.get();
        all[0].tabs.push_back(TabItem{.title = "Home two", .urlString = server.url("/c")});
        all[0].tabs.push_back(TabItem{.title = "Home three", .urlString = server.url("/c")});
        store->environments.set(all);
    }
    const auto second = addSecondWorkspace();
    const BrowserEnvironment other = *store->environmentById(store->primaryEnvironmentId.get());
    store->switchWorkspace(home);
    open();
    window->setSidebarVisible(true);
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/a"); }, std::chrono::seconds(20)));
    BrowserPane* pane = window->slotView(PaneSlot::primary).browserPane();
    ASSERT_NE(pane, nullptr);
    const std::vector<TabChip*> homeChips = pane->tabStrip().chips();
    ASSERT_EQ(homeChips.size(), 3u);

    auto switchTo = [&](const std::string& name, std::optional<Uuid> workspace) {
        Gtk::Popover* menu = test::openMenu(window->sidebarView().workspaceButton());
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(test::chooseMenuItem(*menu, name));
        ASSERT_TRUE(runMainLoopUntil([&] { return store->activeWorkspaceId.get() == workspace; }));
        test::runMainLoopFor(std::chrono::milliseconds(100));
    };
    auto shownTabs = [&] {
        std::vector<std::pair<Uuid, std::string>> tabs;
        for (TabChip* chip : pane->tabStrip().chips()) tabs.emplace_back(chip->tab().id, chip->shownTitle());
        return tabs;
    };

    ASSERT_NO_FATAL_FAILURE(switchTo("Second (1)", second));
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/b"); }, std::chrono::seconds(20)));
    const std::vector<TabChip*> otherChips = pane->tabStrip().chips();
    ASSERT_EQ(otherChips.size(), 2u);
    EXPECT_EQ(otherChips, std::vector<TabChip*>(homeChips.begin(), homeChips.begin() + 2));
    EXPECT_EQ(shownTabs()[0].first, other.tabs[0].id);
    EXPECT_EQ(shownTabs()[1], std::pair(other.tabs[1].id, std::string("Second tab")));

    // The chip that showed the first workspace's second tab selects the other's second tab.
    ASSERT_TRUE(runMainLoopUntil([&] { return otherChips[1]->get_mapped(); }));
    test::clickWidget(*otherChips[1]);
    EXPECT_TRUE(runMainLoopUntil([&] { return store->environmentById(other.id)->activeTabId == other.tabs[1].id; }));
    EXPECT_EQ(store->environmentById(first[0].id)->activeTabId, first[0].activeTabId);

    ASSERT_NO_FATAL_FAILURE(switchTo(store->workspaceById(home)->name + " (1)", home));
    const std::vector<TabChip*> backChips = pane->tabStrip().chips();
    ASSERT_EQ(backChips.size(), 3u);
    EXPECT_EQ(std::vector<TabChip*>(backChips.begin(), backChips.begin() + 2), otherChips);
    const auto back = shownTabs();
    const auto homeTabs = store->environmentById(first[0].id)->tabs;
    ASSERT_EQ(homeTabs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(back[i].first, homeTabs[i].id) << i;
    EXPECT_EQ(back[1].second, "Home two");
    EXPECT_EQ(back[2].second, "Home three");
}

// GTK asks the display server where the pointer is whenever a shown widget's tooltip is set, even
// to the text it has; a tab switch refreshes the toolbar, the address bar and the tab strip, so
// each tooltip is set only when its text changes. Switching tabs by their chips sets no tooltip to
// the text it already had, and the tooltips that do change follow the tab shown.
TEST_F(MainWindowTest, SwitchingTabsSetsOnlyTheTooltipsThatChange) {
    const auto environments = harness.showEnvironments({server.url("/a")}, SplitLayoutMode::single);
    {
        auto all = store->environments.get();
        all[0].tabs.push_back(TabItem{.title = "Page B", .urlString = server.url("/b")});
        all[0].tabs.push_back(TabItem{.title = "New Tab"});
        store->environments.set(all);
    }
    open();
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/a"); }, std::chrono::seconds(20)));
    BrowserPane* pane = window->slotView(PaneSlot::primary).browserPane();
    ASSERT_NE(pane, nullptr);
    const std::vector<TabChip*> chips = pane->tabStrip().chips();
    ASSERT_EQ(chips.size(), 3u);
    test::runMainLoopFor(std::chrono::milliseconds(300));

    // Every widget of the window, with the tooltip it has; a notification that leaves it the same
    // is a tooltip set again.
    struct Watched {
        Gtk::Widget* widget;
        std::optional<std::string> tooltip;
        std::vector<std::string> setAgain;
    };
    auto tooltipOf = [](Gtk::Widget& widget) -> std::optional<std::string> {
        const char* text = gtk_widget_get_tooltip_text(widget.gobj());
        return text ? std::optional<std::string>(text) : std::nullopt;
    };
    std::vector<std::unique_ptr<Watched>> watched;
    std::vector<sigc::connection> connections;
    forEachDescendant(*window, [&](Gtk::Widget& widget) {
        auto& entry = *watched.emplace_back(std::make_unique<Watched>(Watched{&widget, tooltipOf(widget), {}}));
        connections.push_back(widget.property_tooltip_text().signal_changed().connect([&entry, tooltipOf] {
            const auto now = tooltipOf(*entry.widget);
            if (now == entry.tooltip) entry.setAgain.push_back(now.value_or("(none)"));
            entry.tooltip = now;
        }));
    });

    const std::vector<Uuid> tabIds = {environments[0].tabs[0].id, store->environmentById(environments[0].id)->tabs[1].id,
                                      store->environmentById(environments[0].id)->tabs[2].id};
    // To the blank tab, to "/b", back to "/a": each by a click on its chip.
    for (const std::size_t index : {2u, 1u, 0u, 1u}) {
        test::clickWidget(*chips[index]);
        ASSERT_TRUE(runMainLoopUntil([&] { return store->environmentById(environments[0].id)->activeTabId == tabIds[index]; }))
            << index;
        test::runMainLoopFor(std::chrono::milliseconds(200));
        EXPECT_EQ(tooltipOf(*chips[index]), chips[index]->shownTitle()) << index;
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/b"); }, std::chrono::seconds(20)));
    for (auto& c : connections) c.disconnect();
    for (const auto& entry : watched) {
        EXPECT_TRUE(entry->setAgain.empty()) << G_OBJECT_TYPE_NAME(entry->widget->gobj()) << " set again to \""
                                             << entry->setAgain.front() << "\" (" << entry->setAgain.size() << " times)";
    }
    EXPECT_TRUE(tooltipOf(window->navigationButtons().backButton()).value_or("").starts_with("Back ("));
}

TEST_F(MainWindowTest, LeavingAStartPageByTheLayoutButtonsLogsNoCritical) {
    ASSERT_NO_FATAL_FAILURE(openOnAStartPage());
    if (!test::FakeInput(*window).usable()) GTEST_SKIP() << "needs an X server with the test extension";
    test::runMainLoopFor(std::chrono::milliseconds(300));

    // Each change of layout lays the slot's pane out anew, the start page and its width clamp
    // moved from one parent to another.
    test::CriticalLog gtkCriticals("Gtk");
    for (SplitLayoutMode mode : {SplitLayoutMode::splitHorizontal, SplitLayoutMode::single}) {
        test::clickWidget(window->toolbarControls().layoutButton(mode));
        ASSERT_TRUE(runMainLoopUntil([&] {
            BrowserPane* now = window->slotView(PaneSlot::primary).browserPane();
            return store->layoutMode.get() == mode && now && now->startPage().get_mapped();
        }));
        test::runMainLoopFor(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(gtkCriticals.messages, std::vector<std::string>{});
}

TEST_F(MainWindowTest, ClosingTheWindowLeavesNoWidgetGtkMustFreeWithChildren) {
    ASSERT_NO_FATAL_FAILURE(openOnAStartPage());
    if (!test::FakeInput(*window).usable()) GTEST_SKIP() << "needs an X server with the test extension";
    test::runMainLoopFor(std::chrono::milliseconds(300));
    for (SplitLayoutMode mode : {SplitLayoutMode::splitHorizontal, SplitLayoutMode::single}) {
        test::clickWidget(window->toolbarControls().layoutButton(mode));
        ASSERT_TRUE(runMainLoopUntil([&] { return store->layoutMode.get() == mode; }));
        test::runMainLoopFor(std::chrono::milliseconds(300));
    }

    // GTK warns, through its structured log, of a widget finalized with children still on it.
    test::LogCapture log;
    window->destroy();
    delete window;
    window = nullptr;
    EXPECT_FALSE(log.contains("still has children left"));
    // Nor does any menu button's helper call on a button GTK has already destroyed.
    EXPECT_FALSE(log.contains("GTK_IS_MENU_BUTTON"));
}

// The texts of the labels below `widget`, depth first.
void collectLabels(Gtk::Widget& widget, std::vector<std::string>& texts) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) texts.push_back(label->get_text().raw());
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) collectLabels(*child, texts);
}

bool showsText(Gtk::Widget& widget, const std::string& text) {
    std::vector<std::string> texts;
    collectLabels(widget, texts);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(MainWindowTest, ChangingTheLanguageAndAppearanceSettingsAppliesThemAtOnce) {
    test::LanguageScope english(InterfaceLanguage::en);
    std::vector<AppAppearance>& applied = harness.desktop->appliedAppearances;
    applied.clear();
    harness.showEnvironments({server.url("/a")}, SplitLayoutMode::splitHorizontal);
    open();
    auto& empty = window->slotView(PaneSlot::secondary);
    EXPECT_TRUE(showsText(empty, "This pane is empty"));

    editField(store->settings, [](AppSettings& settings) { settings.language = AppLanguage::zhHans; });
    EXPECT_TRUE(showsText(empty, "\u6b64\u7a97\u683c\u4e3a\u7a7a"));  // "This pane is empty"
    editField(store->settings, [](AppSettings& settings) { settings.appearance = AppAppearance::dark; });
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back(), AppAppearance::dark);
    editField(store->settings, [](AppSettings& settings) { settings.language = AppLanguage::en; });
    EXPECT_TRUE(showsText(empty, "This pane is empty"));
}

// ---- The integrated window: sidebar, header bar and browser panes ----

// The sidebar's row menus in the window, as a person reaches them: a right click held for a
// moment, then a click on the item, again and again.
TEST_F(MainWindowTest, SidebarRowMenuItemsChosenAfterAHeldRightClickAct) {
    const auto environments = harness.showEnvironments({"", "", ""}, SplitLayoutMode::single);
    open();
    test::FakeInput probe(*window);
    if (!probe.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    auto& sidebar = window->sidebarView();
    auto row = [&](int index) -> Gtk::Widget& { return *sidebar.list().get_row_at_index(index); };
    ASSERT_TRUE(runMainLoopUntil([&] { return sidebar.list().get_row_at_index(2) && row(2).get_mapped(); }));
    test::runMainLoopFor(std::chrono::milliseconds(300));
    auto muted = [&](int index) { return store->environmentById(environments[static_cast<std::size_t>(index)].id)->isMuted; };
    struct Case {
        int row;
        const char* item;
        std::function<bool()> acted;
    };
    const std::vector<Case> cases = {
        {1, "Mute Audio", [&] { return muted(1); }},
        {2, "Mute Audio", [&] { return muted(2); }},
        {1, "Unmute Audio", [&] { return !muted(1); }},
        {2, "Unmute Audio", [&] { return !muted(2); }},
        {0, "Duplicate Environment", [&] { return store->environments.get().size() == 4; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " " + c.item);
        Gtk::Popover* menu = test::openContextMenuByHand(row(c.row), sidebar);
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(test::chooseMenuItem(*menu, c.item));
        EXPECT_TRUE(runMainLoopUntil(c.acted, std::chrono::seconds(3)));
        EXPECT_TRUE(runMainLoopUntil([&] { return test::openPopovers(sidebar).empty(); }, std::chrono::seconds(3)));
        test::runMainLoopFor(std::chrono::milliseconds(200));
    }
}

TEST_F(MainWindowTest, SidebarRowsHeaderBarAndAddressBarServeTheFocusedPane) {
    auto environments = harness.showEnvironments({server.url("/a"), server.url("/b")}, SplitLayoutMode::splitHorizontal);
    open();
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
        // The header starts with the pane's own environment menu.
        bool hasMenu = false;
        forEachDescendant(*pane, [&](Gtk::Widget& widget) {
            if (dynamic_cast<EnvironmentMenuButton*>(&widget) && widget.get_mapped()) hasMenu = true;
        });
        EXPECT_TRUE(hasMenu);
    }

    // The address follows the focused pane.
    EXPECT_TRUE(runMainLoopUntil([&] { return window->addressBar().field().get_text().raw() == server.url("/a"); })) << window->addressBar().field().get_text().raw();
    store->focusedPane.set(PaneSlot::secondary);
    EXPECT_TRUE(runMainLoopUntil([&] { return window->addressBar().field().get_text().raw() == server.url("/b"); })) << window->addressBar().field().get_text().raw();

    // Typing an address and Return loads it in the focused pane only.
    auto& field = window->addressBar().field();
    field.grab_focus();
    ASSERT_TRUE(runMainLoopUntil([&] { return field.has_focus(); }));
    field.set_text(server.url("/c"));
    g_signal_emit_by_name(field.gobj(), "activate");
    EXPECT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::secondary, "/c"); }, std::chrono::seconds(20)));
    EXPECT_TRUE(showsLoaded(PaneSlot::primary, "/a"));
    EXPECT_EQ(server.countRequestsTo("/c"), 1u);
}

TEST_F(MainWindowTest, TheSingleLayoutShowsTheTabStripOfThePrimaryEnvironment) {
    auto environments = harness.showEnvironments({server.url("/a"), server.url("/b")}, SplitLayoutMode::single);
    open();
    ASSERT_TRUE(runMainLoopUntil([&] { return showsLoaded(PaneSlot::primary, "/a"); }, std::chrono::seconds(20)));
    BrowserPane* pane = window->slotView(PaneSlot::primary).browserPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->isSplitMode());
    EXPECT_TRUE(pane->tabStrip().get_mapped());
    EXPECT_EQ(pane->environmentId(), environments[0].id);
    // The single pane's environment menu sits in the toolbar; split panes carry their own.
    EXPECT_TRUE(window->toolbarEnvironmentMenu().is_ancestor(window->headerBar()));
    EXPECT_TRUE(window->toolbarEnvironmentMenu().get_visible());

    // Going to the split layout turns the same slot into the compact form, page kept.
    WebKitWebView* page = window->slotView(PaneSlot::primary).webContent()->host().hostedWebView();
    store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    ASSERT_NE(window->slotView(PaneSlot::primary).browserPane(), nullptr);
    EXPECT_TRUE(window->slotView(PaneSlot::primary).browserPane()->isSplitMode());
    EXPECT_FALSE(window->toolbarEnvironmentMenu().get_visible());
    EXPECT_TRUE(runMainLoopUntil([&] { return window->slotView(PaneSlot::primary).webContent()->host().hostedWebView() == page; }));
    EXPECT_EQ(server.countRequestsTo("/a"), 1u);

    // A change of the primary environment while split must not bring the toolbar's copy back.
    const BrowserEnvironment& first = environments[0];
    store->updateEnvironment(first.id, "Renamed", first.color, first.note, first.deviceMode, first.mobilePreset,
                             first.workspaceId, first.proxyConfig);
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(window->toolbarEnvironmentMenu().nameLabel().get_text(), "Renamed");
    EXPECT_FALSE(window->toolbarEnvironmentMenu().get_visible());
    store->setLayoutMode(SplitLayoutMode::single);
    EXPECT_TRUE(runMainLoopUntil([&] { return window->toolbarEnvironmentMenu().get_visible(); }));
}

TEST_F(MainWindowTest, TheBookmarkBarSpansThePaneAndShowsTheSitesIcon) {
    server.route("/favicon.ico", test::HttpTestServer::Response{200, "image/png", test::iconPng()});
    harness.showEnvironments({server.url("/a")}, SplitLayoutMode::single);
    store->saveBookmark("Page B", server.url("/b"), std::nullopt);
    open();
    PaneSlotView& slot = window->slotView(PaneSlot::primary);
    std::vector<Gtk::Widget*> items;
    ASSERT_TRUE(runMainLoopUntil([&] {
        items.clear();
        forEachDescendant(slot, [&](Gtk::Widget& widget) {
            if (widget.has_css_class("qv-bookmark-item") && widget.get_mapped()) items.push_back(&widget);
        });
        return !items.empty();
    }));
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(runMainLoopUntil([&] { return slot.get_width() > 0; }));
    test::runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_GT(items[0]->get_width(), 40);
    auto* bar = items[0]->get_ancestor(GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_NE(bar, nullptr);
    EXPECT_GT(bar->get_width(), slot.get_width() / 2);
    FaviconImageView* icon = nullptr;
    forEachDescendant(*items[0], [&](Gtk::Widget& widget) {
        if (auto* found = dynamic_cast<FaviconImageView*>(&widget)) icon = found;
    });
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(runMainLoopUntil([&] { return icon->showsImage(); }, std::chrono::seconds(10)));
    FaviconService::shared().clearCache();
}

// The suggestions panel is as wide as it may be (560 and its margins), centred over the pane
// area, and narrower only where the area is.
TEST_F(MainWindowTest, TheSuggestionsPanelTakesItsFullWidthCentred) {
    harness.showEnvironments({server.url("/a")}, SplitLayoutMode::single);
    open();
    const auto wide = window->suggestions().placement(1100);
    EXPECT_EQ(wide.get_width(), AddressSuggestionsOverlay::kMaximumWidth + 24);
    EXPECT_EQ(wide.get_x(), (1100 - wide.get_width()) / 2);
    EXPECT_EQ(wide.get_y(), 0);
    const auto narrow = window->suggestions().placement(400);
    EXPECT_EQ(narrow.get_width(), 400);
    EXPECT_EQ(narrow.get_x(), 0);
}

// Shortcut texts come from the key table, so none shows another desktop's key symbols.
TEST_F(MainWindowTest, NoTooltipShowsMacKeySymbols) {
    harness.showEnvironments({server.url("/a")}, SplitLayoutMode::single);
    open();
    std::function<void(GtkWidget*, std::vector<std::string>&)> collect = [&](GtkWidget* widget,
                                                                             std::vector<std::string>& out) {
        if (const char* text = gtk_widget_get_tooltip_text(widget)) out.emplace_back(text);
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            collect(child, out);
    };
    for (InterfaceLanguage language : {InterfaceLanguage::en, InterfaceLanguage::zhHans}) {
        test::LanguageScope scope(language);
        runMainLoopUntil([] { return false; }, std::chrono::milliseconds(100));
        std::vector<std::string> tooltips;
        collect(GTK_WIDGET(window->gobj()), tooltips);
        EXPECT_GT(tooltips.size(), 5u);
        bool sawCtrl = false;
        for (const auto& text : tooltips) {
            for (const char* symbol : {"⌘", "⇧", "⌥"}) EXPECT_EQ(text.find(symbol), std::string::npos) << text;
            sawCtrl = sawCtrl || text.find("Ctrl+") != std::string::npos;
        }
        EXPECT_TRUE(sawCtrl);
    }
}

TEST_F(MainWindowTest, TheSidebarToggleWritesThroughTheStoreAndFollowsIt) {
    open();
    auto& toggle = window->sidebarToggle();
    EXPECT_TRUE(toggle.get_active());
    store->save();
    toggle.set_active(false);
    EXPECT_FALSE(store->isSidebarVisible.get());
    EXPECT_FALSE(window->sidebar().get_visible());
    EXPECT_TRUE(store->hasPendingSave());
    store->save();
    store->isSidebarVisible.set(true);
    EXPECT_TRUE(toggle.get_active());
    EXPECT_TRUE(window->sidebar().get_visible());
    // Following the store writes nothing back.
    EXPECT_FALSE(store->hasPendingSave());
}

TEST_F(MainWindowTest, WithoutEnvironmentsTheToolbarKeepsOnlyItsFixedGroup) {
    store->environments.set({});
    open();
    EXPECT_EQ(window->get_title().raw(), "Quorvel");
    EXPECT_FALSE(window->addressBar().get_visible());
    EXPECT_FALSE(window->navigationButtons().get_visible());
    EXPECT_TRUE(window->toolbarControls().get_mapped());
    // The layout picker in the header bar drives the store's layout.
    window->toolbarControls().layoutButton(SplitLayoutMode::splitGrid2x2).set_active(true);
    EXPECT_EQ(store->layoutMode.get(), SplitLayoutMode::splitGrid2x2);
    EXPECT_EQ(window->splits().size(), 3u);
}

}  // namespace
}  // namespace qv
