#include "navigation/NavigationButtons.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(NavigationButtons, HistoryItemMenuTitles) {
    const std::string url80 = "https://example.com/" + std::string(60, 'a');
    const std::string url81 = url80 + "b";
    ASSERT_EQ(url80.size(), 80u);
    struct Case {
        std::string title, uri, expected;
    };
    const std::vector<Case> cases = {
        {"  Page \n", "https://a.com/", "Page"},
        {" \t\n ", "https://a.com/", "https://a.com/"},
        // White space of any script and every kind of line break counts as space.
        {"\u00a0\u3000Page\u2028\u0085\n", "https://a.com/", "Page"},
        {"\u00a0\u2029\u3000\v", "https://a.com/", "https://a.com/"},
        {"\u00a0A\u00a0B\u00a0", "https://a.com/", "A\u00a0B"},
        {"", url80, url80},
        {"", url81, url81.substr(0, 40) + "…" + url81.substr(81 - 39)},
        {std::string(100, 'x'), "https://a.com/", std::string(80, 'x')},
        {"", "https://ann:s3cret@a.com/", "https://ann@a.com/"},  // a login is never shown
    };
    for (const auto& c : cases) EXPECT_EQ(historyItemMenuTitle(c.title, c.uri), c.expected) << c.title << c.uri;

    // Characters are what people see: a family emoji joined by zero-width joiners and a letter
    // with a combining accent count once each.
    const std::string family = "👨‍👩‍👧";
    const std::string accented = "e\u0301";
    std::string title;
    for (int i = 0; i < 45; ++i) title += family + accented;
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += family + accented;
    EXPECT_EQ(historyItemMenuTitle(title, "https://a.com/"), expected);
}

TEST(NavigationButtons, ReloadIsEnabledByAStoredOrALiveAddress) {
    TabItem tab{.title = "New Tab", .urlString = ""};
    TabRuntimeState runtime;
    EXPECT_FALSE(reloadEnabled(nullptr, &runtime));
    EXPECT_FALSE(reloadEnabled(&tab, &runtime));
    EXPECT_FALSE(reloadEnabled(&tab, nullptr));
    runtime.urlString.set("https://live.example/");
    EXPECT_TRUE(reloadEnabled(&tab, &runtime));
    tab.urlString = "https://stored.example/";
    EXPECT_TRUE(reloadEnabled(&tab, nullptr));
}

}  // namespace
}  // namespace qv
