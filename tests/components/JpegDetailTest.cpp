/*
 * Measures how much fine detail a JPEG holds and checks the verdicts that compareDetail draws from
 * two such measurements. The measured helper encodes one synthetic picture at a chosen scale and
 * quality, so an upscale, its source and a smaller copy can be compared with a known answer.
 * Further tests check the arithmetic of the ring shares, other kinds of JPEG and input that must
 * be refused.
 */
#include "components/JpegDetail.h"
#include "platform/Errors.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/DetailFixtures.h"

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

JpegDetail measured(double factor, int quality = 90)
{
    // Rounded to whole pixels: a factor of 1.05 gives 269 x 202 from 256 x 192.
    const int width = static_cast<int>(std::lround(Width * factor));
    const int height = static_cast<int>(std::lround(Height * factor));
    test::JpegOptions options;
    options.quality = quality;
    const JpegDetail detail = measureJpegDetail(
        bytesOf(test::encodeJpeg(width, height, options, test::resizedNaturalPicture(Width, Height, factor))));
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
        // Despite its name this is an upscale, half as large again as the source: 384 x 288.
        const JpegDetail half = measured(1.5, quality);
        const JpegDetail smaller = measured(0.5, quality);
        const JpegDetail sameSize = measured(1.05, quality);
        // Next to nothing beyond the source's limit: ring 4 of the 2x upscale, 8 / 1.5 of the other.
        EXPECT_LT(twice.shareBeyond(4), original.upperShare() / 4);
        // Enlarging by a factor moves the source's finest detail down by that factor, so its limit
        // at 8 lands at 8 / 2 = 4 or at 8 / 1.5, about 5.3. Re-encoding may leave a little above
        // that, hence a quarter of the source's upper share and not zero.
        EXPECT_LT(half.shareBeyond(8 / 1.5), original.upperShare() / 4);
        EXPECT_EQ(compareDetail(twice, original), DetailVerdict::NoMore);
        EXPECT_EQ(compareDetail(half, original), DetailVerdict::NoMore);
        EXPECT_EQ(compareDetail(twice, half), DetailVerdict::NoMore);
        EXPECT_EQ(compareDetail(original, smaller), DetailVerdict::More);
        EXPECT_EQ(compareDetail(twice, smaller), DetailVerdict::More);
        // Sizes only 5 percent apart allow no verdict, and neither does a default JpegDetail,
        // which holds no measurement.
        EXPECT_EQ(compareDetail(sameSize, original), DetailVerdict::Unknown);
        EXPECT_EQ(compareDetail(original, JpegDetail{}), DetailVerdict::Unknown);
    }
}

TEST(JpegDetail, SharesAddUpAndAFlatPictureHasNone)
{
    const JpegDetail detail = measured(1);
    EXPECT_EQ(detail.ringShare[0], 0);
    EXPECT_NEAR(std::accumulate(detail.ringShare.begin(), detail.ringShare.end(), 0.0), 1, 1e-9);
    // Ring 0 has no share, so everything lies beyond 1, while nothing lies beyond the end of the
    // last ring at 8.
    EXPECT_NEAR(detail.shareBeyond(1), 1, 1e-9);
    EXPECT_EQ(detail.shareBeyond(8), 0);
    // Ring 6 spans 6 to 7, so a limit of 6.5 takes half of its share and all of ring 7.
    EXPECT_NEAR(detail.shareBeyond(6.5), detail.ringShare[7] + detail.ringShare[6] / 2, 1e-12);

    // One colour throughout leaves nothing to share out, and the upper share must then be 0 and
    // not the result of a division by zero.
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
        const JpegDetail detail = measureJpegDetail(
            bytesOf(test::encodeJpeg(Width, Height, options, test::resizedNaturalPicture(Width, Height, 1))));
        EXPECT_GT(detail.upperShare(), 0.1);
    }
    EXPECT_THROW((void)measureJpegDetail(bytesOf("no photo")), EJpegError);
    // A header claiming a huge picture in a few bytes is refused before anything is allocated for it.
    const std::string tiny = test::encodeJpeg(16, 16, {}, test::resizedNaturalPicture(Width, Height, 1));
    // Just the size in the frame header is changed; the data behind it still belongs to a 16 x 16
    // picture.
    EXPECT_THROW((void)measureJpegDetail(bytesOf(test::withFrameSize(tiny, 30000, 30000))), EJpegError);
}

} // namespace
} // namespace kelvara
