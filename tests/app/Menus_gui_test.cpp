// The menu commands in the running application: through its actions and through real key
// presses, with the keyboard focus in the address entry and in a page.

#include "app/QuorvelApp.hpp"

#include "app/AppTestSupport.hpp"
#include "model/JsonCoding.hpp"
#include "navigation/AddressBarView.hpp"
#include "navigation/HistoryWindow.hpp"
#include "navigation/QuickSwitcherView.hpp"
#include "platform/AtomicFile.hpp"
#include "settings/CookieInspectorSheet.hpp"
#include "store/AppStore.hpp"
#include "support/gui/GtkTest.hpp"
#include "support/gui/HttpTestServer.hpp"
#include "web/WebViewPool.hpp"
#include "window/FakeInput.hpp"
#include "window/MainWindow.hpp"
#include "window/PaneSlotView.hpp"
#include "window/Toolbar.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/adjustment.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace qv {
namespace {

using test::findWidget;
using test::runMainLoopFor;
using test::runMainLoopUntil;

// The text on the display's clipboard; none when it holds no text.
std::optional<std::string> clipboardText(GdkDisplay* display) {
    struct Read {
        bool done = false;
        std::optional<std::string> text;
    } read;
    gdk_clipboard_read_text_async(
        gdk_display_get_clipboard(display), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Read*>(data);
            if (char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr)) {
                out->text = text;
                g_free(text);
            }
            out->done = true;
        },
        &read);
    runMainLoopUntil([&] { return read.done; });
    return read.text;
}

// The application with its main window up, one for all the tests.
class MenusGui : public test::RunningAppTest {
protected:
    void SetUp() override {
        RunningAppTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        display = gtk_widget_get_display(GTK_WIDGET(window->gobj()));
    }

    // Leaves exactly the named environments in the first workspace, the first one shown alone.
    std::vector<Uuid> useEnvironments(const std::vector<std::string>& names) {
        std::vector<BrowserEnvironment> list;
        for (const auto& name : names) {
            BrowserEnvironment environment{.name = name};
            environment.workspaceId = store->workspaces.get().front().id;
            environment.tabs = {TabItem{.title = "New Tab"}};
            environment.activeTabId = environment.tabs.front().id;
            list.push_back(environment);
        }
        store->switchWorkspace(store->workspaces.get().front().id);
        store->environments.set(list);
        store->setLayoutMode(SplitLayoutMode::single);
        store->normalizePanes();
        std::vector<Uuid> ids;
        for (const auto& environment : list) ids.push_back(environment.id);
        if (!ids.empty()) store->showEnvironment(ids.front(), PaneSlot::primary);
        runMainLoopFor(std::chrono::milliseconds(100));
        return ids;
    }
    WebViewPool& webPool() const { return dynamic_cast<WebViewPool&>(store->pool()); }
    bool pageLoaded(Uuid tab, const std::string& title) const {
        auto state = webPool().existingRuntimeState(tab);
        return state && state->title.get() == title && !state->isLoading.get();
    }
    // Shows a fresh environment alone with `address` in its one tab; gives the tab once the
    // page titled `title` has loaded.
    Uuid openPage(const std::string& address, const std::string& title) {
        const auto ids = useEnvironments({title});
        const Uuid tab = focused().tabs.front().id;
        store->navigate({.environmentId = ids[0], .tabId = tab}, address);
        EXPECT_TRUE(runMainLoopUntil([&] { return pageLoaded(tab, title); }));
        return tab;
    }
    // Puts the pointer and the keyboard focus in the tab's page.
    void focusPage(Uuid tab) {
        GtkWidget* view = GTK_WIDGET(webPool().existingWebView(tab));
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(view); }));
        input->moveTo(*Glib::wrap(view), 40, 40);
        gtk_widget_grab_focus(view);
        runMainLoopFor(std::chrono::milliseconds(100));
        ASSERT_TRUE(gtk_widget_has_focus(view));
    }
    BrowserEnvironment focused() const { return *store->focusedEnvironment(); }
    std::size_t tabCount() const { return focused().tabs.size(); }

    // Without a window manager the keyboard follows the pointer.
    void focusAddressEntry() {
        Gtk::Text& field = window->addressBar().field();
        input->moveTo(field, 5, 5);
        field.grab_focus();
        runMainLoopFor(std::chrono::milliseconds(50));
        ASSERT_TRUE(field.has_focus());
    }
    // Chooses an item of the menu bar as a person would: a click on the menu's title, then the
    // arrow keys down to the item and Return. False when the menu or the item is not found.
    bool chooseFromMenuBar(const std::string& menu, const std::string& item) {
        GtkWidget* bar = findWidget(GTK_WIDGET(window->gobj()), [](GtkWidget* widget) {
            return g_type_is_a(G_OBJECT_TYPE(widget), GTK_TYPE_POPOVER_MENU_BAR);
        });
        GtkWidget* title = bar ? findWidget(bar, [&](GtkWidget* widget) {
            return GTK_IS_LABEL(widget) && gtk_label_get_text(GTK_LABEL(widget)) == menu;
        }) : nullptr;
        if (title == nullptr) return false;
        input->moveTo(*Glib::wrap(title), 3, 3);
        input->click();
        for (int step = 0; step < 40; ++step) {
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window->gobj()));
            gchar* text = nullptr;
            if (focus && g_object_class_find_property(G_OBJECT_GET_CLASS(focus), "text")) {
                g_object_get(focus, "text", &text, nullptr);
            }
            const bool found = text != nullptr && item == text;
            g_free(text);
            if (found) {
                input->keys({GDK_KEY_Return});
                runMainLoopFor(std::chrono::milliseconds(200));
                return true;
            }
            input->keys({GDK_KEY_Down});
        }
        input->keys({GDK_KEY_Escape});
        return false;
    }
    void setClipboard(const char* text) {
        gdk_clipboard_set_text(gdk_display_get_clipboard(display), text);
        runMainLoopFor(std::chrono::milliseconds(20));
    }

    QuickSwitcherView* switcher() const { return window->quickSwitcher().view(); }
    bool switcherOpen() const { return switcher() != nullptr && store->showQuickSwitcher.get() && switcher()->get_mapped(); }
    // Closed, faded out and gone.
    bool switcherGone() const { return !store->showQuickSwitcher.get() && switcher() == nullptr; }
    void typeText(const std::string& text) {
        for (char c : text) input->keys({static_cast<unsigned>(c)});
    }
    void click(Gtk::Widget& widget, double x, double y) {
        input->moveTo(widget, x, y);
        input->click();
    }

    GdkDisplay* display = nullptr;
};

TEST_F(MenusGui, KeysReachTheCommandsFromTheAddressEntryWhichKeepsItsEditingKeys) {
    const auto ids = useEnvironments({"First", "Second"});
    store->showEnvironment(ids[1], PaneSlot::primary);
    ASSERT_EQ(focused().id, ids[1]);
    focusAddressEntry();

    input->keys({GDK_KEY_Control_L, GDK_KEY_1});
    EXPECT_EQ(focused().id, ids[0]);

    input->keys({GDK_KEY_Control_L, GDK_KEY_t});
    ASSERT_EQ(tabCount(), 2u);
    const Uuid first = focused().tabs[0].id, added = focused().tabs[1].id;
    EXPECT_EQ(focused().activeTabId, added);

    // Shift+] arrives as "braceright" and must still count as Ctrl+Shift+].
    focusAddressEntry();
    input->keys({GDK_KEY_Control_L, GDK_KEY_Shift_L, GDK_KEY_bracketright});
    EXPECT_EQ(focused().activeTabId, first);
    input->keys({GDK_KEY_Control_L, GDK_KEY_Shift_L, GDK_KEY_bracketleft});
    EXPECT_EQ(focused().activeTabId, added);
    input->keys({GDK_KEY_Control_L, GDK_KEY_Page_Down});
    EXPECT_EQ(focused().activeTabId, first);

    // Shift+2 arrives as "at", Shift+1 as "exclam".
    input->keys({GDK_KEY_Control_L, GDK_KEY_Shift_L, GDK_KEY_2});
    EXPECT_EQ(store->layoutMode.get(), SplitLayoutMode::splitHorizontal);
    input->keys({GDK_KEY_Control_L, GDK_KEY_Shift_L, GDK_KEY_1});
    EXPECT_EQ(store->layoutMode.get(), SplitLayoutMode::single);

    ASSERT_TRUE(store->settings.get().showBookmarksBar);
    focusAddressEntry();
    input->keys({GDK_KEY_Control_L, GDK_KEY_Shift_L, GDK_KEY_b});
    EXPECT_FALSE(store->settings.get().showBookmarksBar);
    const auto saved = savedSettings();
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->showBookmarksBar);
    app->activate_action("toggle-bookmarks-bar");
    EXPECT_TRUE(store->settings.get().showBookmarksBar);

    // Ctrl+C still copies the entry's selection (no command took the key), and the Edit
    // menu's Copy does the same.
    for (const char* key : {"<Ctrl>c", "<Ctrl>v", "<Ctrl>x", "<Ctrl>z", "<Ctrl>a"}) {
        EXPECT_TRUE(app->get_actions_for_accel(key).empty()) << key;
    }
    focusAddressEntry();
    Gtk::Text& field = window->addressBar().field();
    field.set_text("https://copy.example/path");
    field.select_region(0, -1);
    setClipboard("before");
    input->keys({GDK_KEY_Control_L, GDK_KEY_c});
    EXPECT_EQ(clipboardText(display), "https://copy.example/path");
    field.select_region(0, 5);
    app->activate_action("copy");
    EXPECT_EQ(clipboardText(display), "https");
    app->activate_action("select-all");
    app->activate_action("cut");
    EXPECT_EQ(clipboardText(display), "https://copy.example/path");
    EXPECT_EQ(field.get_text(), "");

    // From the menu bar itself, which takes the focus while it is open: the entry gets the
    // command and the focus back.
    setClipboard("pasted");
    ASSERT_TRUE(chooseFromMenuBar("Edit", "Paste"));
    EXPECT_EQ(field.get_text(), "pasted");
    EXPECT_TRUE(runMainLoopUntil([&] { return field.has_focus(); }));
    field.select_region(0, 4);
    ASSERT_TRUE(chooseFromMenuBar("Edit", "Copy"));
    EXPECT_EQ(clipboardText(display), "past");
    ASSERT_TRUE(chooseFromMenuBar("Edit", "Cut"));
    EXPECT_EQ(field.get_text(), "ed");
    EXPECT_TRUE(runMainLoopUntil([&] { return field.has_focus(); }));
}

TEST_F(MenusGui, KeysReachTheCommandsFromAPageAndTheEditMenuActsOnIt) {
    test::HttpTestServer server;
    server.route("/", test::HttpTestServer::Response{.body = "<title>Menus</title><p>hello from the page</p>"});
    const Uuid pageTab = openPage(server.url("/"), "Menus");
    WebViewPool* pool = &webPool();
    focusPage(pageTab);

    input->keys({GDK_KEY_Control_L, GDK_KEY_t});
    ASSERT_EQ(tabCount(), 2u);
    EXPECT_NE(focused().activeTabId, pageTab);
    app->activate_action("previous-tab");
    ASSERT_EQ(focused().activeTabId, pageTab);

    focusPage(pageTab);
    input->keys({GDK_KEY_Control_L, GDK_KEY_Shift_L, GDK_KEY_bracketright});
    // The page leaves the screen and the focus moves on before the next key.
    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_NE(focused().activeTabId, pageTab);
    input->keys({GDK_KEY_Control_L, GDK_KEY_Shift_L, GDK_KEY_bracketleft});
    ASSERT_EQ(focused().activeTabId, pageTab);

    // Select All and Copy from the Edit menu go to the page, and so does the page's own Ctrl+C.
    focusPage(pageTab);
    setClipboard("before");
    app->activate_action("select-all");
    app->activate_action("copy");
    EXPECT_TRUE(runMainLoopUntil([&] { return clipboardText(display) == "hello from the page"; }));
    setClipboard("before");
    input->keys({GDK_KEY_Control_L, GDK_KEY_c});
    EXPECT_TRUE(runMainLoopUntil([&] { return clipboardText(display) == "hello from the page"; }));

    // The page's own Ctrl+A, then Copy from the menu bar: the page keeps its selection and
    // the focus comes back to it.
    app->activate_action("focus-address-bar");
    focusPage(pageTab);
    setClipboard("before");
    input->keys({GDK_KEY_Control_L, GDK_KEY_a});
    ASSERT_TRUE(chooseFromMenuBar("Edit", "Copy"));
    EXPECT_TRUE(runMainLoopUntil([&] { return clipboardText(display) == "hello from the page"; }));
    EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(pool->existingWebView(pageTab))));
}

TEST_F(MenusGui, FunctionKeysReloadAndTheKeypadZoomsBothWays) {
    test::HttpTestServer server;
    server.route("/", test::HttpTestServer::Response{.body = "<title>Keys</title><p>reloaded by keys</p>"});
    const Uuid pageTab = openPage(server.url("/"), "Keys");
    focusPage(pageTab);
    GtkWidget* view = GTK_WIDGET(webPool().existingWebView(pageTab));
    auto expectReload = [&](const char* key, const std::function<void()>& press) {
        const std::size_t requests = server.countRequestsTo("/");
        press();
        EXPECT_TRUE(runMainLoopUntil([&] { return server.countRequestsTo("/") > requests; })) << key << " did not reload";
        ASSERT_TRUE(runMainLoopUntil([&] { return pageLoaded(pageTab, "Keys"); }));
    };
    expectReload("F5", [&] { input->keys({GDK_KEY_F5}); });
    expectReload("Ctrl+F5", [&] { input->keys({GDK_KEY_Control_L, GDK_KEY_F5}); });
    expectReload("Ctrl+R", [&] { input->keys({GDK_KEY_Control_L, GDK_KEY_r}); });

    auto zoom = [&] { return webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)); };
    const double before = zoom();
    input->keys({GDK_KEY_Control_L, GDK_KEY_KP_Add});
    const double larger = zoom();
    EXPECT_GT(larger, before);
    input->keys({GDK_KEY_Control_L, GDK_KEY_KP_Subtract});
    EXPECT_LT(zoom(), larger);
    EXPECT_DOUBLE_EQ(zoom(), before);
    app->activate_action("actual-size");
}

TEST_F(MenusGui, WithoutAnEnvironmentCommandsAndKeysDoNothingAndShowNoToast) {
    useEnvironments({});
    ASSERT_FALSE(store->focusedEnvironment().has_value());
    store->toastMessage.set(std::nullopt);
    input->moveTo(*window, 200, 200);
    for (unsigned key : {GDK_KEY_t, GDK_KEY_w, GDK_KEY_r, GDK_KEY_equal, GDK_KEY_minus, GDK_KEY_0, GDK_KEY_1,
                         GDK_KEY_bracketleft}) {
        input->keys({GDK_KEY_Control_L, key});
    }
    input->keys({GDK_KEY_Control_L, GDK_KEY_Shift_L, GDK_KEY_t});
    input->keys({GDK_KEY_Control_L, GDK_KEY_Shift_L, GDK_KEY_m});
    for (const char* action : {"print", "reload", "forward", "toggle-mute", "inspect-cookies", "reload-visible-panes"}) {
        app->activate_action(action);
    }
    runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(store->toastMessage.get(), std::nullopt);
    EXPECT_TRUE(store->environments.get().empty());
    EXPECT_EQ(store->inspectingCookiesEnvironment.get(), std::nullopt);
}

TEST_F(MenusGui, TheNavigateMenuInspectsTheFocusedEnvironmentsCookiesAndEscapeClosesTheInspector) {
    const auto ids = useEnvironments({"Alpha", "Beta"});
    auto inspector = [&]() -> CookieInspectorSheet* {
        for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
            auto* sheet = dynamic_cast<CookieInspectorSheet*>(toplevel);
            if (sheet && sheet->get_visible() && sheet->get_mapped()) return sheet;
        }
        return nullptr;
    };
    ASSERT_TRUE(chooseFromMenuBar("Navigate", "Inspect Current Environment Cookies…"));
    ASSERT_TRUE(runMainLoopUntil([&] { return inspector() != nullptr; }));
    ASSERT_TRUE(store->inspectingCookiesEnvironment.get());
    EXPECT_EQ(store->inspectingCookiesEnvironment.get()->id, ids[0]);
    EXPECT_EQ(inspector()->get_title(), "Alpha · Cookies");
    test::FakeInput keys(*inspector());
    keys.moveTo(*inspector(), 300, 250);
    keys.keys({GDK_KEY_Escape});
    EXPECT_TRUE(runMainLoopUntil([&] { return inspector() == nullptr; }));
    EXPECT_FALSE(store->inspectingCookiesEnvironment.get());
}

TEST_F(MenusGui, TheFindBarKeepsItsQueryWhenThePaneShowsAnotherEnvironment) {
    const auto ids = useEnvironments({"Finding", "Other"});
    focusAddressEntry();
    input->keys({GDK_KEY_Control_L, GDK_KEY_f});
    auto findField = [&]() -> GtkWidget* {
        return findWidget(GTK_WIDGET(window->slotView(PaneSlot::primary).gobj()), [](GtkWidget* widget) {
            return gtk_widget_has_css_class(widget, "qv-find-field");
        });
    };
    GtkWidget* field = findField();
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(field); }));
    ASSERT_TRUE(runMainLoopUntil([&] {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window->gobj()));
        return focus && gtk_widget_is_ancestor(focus, field);
    }));
    for (unsigned key : {GDK_KEY_n, GDK_KEY_e, GDK_KEY_e, GDK_KEY_d}) input->keys({key});
    ASSERT_EQ(std::string(gtk_editable_get_text(GTK_EDITABLE(field))), "need");

    // The pane shows the other environment: the bar stays open over it with its query.
    input->keys({GDK_KEY_Control_L, GDK_KEY_2});
    ASSERT_EQ(focused().id, ids[1]);
    runMainLoopFor(std::chrono::milliseconds(300));
    field = findField();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(gtk_widget_get_mapped(field));
    EXPECT_GT(gtk_widget_get_height(field), 0);
    EXPECT_EQ(std::string(gtk_editable_get_text(GTK_EDITABLE(field))), "need");

    // Escape in the field closes it, and Ctrl+F brings it back with the last query.
    gtk_widget_grab_focus(field);
    input->keys({GDK_KEY_Escape});
    EXPECT_TRUE(runMainLoopUntil([&] { return !gtk_widget_get_mapped(findField()); }));
    input->keys({GDK_KEY_Control_L, GDK_KEY_f});
    EXPECT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(findField()); }));
    EXPECT_EQ(std::string(gtk_editable_get_text(GTK_EDITABLE(findField()))), "need");
    input->keys({GDK_KEY_Escape});
}

TEST_F(MenusGui, TheQuickSwitcherOpensOnItsKeyIsWalkedWithArrowsAndShowsATabInItsOwnPane) {
    test::HttpTestServer server;
    server.route("/docs", test::HttpTestServer::Response{.body = "<title>Beta docs</title>"});
    server.route("/other", test::HttpTestServer::Response{.body = "<title>Beta other</title>"});
    const auto ids = useEnvironments({"Alpha", "Beta", "Gamma"});
    TabItem docs{.title = "Beta docs", .urlString = server.url("/docs")};
    TabItem other{.title = "Beta other", .urlString = server.url("/other")};
    editField(store->environments, [&](std::vector<BrowserEnvironment>& list) {
        list[1].tabs = {docs, other};
        list[1].activeTabId = docs.id;
    });
    store->setLayoutMode(SplitLayoutMode::splitHorizontal);
    store->showEnvironment(ids[0], PaneSlot::primary);
    store->showEnvironment(ids[1], PaneSlot::secondary);
    store->focusedPane.set(PaneSlot::primary);
    focusAddressEntry();

    input->keys({GDK_KEY_Control_L, GDK_KEY_k});
    ASSERT_TRUE(runMainLoopUntil([&] { return switcherOpen() && switcher()->fieldHasFocus(); }));
    EXPECT_EQ(switcher()->field().get_text(), "");
    // An empty query lists the environments first.
    ASSERT_GE(switcher()->rows().size(), 3u);
    EXPECT_TRUE(switcher()->rows()[0]->has_css_class("selected"));

    // "beta": the environment, then its two tabs.
    typeText("beta");
    ASSERT_EQ(switcher()->rows().size(), 3u);
    input->keys({GDK_KEY_Down});
    input->keys({GDK_KEY_Down});
    input->keys({GDK_KEY_Down});  // round to the first
    input->keys({GDK_KEY_Up});    // and back to the last
    EXPECT_EQ(switcher()->selectedIndex(), 2);
    EXPECT_TRUE(switcher()->rows()[2]->has_css_class("selected"));
    EXPECT_FALSE(switcher()->rows()[0]->has_css_class("selected"));
    EXPECT_EQ(switcher()->field().get_text(), "beta");  // the arrows did not go into the text
    EXPECT_TRUE(switcher()->fieldHasFocus());

    input->keys({GDK_KEY_Return});
    EXPECT_FALSE(store->showQuickSwitcher.get());
    // Beta already shows in the second pane: it stays there, with the other tab, and that pane
    // takes the focus; the first pane keeps Alpha.
    EXPECT_EQ(store->environmentIdInPane(PaneSlot::secondary), ids[1]);
    EXPECT_EQ(store->environmentIdInPane(PaneSlot::primary), ids[0]);
    EXPECT_EQ(store->focusedPane.get(), PaneSlot::secondary);
    EXPECT_EQ(focused().activeTabId, other.id);
    EXPECT_TRUE(runMainLoopUntil([&] { return switcherGone(); }));
}

// The placeholder tells what can be searched for: it is read whole, in both languages.
TEST_F(MenusGui, TheQuickSwitchersPlaceholderIsShownWhole) {
    useEnvironments({"Alpha"});
    for (AppLanguage language : {AppLanguage::en, AppLanguage::zhHans}) {
        writeSetting(*store, [language](AppSettings& s) { s.language = language; });
        focusAddressEntry();
        input->keys({GDK_KEY_Control_L, GDK_KEY_k});
        ASSERT_TRUE(runMainLoopUntil([&] { return switcherOpen() && switcher()->fieldHasFocus(); }));
        const std::string placeholder = tr("Search environments, workspaces, tabs, bookmarks, or commands…");
        GtkWidget* label = nullptr;
        ASSERT_TRUE(runMainLoopUntil([&] {
            label = test::findWidget(GTK_WIDGET(switcher()->field().gobj()), [&](GtkWidget* widget) {
                return GTK_IS_LABEL(widget) && placeholder == gtk_label_get_text(GTK_LABEL(widget));
            });
            return label != nullptr && gtk_widget_get_mapped(label) && gtk_widget_get_width(label) > 0;
        }));
        runMainLoopFor(std::chrono::milliseconds(100));
        EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label)))) << placeholder;
        int natural = 0;
        gtk_widget_measure(label, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural, nullptr, nullptr);
        EXPECT_LE(natural, gtk_widget_get_width(label)) << placeholder;
        input->keys({GDK_KEY_Escape});
        ASSERT_TRUE(runMainLoopUntil([&] { return switcherGone(); }));
    }
    writeSetting(*store, [](AppSettings& s) { s.language = AppLanguage::en; });
}

TEST_F(MenusGui, EscapeClosesTheQuickSwitcherLeavingNothingAndAnEmptyListKeepsItOpen) {
    useEnvironments({"Alpha"});
    focusAddressEntry();
    input->keys({GDK_KEY_Control_L, GDK_KEY_k});
    ASSERT_TRUE(runMainLoopUntil([&] { return switcherOpen() && switcher()->fieldHasFocus(); }));

    // Nothing matches: the arrows move the caret, the focus stays, and Return runs nothing.
    typeText("zqx");
    // A loaded machine may hand the field its last keys a moment later.
    ASSERT_TRUE(runMainLoopUntil([&] { return switcher()->field().get_text() == "zqx"; }))
        << "the field holds \"" << switcher()->field().get_text() << "\"";
    EXPECT_TRUE(switcher()->showsNoResults());
    EXPECT_TRUE(switcher()->rows().empty());
    input->keys({GDK_KEY_Up});
    EXPECT_TRUE(runMainLoopUntil([&] { return switcher()->field().get_position() == 0; }));
    input->keys({GDK_KEY_Down});
    EXPECT_TRUE(runMainLoopUntil([&] { return switcher()->field().get_position() == 3; }))
        << "caret at " << switcher()->field().get_position();
    EXPECT_TRUE(switcher()->fieldHasFocus());
    input->keys({GDK_KEY_Return});
    EXPECT_TRUE(switcherOpen());

    // Escape with text in the field: closed, faded out, dropped, and the keyboard is back in
    // the address entry it came from.
    input->keys({GDK_KEY_Escape});
    EXPECT_FALSE(store->showQuickSwitcher.get());
    EXPECT_TRUE(runMainLoopUntil([&] { return switcherGone(); }));
    EXPECT_FALSE(window->quickSwitcher().get_child_revealed());
    EXPECT_EQ(window->quickSwitcher().get_child(), nullptr);
    EXPECT_TRUE(window->addressBar().field().has_focus());

    // Opened again it starts afresh; the same key closes it.
    input->keys({GDK_KEY_Control_L, GDK_KEY_k});
    ASSERT_TRUE(runMainLoopUntil([&] { return switcherOpen() && switcher()->fieldHasFocus(); }));
    EXPECT_EQ(switcher()->field().get_text(), "");
    EXPECT_EQ(switcher()->selectedIndex(), 0);
    input->keys({GDK_KEY_Control_L, GDK_KEY_k});
    EXPECT_TRUE(runMainLoopUntil([&] { return switcherGone(); }));
}

TEST_F(MenusGui, TheQuickSwitcherOpensFromTheToolbarAndTheMenuAndRunsTheRowClicked) {
    const auto ids = useEnvironments({"Alpha", "Beta", "Gamma"});
    Gtk::Button& button = window->toolbarControls().quickSwitcherButton();
    ASSERT_TRUE(button.get_mapped());
    click(button, button.get_width() / 2.0, button.get_height() / 2.0);
    ASSERT_TRUE(runMainLoopUntil([&] { return switcherOpen() && switcher()->fieldHasFocus(); }));

    // A click on the dimmed area outside the panel closes it and runs nothing.
    click(*switcher(), 12, 12);
    EXPECT_TRUE(runMainLoopUntil([&] { return switcherGone(); }));
    EXPECT_EQ(focused().id, ids[0]);

    ASSERT_TRUE(chooseFromMenuBar("Navigate", "Quick Switcher / Command Palette"));
    ASSERT_TRUE(runMainLoopUntil([&] { return switcherOpen() && switcher()->fieldHasFocus(); }));
    // The third row (Gamma) runs, though the first is highlighted.
    Gtk::Button& third = *switcher()->rows().at(2);
    ASSERT_TRUE(runMainLoopUntil([&] { return third.get_width() > 0; }));
    EXPECT_EQ(switcher()->selectedIndex(), 0);
    // A page title changing underneath changes no row: the rows stay as they are.
    editField(store->environments, [](std::vector<BrowserEnvironment>& list) { list[0].tabs[0].title = "Retitled"; });
    ASSERT_EQ(switcher()->rows().at(2), &third);
    click(third, third.get_width() / 2.0, third.get_height() / 2.0);
    EXPECT_TRUE(runMainLoopUntil([&] { return switcherGone(); }));
    EXPECT_EQ(focused().id, ids[2]);
}

TEST_F(MenusGui, TheQuickSwitcherScrollsTheHighlightedRowIntoTheMiddle) {
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("Env " + std::to_string(i));
    useEnvironments(names);
    focusAddressEntry();
    input->keys({GDK_KEY_Control_L, GDK_KEY_k});
    ASSERT_TRUE(runMainLoopUntil([&] { return switcherOpen() && switcher()->fieldHasFocus(); }));
    auto adjustment = switcher()->scroller().get_vadjustment();
    ASSERT_TRUE(runMainLoopUntil([&] { return adjustment->get_upper() > adjustment->get_page_size(); }));
    EXPECT_EQ(adjustment->get_value(), 0);

    // Up from the first row: the last one, at the end of the list, as far down as it scrolls.
    input->keys({GDK_KEY_Up});
    const int last = static_cast<int>(switcher()->rows().size()) - 1;
    EXPECT_EQ(switcher()->selectedIndex(), last);
    EXPECT_TRUE(runMainLoopUntil(
        [&] { return adjustment->get_value() + adjustment->get_page_size() >= adjustment->get_upper() - 1; }));

    // A row in the middle of the list sits in the middle of the view.
    for (int i = 0; i < 20; ++i) input->keys({GDK_KEY_Up});
    Gtk::Button& row = *switcher()->rows().at(static_cast<std::size_t>(last - 20));
    auto rowCentre = [&] {
        double x = 0, y = 0;
        row.translate_coordinates(switcher()->scroller(), 0, row.get_height() / 2.0, x, y);
        return y;
    };
    EXPECT_TRUE(runMainLoopUntil([&] { return std::abs(rowCentre() - adjustment->get_page_size() / 2) < row.get_height(); }))
        << rowCentre() << " of " << adjustment->get_page_size();
    input->keys({GDK_KEY_Escape});
    EXPECT_TRUE(runMainLoopUntil([&] { return switcherGone(); }));
}

TEST_F(MenusGui, ControlHAndShowAllHistoryOpenOneHistoryWindowWhoseEntriesOpenWhereTheyWereVisited) {
    test::HttpTestServer server;
    server.route("/visited", test::HttpTestServer::Response{.body = "<title>Visited</title><p>seen before</p>"});
    const auto ids = useEnvironments({"Visitor", "Other"});
    HistoryEntry visit{.urlString = server.url("/visited"), .title = "Visited", .lastVisitedAt = Date::now(),
                       .visitCount = 1, .environmentId = ids[0]};
    store->history.set({visit});
    store->showEnvironment(ids[1], PaneSlot::primary);
    const std::size_t tabs = tabCount();
    auto historyWindows = [&] {
        std::vector<HistoryWindow*> found;
        for (auto* candidate : app->get_windows()) {
            if (auto* history = dynamic_cast<HistoryWindow*>(candidate)) found.push_back(history);
        }
        return found;
    };
    auto shownHistory = [&] {
        EXPECT_TRUE(runMainLoopUntil([&] {
            return historyWindows().size() == 1 && historyWindows()[0]->get_mapped() && historyWindows()[0]->get_width() > 0;
        }));
        return historyWindows().empty() ? nullptr : historyWindows()[0];
    };

    ASSERT_TRUE(chooseFromMenuBar("Navigate", "Show All History"));
    HistoryWindow* history = shownHistory();
    ASSERT_NE(history, nullptr);
    // The key, pressed in the history window, brings the same window; Ctrl+W there closes it
    // rather than a tab of the browser window, and closing ends it.
    auto historyInput = std::make_unique<test::FakeInput>(*history);
    historyInput->moveTo(*history, history->get_width() / 2.0, 10);
    historyInput->keys({GDK_KEY_Control_L, GDK_KEY_h});
    EXPECT_EQ(historyWindows(), std::vector<HistoryWindow*>{history});
    history->searchEntry().set_text("zzz");
    historyInput->keys({GDK_KEY_Control_L, GDK_KEY_w});
    ASSERT_TRUE(runMainLoopUntil([&] { return historyWindows().empty(); }));
    EXPECT_EQ(tabCount(), tabs);
    historyInput.reset();
    runMainLoopFor(std::chrono::milliseconds(100));

    // Ctrl+H in the browser window makes a new one, with an empty search.
    focusAddressEntry();
    input->keys({GDK_KEY_Control_L, GDK_KEY_h});
    history = shownHistory();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(std::string(history->searchEntry().get_text()), "");

    // Return on a clicked row opens the entry in the environment that visited it, in the pane.
    historyInput = std::make_unique<test::FakeInput>(*history);
    Gtk::ListBoxRow* row = history->rowOf(visit.id);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return row->get_mapped() && row->get_width() > 0; }));
    historyInput->moveTo(*row, row->get_width() / 2.0, row->get_height() / 2.0);
    historyInput->click();
    historyInput->keys({GDK_KEY_Return});
    ASSERT_TRUE(runMainLoopUntil([&] { return focused().id == ids[0]; }));
    const auto visitor = focused();
    const auto active = std::ranges::find_if(visitor.tabs, [&](const TabItem& t) { return t.id == visitor.activeTabId; });
    ASSERT_NE(active, visitor.tabs.end());
    EXPECT_EQ(active->urlString, visit.urlString);
    historyInput.reset();
    history->close();
    ASSERT_TRUE(runMainLoopUntil([&] { return historyWindows().empty(); }));
}

}  // namespace
}  // namespace qv
