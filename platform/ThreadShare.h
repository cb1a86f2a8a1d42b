// Work shared out among a few threads of the caller's own, for the processor-bound steps of
// Compare: the caller's thread takes part, and what any thread throws is thrown to the caller
// once every thread has ended.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <vector>

namespace kelvara {

// As many threads as the machine runs at once, at least 1.
[[nodiscard]] unsigned processorThreads();

// Calls work(thread) on threads 0 .. threads - 1, thread 0 being the caller's, and returns when all
// have returned. The first failure (by thread number) is rethrown; the others are dropped.
void runOnThreads(unsigned threads, const std::function<void(unsigned thread)>& work);

// work(item) for each item of 0 .. count - 1 on every core, each thread taking the next
// perShare items as it comes free: for items of uneven cost.
void shareOutOnThreads(std::size_t count, std::size_t perShare, const std::function<void(std::size_t item)>& work);

// work(begin, end) over 0 .. count in as many equal runs as there are cores, for a plain loop whose
// steps are independent; one run when count is too short to be worth threads.
void forRunsOnThreads(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& work);

// std::sort(first, last, less) on every core: parts sorted side by side, then merged. For an
// order that tells every two elements apart, the result is std::sort's to the byte.
template <typename RandomIt, typename Less> void sortOnThreads(RandomIt first, RandomIt last, Less less)
{
    constexpr std::ptrdiff_t LeastPart = std::ptrdiff_t{1} << 16;
    const std::ptrdiff_t count = last - first;
    const auto threads = static_cast<unsigned>(std::clamp<std::ptrdiff_t>(count / LeastPart, 1, processorThreads()));
    if (threads == 1)
        return std::sort(first, last, less);
    std::vector<RandomIt> bounds;
    for (unsigned part = 0; part <= threads; ++part)
        bounds.push_back(first + count * part / threads);
    runOnThreads(threads, [&](unsigned part) { std::sort(bounds[part], bounds[part + 1], less); });
    for (unsigned part = 1; part < threads; ++part)
        std::inplace_merge(first, bounds[part], bounds[part + 1], less);
}

} // namespace kelvara
