// The finer signature of a photo: the mean colour of every cell of a 16 x 16 grid laid over a
// small decode of it. It confirms what the photo-ID proposes: two photos whose IDs are close
// are the same picture only if their finer signatures agree as well, in some orientation.
//
// It is made on demand, for photos that have a candidate partner only, and kept as an opaque
// blob of FineSignatureSize bytes.
#pragma once

#include "components/JpgToBmp.h"
#include "components/ScaledDecode.h"
#include "photoid/Orientation.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvara {

inline constexpr int FineGrid = 16;
inline constexpr std::size_t FineSignatureSize = std::size_t{3} * FineGrid * FineGrid;
// The longest side of the decode the cells are averaged over: 16 pixels a cell, so that the
// decode's own rounding of pixel borders moves a cell's edge by a small part of it. At 128 the
// cells of turned copies of real photos differed by up to 10 (mean of 0..255), at 256 by up to
// 5 (bench/trust_corpus.sh). Smaller photos (thumbnails) are averaged as they are.
inline constexpr int FineDecodeSide = 256;

// Red, green and blue of each cell, row by row from the top left, as the photo is stored (its
// EXIF orientation not applied).
struct FineSignature {
    std::array<std::uint8_t, FineSignatureSize> cells{};

    friend bool operator==(const FineSignature&, const FineSignature&) = default;
};

// The cells of picture. They begin at exact fractions of its sides, and a pixel on a border is
// shared between its cells by area, so a turned picture gives exactly the turned cells. Throws std::invalid_argument
// for a picture with fewer than FineGrid pixels a side.
[[nodiscard]] FineSignature fineSignatureOf(const ScaledPicture& picture);

// The photo at path decoded to FineDecodeSide and averaged. Throws what decodeJpegScaled
// throws, and std::invalid_argument for a photo with fewer than FineGrid pixels a side.
[[nodiscard]] FineSignature fineSignatureOf(const std::string& path, const DecodeControl& control = {});

// The blob and back; fromBytes throws std::invalid_argument for a blob of another size.
[[nodiscard]] std::string_view fineSignatureBytes(const FineSignature& signature);
[[nodiscard]] FineSignature fineSignatureFromBytes(std::string_view bytes);

// Largest difference between a cell's red, green and blue for a photo to count as grey:
// a colour JPEG of a grey picture keeps a little colour noise.
inline constexpr int GreyTolerance = 6;
[[nodiscard]] bool isGreyscale(const FineSignature& signature);

// How far b is from a once a's cells are turned by orientation.
struct FineDistance {
    // Mean absolute difference of the cells' values (0..255): red, green and blue, or their
    // brightness when the photos are compared on brightness.
    double colour = 0;
    // The largest of the cells' differences, as colour measures them: a local edit shows here.
    double worstCell = 0;
    // 1 - the correlation of the cells' brightness (0 the same pattern, 1 unrelated, 2
    // inverted): insensitive to a change of brightness or contrast. 0 when both are flat; 1
    // when one is.
    double pattern = 0;
    // Both are flat: no pattern tells them apart, only their colour.
    bool bothFlat = false;
};

[[nodiscard]] FineDistance fineDistance(const FineSignature& a, const FineSignature& b, Orientation orientation,
                                        bool onBrightness);

// How much closer b comes to a part of a than to the whole of it: the least mean brightness
// difference between b's cells and a window of a's (80 to 97 % of each side, anywhere), or of a's
// cells and a window of b's, read between the cells' centres; and the same reading of the
// whole. A copy matches best as a whole; a crop matches a window far better.
struct CropFit {
    double whole = 0;
    double window = 0;
};
[[nodiscard]] CropFit cropFit(const FineSignature& a, const FineSignature& b, Orientation orientation);
// Whether cropFit's window <= ratio * whole and whole - window >= gain: the same answer, without
// measuring every window once one window settles it or a window's sum can no longer pass.
[[nodiscard]] bool windowFitsBetter(const FineSignature& a, const FineSignature& b, Orientation orientation,
                                    double ratio, double gain);

struct FineMatch {
    Orientation orientation = Orientation::Normal; // a's cells turned by it match b's best
    FineDistance distance;
};

// The orientation under which b is closest to a, by colour, ties to the lower EXIF number.
[[nodiscard]] FineMatch bestFineMatch(const FineSignature& a, const FineSignature& b, bool onBrightness);

} // namespace kelvara
