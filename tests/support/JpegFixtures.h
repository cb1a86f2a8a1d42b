// JPEG fixtures made with libjpeg's encoder, and an independent way to read pictures back
// (djpeg and a plain bitmap reader) to check decodes against.
// No test framework in here: the benchmarks build their photos with it too. Failures throw
// std::runtime_error.
#pragma once

#include "platform/BitmapView.h"

#include <functional>
#include <string>
#include <vector>

namespace kelvara::test {

enum class Subsampling { S444, S422, S420, S440 };

enum class JpegColour {
    Rgb,       // three components, stored as YCbCr
    Grayscale, // one component: the pixel function's green
    Cmyk,      // four components, inverted (Adobe) CMYK that decodes back to about the pixel's RGB
    Ycck,      // the same CMYK, stored as YCCK
};

struct JpegOptions {
    int quality = 90;
    Subsampling subsampling = Subsampling::S420;
    bool progressive = false;
    int restartInterval = 0; // in MCUs; 0 for no restart markers
    JpegColour colour = JpegColour::Rgb;
};

using PixelFunction = std::function<Rgb(int x, int y)>;

// Smooth ramps with a sharp checker pattern on top, so every kind of detail is in the photo.
[[nodiscard]] Rgb gradientPixel(int x, int y, int width, int height);

// The bytes of a JPEG file of that size whose pixel (x, y) is pixel(x, y) before compression.
[[nodiscard]] std::string encodeJpeg(int width, int height, const JpegOptions& options, const PixelFunction& pixel);
void writeJpeg(const std::string& path, int width, int height, const JpegOptions& options, const PixelFunction& pixel);
void writeSolidJpeg(const std::string& path, int width, int height, Rgb colour, const JpegOptions& options = {});
void writeGradientJpeg(const std::string& path, int width, int height, const JpegOptions& options = {});

// The same JPEG bytes with the frame header claiming another size.
[[nodiscard]] std::string withFrameSize(std::string jpeg, int width, int height);

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels; // row by row from the top

    [[nodiscard]] Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

[[nodiscard]] RgbImage toRgbImage(const BitmapView& bitmap);

// Any uncompressed bitmap file of 24 bits, or of 8 bits with a colour table (what djpeg writes
// for quantised output). Written apart from the program's own loader on purpose.
[[nodiscard]] RgbImage readBmp(const std::string& path);

// The djpeg program on PATH; throws when there is none.
[[nodiscard]] std::string findDjpeg();

// Runs djpeg with the options and "-bmp" on the JPEG file, writing bmpPath, and reads the result.
// Warnings of djpeg (exit status 2) are accepted, failures throw.
[[nodiscard]] RgbImage decodeWithDjpeg(const std::string& jpegPath, const std::vector<std::string>& options,
                                       const std::string& bmpPath);

} // namespace kelvara::test
