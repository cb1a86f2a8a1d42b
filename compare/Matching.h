// Step 2's search for alike photos in the sorted key list. Each head (the front key)
// is tested against the keys after it while their first values lie within the
// threshold; then the head leaves the list. The pairs come in head order and, for one
// head, in list order.
#pragma once

#include <cstddef>

namespace kelvara {

class KeyList;

class MatchSink {
public:
    virtual ~MatchSink() = default;
    // head and other are indices into the sorted list, head < other.
    virtual void pair(std::size_t head, std::size_t other) = 0;
    // Called after each pass (passes = the number done so far); false ends the search.
    virtual bool passFinished(std::size_t passes) = 0;
};

// The search as written: every value read from the key text as it is tested.
// A column that is not a number throws EConvertError when the scan reaches it.
void plainMatch(const KeyList& keys, int maxDifference, MatchSink& sink);
// One pass of it: the pairs of one head, without the pass's end.
void plainPass(const KeyList& keys, std::size_t head, int maxDifference, MatchSink& sink);

// The same pairs, passes and stops as plainMatch, found through a grid index over
// values parsed once. Keys that are not of Make's layout, or a list not ascending in
// its first value, go through plainMatch.
void matchKeys(const KeyList& keys, int maxDifference, MatchSink& sink);

// Pairs are gathered a slab of heads at a time; a slab that would hold more than
// this many goes head by head (the tests lower it to reach that road).
inline constexpr std::size_t DefaultSlabPairLimit = std::size_t{1} << 22;
// A slab of at least twice this many keys is searched on every core, each thread taking runs
// of its cells of about this many keys (the tests lower it to share out small slabs).
inline constexpr std::size_t DefaultKeysPerRun = 8192;
void matchKeys(const KeyList& keys, int maxDifference, MatchSink& sink, std::size_t slabPairLimit,
               std::size_t keysPerRun = DefaultKeysPerRun);

} // namespace kelvara
