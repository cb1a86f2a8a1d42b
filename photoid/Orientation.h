// The eight ways a picture can be turned or mirrored, numbered as EXIF numbers them, and the
// photo-ID of a photo as it would be under each of them.
//
// An orientation is the transform a viewer applies to the stored pixels to show them: a photo
// stored lying on its side with orientation 6 is shown turned 90 degrees clockwise.
#pragma once

#include "photoid/CellAverage.h"
#include "photoid/OrientationCells.h"
#include "photoid/PhotoId.h"

#include <array>
#include <cstdint>

namespace kelvara {

enum class Orientation : std::uint8_t {
    Normal = 1,
    MirrorHorizontal = 2, // left and right swapped
    Rotate180 = 3,
    MirrorVertical = 4, // top and bottom swapped
    Transpose = 5,      // mirrored along the diagonal from the top left corner
    Rotate90 = 6,       // clockwise
    Transverse = 7,     // mirrored along the diagonal from the top right corner
    Rotate270 = 8,      // clockwise, i.e. 90 counter-clockwise
};

inline constexpr std::array<Orientation, 8> AllOrientations{
    Orientation::Normal,    Orientation::MirrorHorizontal, Orientation::Rotate180,  Orientation::MirrorVertical,
    Orientation::Transpose, Orientation::Rotate90,         Orientation::Transverse, Orientation::Rotate270};

// The EXIF value as an orientation; anything outside 1..8 (a missing or broken tag) is Normal,
// as viewers show such photos.
[[nodiscard]] Orientation orientationFromExif(int value);
[[nodiscard]] constexpr int exifValue(Orientation orientation)
{
    return static_cast<int>(orientation);
}

// Whether it swaps width and height.
[[nodiscard]] bool swapsSides(Orientation orientation);
// Whether it mirrors (2, 4, 5, 7) rather than only turns (1, 3, 6, 8).
[[nodiscard]] bool mirrors(Orientation orientation);

// first applied, then second.
[[nodiscard]] Orientation compose(Orientation first, Orientation second);
[[nodiscard]] Orientation inverse(Orientation orientation);

// Where a cell of a size x size grid (rows and columns from 1) of the stored picture lands in
// the picture as shown under orientation.
[[nodiscard]] GridCell orientedCell(Orientation orientation, GridCell cell, int size);

// Where pixel (x, y) of a width x height picture lands under orientation, from the top left.
struct PixelPlace {
    int x;
    int y;
};
[[nodiscard]] PixelPlace orientedPixel(Orientation orientation, int x, int y, int width, int height);

// The photo-ID the photo would have if its pixels were turned by orientation. Under Normal it
// is the photo's own ID.
[[nodiscard]] PhotoId orientedPhotoId(const OrientationCells& cells, Orientation orientation);

// The IDs under all of AllOrientations, in its order.
using TurnedPhotoIds = std::array<PhotoId, AllOrientations.size()>;
[[nodiscard]] TurnedPhotoIds turnedPhotoIds(const OrientationCells& cells);

} // namespace kelvara
