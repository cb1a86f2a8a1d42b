#include "platform/ThreadShare.h"

#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
} // namespace kelvara
