#include "app/QuorvelApp.hpp"

#include "model/JsonCoding.hpp"
#include "platform/AtomicFile.hpp"
#include "store/AppStore.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/MainWindow.hpp"

#include <glibmm/main.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

MainWindow* findMainWindow(QuorvelApp& app) {
    for (auto* window : app.get_windows()) {
        if (auto* main = dynamic_cast<MainWindow*>(window)) return main;
    }
    return nullptr;
}

TEST(QuorvelApp, ClosingTheWindowSavesAChangeThatWasStillWaitingAndQuits) {
    QV_REQUIRE_DISPLAY();
    // Not unique: a browser launched by another test beside this one must not hand off to it.
    auto app = QuorvelApp::createNonUnique();
    bool changed = false;
    bool mappedWithTitle = false;
    // Once the window is up: change something without saving it, then close the window.
    auto poll = Glib::signal_timeout().connect(
        [&] {
            MainWindow* window = findMainWindow(*app);
            if (!window || !window->get_mapped()) return true;
            mappedWithTitle = !window->get_title().empty();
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

    const auto file = app->store()->stateFilePath();
    ASSERT_TRUE(file.has_value());
    const auto text = readFile(*file);
    ASSERT_TRUE(text.has_value());
    const auto state = decodeStateDocument(*text);
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->isSidebarVisible);
}

}  // namespace
}  // namespace qv
