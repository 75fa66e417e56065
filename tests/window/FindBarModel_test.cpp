#include "window/FindBarModel.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

// Keeps every search waiting until the test answers it, in any order.
struct HeldFinder : PageFinder {
    struct Search {
        Uuid tab;
        std::string query;
        bool backwards, caseSensitive;
        std::function<void(bool)> done;
    };
    std::vector<Search> searches;
    std::vector<Uuid> cleared;
    void find(Uuid tab, const std::string& q, bool back, bool cs, std::function<void(bool)> done) override {
        searches.push_back({tab, q, back, cs, std::move(done)});
    }
    void clearSelection(Uuid tab) override { cleared.push_back(tab); }
};

class FindBarModelTest : public ::testing::Test {
protected:
    std::shared_ptr<HeldFinder> finder = std::make_shared<HeldFinder>();
    std::optional<Uuid> tab = Uuid::random();
    // Built after the finder and the tab it uses. The lambda reads the tab at each call, so
    // resetting it later reaches the living model.
    FindBarModel model{finder, [this] { return tab; }};
};

TEST_F(FindBarModelTest, TypingSearchesForwardAndTheLastAnswerWins) {
    model.setQuery("a");
    model.setQuery("ab");
    ASSERT_EQ(finder->searches.size(), 2u);
    EXPECT_EQ(finder->searches[1].query, "ab");
    EXPECT_FALSE(finder->searches[1].backwards);
    finder->searches[1].done(true);
    finder->searches[0].done(false);  // the older search completes last and is shown
    EXPECT_EQ(model.findMatchFound.get(), false);
    EXPECT_TRUE(model.showsResult());

    model.setQuery("");
    // Emptying the query drops the result to no answer, which differs from false, and clears the
    // selection without a third search.
    EXPECT_EQ(model.findMatchFound.get(), std::nullopt);
    EXPECT_EQ(finder->cleared.size(), 1u);
    EXPECT_EQ(finder->searches.size(), 2u);
}

TEST_F(FindBarModelTest, MatchCaseSearchesAgainOnlyWithAQuery) {
    model.toggleCaseSensitive();
    EXPECT_TRUE(model.findCaseSensitive.get());
    EXPECT_TRUE(finder->searches.empty());
    model.setQuery("Word");
    model.toggleCaseSensitive();
    ASSERT_EQ(finder->searches.size(), 2u);
    // The first toggle turned matching on, so "Word" was searched with it; the second turns it off
    // and repeats the search.
    EXPECT_FALSE(finder->searches[1].caseSensitive);
}

TEST_F(FindBarModelTest, ClosingKeepsTheQueryAndHidesTheResult) {
    model.open();
    model.setQuery("x");
    finder->searches[0].done(true);
    model.close();
    EXPECT_FALSE(model.showFindBar.get());
    EXPECT_EQ(model.findQuery.get(), "x");
    EXPECT_FALSE(model.showsResult());
    EXPECT_EQ(finder->cleared.size(), 1u);

    // Without a tab nothing is searched and the last result stays.
    model.performFind(true);
    finder->searches.back().done(false);
    tab.reset();
    model.performFind(false);
    // One search came from typing and one from the backward step; the call without a tab adds
    // none.
    EXPECT_EQ(finder->searches.size(), 2u);
    EXPECT_EQ(model.findMatchFound.get(), false);
}

}  // namespace
}  // namespace qv
