// The pairs the sets look at beyond step 2's: copies turned or mirrored, proposed from the
// photo-IDs and the cells Make kept in the photo-ID cache. The finer check judges each one; the report and the work
// file never see them.
#pragma once

#include "compare/CompareRun.h"

#include <cstddef>
#include <vector>

namespace kelvara {

class KeyList;
class PhotoIdCache;

struct SetCandidates {
    std::vector<AlikePair> pairs; // by their keys' places in the sorted list, head < other
    // Photos whose cells the cache does not hold (none, or made before it kept them): their
    // own turned IDs are not looked for, though a partner's turned ID may still find them.
    std::size_t withoutCells = 0;
};

// The candidates among keys (those of Make's layout) within maxDifference once turned that step 2
// does not pair; the cells come from cache, which may be null.
[[nodiscard]] SetCandidates findSetCandidates(const KeyList& keys, int maxDifference, PhotoIdCache* cache);

} // namespace kelvara
