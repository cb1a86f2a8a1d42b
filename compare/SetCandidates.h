// The pairs the sets look at beyond step 2's: copies turned or mirrored, thumbnails a little
// further off, and black-and-white copies of colour photos, proposed from the photo-IDs and the
// cells and sizes Make kept in the photo-ID cache. The finer check judges each one; the report
// and the work file never see them.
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

// The candidates among keys (those of Make's layout) that step 2 does not pair: within
// maxDifference once turned, within CandidateRadius for a small photo, within maxDifference on the
// sixteen cells' brightness for a black-and-white photo and a colour one. Each pair once. The
// cells come from cache, which may be null.
[[nodiscard]] SetCandidates findSetCandidates(const KeyList& keys, int maxDifference, PhotoIdCache* cache);

} // namespace kelvara
