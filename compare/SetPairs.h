// What the sets of copies need of Compare's pairs, gathered as step 2 finds them: which keys
// are in a pair the "Not duplicates" decisions leave standing, and the pairs themselves up
// to a bound. Past the bound the pairs are let go, and the sets find each keeper's matches
// again from the keys' values (KeeperMatches.h): memory stays flat however many pairs there
// are, and a run of ordinary size keeps the quicker road through its pairs.
#pragma once

#include "compare/CompareRun.h"
#include "compare/NotAlike.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace kelvara {

class KeyList;
class PhotoSizes;

// 8 bytes a pair: 128 MB when full, half as much again for a moment while growing.
inline constexpr std::size_t DefaultSetPairLimit = std::size_t{1} << 24;

class SetPairs {
public:
    // The pairs of a run at maxDifference, less those decisions holds apart.
    explicit SetPairs(int maxDifference, NotAlikeDecisions decisions = {}, std::size_t pairLimit = DefaultSetPairLimit);
    SetPairs(SetPairs&&) noexcept;
    SetPairs& operator=(SetPairs&&) noexcept;
    ~SetPairs();

    // One pair as step 2 found it, keys being the run's sorted keys; photos are the run's
    // facts, which the decisions are asked through.
    void add(const KeyList& keys, AlikePair pair, PhotoSizes& photos);

    [[nodiscard]] int maxDifference() const { return maxDifference_; }
    // The key is in a pair left standing.
    [[nodiscard]] bool paired(std::size_t key) const { return key < paired_.size() && paired_[key] != 0; }
    [[nodiscard]] bool anyPaired() const { return anyPaired_; }
    // The pairs left standing, in the order found; false once there were too many to hold.
    [[nodiscard]] bool holdsPairs() const { return !overflowed_; }
    using Pair = std::array<std::uint32_t, 2>;
    [[nodiscard]] const std::vector<Pair>& pairs() const { return pairs_; }
    // A pair beyond step 2's that the sets' finer check is to judge (a turned or grey copy, or
    // one at the wider candidate radius), less what the decisions hold apart. Held whatever the
    // bound: they are few, and past the bound no keeper could find them again from the values.
    void addCandidate(const KeyList& keys, AlikePair pair, PhotoSizes& photos);
    [[nodiscard]] const std::vector<Pair>& candidates() const { return candidates_; }
    // A pair step 2 found that the front end's own decisions hold apart: not added, and
    // never found again past the bound.
    void holdApart(AlikePair pair);
    // The decisions asked of two keys of the run (after at least one add), and the pairs
    // held apart from outside.
    [[nodiscard]] bool apart(std::size_t a, std::size_t b);

private:
    // Sized for the run's keys, with the decisions' marks, at its first pair.
    void start(const KeyList& keys, PhotoSizes& photos);

    int maxDifference_ = 0;
    NotAlikeDecisions decisions_;
    std::unique_ptr<NotAlikeKeys> marks_; // made at the first pair, which brings the keys
    std::size_t pairLimit_ = 0;
    std::vector<std::uint8_t> paired_;
    bool anyPaired_ = false;
    bool overflowed_ = false;
    std::vector<Pair> pairs_;
    std::vector<Pair> candidates_;
    std::unordered_set<std::uint64_t> apartFromOutside_; // head << 32 | other
};

} // namespace kelvara
