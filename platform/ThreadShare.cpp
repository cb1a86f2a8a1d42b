#include "platform/ThreadShare.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace kelvara {

unsigned processorThreads()
{
    return std::max(1U, std::thread::hardware_concurrency());
}

void runOnThreads(unsigned threads, const std::function<void(unsigned thread)>& work)
{
    threads = std::max(1U, threads);
    std::vector<std::exception_ptr> failures(threads);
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

} // namespace kelvara
