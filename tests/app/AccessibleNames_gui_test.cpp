// Every control of the real program has a name a screen reader can say: the program runs on its
// own, and its windows, sheets and popovers are walked over the accessibility bus the way a
// screen reader reaches them. A button, switch, picker or field without a name, or with the name
// GTK makes up from the widget's type ("gtkmm__GtkButton"), fails the walk.

#include "model/JsonCoding.hpp"
#include "model/PersistedAppState.hpp"
#include "model/Records.hpp"
#include "platform/AtomicFile.hpp"
#include "support/AccessibilityBus.hpp"
#include "support/ProgramLaunch.hpp"
#include "support/gui/GtkTest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Accessible;

// A page that never answers: the pane shows its error page, with an address in the bar.
constexpr const char* kUnreachable = "http://127.0.0.1:9/";

// Bookmarks in two folders, for the import sheet to offer one check box each.
constexpr const char* kBookmarksFile = R"(<DL><p>
<DT><H3>Work</H3>
<DL><p><DT><A HREF="https://work.example/">Work site</A></DL><p>
<DT><H3>News</H3>
<DL><p><DT><A HREF="https://news.example/">News site</A></DL><p>
</DL><p>)";

PersistedAppState fourEnvironmentsInAGrid() {
    EnvWorkspace workspace{.name = "Personal", .layoutMode = SplitLayoutMode::splitGrid2x2};
    PersistedAppState state;
    auto environment = [&](std::string name, EnvColor color, std::vector<TabItem> tabs) {
        BrowserEnvironment env{.name = std::move(name), .color = color};
        env.tabs = std::move(tabs);
        env.activeTabId = env.tabs.front().id;
        env.workspaceId = workspace.id;
        return env;
    };
    state.environments = {
        environment("Personal Account", EnvColor::blue,
                    {TabItem{.title = "Unreachable", .urlString = kUnreachable}, TabItem{.title = "New Tab"}}),
        environment("Shop", EnvColor::green,
                    {TabItem{.title = "Orders", .urlString = std::string(kUnreachable) + "orders", .isPinned = true},
                     TabItem{.title = "Mail", .urlString = std::string(kUnreachable) + "mail"}}),
        environment("Phone", EnvColor::purple, {TabItem{.title = "New Tab"}}),
        environment("Work", EnvColor::orange, {TabItem{.title = "New Tab"}}),
    };
    state.environments[1].note = "Seller account";
    state.environments[2].isMuted = true;
    state.environments[2].deviceMode = DeviceMode::mobile;
    workspace.primaryEnvironmentId = state.environments[0].id;
    workspace.secondaryEnvironmentId = state.environments[1].id;
    workspace.tertiaryEnvironmentId = state.environments[2].id;
    workspace.quaternaryEnvironmentId = state.environments[3].id;
    state.workspaces = std::vector<EnvWorkspace>{workspace};
    state.activeWorkspaceId = workspace.id;
    state.primaryEnvironmentId = workspace.primaryEnvironmentId;
    state.secondaryEnvironmentId = workspace.secondaryEnvironmentId;
    state.tertiaryEnvironmentId = workspace.tertiaryEnvironmentId;
    state.quaternaryEnvironmentId = workspace.quaternaryEnvironmentId;
    state.layoutMode = SplitLayoutMode::splitGrid2x2;
    state.bookmarks =
        std::vector<BookmarkItem>{BookmarkItem{.title = "Docs", .urlString = std::string(kUnreachable) + "docs"}};
    state.recentURLs = {std::string(kUnreachable) + "recent"};
    return state;
}

class AccessibleNames : public testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_DISPLAY();
        QV_REQUIRE_PRIVATE_SESSION();
        atspi_init();
    }
    void TearDown() override { test::stopProgram(app); }

    // Starts the program on the grid of four environments, past the welcome sheet, once its
    // main window shows its toolbar.
    void start() {
        const fs::path data = home.path() / "data" / "Quorvel";
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all);
        auto encoded = encodeStateDocument(fourEnvironmentsInAGrid());
        ASSERT_TRUE(encoded.has_value());
        std::ofstream(data / "state.json") << *encoded;
        // An unpacked extension, so that the Extensions pane lists a row with its controls.
        const std::string extension = "C0FFEE00-0000-4000-8000-000000000001";
        fs::create_directories(data / "Extensions" / extension);
        std::ofstream(data / "Extensions" / extension / "manifest.json")
            << R"({"manifest_version": 3, "name": "Names Test", "version": "1.0"})";
        std::ofstream(data / "Extensions" / "extensions.json")
            << R"([{"id": ")" << "c0ffee00-0000-4000-8000-000000000001"
            << R"(", "name": "Names Test", "version": "1.0", "isEnabled": true, )"
            << R"("installedAt": "2026-01-01T00:00:00Z", "fileName": ")"
            << extension << R"("}])";
        const fs::path config = home.path() / "config" / "Quorvel";
        fs::create_directories(config);
        std::ofstream(config / "defaults.json") << R"({"onboarding.welcomePending": false})";
        app = test::launch(home);
        ASSERT_GT(app.pid, 0);
        ASSERT_TRUE(showsControl("New Tab", 60s)) << "the main window did not come up";
    }

    Accessible program() const { return test::programOf(app.pid); }

    // Whether the program shows something of this name (a control, or a window's title).
    bool showsControl(const std::string& name, std::chrono::seconds timeout = 20s) const {
        return test::waitFor([&] {
            Accessible root = program();
            return root &&
                   test::findAccessible(root.get(), [&](AtspiAccessible* node) { return test::nameOf(node) == name; });
        }, timeout);
    }

    bool windowShown(const std::string& title) const {
        return test::waitFor([&] {
            Accessible root = program();
            if (!root) return false;
            for (auto& window : test::childrenOf(root.get())) {
                if (test::nameOf(window.get()) == title) return true;
            }
            return false;
        }, 20s);
    }

    // The program's window whose title (the name a screen reader says) is this, or the modal
    // window that shows this text when none is titled so (an alert without a title of its own).
    Accessible windowShowing(const std::string& text) const {
        Accessible found;
        test::waitFor([&] {
            Accessible root = program();
            if (!root) return false;
            const auto windows = test::childrenOf(root.get());
            for (const auto& window : windows)
                if (test::nameOf(window.get()) == text) found = window;
            for (const auto& window : windows) {
                if (found) break;
                if (test::hasState(window.get(), ATSPI_STATE_MODAL) &&
                    test::findAccessible(window.get(), [&](AtspiAccessible* node) { return test::nameOf(node) == text; }))
                    found = window;
            }
            return bool(found);
        }, 20s);
        return found;
    }

    // Whether the window left the program's windows (the bus hands out one object per window).
    bool windowGone(const Accessible& window) const {
        return test::waitFor([&] {
            Accessible root = program();
            if (!root) return false;
            for (auto& shown : test::childrenOf(root.get()))
                if (shown.get() == window.get()) return false;
            return true;
        }, 20s);
    }

    // Closes a sheet or confirmation with its Cancel button and waits until it is gone.
    bool cancel(const Accessible& window) const {
        const Accessible button = test::findAccessible(window.get(), ATSPI_ROLE_PUSH_BUTTON, "Cancel");
        return button && test::click(button.get()) && windowGone(window);
    }

    // How many objects the program shows: a popover that opens adds to it.
    std::size_t shownCount() const {
        Accessible root = program();
        std::size_t count = 0;
        std::function<void(AtspiAccessible*, int)> walk = [&](AtspiAccessible* node, int depth) {
            if (depth > 80) return;
            for (auto& child : test::childrenOf(node)) {
                ++count;
                walk(child.get(), depth + 1);
            }
        };
        if (root) walk(root.get(), 0);
        return count;
    }

    // The button of this name, in a window of one of these titles when any are given.
    Accessible button(const std::string& name, const std::vector<std::string>& windows = {}) const {
        Accessible found;
        test::waitFor([&] {
            Accessible root = program();
            if (!root) return false;
            for (auto& window : test::childrenOf(root.get())) {
                const std::string title = test::nameOf(window.get());
                if (!windows.empty() && std::ranges::find(windows, title) == windows.end()) continue;
                found = test::findAccessible(window.get(), [&](AtspiAccessible* node) {
                    const AtspiRole role = atspi_accessible_get_role(node, nullptr);
                    return (role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_TOGGLE_BUTTON) &&
                           test::nameOf(node) == name && test::clickActionOf(node) >= 0;
                });
                if (found) return true;
            }
            return false;
        }, 10s);
        return found;
    }

    static bool click(const Accessible& control) { return control && test::click(control.get()); }

    bool pressControl(const std::string& name, const std::vector<std::string>& windows = {}) const {
        return click(button(name, windows));
    }

    // Fails with every nameless control the program shows at `step`.
    void expectEveryControlNamed(const std::string& step) const {
        Accessible root = program();
        ASSERT_TRUE(root) << step << ": the program is not on the accessibility bus";
        const auto nameless = test::namelessControls(root.get());
        std::string list;
        for (const auto& entry : nameless) list += "\n  " + entry;
        EXPECT_TRUE(nameless.empty()) << step << ": controls without a name:" << list;
    }

    test::TempDir home;
    test::Launched app;
};

TEST_F(AccessibleNames, MainWindowItsFindBarAndPopovers) {
    ASSERT_NO_FATAL_FAILURE(start());
    expectEveryControlNamed("the main window");

    ASSERT_TRUE(test::activateAction("find"));
    ASSERT_TRUE(showsControl("Find in Page"));
    expectEveryControlNamed("the find bar");

    // Each menu button's popover, opened and closed again the way a screen reader presses it.
    for (const std::string name :
         {"Downloads", "Extensions", "Personal", "Personal Account", "Tabs", "Account & Sync"}) {
        SCOPED_TRACE(name);
        const std::size_t before = shownCount();
        const Accessible menuButton = button(name);
        ASSERT_TRUE(click(menuButton)) << "no control named " << name;
        ASSERT_TRUE(test::waitFor([&] { return shownCount() > before; }, 10s)) << "no popover";
        expectEveryControlNamed("the popover of " + name);
        // Escape closes a popover that has the keyboard; a menu button's own closes with a click.
        const std::size_t open = shownCount();
        atspi_generate_keyboard_event(0xff1b, nullptr, ATSPI_KEY_SYM, nullptr);
        if (!test::waitFor([&] { return shownCount() < open; }, 3s)) click(menuButton);
        ASSERT_TRUE(test::waitFor([&] { return shownCount() < open; }, 10s)) << "the popover stayed open";
    }

    // The bookmark popover of the focused pane, which shows a page.
    const std::size_t before = shownCount();
    ASSERT_TRUE(test::activateAction("bookmark-page"));
    ASSERT_TRUE(test::waitFor([&] { return shownCount() > before; }, 10s)) << "no bookmark popover";
    expectEveryControlNamed("the bookmark popover");
}

TEST_F(AccessibleNames, EveryPaneOfTheSettingsWindow) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(test::activateAction("preferences"));
    // The settings window is titled after the pane it shows.
    const std::vector<std::string> panes{"General", "Browsing", "Bookmarks", "Extensions", "Account", "Data"};
    for (const auto& pane : panes) {
        SCOPED_TRACE(pane);
        ASSERT_TRUE(pressControl(pane, panes)) << "no tab named " << pane;
        ASSERT_TRUE(windowShown(pane)) << "the pane did not show";
        if (pane == "Extensions") {
            ASSERT_TRUE(showsControl("More Actions")) << "the extension's row did not show";
        }
        expectEveryControlNamed("the " + pane + " pane");
    }
}

TEST_F(AccessibleNames, SheetsAndWindows) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        const char* action;
        const char* shownAs;             // the window's title, or a control it shows
        std::vector<std::string> press;  // what is pressed inside before the walk
        const char* close;               // the button that closes it; none: it stays open
        bool closesWithItsAction = false;
    };
    const std::vector<Case> cases{
        {"quick-switcher", "Quick Switcher", {}, nullptr, true},
        {"new-environment", "New Isolated Environment", {"Device", "Proxy", "Notes"}, "Cancel"},
        {"new-workspace", "New Workspace", {}, "Cancel"},
        {"inspect-cookies", "Personal Account · Cookies", {}, "Done"},
        {"history", "History", {}, nullptr},
        {"about", "About Quorvel", {}, nullptr},
        {"welcome", "Welcome to Quorvel", {}, nullptr},
    };
    for (const auto& sheet : cases) {
        SCOPED_TRACE(sheet.action);
        ASSERT_TRUE(test::activateAction(sheet.action));
        ASSERT_TRUE(showsControl(sheet.shownAs)) << sheet.shownAs << " did not show";
        for (const auto& control : sheet.press) ASSERT_TRUE(pressControl(control)) << "no control named " << control;
        expectEveryControlNamed(sheet.shownAs);
        if (sheet.closesWithItsAction) {
            ASSERT_TRUE(test::activateAction(sheet.action));
        }
        if (sheet.close) {
            ASSERT_TRUE(pressControl(sheet.close)) << "no " << sheet.close << " button";
        }
    }
}

// The sheets and confirmations the settings window opens, reached the way a person reaches
// them: each pane's button, the cookies switch of the export sheet, the bookmarks file chosen in
// the file chooser. A sheet or an alert must be a dialog with a name, and the import sheet's
// folders check boxes a screen reader can say and toggle.
TEST_F(AccessibleNames, SettingsSheetsAndConfirmations) {
    ASSERT_NO_FATAL_FAILURE(start());
    const fs::path bookmarksFile = home.path() / "bookmarks.html";
    std::ofstream(bookmarksFile) << kBookmarksFile;
    ASSERT_TRUE(test::activateAction("preferences"));
    const std::vector<std::string> panes{"General", "Browsing", "Bookmarks", "Extensions", "Account", "Data"};
    struct Case {
        const char* pane;
        const char* press;
        const char* shows;  // the window's title, or a text it shows
    };
    const std::vector<Case> cases{
        {"Bookmarks", "Add Bookmark", "Add Bookmark"},
        {"Bookmarks", "Edit Bookmark…", "Edit Bookmark"},
        {"Bookmarks", "Delete Bookmark…", "Delete this bookmark?"},
        {"Data", "Export…", "Export Backup"},
        {"Data", "Erase All Data…", "Erase all Quorvel data on this computer?"},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.press);
        ASSERT_TRUE(pressControl(step.pane, panes)) << "no tab named " << step.pane;
        ASSERT_TRUE(windowShown(step.pane));
        ASSERT_TRUE(pressControl(step.press, {step.pane})) << "no control named " << step.press;
        const Accessible sheet = windowShowing(step.shows);
        ASSERT_TRUE(sheet) << step.shows << " did not show";
        if (std::string_view(step.press) == "Export…") {
            // The password fields show once the cookies go with the backup.
            Accessible cookies = test::findAccessible(sheet.get(), [](AtspiAccessible* node) {
                return atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_CHECK_BOX &&
                       test::nameOf(node) == "Include sign-in sessions (cookies)";
            });
            EXPECT_TRUE(cookies) << "the cookies switch is not named after its label";
            if (!cookies) cookies = test::findAccessible(sheet.get(), [](AtspiAccessible* node) {
                return atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_CHECK_BOX;
            });
            ASSERT_TRUE(cookies && test::toggle(cookies.get())) << "no cookies switch to turn on";
            ASSERT_TRUE(showsControl("Backup Password")) << "the password fields did not show";
        }
        expectEveryControlNamed(step.shows);
        ASSERT_TRUE(cancel(sheet)) << step.shows << " did not close with its Cancel button";
    }

    // The bookmarks file, typed into the file chooser.
    ASSERT_TRUE(pressControl("Bookmarks", panes));
    ASSERT_TRUE(windowShown("Bookmarks"));
    ASSERT_TRUE(pressControl("Import Bookmarks…", {"Bookmarks"}));
    const Accessible chooser = windowShowing("Choose a Bookmarks File");
    ASSERT_TRUE(chooser) << "no file chooser";
    atspi_generate_keyboard_event(0, bookmarksFile.c_str(), ATSPI_KEY_STRING, nullptr);
    ASSERT_TRUE(test::waitFor([&] {
        return bool(test::findAccessible(chooser.get(), [&](AtspiAccessible* node) {
            return test::hasState(node, ATSPI_STATE_EDITABLE) && test::textOf(node) == bookmarksFile.string();
        }));
    }, 10s)) << "the path was not typed into the chooser";
    atspi_generate_keyboard_event(0xff0d, nullptr, ATSPI_KEY_SYM, nullptr);
    const Accessible sheet = windowShowing("Import Bookmarks");
    ASSERT_TRUE(sheet) << "the import sheet did not show";
    expectEveryControlNamed("the import sheet");

    // A folder's check box is said by its folder and toggles through its action, which the
    // import button counts.
    const Accessible work = test::findAccessible(sheet.get(), [](AtspiAccessible* node) {
        return atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_CHECK_BOX && test::nameOf(node).starts_with("Work");
    });
    ASSERT_TRUE(work) << "no check box named after the Work folder";
    ASSERT_TRUE(test::hasState(work.get(), ATSPI_STATE_CHECKED));
    const std::string importBefore = test::nameOf(
        test::findAccessible(sheet.get(), ATSPI_ROLE_PUSH_BUTTON, "Import ").get());
    ASSERT_TRUE(test::toggle(work.get())) << "the check box offers no action";
    EXPECT_TRUE(test::waitFor([&] { return !test::hasState(work.get(), ATSPI_STATE_CHECKED); }, 10s));
    EXPECT_TRUE(test::waitFor([&] {
        return test::nameOf(test::findAccessible(sheet.get(), ATSPI_ROLE_PUSH_BUTTON, "Import ").get()) != importBefore;
    }, 10s)) << "the import button still says " << importBefore;
    EXPECT_TRUE(cancel(sheet));
}

}  // namespace
}  // namespace qv
