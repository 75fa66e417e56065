#include "platform/ScopedFlag.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv {
namespace {

// The store's "applying sync" flag is held by this guard: an exception thrown while sync applies
// its changes must not leave every later save reported as sync's own (never synced again).
TEST(ScopedFlagTest, PutsBackTheValueItFoundOnEveryWayOut) {
    bool flag = false;
    {
        ScopedFlag outer(flag);
        EXPECT_TRUE(flag);
        {
            ScopedFlag inner(flag);
            EXPECT_TRUE(flag);
        }
        EXPECT_TRUE(flag) << "leaving a nested scope keeps the outer one's flag";
    }
    EXPECT_FALSE(flag);

    EXPECT_THROW(
        {
            ScopedFlag guard(flag);
            throw std::runtime_error("failed while applying");
        },
        std::runtime_error);
    EXPECT_FALSE(flag) << "an exception leaves the flag as it was";
}

}  // namespace
}  // namespace qv
