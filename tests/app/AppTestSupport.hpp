#pragma once

// The running application in display tests: its main window, its widgets, and one application
// for all the tests of a program.

#include "app/QuorvelApp.hpp"
#include "model/JsonCoding.hpp"
#include "platform/AtomicFile.hpp"
#include "settings/SettingsWindow.hpp"
#include "store/AppStore.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/FakeInput.hpp"
#include "window/MainWindow.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qv::test {

// The application's main window, or null.
inline MainWindow* findMainWindow(QuorvelApp& app) {
    for (auto* window : app.get_windows())
        if (auto* main = dynamic_cast<MainWindow*>(window)) return main;
    return nullptr;
}

// `root` or the first widget below it that `match` takes, or null.
inline GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    if (match(root)) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = findWidget(child, match)) return found;
    return nullptr;
}

// The application as it starts, with its main window up and real input on it: one for all the
// tests of a program, because an application stays on the session bus until its process ends.
// The process also keeps one data folder for all its tests, so each test sets up what it needs.
class RunningAppTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (app && app->settingsWindow()) app->settingsWindow()->close();
        if (window) window->close();
        runMainLoopFor(std::chrono::milliseconds(100));
        window = nullptr;
        app.reset();
    }
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        if (!app) {
            app = QuorvelApp::createNonUnique();
            ASSERT_TRUE(app->register_application());
            app->activate();
        }
        ASSERT_TRUE(runMainLoopUntil([&] {
            window = findMainWindow(*app);
            return window && window->get_mapped() && window->get_width() > 0;
        }));
        store = app->store();
        // A first run greets with the welcome sheet, which would take the keys and clicks.
        store->isShowingWelcome.set(false);
        runMainLoopFor(std::chrono::milliseconds(50));
        input = std::make_unique<FakeInput>(*window);
        if (!input->usable()) GTEST_SKIP() << "needs an X server with the test extension";
    }
    void TearDown() override { input.reset(); }

    // The settings as the state file holds them once every save has been written.
    std::optional<AppSettings> savedSettings() const {
        store->flushSaves();
        const auto text = readFile(*store->stateFilePath());
        if (!text) return std::nullopt;
        const auto state = decodeStateDocument(*text);
        if (!state) return std::nullopt;
        return state->settings;
    }

    static inline Glib::RefPtr<QuorvelApp> app;
    static inline MainWindow* window = nullptr;
    AppStore* store = nullptr;
    std::unique_ptr<FakeInput> input;
};

}  // namespace qv::test
