// Order keys: the worked cases, then properties over seeded random lists (a failure prints its
// seed; QV_TEST_SEED=<n> replays it).

#include "sync/OrderKeys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

namespace qv {
namespace {

using Key = std::optional<std::string>;
// Stands for an open end when passed as a bound, and for a record without a key in a list.
const Key none;

// Without the variable each run draws a new seed. Text that is not a number reads as 0, which is
// still a repeatable seed.
std::uint32_t testSeed() {
    if (const char* text = std::getenv("QV_TEST_SEED")) return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    return std::random_device{}();
}

// The expected keys follow from numbering the characters 0-9, A-Z, a-z as 0 to 61 and halving,
// with an open upper end as 62. After "V" (31) comes (31 + 62) / 2 = 46, which is "k". Where
// neighbours leave no room the lower character is kept and halving goes on one place further: "A"
// and "B" give "AV".
TEST(OrderKeys, KeyBetweenTable) {
    struct Case {
        Key lower, upper;
        const char* expected;
    };
    const Case cases[] = {
        {none, none, "V"},   {none, "V", "F"},     {"V", none, "k"},   {"z", none, "zV"},
        {"V", "W", "VV"},    {"U", "W", "V"},      {"A", "B", "AV"},   {"a", "a5", "a2"},
        {"a", "a01", "a00V"}, {none, "1", "0V"},
        // A lower bound not below the upper one: the upper one is ignored.
        {"b", "a", "n"},     {"a", "a", "n"},
        // Characters outside the alphabet count as 0 below and as the end above.
        {"a-", "b", "aV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lower.value_or("∅") + " .. " + c.upper.value_or("∅"));
        EXPECT_EQ(orderKeyBetween(c.lower, c.upper), c.expected);
    }
}

TEST(OrderKeys, SeveralKeysAreSpreadByHalving) {
    EXPECT_THAT(orderKeysBetween(none, none, 3), testing::ElementsAre("F", "V", "k"));
    // The middle key is made first and each half is filled the same way: "V", then "F" below and
    // "k" above, then "7" between the start and "F" and "c" between "V" and "k".
    EXPECT_THAT(orderKeysBetween(none, none, 5), testing::ElementsAre("7", "F", "V", "c", "k"));
    EXPECT_THAT(orderKeysBetween("A", "B", 3), testing::ElementsAre("AF", "AV", "Ak"));
    EXPECT_TRUE(orderKeysBetween(none, none, 0).empty());
    EXPECT_TRUE(orderKeysBetween(none, none, -2).empty());
}

// A key may not end in "0", since no string sorts between "a" and "a0" and an insertion there
// would have no place to go.
TEST(OrderKeys, Validity) {
    // Exactly 200 characters, the longest length accepted; one more makes it invalid.
    const std::string longest = std::string(199, 'z') + "1";
    const struct {
        Key key;
        bool valid;
    } cases[] = {
        {none, false}, {"", false},         {"10", false},     {"a b", false},       {"é", false},
        {"V", true},   {longest, true},     {longest + "1", false}, {"0V", true}, {"-", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidOrderKey(c.key), c.valid) << c.key.value_or("∅");
}

// Keys in the longest strictly increasing run stay, and the others are made anew between them. In
// "k", "0", none, "V" only "k" stays, so three keys are spread above it: "s" halfway to the end,
// then "o" and "w" around it.
TEST(OrderKeys, RebalanceTable) {
    struct Case {
        std::vector<Key> keys;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{"F", "V", "k"}, {"F", "V", "k"}},
        {{"V", "A", "k"}, {"V", "c", "k"}},
        {{"B", "A", "C"}, {"B", "BV", "C"}},
        {{none, none, none}, {"F", "V", "k"}},
        {{"a", "a"}, {"a", "n"}},
        {{"k", "0", none, "V"}, {"k", "o", "s", "w"}},
        // A moved record: of two equally long runs the one that ends first stays.
        {{"A", "C", "B"}, {"A", "C", "b"}},
        {{"C", "A", "B"}, {"5", "A", "B"}},
    };
    for (const auto& c : cases) {
        std::string input;
        for (const auto& k : c.keys) input += k.value_or("∅") + " ";
        SCOPED_TRACE(input);
        EXPECT_EQ(rebalanceOrderKeys(c.keys), c.expected);
    }
}

// The quadratic scan that defines which run is kept, to check the faster one against.
std::vector<bool> keptByDefinition(const std::vector<Key>& keys) {
    const std::size_t n = keys.size();
    // Length of the longest run ending at each position; it stays 0 for an invalid key, which can
    // be no part of a run.
    std::vector<int> length(n, 0);
    std::vector<int> predecessor(n, -1);
    int end = -1;
    for (std::size_t i = 0; i < n; ++i) {
        if (!isValidOrderKey(keys[i])) continue;
        length[i] = 1;
        for (std::size_t j = 0; j < i; ++j) {
            // Equal keys do not chain, so of two duplicates at most one is kept.
            if (!isValidOrderKey(keys[j]) || !(*keys[j] < *keys[i])) continue;
            // Strictly greater, so among equally long predecessors the earliest wins: for B, A, C
            // the run ending in C goes back to B.
            if (length[j] + 1 > length[i]) {
                length[i] = length[j] + 1;
                predecessor[i] = static_cast<int>(j);
            }
        }
        // Strictly greater again, which leaves the run that ends first in place on a tie.
        if (end < 0 || length[i] > length[static_cast<std::size_t>(end)]) end = static_cast<int>(i);
    }
    std::vector<bool> kept(n, false);
    // Walks the run backwards from its end. With no valid key the end is still -1 and nothing is
    // marked.
    for (int i = end; i >= 0; i = predecessor[static_cast<std::size_t>(i)]) kept[static_cast<std::size_t>(i)] = true;
    return kept;
}

TEST(OrderKeys, RandomListsRebalanceIntoValidIncreasingKeysKeepingTheDefinedRun) {
    const std::uint32_t seed = testSeed();
    SCOPED_TRACE("QV_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Mixes missing, invalid and repeated keys with good ones, so that lists need real repair.
    const std::vector<Key> pool = {none, "0", "", "V", "F", "k", "a", "a0", "zz", "1", "V5", "F", "k", "x y"};
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 39, so empty lists occur too. Plain remainders of mt19937 make a
        // seed give the same lists with any standard library.
        std::vector<Key> keys(random() % 40);
        for (auto& key : keys) {
            if (random() % 3 == 0)
                key = pool[random() % pool.size()];
            else
                key = orderKeyBetween(random() % 2 ? Key(std::string(1, kOrderKeyAlphabet[random() % 62])) : none, none);
        }
        const auto result = rebalanceOrderKeys(keys);
        ASSERT_EQ(result.size(), keys.size());
        const auto kept = keptByDefinition(keys);
        for (std::size_t i = 0; i < result.size(); ++i) {
            EXPECT_TRUE(isValidOrderKey(result[i])) << result[i];
            if (i > 0) {
                EXPECT_LT(result[i - 1], result[i]);
            }
            // A kept record must come back with its key untouched, otherwise it would be pushed as
            // changed without having moved.
            if (kept[i]) {
                EXPECT_EQ(result[i], *keys[i]) << "position " << i;
            }
        }
    }
}

TEST(OrderKeys, InsertionsSortBetweenNeighboursAndStayShort) {
    const std::uint32_t seed = testSeed();
    SCOPED_TRACE("QV_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    // A list built by inserting at random places, as a person drags records around.
    std::vector<std::string> list;
    for (int step = 0; step < 3000; ++step) {
        // May equal the list's size, which appends; at either end the missing neighbour becomes an
        // open bound.
        const std::size_t at = random() % (list.size() + 1);
        const Key lower = at > 0 ? Key(list[at - 1]) : none;
        const Key upper = at < list.size() ? Key(list[at]) : none;
        const std::string key = orderKeyBetween(lower, upper);
        ASSERT_TRUE(isValidOrderKey(key));
        if (lower) {
            ASSERT_LT(*lower, key);
        }
        if (upper) {
            ASSERT_LT(key, *upper);
        }
        // One insertion may add at most one character to the longer neighbour's length.
        ASSERT_LE(key.size(), std::max(lower.value_or("").size(), upper.value_or("").size()) + 1);
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), key);
    }
    std::size_t longest = 0;
    for (const auto& key : list) longest = std::max(longest, key.size());
    EXPECT_LE(longest, 12u);

    // Fresh keys for a whole list grow with the logarithm of its length.
    const auto fresh = rebalanceOrderKeys(std::vector<Key>(5000));
    for (std::size_t i = 1; i < fresh.size(); ++i) ASSERT_LT(fresh[i - 1], fresh[i]);
    // Fewer than 62 × 62 = 3844 valid keys have one or two characters, so 5000 need some of three;
    // four is the limit allowed.
    for (const auto& key : fresh) EXPECT_LE(key.size(), 4u) << key;
}

// Each row fits a counter of 2n + 2 characters, n being the number of leading z's, with trailing
// zeros dropped. "Vz" plus one is "W0", thus "W"; "z" is counted as "z000" and becomes "z001".
TEST(OrderKeys, KeysAfterTheLastOneCountUpAndStayShort) {
    struct Case {
        const char* key;
        const char* after;
    };
    for (const Case& c : {Case{"V", "V1"}, Case{"V1", "V2"}, Case{"Vz", "W"}, Case{"y", "y1"}, Case{"yz", "z"},
                          Case{"z", "z001"}, Case{"zyzz", "zz"}, Case{"zz", "zz0001"}, Case{"k5", "k6"},
                          Case{"zzzzzV", "zzzzzV000001"}}) {
        EXPECT_EQ(orderKeyAfter(c.key), c.after) << c.key;
    }

    // A long list built by appending one record at a time, from the first key a list gets and
    // from keys the earlier midpoint growth left behind.
    for (const std::string start : {"V", "zzzzzzzzzzk"}) {
        SCOPED_TRACE(start);
        std::string key = start;
        for (int appended = 1; appended <= 200000; ++appended) {
            const std::string next = orderKeyAfter(key);
            ASSERT_TRUE(isValidOrderKey(next)) << next;
            ASSERT_LT(key, next);
            key = next;
            // From "V0" to "z0" a two-character counter has 30 × 62 = 1860 steps, so 1800 appended
            // keys still fit in two.
            if (appended == 1800 && start == "V") {
                EXPECT_LE(key.size(), 2u) << key;
            }
        }
        // The bound is 4 characters for the start "V" and twice the start's length for the long
        // one.
        EXPECT_LE(key.size(), std::max<std::size_t>(start.size(), 4) + (start.size() > 2 ? start.size() : 0))
            << key;
    }
}

}  // namespace
}  // namespace qv
