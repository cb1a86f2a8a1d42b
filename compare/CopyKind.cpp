/*
 * Decides how alike two photos are, coarsely on photo-IDs and then on finer signatures, and turns
 * the resulting kind into words and back. The coarse distance takes the best of the first photo's
 * turns; the finer judgement finds the best turn, tests colour and pattern against limits, and
 * then looks for signs of an edit or a crop before it names a kind. No state is kept between
 * calls.
 */
#include "compare/CopyKind.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace kelvara {
namespace {

int brightness(const PhotoId& id, std::size_t cell)
{
    // The weights add up to 1000, so the result stays within 0..255, and the 500 rounds to
    // nearest: (200, 100, 50) gives 124700 / 1000 = 124.
    return (299 * id[3 * cell] + 587 * id[3 * cell + 1] + 114 * id[3 * cell + 2] + 500) / 1000;
}

int largestDifference(const PhotoId& a, const PhotoId& b, bool onBrightness)
{
    // One stray value decides the distance. A cell (200, 100, 50) against grey 124 differs by 76
    // on the channels but by 0 on brightness.
    int largest = 0;
    if (onBrightness) {
        for (std::size_t cell = 0; cell < PhotoIdCells.size(); ++cell)
            largest = std::max(largest, std::abs(brightness(a, cell) - brightness(b, cell)));
    } else {
        for (std::size_t i = 0; i < a.size(); ++i)
            largest = std::max(largest, std::abs(a[i] - b[i]));
    }
    return largest;
}

bool isCrop(const CopyFacts& first, const CopyFacts& second, Orientation orientation)
{
    return windowFitsBetter(first.fine, second.fine, orientation, CropWindowRatio, CropGain);
}

} // namespace

std::string_view copyKindName(CopyKind kind)
{
    switch (kind) {
    case CopyKind::Identical:
        return "identical";
    case CopyKind::Copy:
        return "copy";
    case CopyKind::Greyscale:
        return "greyscale";
    case CopyKind::Rotated:
        return "rotated";
    case CopyKind::Mirrored:
        return "mirrored";
    case CopyKind::Similar:
        return "similar";
    }
    return "";
}

std::optional<CopyKind> copyKindFromName(std::string_view name)
{
    // Searching through copyKindName keeps both directions in step; the match is exact, so "Copy"
    // finds nothing.
    for (const CopyKind kind : AllCopyKinds)
        if (copyKindName(kind) == name)
            return kind;
    return std::nullopt;
}

std::string copyKindText(CopyKind kind, Orientation orientation)
{
    switch (kind) {
    case CopyKind::Identical:
    case CopyKind::Copy:
    case CopyKind::Greyscale:
        return std::string(copyKindName(kind));
    case CopyKind::Rotated:
        switch (orientation) {
        case Orientation::Rotate90:
            return "rotated 90 degrees";
        case Orientation::Rotate180:
            return "rotated 180 degrees";
        case Orientation::Rotate270:
            return "rotated 270 degrees";
        default:
            return "rotated";
        }
    case CopyKind::Mirrored:
        switch (orientation) {
        case Orientation::MirrorHorizontal:
            return "mirror image";
        case Orientation::MirrorVertical:
            return "mirror image, upside down";
        default:
            return "mirror image, turned";
        }
    case CopyKind::Similar:
        return "changed: possibly cropped";
    }
    return "";
}

CopyRelation judgeCopy(const CopyFacts& first, const CopyFacts& second)
{
    CopyRelation relation;
    if (first.content == second.content) {
        // The same bytes carry the same tag too.
        relation.kind = CopyKind::Identical;
        return relation;
    }
    const bool onBrightness = first.greyscale || second.greyscale;
    const FineMatch match = bestFineMatch(first.fine, second.fine, onBrightness);
    relation.distance = match.distance;
    // From the first as shown back to its stored pixels, to the second's stored pixels, to the
    // second as shown.
    relation.orientation = compose(compose(inverse(orientationFromExif(first.exifOrientation)), match.orientation),
                                   orientationFromExif(second.exifOrientation));

    const FineDistance& distance = match.distance;
    const double colourLimit = onBrightness ? CopyBrightnessLimit : CopyColourLimit;
    // Two flat pictures face the tighter colour limit even on brightness: colour 6 with pattern
    // 0.03 is a copy otherwise, but only similar when both are flat.
    const bool copy = distance.colour <= (distance.bothFlat ? FlatCopyColourLimit : colourLimit) &&
                      distance.pattern <= CopyPatternLimit;
    // This asks about the stored pixels, not the turn as shown: a copy that differs only by its
    // EXIF tag has unturned pixels and is still tested.
    const bool edited = match.orientation == Orientation::Normal && distance.worstCell > EditCellLimit;
    // The crop test comes last, so it runs only for a copy that shows no edit and was compared in
    // colour.
    if (copy && !edited && !(!onBrightness && isCrop(first, second, match.orientation))) {
        // The turn as shown goes before grey: a grey copy that is also turned is Rotated or
        // Mirrored. Two grey photos make a plain Copy, as only a difference in greyness counts.
        if (relation.orientation != Orientation::Normal)
            relation.kind = mirrors(relation.orientation) ? CopyKind::Mirrored : CopyKind::Rotated;
        else
            relation.kind = first.greyscale != second.greyscale ? CopyKind::Greyscale : CopyKind::Copy;
    } else if (copy || (distance.colour <= SimilarColourLimit && distance.pattern <= SimilarPatternLimit)) {
        // Copies held back as edited or cropped land here, beside pairs that meet only the wider
        // limits. Anything else keeps an empty kind, which means rejected, though its distance and
        // orientation are filled in.
        relation.kind = CopyKind::Similar;
    }
    return relation;
}

bool isGreyId(const PhotoId& id)
{
    for (std::size_t cell = 0; cell < PhotoIdCells.size(); ++cell) {
        const int r = id[3 * cell];
        const int g = id[3 * cell + 1];
        const int b = id[3 * cell + 2];
        // Red against blue needs its own test: two steps of the full tolerance in one direction
        // would put them twice that apart.
        if (std::abs(r - g) > GreyTolerance || std::abs(g - b) > GreyTolerance || std::abs(r - b) > GreyTolerance)
            return false;
    }
    return true;
}

int candidateDistance(const TurnedPhotoIds& first, const PhotoId& second)
{
    // A turn moves the cells, it never changes whether they are grey.
    const bool onBrightness = isGreyId(second) || isGreyId(first[0]);
    // The smallest over the turns of each turn's largest difference: turns at 40, 12 and 90 give
    // 12.
    int best = std::numeric_limits<int>::max();
    for (const PhotoId& turned : first)
        best = std::min(best, largestDifference(turned, second, onBrightness));
    return best;
}

} // namespace kelvara
