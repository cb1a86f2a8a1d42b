// What one photo is of another, judged from their finer signatures as a viewer shows the two
// (each file's EXIF orientation applied): the second stage after the photo-IDs proposed them.
#pragma once

#include "platform/ContentHash.h"
#include "photoid/FineSignature.h"
#include "photoid/Orientation.h"

#include <optional>
#include <string_view>

namespace kelvara {

enum class CopyKind {
    Identical, // the same bytes
    Copy,      // the same picture resized, re-encoded or saved in another colour space
    Greyscale, // the same picture, one of the two in grey
    Rotated,   // the same picture turned by 90, 180 or 270 degrees
    Mirrored,  // the same picture mirrored, turned or not
    Similar,   // the same scene changed: cropped or edited
};

// The word the result and the window show.
[[nodiscard]] std::string_view copyKindName(CopyKind kind);

struct CopyFacts {
    ContentHash content;
    FineSignature fine;
    int exifOrientation = 1; // as the file's tag says; anything outside 1..8 counts as 1
    bool greyscale = false;  // a one-channel JPEG, or isGreyscale(fine)
};

struct CopyRelation {
    // Nothing when the two are different pictures.
    std::optional<CopyKind> kind;
    // The second photo as shown is the first as shown turned by it.
    Orientation orientation = Orientation::Normal;
    // Between the first's cells turned as stored and the second's (zero for identical bytes).
    FineDistance distance;

    [[nodiscard]] bool rejected() const { return !kind; }
};

// A copy: the cells agree within this mean difference (0..255) and their patterns within this.
// See judgeCopy's figures.
inline constexpr double CopyColourLimit = 6.0;
inline constexpr double CopyPatternLimit = 0.05;
// A changed picture: its pattern still agrees this well, its colour this far.
inline constexpr double SimilarPatternLimit = 0.15;
inline constexpr double SimilarColourLimit = 40.0;

[[nodiscard]] CopyRelation judgeCopy(const CopyFacts& first, const CopyFacts& second);

} // namespace kelvara
