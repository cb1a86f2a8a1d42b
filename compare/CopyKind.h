// What one photo is of another, judged from their finer signatures as a viewer shows the two
// (each file's EXIF orientation applied): the second stage after the photo-IDs proposed them.
#pragma once

#include "platform/ContentHash.h"
#include "photoid/FineSignature.h"
#include "photoid/Orientation.h"
#include "photoid/PhotoId.h"

#include <array>
#include <optional>
#include <string>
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

// Every kind, from the most alike to the least: the order they are offered and shown in.
inline constexpr std::array<CopyKind, 6> AllCopyKinds{CopyKind::Identical, CopyKind::Copy,     CopyKind::Greyscale,
                                                      CopyKind::Rotated,   CopyKind::Mirrored, CopyKind::Similar};

// The word the result and the window show.
[[nodiscard]] std::string_view copyKindName(CopyKind kind);
// The kind parsed back from its word; none for any other text.
[[nodiscard]] std::optional<CopyKind> copyKindFromName(std::string_view name);
// What people read: "copy", "rotated 90 degrees", "mirror image", "greyscale", "changed:
// possibly cropped", ...; orientation is the copy's as shown against its keeper's.
[[nodiscard]] std::string copyKindText(CopyKind kind, Orientation orientation);
// Whether a clean-up moves the copy unless the user says otherwise: only the same picture,
// unchanged (identical bytes or a resized, re-encoded or re-coloured copy).
[[nodiscard]] constexpr bool trashedByDefault(CopyKind kind)
{
    return kind == CopyKind::Identical || kind == CopyKind::Copy;
}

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

// The limits, from the finer signatures of 82 real photos and 17 kinds of copy of each, against
// about a million pairs of different pictures (bench/trust_corpus.sh):
// - copies (resized, re-encoded, CMYK, thumbnails, turned, mirrored, EXIF tag): colour up to
//   5.1, pattern up to 0.010; greyscale copies on brightness: up to 13.9 and 0.034 (grey
//   conversions weigh red, green and blue differently);
// - different pictures whose photo-IDs are candidates at CandidateRadius: pattern 0.082 and
//   more (0.069 at radius 40), colour 3.1 and more.
// So the pattern tells pictures apart, and colour only tells a copy from an edit.
inline constexpr double CopyPatternLimit = 0.04;
inline constexpr double CopyColourLimit = 8.0;
inline constexpr double CopyBrightnessLimit = 16.0;
// A changed picture (cropped, edited) keeps its pattern this well: crops of 10 % reach 0.39,
// so only those that change the picture little are seen; the rest are rejected, never paired.
inline constexpr double SimilarPatternLimit = 0.05;
inline constexpr double SimilarColourLimit = 72.0;
// A copy by colour and pattern is a crop when a window of one fits the other this much better
// than the whole (cropFit): crops of 10 % fit a window to 0.13..0.74 of the whole, and better
// by 0.7..8.3 (all but 1 of the 39 not rejected); copies at best to 0.79, and better by at most
// 0.2. Not for photos compared on brightness: grey conversions of a colour photo fit windows as
// well as crops do.
inline constexpr double CropWindowRatio = 0.75;
inline constexpr double CropGain = 0.5;
// A copy by colour and pattern whose pixels were not turned is edited when one cell differs by
// more than this (0..255): a box drawn over 7 % of the picture changed a cell by 33 to 169,
// copies at most by 23 (grey), 22 (thumbnails), 10 (resized). Turned pixels are left out: their
// resampling alone moved a cell by up to 36.
inline constexpr double EditCellLimit = 30.0;
// Two flat pictures (sky, fog, a white or black frame) have no pattern to tell them apart: they
// are copies only when their colours agree this well, as a flat picture and its re-encode do; a
// white frame and a washed-out photo of wood (1.1 apart) are only similar, never offered to
// the trash.
inline constexpr double FlatCopyColourLimit = 0.75;

// The photo-ID radius that proposes candidates: at 15 the IDs found 90 % of the plain copies
// (37 of 82 thumbnails of 100 pixels), at 30 97 % (68 of 82 thumbnails), every turned and
// mirrored copy from 15 on; the finer check rejects every different picture up to 40.
inline constexpr int CandidateRadius = 30;

[[nodiscard]] CopyRelation judgeCopy(const CopyFacts& first, const CopyFacts& second);

// Whether every cell of a photo-ID is grey (its red, green and blue within GreyTolerance).
[[nodiscard]] bool isGreyId(const PhotoId& id);

// The photo-ID distance that proposes a candidate pair: the largest difference between the
// second's ID and the first's turned (turnedPhotoIds) by the orientation that brings them
// closest; on the four cells' brightness when either ID is grey.
[[nodiscard]] int candidateDistance(const TurnedPhotoIds& first, const PhotoId& second);

} // namespace kelvara
