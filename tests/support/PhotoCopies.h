// Pictures that look like photos to the finer check, and the copies of them a user's library
// holds: resized, thumbnails, greyscale, turned, mirrored, cropped, upscaled. For the tests that
// run kelvara-cli on JPEG files and read what it says each copy is.
#pragma once

#include "tests/support/TurnedPictures.h"

#include <cstdint>

namespace kelvara::test {

// What a photo-like picture is made of. Pictures of one light and different details share
// their broad colours (so their photo-IDs are close) but not their shapes or texture.
struct PhotoLook {
    std::uint32_t light = 1;  // the smooth colour fields over the whole frame
    std::uint32_t detail = 1; // the shapes and the texture on top
};

// Smooth colour fields (sums of sines of a period near the frame's), a few discs and bars, and
// texture of every scale down to the pixel (finer sines and seeded noise), with no symmetry:
// every turn and mirror of it is another picture.
[[nodiscard]] ScaledPicture photoLikePicture(int width, int height, PhotoLook look);

// The picture resized to width x height: each new pixel the mean of the pixels it covers when
// it shrinks (as a resize or a thumbnail does), bilinear when it grows (as upscalers do).
[[nodiscard]] ScaledPicture resizedPicture(const ScaledPicture& picture, int width, int height);

// The width x height part of the picture whose top left pixel is (left, top).
[[nodiscard]] ScaledPicture croppedPicture(const ScaledPicture& picture, int left, int top, int width, int height);

// Each pixel's brightness (0.299 R + 0.587 G + 0.114 B) in all three channels.
[[nodiscard]] ScaledPicture greyPicture(const ScaledPicture& picture);

} // namespace kelvara::test
