// The candidate pairs the plain threshold misses: photos whose IDs come within the candidate
// radius once one of the two is turned or mirrored, or once both are seen in grey, but not
// within the user's threshold as they are. The set builder checks each on the finer signatures.
#pragma once

#include "compare/CopyKind.h"
#include "photoid/OrientationCells.h"
#include "photoid/PhotoId.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvara {

struct CandidatePhoto {
    std::uint32_t id = 0; // the caller's number, handed back in the pairs
    PhotoId values{};     // each 0..255
    // The cells Make kept; a photo without them is only ever turned by a partner that has them.
    std::optional<OrientationCells> cells;
    // A thumbnail: each cell of its photo-ID holds a few pixels only, so its values stray further
    // from its original's than a larger copy's do (see findSmallPhotoCandidates).
    bool small = false;
};

struct CandidatePair {
    // By id (and, for equal ids, by place in the input): first < second.
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    // candidateDistance between the turned photo's turnedPhotoIds and the other's ID.
    int distance = 0;
    // Index into AllOrientations of the turn that brings them closest (the first such on a tie).
    std::uint8_t orientation = 0;
    // The distance was taken on the four cells' brightness: one of the two IDs is grey.
    bool onBrightness = false;
    // Whose cells were turned: the first's when it has them, else the second's. Neither has
    // cells when both lack them; then only the IDs as they are count (orientation 0).
    bool secondTurned = false;

    friend bool operator==(const CandidatePair&, const CandidatePair&) = default;
};

// Every pair of photos with candidateDistance <= radius, taken with the first's turned IDs when
// it has cells, else with the second's, else on the IDs as they are; less those whose plain
// largest difference over the twelve values is <= maxDifference (the plain search finds them).
// Each pair once, sorted by first, then second. Throws std::invalid_argument for a value
// outside 0..255.
// Grey IDs meet their partners on brightness only when greyRoute is set: four values instead of
// twelve reach so many photos in a large library (every dark photo's ID counts as grey) that
// the route is left out where that would cost too much; then every ID is taken as colour.
enum class GreyRoute { Taken, LeftOut };
[[nodiscard]] std::vector<CandidatePair> findCopyCandidates(std::span<const CandidatePhoto> photos, int maxDifference,
                                                            int radius = CandidateRadius,
                                                            GreyRoute greyRoute = GreyRoute::Taken);

// The longest side, in pixels, of a photo that counts as small.
inline constexpr int SmallPhotoSide = 256;

// Every pair with a small photo in it whose IDs as they are lie within wideRadius of each
// other, but not within maxDifference, and whose sixteen cells (where both have them) differ by
// maxDifference or less on average: a 100-pixel thumbnail's values stray up to about 20 from its
// original's, its cells' values by about 4 to 11 on average, where other pictures' differ by 17
// or more. Orientation 0, each pair once, sorted as findCopyCandidates sorts them.
[[nodiscard]] std::vector<CandidatePair> findSmallPhotoCandidates(std::span<const CandidatePhoto> photos,
                                                                  int maxDifference, int wideRadius = CandidateRadius);

// Largest difference between a cell's red, green and blue, and least spread of its sixteen
// cells' brightness, for a photo with cells to count as a black-and-white picture on the grey
// route: a greyscale photo's cells are grey to within rounding, and a flat grey picture (fog, a
// dark frame) has no pattern to find its original by.
inline constexpr int GreyCellTolerance = 2;
inline constexpr int GreyPatternSpread = 24;

// Every pair of a black-and-white photo with a colour photo (both with cells, the second with a
// cell beyond GreyTolerance) whose sixteen cells' brightness all lie within maxDifference, but
// whose IDs do not: a greyscale copy and its colour original. On brightness, orientation 0, each
// pair once, sorted as findCopyCandidates sorts them.
[[nodiscard]] std::vector<CandidatePair> findGreyCandidates(std::span<const CandidatePhoto> photos, int maxDifference);

} // namespace kelvara
