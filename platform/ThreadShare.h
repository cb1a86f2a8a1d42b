// Work shared out among a few threads of the caller's own, for the processor-bound steps of
// Compare: the caller's thread takes part, and what any thread throws is thrown to the caller
// once every thread has ended.
#pragma once

#include <cstddef>
#include <functional>

namespace kelvara {

// As many threads as the machine runs at once, at least 1.
[[nodiscard]] unsigned processorThreads();

// Calls work(thread) on threads 0 .. threads - 1, thread 0 being the caller's, and returns when all
// have returned. The first failure (by thread number) is rethrown; the others are dropped.
void runOnThreads(unsigned threads, const std::function<void(unsigned thread)>& work);

} // namespace kelvara
