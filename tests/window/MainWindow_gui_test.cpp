#include "window/MainWindow.hpp"

#include "support/gui/GtkTest.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(MainWindow, OpensWithItsDefaultAndMinimumSize) {
    QV_REQUIRE_DISPLAY();
    auto* window = new MainWindow();
    int width = 0, height = 0;
    window->get_default_size(width, height);
    EXPECT_EQ(width, 1360);
    EXPECT_EQ(height, 860);
    int minWidth = 0, minHeight = 0;
    window->get_size_request(minWidth, minHeight);
    EXPECT_EQ(minWidth, 920);
    EXPECT_EQ(minHeight, 600);
    window->present();
    EXPECT_TRUE(test::runMainLoopUntil([&] { return window->get_mapped(); }));
    window->destroy();
}

}  // namespace
}  // namespace qv
