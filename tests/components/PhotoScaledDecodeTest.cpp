/*
 * Checks decoding a photo straight to a smaller picture, for each format the fixtures can encode.
 * All formats encode the same computed image, so the expected small picture is worked out from
 * smooth() and needs no stored reference. The failure test uses the same set of photos cut short,
 * stopped or asked for at an impossible size.
 */
#include "components/PhotoScaledDecode.h"

#include "platform/Errors.h"
#include "tests/support/PhotoFormatFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stop_token>

namespace kelvara {
namespace {

using test::TempFolder;

// Red and green rise evenly from 0 to 255 over 320 by 240 pixels. Blue jumps from 200 to 60 at x =
// 160, a multiple of 4, so the edge falls between two of the 4 by 4 blocks averaged below and
// blurs none of them.
Rgb smooth(int x, int y)
{
    return {static_cast<std::uint8_t>(x * 255 / 319), static_cast<std::uint8_t>(y * 255 / 239),
            static_cast<std::uint8_t>(x < 160 ? 200 : 60)};
}

std::vector<std::pair<std::string, std::string>> everyFormat()
{
    test::PngOptions interlaced;
    interlaced.interlaced = true;
    test::PngOptions alpha;
    // Alpha is present but fully opaque, so the colours expected are still those of smooth().
    alpha.alpha = [](int, int) { return std::uint8_t{255}; };
    std::vector<std::pair<std::string, std::string>> photos{
        {"photo.jpg", test::encodeJpeg(320, 240, {}, smooth)},
        {"photo.png", test::encodePng(320, 240, {}, smooth)},
        {"interlaced.png", test::encodePng(320, 240, interlaced, smooth)},
        {"opaque-alpha.png", test::encodePng(320, 240, alpha, smooth)},
        {"photo.tiff", test::encodeTiff(320, 240, {}, smooth)},
        {"photo.webp", test::encodeWebp(320, 240, 90, smooth)},
        {"alpha.webp", test::encodeWebp(320, 240, -1, smooth, alpha.alpha)},
    };
    // HEIF photos join the list only if the encoder returns one.
    if (auto heic = test::encodeHeif(320, 240, test::HeifCodec::Hevc, 80, smooth))
        photos.emplace_back("photo.heic", std::move(*heic));
    if (auto avif = test::encodeHeif(320, 240, test::HeifCodec::Av1, 80, smooth))
        photos.emplace_back("photo.avif", std::move(*avif));
    return photos;
}

// The small picture of every format is the picture, shrunk to the size asked for: compared with
// the mean of the source's block behind each small pixel.
TEST(PhotoScaledDecodeTest, EveryFormatShrinksToTheSizeAskedFor)
{
    const TempFolder folder;
    for (const auto& [name, bytes] : everyFormat()) {
        SCOPED_TRACE(name);
        const std::string path = folder / name;
        test::writeFile(path, bytes);
        const ScaledPicture small = decodePhotoScaled(path, 80);
        ASSERT_EQ(small.width, 80);
        ASSERT_EQ(small.height, 60);
        ASSERT_EQ(small.rgb.size(), std::size_t{80} * 60 * 3);
        double error = 0;
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 80; ++x) {
                int mean[3] = {};
                for (int dy = 0; dy < 4; ++dy) {
                    for (int dx = 0; dx < 4; ++dx) {
                        // Small pixel (x, y) stands for the 16 source pixels from (4x, 4y) on: (2,
                        // 1) covers columns 8 to 11 and rows 4 to 7.
                        const Rgb c = smooth(4 * x + dx, 4 * y + dy);
                        mean[0] += c.r;
                        mean[1] += c.g;
                        mean[2] += c.b;
                    }
                }
                for (int i = 0; i < 3; ++i)
                    error += std::abs(small.rgb[(static_cast<std::size_t>(y) * 80 + x) * 3 + i] - mean[i] / 16);
            }
        }
        // The mean difference over all 14,400 colour bytes, not a limit for each pixel: lossy
        // coding and different ways of shrinking may shift single pixels further.
        EXPECT_LT(error / (80 * 60 * 3), 6.0);

        // 1000 is more than either side, so the picture must keep its own size.
        const ScaledPicture whole = decodePhotoScaled(path, 1000);
        EXPECT_EQ(whole.width, 320) << "never enlarged";
        EXPECT_EQ(whole.height, 240);
    }
}

TEST(PhotoScaledDecodeTest, DamagedOrStoppedFails)
{
    const TempFolder folder;
    // Stopped before any decoding begins, so the outcome does not depend on timing.
    std::stop_source stop;
    stop.request_stop();
    for (const auto& [name, bytes] : everyFormat()) {
        SCOPED_TRACE(name);
        const std::string path = folder / name;
        test::writeFile(path, bytes.substr(0, 20));
        EXPECT_THROW((void)decodePhotoScaled(path, 80), EKelvaraError);
        // The whole file is put back first, so the two failures below come from the stop and the
        // size, not from damage.
        test::writeFile(path, bytes);
        EXPECT_THROW((void)decodePhotoScaled(path, 80, {stop.get_token(), nullptr}), EStopped);
        EXPECT_THROW((void)decodePhotoScaled(path, 0), std::invalid_argument);
    }
}

} // namespace
} // namespace kelvara
