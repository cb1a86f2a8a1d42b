// Pictures made from a pixel function and turned or mirrored the way a viewer shows a photo
// under an EXIF orientation, for the tests of orientations, finer signatures and copy kinds.
#pragma once

#include "components/ScaledDecode.h"
#include "photoid/Orientation.h"
#include "tests/support/JpegFixtures.h"

namespace kelvara::test {

[[nodiscard]] ScaledPicture pictureOf(int width, int height, const PixelFunction& pixel);

// The picture as shown under orientation: its pixels moved, its sides swapped where it turns
// by a quarter.
[[nodiscard]] ScaledPicture turnedPicture(const ScaledPicture& picture, Orientation orientation);

// Each pixel passed through change.
[[nodiscard]] ScaledPicture changedPicture(const ScaledPicture& picture, const std::function<Rgb(Rgb)>& change);

// The JPEG bytes of the picture (4:4:4, so that colour edges stay where they are).
[[nodiscard]] std::string encodePicture(const ScaledPicture& picture, int quality = 95,
                                        JpegColour colour = JpegColour::Rgb);

// A picture with no symmetry: every turn and mirror of it is far from it.
[[nodiscard]] Rgb lopsidedPixel(int x, int y, int width, int height);

} // namespace kelvara::test
