// The About window: what it shows, that it keeps its size, and that its website button hands
// the product's address to the desktop.

#include "app/AboutWindow.hpp"

#include "platform/BuildConfig.hpp"
#include "support/gui/GtkTest.hpp"
#include "window/MenuTestSupport.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using test::runMainLoopUntil;

TEST(AboutWindow, ShowsTheVersionAndOpensTheWebsite) {
    QV_REQUIRE_DISPLAY();
    std::vector<std::string> opened;
    auto* window = new AboutWindow([&](const std::string& uri) { opened.push_back(uri); });
    window->present();
    ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped() && window->websiteButton().get_width() > 0; }));
    EXPECT_FALSE(window->get_resizable());
    EXPECT_EQ(window->versionLabel().get_text().raw(),
              std::string("Version ") + build::kVersion + " (" + build::kBuildNumber + ")");
    int selectionStart = 0, selectionEnd = 0;
    EXPECT_FALSE(window->versionLabel().get_selection_bounds(selectionStart, selectionEnd));
    test::FakeInput probe(*window);
    if (!probe.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    test::clickWidget(window->websiteButton());
    ASSERT_TRUE(runMainLoopUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{build::kApiBaseUrl});
    window->destroy();
    delete window;
}

TEST(AboutWindow, EscapeClosesIt) {
    QV_REQUIRE_DISPLAY();
    if (!test::sharedPrivateXServer().display()) GTEST_SKIP() << "needs Xvfb";
    auto* window = new AboutWindow([](const std::string&) {});
    // On a server of its own, so that no other test's window takes the key.
    gtk_window_set_display(window->gobj(), test::sharedPrivateXServer().display());
    window->present();
    ASSERT_TRUE(runMainLoopUntil([&] { return window->get_mapped() && window->websiteButton().get_width() > 0; }));
    test::FakeInput input(*window);
    if (!input.usable()) GTEST_SKIP() << "needs an X server with the test extension";
    // Without a window manager the keyboard follows the pointer.
    input.moveTo(*window, 20, 20);
    input.keys({GDK_KEY_Escape});
    EXPECT_TRUE(runMainLoopUntil([&] { return !window->get_visible(); }));
    delete window;
}

TEST(AboutWindow, VersionTextTakesVersionAndBuildInOrder) {
    EXPECT_EQ(AboutWindow::versionText("1.3.0", "42"), "Version 1.3.0 (42)");
}

}  // namespace
}  // namespace qv
