#include "photoid/SavePolicy.h"

#include <algorithm>

namespace kelvara {

SavePolicy::SavePolicy(Clock::time_point start, SaveLimits limits) : limits_(limits), start_(start), lastSave_(start) {}

SavePolicy::Clock::duration SavePolicy::gapAfter(Clock::duration took) const
{
    if (limits_.share >= 1.0 || took <= Clock::duration::zero())
        return Clock::duration::zero();
    // A save of `took` every `took + gap` of run time is the share asked for.
    const double share = std::max(limits_.share, 1e-6);
    const double ticks = static_cast<double>(took.count()) * (1.0 - share) / share;
    if (ticks >= static_cast<double>(Clock::duration::max().count()))
        return Clock::duration::max();
    return Clock::duration(static_cast<Clock::rep>(ticks));
}

bool SavePolicy::due(std::size_t photosSinceSave, Clock::time_point now) const
{
    if (photosSinceSave == 0)
        return false;
    const Clock::duration since = now - lastSave_;
    // The share wins over the longest spacing: a save slower than longest * share / (1 - share)
    // (1.2 s at the defaults) comes with a work file of hundreds of thousands of lines, and
    // holding the spacing there would let saving grow into most of the run, the bytes written
    // again with the square of the collection. What a crash loses grows with a save's time then.
    if (since < gap_)
        return false;
    // The gap holds for a save as long as the last; the sum pays back a file grown since and a
    // save held up by the disk, and keeps room for the final save, which takes at least as long
    // as the last one.
    if (limits_.share < 1.0 && std::chrono::duration<double>(spent_ + lastTook_).count() >
                                   limits_.share * std::chrono::duration<double>(now - start_).count())
        return false;
    // Slow photos still save about once in `longest`.
    return photosSinceSave >= limits_.photos || since >= limits_.longest;
}

void SavePolicy::saved(Clock::duration took, Clock::time_point now)
{
    lastSave_ = now;
    spent_ += took;
    lastTook_ = took;
    gap_ = gapAfter(took);
}

} // namespace kelvara
