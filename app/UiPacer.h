// Lets the window repaint and take clicks during a long command without paying for it
// on every item: the labels are updated and pending events run for the first and the
// last item of a step and otherwise at most every 20 ms.
#pragma once

#include <chrono>
#include <cstddef>

namespace kelvara {

class UiPacer {
public:
    // True when the window is due an update at this position (counted from 1).
    bool due(std::size_t position, std::size_t maximum)
    {
        const auto now = std::chrono::steady_clock::now();
        if (position > 1 && position < maximum && now - last_ < Interval)
            return false;
        last_ = now;
        return true;
    }

private:
    static constexpr std::chrono::milliseconds Interval{20};
    std::chrono::steady_clock::time_point last_{};
};

} // namespace kelvara
