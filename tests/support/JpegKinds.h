// JPEGs of every kind the partial decode has to match or decline, beside the plain writer of
// JpegFixtures.h: any luminance sampling over one chroma sample, arithmetic coding, the RGB
// colour space, and cut-short files, all on photos with detail at every grid line.
#pragma once

#include "tests/support/JpegFixtures.h"

#include <string>
#include <vector>

namespace kelvara::test {

struct SamplingOptions {
    int lumaH = 2; // luminance samples per chroma sample, across and down
    int lumaV = 2;
    bool progressive = false;
    // Progressive with no refinement scans: every coefficient lacks its last bit, so block
    // smoothing works on every block.
    bool unrefined = false;
    bool arithmetic = false;
    bool rgbColourSpace = false; // stored as RGB rather than YCbCr
    int restartInterval = 0;     // in MCUs
    int quality = 90;
};

[[nodiscard]] std::string encodeSampledJpeg(int width, int height, const SamplingOptions& options,
                                            const PixelFunction& pixel);

// Ramps, fine noise and sharp edges on the lines of the 8 x 8 grid of a photo of that size, so
// that one pixel decoded wrong near a cell's border changes a sum.
[[nodiscard]] Rgb detailedPixel(int x, int y, int width, int height);

struct JpegKind {
    std::string name;
    int width = 0;
    int height = 0;
    // The partial decode must take it; the rest it may decline.
    bool mustDecode = false;
    std::string bytes;
};

// The table both the partial decode's and the fast photo-ID's tests go through.
[[nodiscard]] std::vector<JpegKind> jpegKinds();

} // namespace kelvara::test
