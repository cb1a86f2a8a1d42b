// Pictures with detail at every scale, as photos of natural scenes have it, and the same
// pictures resized the way image programs resize them: for the detail measure and the keeper.
#pragma once

#include "tests/support/JpegFixtures.h"

namespace kelvara::test {

// Pixel (x, y) of a picture of width x height whose detail has the same energy in every octave
// of frequencies (a 1/f amplitude spectrum), over smooth ramps; outside, the nearest edge pixel.
[[nodiscard]] Rgb naturalPixel(int x, int y, int width, int height);

// That picture resized by factor: with bilinear interpolation (the smooth filter most programs
// upscale with) for factor >= 1, as the mean of n x n pixels for factor 1 / n.
[[nodiscard]] PixelFunction resizedNaturalPicture(int width, int height, double factor);

} // namespace kelvara::test
