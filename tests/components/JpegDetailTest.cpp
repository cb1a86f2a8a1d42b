#include "components/JpegDetail.h"
#include "platform/Errors.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/JpegKinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <string>

namespace kelvara {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr int Width = 256;
constexpr int Height = 192;

double hashNoise(int x, int y, int octave)
{
    auto hash = static_cast<unsigned>(x) * 73856093U ^ static_cast<unsigned>(y) * 19349663U ^
                static_cast<unsigned>(octave) * 83492791U;
    hash ^= hash >> 13;
    hash *= 0x5bd1e995U;
    hash ^= hash >> 15;
    return static_cast<double>(hash % 1001) / 500.0 - 1;
}

// A photo's kind of detail: the same energy in every octave of frequencies, as natural scenes
// have it (a 1/f amplitude spectrum), made of random values on grids of 1 to 64 pixels, each
// interpolated smoothly, over the fixtures' ramps.
Rgb source(int x, int y)
{
    x = std::clamp(x, 0, Width - 1);
    y = std::clamp(y, 0, Height - 1);
    double detail = 0;
    for (int octave = 0; octave < 7; ++octave) {
        const int cell = 1 << octave;
        const int cx = x / cell;
        const int cy = y / cell;
        const double fx = static_cast<double>(x % cell) / cell;
        const double fy = static_cast<double>(y % cell) / cell;
        const double top = hashNoise(cx, cy, octave) * (1 - fx) + hashNoise(cx + 1, cy, octave) * fx;
        const double bottom = hashNoise(cx, cy + 1, octave) * (1 - fx) + hashNoise(cx + 1, cy + 1, octave) * fx;
        detail += 14 * (top * (1 - fy) + bottom * fy);
    }
    const Rgb base = test::gradientPixel(x, y, Width, Height);
    const auto shade = [detail](std::uint8_t value) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(value / 2 + 64 + detail)), 0, 255));
    };
    return {shade(base.r), shade(base.g), shade(base.b)};
}

// The source resized by factor with bilinear interpolation (a smooth filter, as most programs
// upscale), or averaged over factor x factor pixels when factor is 1 / an integer.
test::PixelFunction resized(double factor)
{
    return [factor](int x, int y) {
        const double sx = (x + 0.5) / factor - 0.5;
        const double sy = (y + 0.5) / factor - 0.5;
        if (factor < 1) {
            const int n = static_cast<int>(std::lround(1 / factor));
            int r = 0, g = 0, b = 0;
            for (int dy = 0; dy < n; ++dy)
                for (int dx = 0; dx < n; ++dx) {
                    const Rgb p = source(x * n + dx, y * n + dy);
                    r += p.r, g += p.g, b += p.b;
                }
            const auto mean = [n](int sum) { return static_cast<std::uint8_t>((sum + n * n / 2) / (n * n)); };
            return Rgb{mean(r), mean(g), mean(b)};
        }
        const int x0 = static_cast<int>(std::floor(sx));
        const int y0 = static_cast<int>(std::floor(sy));
        const double fx = sx - x0;
        const double fy = sy - y0;
        const auto mix = [&](auto channel) {
            const double top = channel(source(x0, y0)) * (1 - fx) + channel(source(x0 + 1, y0)) * fx;
            const double bottom = channel(source(x0, y0 + 1)) * (1 - fx) + channel(source(x0 + 1, y0 + 1)) * fx;
            return static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
        };
        return Rgb{mix([](Rgb p) { return p.r; }), mix([](Rgb p) { return p.g; }), mix([](Rgb p) { return p.b; })};
    };
}

JpegDetail measured(double factor, int quality = 90)
{
    const int width = static_cast<int>(std::lround(Width * factor));
    const int height = static_cast<int>(std::lround(Height * factor));
    test::JpegOptions options;
    options.quality = quality;
    const JpegDetail detail = measureJpegDetail(bytesOf(test::encodeJpeg(width, height, options, resized(factor))));
    EXPECT_EQ(detail.width, width);
    EXPECT_EQ(detail.height, height);
    return detail;
}

TEST(JpegDetail, AnUpscaleHoldsNoMoreThanItsSourceAndTheSourceMoreThanItsSmallerCopy)
{
    for (const int quality : {75, 90}) {
        SCOPED_TRACE(quality);
        const JpegDetail original = measured(1, quality);
        const JpegDetail twice = measured(2, quality);
        const JpegDetail half = measured(1.5, quality);
        const JpegDetail smaller = measured(0.5, quality);
        const JpegDetail sameSize = measured(1.05, quality);
        // Next to nothing beyond the source's limit: ring 4 of the 2x upscale, 8 / 1.5 of the other.
        EXPECT_LT(twice.shareBeyond(4), original.upperShare() / 4);
        EXPECT_LT(half.shareBeyond(8 / 1.5), original.upperShare() / 4);
        EXPECT_EQ(compareDetail(twice, original), DetailVerdict::NoMore);
        EXPECT_EQ(compareDetail(half, original), DetailVerdict::NoMore);
        EXPECT_EQ(compareDetail(twice, half), DetailVerdict::NoMore);
        EXPECT_EQ(compareDetail(original, smaller), DetailVerdict::More);
        EXPECT_EQ(compareDetail(twice, smaller), DetailVerdict::More);
        EXPECT_EQ(compareDetail(sameSize, original), DetailVerdict::Unknown);
        EXPECT_EQ(compareDetail(original, JpegDetail{}), DetailVerdict::Unknown);
    }
}

TEST(JpegDetail, SharesAddUpAndAFlatPictureHasNone)
{
    const JpegDetail detail = measured(1);
    EXPECT_EQ(detail.ringShare[0], 0);
    EXPECT_NEAR(std::accumulate(detail.ringShare.begin(), detail.ringShare.end(), 0.0), 1, 1e-9);
    EXPECT_NEAR(detail.shareBeyond(1), 1, 1e-9);
    EXPECT_EQ(detail.shareBeyond(8), 0);
    EXPECT_NEAR(detail.shareBeyond(6.5), detail.ringShare[7] + detail.ringShare[6] / 2, 1e-12);

    const JpegDetail flat = measureJpegDetail(bytesOf(test::encodeJpeg(64, 48, {}, [](int, int) {
        return Rgb{90, 120, 200};
    })));
    EXPECT_FALSE(flat.hasDetail());
    EXPECT_EQ(flat.upperShare(), 0);
    EXPECT_TRUE(detail.hasDetail());
}

TEST(JpegDetail, ReadsProgressiveAndGreyAndRefusesWhatIsNoJpeg)
{
    for (const test::JpegOptions& options :
         {test::JpegOptions{.progressive = true}, test::JpegOptions{.colour = test::JpegColour::Grayscale}}) {
        const JpegDetail detail = measureJpegDetail(bytesOf(test::encodeJpeg(Width, Height, options, resized(1))));
        EXPECT_GT(detail.upperShare(), 0.1);
    }
    EXPECT_THROW((void)measureJpegDetail(bytesOf("no photo")), EJpegError);
    // A header claiming a huge picture in a few bytes is refused before anything is allocated for it.
    const std::string tiny = test::encodeJpeg(16, 16, {}, resized(1));
    EXPECT_THROW((void)measureJpegDetail(bytesOf(test::withFrameSize(tiny, 30000, 30000))), EJpegError);
}

} // namespace
} // namespace kelvara
