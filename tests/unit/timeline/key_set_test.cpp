#include "timelines/key_set.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace vantry {
namespace {

// Inserts and erases at random against the standard set: the answers and the
// size always agree, across growth and runs of keys that wrap around the end.
TEST(KeySet, AgreesWithAPlainSetThroughInsertsAndErases) {
    std::mt19937 rng(7);
    KeySet keys;
    std::unordered_set<std::string> plain;
    std::uniform_int_distribution<int> pick(0, 3000);
    for (int step = 0; step < 200000; ++step) {
        const std::string key = "11" + std::to_string(pick(rng)) + "0000000000000";
        switch (rng() % 3) {
            case 0:
            case 1:
                ASSERT_EQ(keys.insert(key), plain.insert(key).second) << step;
                break;
            default:
                ASSERT_EQ(keys.erase(key), plain.erase(key)) << step;
        }
        ASSERT_EQ(keys.size(), plain.size());
        if (step % 997 == 0)
            for (int k = 0; k <= 3000; ++k) {
                const std::string probe = "11" + std::to_string(k) + "0000000000000";
                ASSERT_EQ(keys.count(probe), plain.count(probe)) << step << " " << probe;
            }
    }
    keys.clear();
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(keys.count("1100000000000000"), 0u);
    EXPECT_TRUE(keys.insert(""));  // the empty key is a key like any other
    EXPECT_FALSE(keys.insert(""));
    EXPECT_EQ(keys.erase(""), 1u);
    EXPECT_EQ(keys.count(""), 0u);
}

}  // namespace
}  // namespace vantry
