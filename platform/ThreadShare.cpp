/*
 * Splits work over threads that live for one call. Both sharing functions go through runOnThreads,
 * which joins its threads before rethrowing a failure, so work and the caller's locals outlive
 * their use.
 */
#include "platform/ThreadShare.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace kelvara {

unsigned processorThreads()
{
    // hardware_concurrency may return 0, which would make the upper bound of the clamps below less
    // than their lower one.
    return std::max(1U, std::thread::hardware_concurrency());
}

void runOnThreads(unsigned threads, const std::function<void(unsigned thread)>& work)
{
    threads = std::max(1U, threads);
    std::vector<std::exception_ptr> failures(threads);
    // Each thread writes only its own slot, so failures needs no lock. An exception leaving a
    // jthread's function would end the program.
    auto run = [&work, &failures](unsigned thread) {
        try {
            work(thread);
        } catch (...) {
            failures[thread] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> others;
        others.reserve(threads - 1);
        for (unsigned thread = 1; thread < threads; ++thread)
            others.emplace_back(run, thread);
        run(0);
    } // joined here
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

void forRunsOnThreads(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& work)
{
    constexpr std::size_t LeastRun = std::size_t{1} << 15;
    const auto threads = static_cast<unsigned>(std::clamp<std::size_t>(count / LeastRun, 1, processorThreads()));
    // Each run ends where the next begins: 100000 items on 3 threads split at 33333 and 66666.
    runOnThreads(threads, [&](unsigned thread) { work(count * thread / threads, count * (thread + 1) / threads); });
}

void shareOutOnThreads(std::size_t count, std::size_t perShare, const std::function<void(std::size_t item)>& work)
{
    perShare = std::max<std::size_t>(1, perShare);
    // Rounded up: 10 items by 4 make 3 shares, the last cut to items 8 and 9 by the min below.
    const std::size_t shares = (count + perShare - 1) / perShare;
    std::atomic<std::size_t> next{0};
    runOnThreads(static_cast<unsigned>(std::clamp<std::size_t>(shares, 1, processorThreads())), [&](unsigned) {
        for (std::size_t share = next++; share < shares; share = next++)
            for (std::size_t item = share * perShare; item < std::min(count, (share + 1) * perShare); ++item)
                work(item);
    });
}

} // namespace kelvara
