/*
 * Checks how a JPEG's quality is worked out from its quantisation tables, and how its colour space
 * and coding are read from its header. Some tests encode small pictures in memory and pass the
 * bytes to readJpegQuality; others hand tables straight to estimateJpegQuality, to reach values
 * the encoder fixture is not asked for. An estimate is a pair: the quality number, and whether the
 * tables are exactly the standard ones at that quality.
 */
#include "components/JpegQuality.h"
#include "platform/Errors.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/JpegKinds.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace kelvara {
namespace {

// The span borrows the string's bytes. A temporary string may be passed directly to
// readJpegQuality, since it lives until the full expression ends, but the span must not be stored
// beyond that.
std::span<const std::uint8_t> bytesOf(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

test::PixelFunction gradient(int width, int height)
{
    return [=](int x, int y) { return test::gradientPixel(x, y, width, height); };
}

TEST(JpegQuality, EveryQualityOfLibjpegsWriterIsFoundExactly)
{
    for (int quality = 1; quality <= 100; ++quality) {
        SCOPED_TRACE(quality);
        test::JpegOptions options;
        options.quality = quality;
        const JpegQuality read = readJpegQuality(bytesOf(test::encodeJpeg(16, 16, options, gradient(16, 16))));
        EXPECT_EQ(read.estimate, (QualityEstimate{quality, true}));
        EXPECT_EQ(read.colourSpace, JpegColourSpace::YCbCr);
        EXPECT_FALSE(read.progressive);
    }
}

TEST(JpegQuality, TablesBeyondEightBitsAndTablesOfTheirOwn)
{
    // A writer that kept the full range at low qualities.
    for (const int quality : {1, 5, 10, 20, 24}) {
        SCOPED_TRACE(quality);
        EXPECT_EQ(
            estimateJpegQuality(scaledStandardTable(false, quality, false), scaledStandardTable(true, quality, false)),
            (QualityEstimate{quality, true}));
    }
    // A camera's own tables: a tenth coarser than quality 80's throughout is no standard table, and
    // comes nearest to a quality a little below 80.
    QuantTable luminance = scaledStandardTable(false, 80);
    QuantTable chrominance = scaledStandardTable(true, 80);
    // Adds a tenth to each entry, rounded to the nearest whole step: 24 becomes 24 + 29 / 10 = 26,
    // while 4 stays 4 because 9 / 10 is 0.
    for (QuantTable* table : {&luminance, &chrominance})
        for (std::uint16_t& value : *table)
            value = static_cast<std::uint16_t>(value + (value + 5) / 10);
    const QualityEstimate camera = estimateJpegQuality(luminance, chrominance);
    EXPECT_FALSE(camera.standardTables);
    EXPECT_GE(camera.quality, 75);
    EXPECT_LT(camera.quality, 80);

    // One table changed by one step is no longer standard, but still its quality.
    QuantTable edited = scaledStandardTable(false, 75);
    // Changing the last of the 64 entries shows that the comparison runs to the end of the table
    // and that a single step clears the standard flag.
    edited[63] = static_cast<std::uint16_t>(edited[63] + 1);
    EXPECT_EQ(estimateJpegQuality(edited, scaledStandardTable(true, 75)), (QualityEstimate{75, false}));
    // Luminance alone, as in a grey picture.
    EXPECT_EQ(estimateJpegQuality(scaledStandardTable(false, 42), std::nullopt), (QualityEstimate{42, true}));
}

TEST(JpegQuality, ColourSpaceAndProgressiveFromTheHeader)
{
    const struct {
        const char* name;
        std::string jpeg;
        JpegColourSpace colourSpace;
        bool progressive;
        int quality;
    } cases[] = {
        {"grey", test::encodeJpeg(24, 16, {.quality = 70, .colour = test::JpegColour::Grayscale}, gradient(24, 16)),
         JpegColourSpace::Grey, false, 70},
        {"cmyk", test::encodeJpeg(24, 16, {.quality = 85, .colour = test::JpegColour::Cmyk}, gradient(24, 16)),
         JpegColourSpace::Cmyk, false, 85},
        {"ycck", test::encodeJpeg(24, 16, {.quality = 60, .colour = test::JpegColour::Ycck}, gradient(24, 16)),
         JpegColourSpace::Ycck, false, 60},
        {"progressive", test::encodeJpeg(24, 16, {.quality = 92, .progressive = true}, gradient(24, 16)),
         JpegColourSpace::YCbCr, true, 92},
        {"rgb", test::encodeSampledJpeg(24, 16, {.rgbColourSpace = true, .quality = 80}, gradient(24, 16)),
         JpegColourSpace::Rgb, false, 80},
    };
    // Each picture has its own quality, so a result carried over from another case would not
    // match.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JpegQuality read = readJpegQuality(bytesOf(c.jpeg));
        EXPECT_EQ(read.colourSpace, c.colourSpace);
        EXPECT_EQ(read.progressive, c.progressive);
        EXPECT_EQ(read.estimate, (QualityEstimate{c.quality, true}));
    }
}

TEST(JpegQuality, NoJpegHeaderThrows)
{
    EXPECT_THROW((void)readJpegQuality(bytesOf("not a photo")), EJpegError);
    EXPECT_THROW((void)readJpegQuality({}), EJpegError);
    const std::string jpeg = test::encodeJpeg(16, 16, {}, gradient(16, 16));
    // The start of the file is genuine here, but 40 bytes cannot hold even one 64-entry
    // quantisation table, so the header ends too early.
    EXPECT_THROW((void)readJpegQuality(bytesOf(jpeg.substr(0, 40))), EJpegError);
}

} // namespace
} // namespace kelvara
