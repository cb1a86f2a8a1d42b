#include "compare/CopyKind.h"

namespace kelvara {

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
    if (distance.colour <= CopyColourLimit && distance.pattern <= CopyPatternLimit) {
        if (relation.orientation != Orientation::Normal)
            relation.kind = mirrors(relation.orientation) ? CopyKind::Mirrored : CopyKind::Rotated;
        else
            relation.kind = first.greyscale != second.greyscale ? CopyKind::Greyscale : CopyKind::Copy;
    } else if (distance.colour <= SimilarColourLimit && distance.pattern <= SimilarPatternLimit) {
        relation.kind = CopyKind::Similar;
    }
    return relation;
}

} // namespace kelvara
