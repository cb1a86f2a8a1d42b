// When Make saves its work file. Every save rewrites the whole file, so saves at a fixed
// number of photos would write bytes that grow with the square of the collection. The saves
// stay after every PhotosPerSave photos while a save is quick; once saves take long against
// the run, they are spaced so that saving, the final save included, takes a fixed share of
// the run's time.
#pragma once

#include <chrono>
#include <cstddef>

namespace kelvara {

inline constexpr std::size_t PhotosPerSave = 101;

// How far apart SavePolicy spaces the saves.
struct SaveLimits {
    std::size_t photos = PhotosPerSave; // the least spacing, in photos
    // The most of the run's time that saving, the final save included, may take; 1 saves
    // after every `photos`.
    double share = 0.02;
    // The longest spacing, in run time, while a save is quick enough for share to allow it.
    std::chrono::steady_clock::duration longest = std::chrono::seconds(60);
};

class SavePolicy {
public:
    using Clock = std::chrono::steady_clock;

    explicit SavePolicy(Clock::time_point start, SaveLimits limits = {});

    // Whether to save now, photosSinceSave photos after the last save (or the start), with the
    // work file at `lines` lines.
    [[nodiscard]] bool due(std::size_t photosSinceSave, std::size_t lines, Clock::time_point now) const;
    // A save of `lines` lines that took `took` ended at `now`.
    void saved(Clock::duration took, std::size_t lines, Clock::time_point now);

    // The run time to wait after a save that took `took` before the next one.
    [[nodiscard]] Clock::duration gapAfter(Clock::duration took) const;

private:
    // How long a save of `lines` lines would take, reckoned from the saves so far.
    [[nodiscard]] double saveSeconds(std::size_t lines) const;

    SaveLimits limits_;
    Clock::time_point start_;
    Clock::time_point lastSave_;
    Clock::duration gap_{};
    Clock::duration spent_{}; // by all saves so far
    Clock::duration lastTook_{};
    std::size_t lastLines_ = 0;
    Clock::duration quickestTook_{};
};

} // namespace kelvara
