#include "platform/ThreadShare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara {
namespace {

TEST(ThreadShareTest, EveryThreadRunsOnceAndAFailureReachesTheCaller)
{
    std::vector<std::atomic<int>> runs(4);
    runOnThreads(4, [&runs](unsigned thread) { ++runs[thread]; });
    for (const std::atomic<int>& count : runs)
        EXPECT_EQ(count.load(), 1);

    // Every thread ends before the failure is thrown; the lowest thread's failure wins.
    std::atomic<int> ended{0};
    try {
        runOnThreads(3, [&ended](unsigned thread) {
            ++ended;
            if (thread != 0)
                throw std::runtime_error("thread " + std::to_string(thread));
        });
        ADD_FAILURE() << "no failure thrown";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "thread 1");
    }
    EXPECT_EQ(ended.load(), 3);
    EXPECT_GE(processorThreads(), 1U);
}

// Sorted in parts side by side and merged, a long list is in std::sort's order: here an order
// that tells every two apart, of values that repeat.
TEST(ThreadShareTest, SortingOnThreadsGivesStdSortsOrder)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> value(0, 999);
    for (const std::size_t count : {std::size_t{10}, std::size_t{70'000}, std::size_t{300'001}}) {
        std::vector<std::pair<int, std::size_t>> items;
        for (std::size_t i = 0; i < count; ++i)
            items.emplace_back(value(random), i);
        std::shuffle(items.begin(), items.end(), random);
        std::vector<std::pair<int, std::size_t>> expected = items;
        std::sort(expected.begin(), expected.end());
        sortOnThreads(items.begin(), items.end(), std::less<>());
        EXPECT_EQ(items, expected) << count;
    }
}

} // namespace
} // namespace kelvara
