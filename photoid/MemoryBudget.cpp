/*
 * Shares one fixed amount of memory among threads: acquire queues its request and blocks until it
 * is first in line and fits, and release gives the bytes back.
 */
#include "photoid/MemoryBudget.h"

#include "platform/Errors.h"

#include <stdexcept>

namespace kelvara {

std::uint64_t defaultMemoryBudget()
{
    return TJpegToBmp::defaultMemoryLimit(1);
}

void SharedMemoryBudget::acquire(std::uint64_t bytes, std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    if (bytes > total_)
        throw std::invalid_argument("a request of " + std::to_string(bytes) + " bytes exceeds the memory budget of " +
                                    std::to_string(total_));
    const auto turn = waiting_.insert(waiting_.end(), bytes);
    // With 40 bytes free, a request for 50 at the front also holds back a later one for 30. A stop
    // request ends the wait with false unless the condition holds by then.
    const bool granted = changed_.wait(lock, stop, [&] { return waiting_.begin() == turn && free_ >= bytes; });
    waiting_.erase(turn);
    if (granted)
        free_ -= bytes;
    // The next in line may fit now, or may have become first.
    lock.unlock();
    changed_.notify_all();
    if (!granted)
        throw EStopped();
}

void SharedMemoryBudget::release(std::uint64_t bytes) noexcept
{
    {
        const std::lock_guard lock(mutex_);
        free_ += bytes;
    }
    changed_.notify_all();
}

} // namespace kelvara
