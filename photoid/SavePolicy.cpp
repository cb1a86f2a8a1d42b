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

bool SavePolicy::due(std::size_t photosSinceSave, std::size_t lines, Clock::time_point now) const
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
    if (limits_.share >= 1.0)
        return photosSinceSave >= limits_.photos || since >= limits_.longest;
    const double spent = std::chrono::duration<double>(spent_).count();
    const double allowed = limits_.share * std::chrono::duration<double>(now - start_).count();
    // The gap holds for a save as long as the last; the sum pays back a file grown since and a
    // save held up by the disk, and keeps room for the final save, at least as long as the last.
    if (spent + std::chrono::duration<double>(lastTook_).count() > allowed)
        return false;
    // Within that, a crash loses at most about `longest` of work.
    if (since >= limits_.longest)
        return true;
    // Saves more often than that are held back while the next one and the final one, reckoned
    // at the file's present size, would not fit the share: a save takes about as long as the
    // lines it writes, so what is kept for the final save grows with the run, and saving ends
    // within its share.
    if (spent + 2 * saveSeconds(lines) > allowed)
        return false;
    return photosSinceSave >= limits_.photos;
}

double SavePolicy::saveSeconds(std::size_t lines) const
{
    const double took = std::chrono::duration<double>(lastTook_).count();
    const double own = std::chrono::duration<double>(quickestTook_).count();
    // A save has a cost of its own (the sync), about that of the quickest save; the rest grows
    // with the lines. Only once the lines outweigh it is their part known well enough to reckon
    // ahead: the few milliseconds by which small saves differ would foretell saves of minutes.
    if (lines <= lastLines_ || took < 2 * own)
        return took;
    return took + (took - own) / static_cast<double>(lastLines_) * static_cast<double>(lines - lastLines_);
}

void SavePolicy::saved(Clock::duration took, std::size_t lines, Clock::time_point now)
{
    lastSave_ = now;
    spent_ += took;
    quickestTook_ = lastLines_ == 0 ? took : std::min(quickestTook_, took);
    lastTook_ = took;
    lastLines_ = lines;
    gap_ = gapAfter(took);
}

} // namespace kelvara
