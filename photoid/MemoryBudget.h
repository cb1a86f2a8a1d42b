// The memory a Make run's decoders share. Every photo may use the whole budget, so whether it
// fits never depends on the number of workers; photos that would overrun it together wait
// their turn instead.
#pragma once

#include "components/JpgToBmp.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <stop_token>

namespace kelvara {

// Half of the machine's physical memory.
[[nodiscard]] std::uint64_t defaultMemoryBudget();

class SharedMemoryBudget : public MemoryGate {
public:
    explicit SharedMemoryBudget(std::uint64_t bytes) : free_(bytes), total_(bytes) {}

    // Requests are granted in the order they came, so a large photo is not passed over for
    // ever by smaller ones. Throws std::invalid_argument for more than the whole budget (the
    // decoder refuses such a photo before it asks), EStopped when stop is requested first.
    void acquire(std::uint64_t bytes, std::stop_token stop) override;
    void release(std::uint64_t bytes) noexcept override;

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    // Guarded by mutex_:
    std::uint64_t free_;
    std::uint64_t total_;
    std::list<std::uint64_t> waiting_; // one entry per waiting request, the first is served next
};

} // namespace kelvara
