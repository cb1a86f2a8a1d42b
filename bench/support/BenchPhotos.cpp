/*
 * Makes the synthetic photos that benchmarks decode and turns timings into a cost per megapixel.
 * Each picture comes from one pixel formula that depends only on position and size, so its JPEG
 * and other encodings start from the same pixels. Files are made on first request and found again
 * by name in a folder belonging to the process, which goes when the shared instance is destroyed.
 */
#include "bench/support/BenchPhotos.h"

#include "tests/support/JpegFixtures.h"
#include "tests/support/PhotoFormatFixtures.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <optional>
#include <unistd.h>

namespace kelvara::bench {
namespace {

// Smooth ramps, sharp edges and fine noise, so that the entropy-coded data is about as dense
// as in a real photo of that size.
Rgb photoPixel(int x, int y, int width, int height)
{
    const Rgb base = test::gradientPixel(x, y, width, height);
    // The noise is a hash of the position, not a random number, so every run encodes the same
    // picture.
    auto hash = static_cast<unsigned>(x) * 73856093U ^ static_cast<unsigned>(y) * 19349663U;
    hash ^= hash >> 13;
    // From -12 to 12, the same for all three channels; a channel at 250 with noise 12 would reach
    // 262 and is clamped to 255.
    const int noise = static_cast<int>(hash % 25) - 12;
    const auto add = [noise](std::uint8_t value) {
        return static_cast<std::uint8_t>(std::clamp(value + noise, 0, 255));
    };
    return {add(base.r), add(base.g), add(base.b)};
}

} // namespace

BenchPhotos::BenchPhotos()
    : folder_(std::filesystem::temp_directory_path() / ("kelvara-bench-" + std::to_string(::getpid())))
{
    std::filesystem::create_directories(folder_);
}

BenchPhotos::~BenchPhotos()
{
    // With an error code remove_all reports a failure here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string BenchPhotos::photo(int width, int height, bool progressive)
{
    std::string path =
        (folder_ / (std::to_string(width) + "x" + std::to_string(height) + (progressive ? "p" : "") + ".jpg")).string();
    if (!std::filesystem::exists(path)) {
        test::JpegOptions options;
        options.quality = 90;
        options.progressive = progressive;
        test::writeJpeg(path, width, height, options,
                        [width, height](int x, int y) { return photoPixel(x, y, width, height); });
    }
    return path;
}

std::string BenchPhotos::photoAs(int width, int height, const std::string& extension)
{
    std::string path = (folder_ / (std::to_string(width) + "x" + std::to_string(height) + "." + extension)).string();
    if (std::filesystem::exists(path))
        return path;
    const auto pixel = [width, height](int x, int y) { return photoPixel(x, y, width, height); };
    std::optional<std::string> bytes;
    if (extension == "png")
        bytes = test::encodePng(width, height, {}, pixel);
    else if (extension == "webp")
        bytes = test::encodeWebp(width, height, 80, pixel);
    else if (extension == "tif")
        bytes = test::encodeTiff(width, height, {}, pixel);
    else if (extension == "heic")
        bytes = test::encodeHeif(width, height, test::HeifCodec::Hevc, 60, pixel);
    else if (extension == "avif")
        bytes = test::encodeHeif(width, height, test::HeifCodec::Av1, 60, pixel);
    // An unknown extension ends here too, and with no file written the next call tries again.
    if (!bytes)
        return {};
    test::writeFile(path, *bytes);
    return path;
}

std::string BenchPhotos::bitmap() const
{
    return (folder_ / "tmp.bmp").string();
}

BenchPhotos& benchPhotos()
{
    static BenchPhotos instance;
    return instance;
}

void perMegapixel(benchmark::State& state, int width, int height)
{
    // For 4000 x 3000 this is 12; 100 iterations in 6 s then report 6 / (100 * 12) = 0.005 s per
    // megapixel.
    const double megapixels = static_cast<double>(width) * height / 1e6;
    state.counters["per_MP"] =
        benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace kelvara::bench
