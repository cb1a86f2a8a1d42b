// Photos of the formats beyond JPEG, made with each format's own library encoder, and the
// bitmap of the same pixels to check their decodes against. No test framework in here; failures
// throw std::runtime_error.
#pragma once

#include "platform/BmpFormat.h"
#include "tests/support/JpegFixtures.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kelvara::test {

// Alpha of pixel (x, y); none: an opaque picture.
using AlphaFunction = std::function<std::uint8_t(int x, int y)>;

struct PngOptions {
    bool sixteenBit = false; // each sample v written as v * 257, which scales back to v exactly
    bool interlaced = false;
    bool grey = false;    // the pixel's green as grey
    bool palette = false; // the pixels' colours (at most 256) in a palette
    AlphaFunction alpha;
    int filter = 0; // one of libpng's PNG_FILTER_* for every row; 0: libpng's own choice
};

[[nodiscard]] std::string encodePng(int width, int height, const PngOptions& options, const PixelFunction& pixel);

// A PNG of one colour written row by row, never held whole: the file is small, the picture huge.
void writeSolidPng(const std::string& path, int width, int height, Rgb colour);

struct TiffOptions {
    bool tiled = false;
    bool sixteenBit = false;
    int rowsPerStrip = 16;
    AlphaFunction alpha; // written as unassociated alpha
};

[[nodiscard]] std::string encodeTiff(int width, int height, const TiffOptions& options, const PixelFunction& pixel);

// quality below 0: lossless.
[[nodiscard]] std::string encodeWebp(int width, int height, int quality, const PixelFunction& pixel,
                                     const AlphaFunction& alpha = {});

enum class HeifCodec { Hevc, Av1 };

// Nothing when this libheif has no encoder for the codec. orientation is the container's
// (1 to 8, as Exif counts them).
[[nodiscard]] std::optional<std::string> encodeHeif(int width, int height, HeifCodec codec, int quality,
                                                    const PixelFunction& pixel, int orientation = 1);
// The same with 10-bit samples (each v written as v * 4 + 2, which scales back to v); AV1 only
// through rav1e (nothing without it), as libaom here asserts on such pictures.
[[nodiscard]] std::optional<std::string> encodeHeif10(int width, int height, HeifCodec codec, int quality,
                                                      const PixelFunction& pixel);

// The lossless bitmap of the same pixels.
[[nodiscard]] BmpBuffer bitmapOf(int width, int height, const PixelFunction& pixel);

} // namespace kelvara::test
