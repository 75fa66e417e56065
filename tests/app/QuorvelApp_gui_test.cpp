#include "app/QuorvelApp.hpp"

#include "app/AppTestSupport.hpp"
#include "model/JsonCoding.hpp"
#include "platform/AtomicFile.hpp"
#include "store/AppStore.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/MainWindow.hpp"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::findMainWindow;

// Gives the focused environment a second tab and sends Ctrl-Tab to the window's key
// controllers as the window would.
void pressControlTab(MainWindow& window, AppStore& store, std::optional<Uuid>& after, std::optional<Uuid>& before) {
    auto environment = store.focusedEnvironment();
    if (!environment) return;
    store.newTab(environment->id, std::string("about:blank"), false);
    before = store.environmentById(environment->id)->activeTabId;
    auto controllers = window.observe_controllers();
    for (guint i = 0; i < g_list_model_get_n_items(controllers->gobj()); ++i) {
        GObject* controller = G_OBJECT(g_list_model_get_item(controllers->gobj(), i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) {
            gboolean handled = FALSE;
            g_signal_emit_by_name(controller, "key-pressed", GDK_KEY_Tab, 23u, GDK_CONTROL_MASK, &handled);
        }
        g_object_unref(controller);
    }
    after = store.environmentById(environment->id)->activeTabId;
}

TEST(QuorvelApp, ClosingTheWindowSavesAChangeThatWasStillWaitingAndQuits) {
    QV_REQUIRE_DISPLAY();
    // Not unique: a browser launched by another test beside this one must not hand off to it.
    auto app = QuorvelApp::createNonUnique();
    bool changed = false;
    bool mappedWithTitle = false;
    std::optional<Uuid> tabBefore, tabAfterControlTab;
    // Once the window is up: change something without saving it, then close the window.
    auto poll = Glib::signal_timeout().connect(
        [&] {
            MainWindow* window = findMainWindow(*app);
            if (!window || !window->get_mapped()) return true;
            mappedWithTitle = !window->get_title().empty();
            // A first run greets with the welcome sheet, which keeps the keys to itself.
            app->store()->isShowingWelcome.set(false);
            pressControlTab(*window, *app->store(), tabAfterControlTab, tabBefore);
            app->store()->isSidebarVisible.set(false);
            app->store()->scheduleSave();
            changed = true;
            window->close();
            return false;
        },
        50);
    // Never hang the suite if the window does not come.
    auto guard = Glib::signal_timeout().connect_seconds([&] { app->quit(); return false; }, 30);
    const int status = app->run(0, nullptr);
    poll.disconnect();
    guard.disconnect();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(changed) << "the main window never showed";
    EXPECT_TRUE(mappedWithTitle);
    // Ctrl-Tab in the main window went to the store: the focused environment's next tab.
    ASSERT_TRUE(tabBefore.has_value());
    EXPECT_TRUE(tabAfterControlTab.has_value());
    EXPECT_NE(tabAfterControlTab, tabBefore);

    const auto file = app->store()->stateFilePath();
    ASSERT_TRUE(file.has_value());
    const auto text = readFile(*file);
    ASSERT_TRUE(text.has_value());
    const auto state = decodeStateDocument(*text);
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->isSidebarVisible);
}

// The window comes a main loop turn after the start; a second activation meanwhile, as a second
// launch sends, must not make a second window.
TEST(QuorvelApp, TwoActivationsAtStartShowOneWindow) {
    QV_REQUIRE_DISPLAY();
    auto app = QuorvelApp::createNonUnique();
    ASSERT_TRUE(app->register_application());
    app->activate();
    app->activate();
    MainWindow* window = nullptr;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        window = findMainWindow(*app);
        return window && window->get_mapped();
    }));
    test::runMainLoopFor(std::chrono::milliseconds(200));
    int windows = 0;
    for (auto* candidate : app->get_windows()) windows += dynamic_cast<MainWindow*>(candidate) != nullptr;
    EXPECT_EQ(windows, 1);
    window->close();
    test::runMainLoopFor(std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace qv
