#include "platform/Observable.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

TEST(Observable, NotifiesOnlyWhenTheValueChanges) {
    Observable<std::optional<std::string>> title;
    int calls = 0;
    std::vector<std::optional<std::string>> seen;
    title.signalChanged().connect([&] {
        ++calls;
        seen.push_back(title.get());  // the new value is in place when listeners run
    });
    EXPECT_FALSE(title.set(std::nullopt));
    EXPECT_TRUE(title.set("a"));
    EXPECT_FALSE(title.set("a"));
    EXPECT_TRUE(title.set(""));  // empty differs from none
    EXPECT_TRUE(title.set(std::nullopt));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"a", "", std::nullopt}));
}

TEST(Observable, ReadsThroughConversionAndWriteBackIsSilent) {
    Observable<double> progress(0.5);
    const double& value = progress;
    EXPECT_EQ(value, 0.5);
    int calls = 0;
    progress.signalChanged().connect([&] {
        ++calls;
        progress.set(progress.get());  // echoing the value back does not recurse
    });
    progress.set(1.0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(value, 1.0);
}

}  // namespace
}  // namespace qv
