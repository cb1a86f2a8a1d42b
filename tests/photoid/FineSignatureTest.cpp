/*
 * Checks the grid of averaged colour cells that fineSignatureOf makes of a picture, and the
 * comparisons built on it. Synthetic pictures with known pixels show how cells are averaged,
 * shared at borders and rounded. Turned, grey, brightened and cropped versions then show what
 * fineDistance, bestFineMatch and cropFit tell apart. The quick functions are held to plain loops
 * written in the test, and a last test goes through JPEG files.
 */
#include "photoid/FineSignature.h"

#include "tests/support/TempFolder.h"
#include "tests/support/TurnedPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kelvara {
namespace {

using O = Orientation;

// The pattern is meant to look different under each orientation, which the orientation tests rely
// on: they require the wrong turns to be far away.
ScaledPicture lopsided(int width, int height)
{
    return test::pictureOf(width, height, [=](int x, int y) { return test::lopsidedPixel(x, y, width, height); });
}

std::uint8_t clampByte(int value)
{
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Where the sides are multiples of the grid, each cell is the mean of its own pixels.
TEST(FineSignatureTest, AveragesEachCellsPixels)
{
    for (const auto& size : {std::pair{32, 32}, std::pair{48, 16}, std::pair{16, 112}}) {
        const int width = size.first;
        const int height = size.second;
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const ScaledPicture picture = test::pictureOf(width, height, [=](int x, int y) {
            // Integer division maps a pixel to its cell: in a picture 48 wide, with a grid of 16,
            // x = 5 gives 5 * 16 / 48 = 1, the second column of three pixels.
            const int column = x * FineGrid / width;
            const int row = y * FineGrid / height;
            return Rgb{static_cast<std::uint8_t>(column * 10), static_cast<std::uint8_t>(row * 10), 77};
        });
        const FineSignature signature = fineSignatureOf(picture);
        for (int row = 0; row < FineGrid; ++row) {
            for (int column = 0; column < FineGrid; ++column) {
                // Cells lie row by row with three bytes each, red, green and blue, so column 2 of
                // row 1 starts at 3 * (16 + 2) = 54.
                const std::size_t cell = 3 * static_cast<std::size_t>(row * FineGrid + column);
                ASSERT_EQ(signature.cells[cell], column * 10) << row << "," << column;
                ASSERT_EQ(signature.cells[cell + 1], row * 10) << row << "," << column;
                ASSERT_EQ(signature.cells[cell + 2], 77);
            }
        }
    }
    // A side of 15 pixels is shorter than the grid of 16 and is refused, even though the other
    // side is long enough.
    EXPECT_THROW((void)fineSignatureOf(lopsided(15, 40)), std::invalid_argument);
}

// Elsewhere a pixel on a cell's border is shared by area, so that the cells of a turned picture
// are exactly the picture's cells turned, whatever its size.
TEST(FineSignatureTest, SharesBorderPixelsSoTurnedPicturesGiveTurnedCells)
{
    const ScaledPicture picture = lopsided(37, 23);
    // Cells are 37/16 pixels wide: pixel 16 spans [256, 272) sixteenths, 3 of them in column 6
    // ([222, 259)) and 13 in column 7; all of it lies in row 0 ([0, 23)).
    const ScaledPicture spot = test::pictureOf(37, 23, [](int x, int y) {
        return x == 16 && y == 0 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    });
    const FineSignature spotCells = fineSignatureOf(spot);
    // Areas are counted in sixteenths of a pixel on both axes. A cell covers 37 * 23 = 851 units
    // and the white pixel gives it sixteenths * 16 of them; adding half of 851 rounds. So 3
    // sixteenths give (12240 + 425) / 851 = 14, and 13 give 62.
    const auto expected = [](int sixteenths) { return (255 * sixteenths * 16 + 37 * 23 / 2) / (37 * 23); };
    EXPECT_EQ(spotCells.cells[std::size_t{3} * 6], expected(3));
    EXPECT_EQ(spotCells.cells[std::size_t{3} * 7], expected(13));
    // Column 8 starts at sixteenth 296, beyond the end of the white pixel at 272, so nothing may
    // leak into it.
    EXPECT_EQ(spotCells.cells[std::size_t{3} * 8], 0);
    const FineSignature original = fineSignatureOf(picture);
    for (const O orientation : AllOrientations) {
        SCOPED_TRACE(exifValue(orientation));
        const FineSignature turned = fineSignatureOf(test::turnedPicture(picture, orientation));
        // The comparison is exact on purpose: one cell rounded differently after a turn would
        // already give a distance above zero.
        EXPECT_EQ(fineDistance(original, turned, orientation, false).colour, 0.0);
    }
}

TEST(FineSignatureTest, RoundsTheMean)
{
    // Each cell of a 32 x 32 picture holds two pixels of 10 and two of 11: mean 10.5.
    const ScaledPicture picture = test::pictureOf(32, 32, [](int x, int) {
        // Cells are two pixels wide here, so each holds one even and one odd x, that is one 10 and
        // one 11 per row.
        return Rgb{static_cast<std::uint8_t>(10 + x % 2), 0, 0};
    });
    // Truncating the mean of 10.5 would give 10, so 11 proves that halves are rounded up.
    EXPECT_EQ(fineSignatureOf(picture).cells[0], 11);
}

TEST(FineSignatureTest, BlobRoundTripsAndRefusesAnotherSize)
{
    const FineSignature signature = fineSignatureOf(lopsided(64, 48));
    const std::string blob(fineSignatureBytes(signature));
    EXPECT_EQ(blob.size(), FineSignatureSize);
    EXPECT_EQ(fineSignatureFromBytes(blob), signature);
    // A blob one byte too short and one a byte too long are both refused, so a damaged record
    // cannot turn into a signature with shifted or unset cells.
    EXPECT_THROW((void)fineSignatureFromBytes(blob.substr(1)), std::invalid_argument);
    EXPECT_THROW((void)fineSignatureFromBytes(blob + "x"), std::invalid_argument);
}

TEST(FineSignatureTest, TellsGreyFromColour)
{
    const auto uniform = [](Rgb colour) {
        return fineSignatureOf(test::pictureOf(32, 32, [=](int, int) { return colour; }));
    };
    EXPECT_TRUE(isGreyscale(uniform({90, 90, 90})));
    // The tolerance is inclusive: a channel that differs by exactly GreyTolerance still counts as
    // grey, and one step more does not.
    EXPECT_TRUE(isGreyscale(uniform({90, 90 + GreyTolerance, 90})));
    EXPECT_FALSE(isGreyscale(uniform({90, 91 + GreyTolerance, 90})));
    // One coloured cell is enough.
    const ScaledPicture spot = test::pictureOf(32, 32, [](int x, int y) {
        // In a 32 x 32 picture these four pixels are exactly the first cell, so one cell alone
        // carries the colour.
        return x < 2 && y < 2 ? Rgb{200, 40, 40} : Rgb{120, 120, 120};
    });
    EXPECT_FALSE(isGreyscale(fineSignatureOf(spot)));
}

// The picture turned by each orientation is found turned by exactly that one, at no distance;
// every other orientation is far.
TEST(FineSignatureTest, FindsTheOrientationOfATurnedPicture)
{
    const ScaledPicture picture = lopsided(64, 48);
    const FineSignature original = fineSignatureOf(picture);
    for (const O orientation : AllOrientations) {
        SCOPED_TRACE(exifValue(orientation));
        const FineSignature turned = fineSignatureOf(test::turnedPicture(picture, orientation));
        const FineMatch match = bestFineMatch(original, turned, false);
        EXPECT_EQ(match.orientation, orientation);
        EXPECT_EQ(match.distance.colour, 0.0);
        // The cells are equal, but the pattern is worked out in floating point, so a tiny rounding
        // remainder is allowed here and not for the colour.
        EXPECT_NEAR(match.distance.pattern, 0.0, 1e-9);
        for (const O other : AllOrientations) {
            if (other != orientation) {
                // The wrong orientations must stay clearly apart, or the best match would hang on
                // small differences.
                EXPECT_GT(fineDistance(original, turned, other, false).colour, 15.0) << exifValue(other);
            }
        }
    }
}

TEST(FineSignatureTest, ComparesOnBrightnessWhenAsked)
{
    const ScaledPicture picture = lopsided(64, 48);
    const ScaledPicture grey = test::changedPicture(picture, [](Rgb c) {
        // The weights add up to 1000 and the 500 rounds to nearest: {200, 40, 40} gives (87840 +
        // 500) / 1000 = 88.
        const auto y = clampByte((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000);
        return Rgb{y, y, y};
    });
    const FineSignature colour = fineSignatureOf(picture);
    const FineSignature greySignature = fineSignatureOf(grey);
    EXPECT_TRUE(isGreyscale(greySignature));
    // The grey picture was rounded per pixel and its cells once more, so the two brightnesses may
    // differ slightly. In colour the same pair is far apart.
    EXPECT_LE(fineDistance(colour, greySignature, O::Normal, true).colour, 1.0);
    EXPECT_GT(fineDistance(colour, greySignature, O::Normal, false).colour, 30.0);
}

// Brightness and contrast move every cell's colour but keep the pattern; flat pictures have
// no pattern to compare.
TEST(FineSignatureTest, PatternIgnoresBrightnessAndContrast)
{
    const ScaledPicture picture = lopsided(64, 48);
    const ScaledPicture brighter = test::changedPicture(picture, [](Rgb c) {
        // The lift maps 0 to 40 and 255 to 40 + 191 = 231, so no value is clipped. Clipping would
        // bend the straight-line change that the pattern is expected to ignore.
        const auto lift = [](std::uint8_t v) { return clampByte(40 + v * 3 / 4); };
        return Rgb{lift(c.r), lift(c.g), lift(c.b)};
    });
    const FineDistance distance = fineDistance(fineSignatureOf(picture), fineSignatureOf(brighter), O::Normal, false);
    EXPECT_GT(distance.colour, 10.0);
    EXPECT_LT(distance.pattern, 0.01);

    const auto flat = [](Rgb colour) {
        return fineSignatureOf(test::pictureOf(32, 32, [=](int, int) { return colour; }));
    };
    // Two flat pictures count as the same pattern, 0, whatever their colours. A flat one against a
    // picture with detail gives 1, and the negative below comes close to 2.
    EXPECT_EQ(fineDistance(flat({10, 20, 30}), flat({200, 100, 0}), O::Normal, false).pattern, 0.0);
    EXPECT_EQ(fineDistance(flat({10, 20, 30}), fineSignatureOf(picture), O::Normal, false).pattern, 1.0);
    const ScaledPicture inverted = test::changedPicture(picture, [](Rgb c) {
        return Rgb{static_cast<std::uint8_t>(255 - c.r), static_cast<std::uint8_t>(255 - c.g),
                   static_cast<std::uint8_t>(255 - c.b)};
    });
    EXPECT_GT(fineDistance(fineSignatureOf(picture), fineSignatureOf(inverted), O::Normal, false).pattern, 1.9);
}

// A crop matches a window of the whole far better than the whole; a copy, turned or not, does
// not; and which of the two is the crop does not matter.
TEST(FineSignatureTest, CropFitFindsTheWindowACropCameFrom)
{
    const ScaledPicture picture = lopsided(200, 150);
    // The crop takes columns 15 to 194 and rows 5 to 139 of the 200 x 150 picture, so it lies
    // wholly inside and keeps the proportions of 4 to 3.
    const ScaledPicture crop =
        test::pictureOf(180, 135, [](int x, int y) { return test::lopsidedPixel(x + 15, y + 5, 200, 150); });
    const FineSignature whole = fineSignatureOf(picture);
    const FineSignature part = fineSignatureOf(crop);
    for (const CropFit fit : {cropFit(whole, part, O::Normal), cropFit(part, whole, O::Normal)}) {
        EXPECT_GT(fit.whole, 3.0);
        EXPECT_LT(fit.window, fit.whole / 3);
    }
    const FineSignature turned = fineSignatureOf(test::turnedPicture(picture, O::Rotate270));
    const CropFit copy = cropFit(whole, turned, O::Rotate270);
    EXPECT_NEAR(copy.whole, 0.0, 1e-9);
    // A turned copy already fits as a whole, so no window may beat it; otherwise copies would be
    // taken for crops.
    EXPECT_GE(copy.window, copy.whole);
}

// The quick answers against the plain ones: every orientation's whole distance for the best
// match, and every window's fit for the crop test, on pairs of every kind (the same picture
// turned, cropped, noisy or shifted in brightness; different pictures; flat ones).
TEST(FineSignatureTest, QuickMatchAndWindowTestGiveThePlainAnswers)
{
    // The fixed seed makes a failing pair come back on the next run with the same standard
    // library.
    std::mt19937 random(7);
    const auto noisy = [&random](const FineSignature& signature, int amount) {
        FineSignature changed = signature;
        std::uniform_int_distribution<int> noise(-amount, amount);
        for (std::uint8_t& value : changed.cells)
            value = clampByte(value + noise(random));
        return changed;
    };
    const ScaledPicture picture = lopsided(200, 150);
    const FineSignature whole = fineSignatureOf(picture);
    std::vector<FineSignature> others;
    // Six crops lose up to 30 columns on the left and 15 rows at the bottom. The first, with left
    // = 0, is the uncropped picture.
    for (int left = 0; left <= 30; left += 6)
        others.push_back(fineSignatureOf(test::pictureOf(
            200 - left, 150 - left / 2, [left](int x, int y) { return test::lopsidedPixel(x + left, y, 200, 150); })));
    for (const Orientation orientation : AllOrientations)
        others.push_back(fineSignatureOf(test::turnedPicture(picture, orientation)));
    for (int amount : {1, 4, 12, 40})
        others.push_back(noisy(whole, amount));
    // Noise of up to 255 either way on an all-zero signature leaves about half the bytes at 0
    // after clamping and spreads the rest, so these match no picture.
    for (int i = 0; i < 40; ++i)
        others.push_back(noisy(FineSignature{}, 255));
    others.push_back(FineSignature{});

    const auto plainBest = [](const FineSignature& a, const FineSignature& b, bool onBrightness) {
        FineMatch best{O::Normal, fineDistance(a, b, O::Normal, onBrightness)};
        for (const Orientation orientation : AllOrientations) {
            const FineDistance distance = fineDistance(a, b, orientation, onBrightness);
            // The strict comparison keeps the earlier orientation when two are equally far, and
            // the quick search has to settle ties the same way.
            if (distance.colour < best.distance.colour)
                best = {orientation, distance};
        }
        return best;
    };
    std::size_t crops = 0;
    std::size_t pairs = 0;
    // The left side is the picture itself, then a crop of it with left = 6, then a turned copy.
    for (const FineSignature& a : {whole, others[1], others[8]}) {
        for (const FineSignature& b : others) {
            for (const bool onBrightness : {false, true}) {
                const FineMatch quick = bestFineMatch(a, b, onBrightness);
                const FineMatch plain = plainBest(a, b, onBrightness);
                ASSERT_EQ(quick.orientation, plain.orientation);
                // Doubles are compared exactly, so the quick search may skip work but must end
                // with the very same sums for the orientation it picks.
                ASSERT_EQ(quick.distance.colour, plain.distance.colour);
                ASSERT_EQ(quick.distance.worstCell, plain.distance.worstCell);
                ASSERT_EQ(quick.distance.pattern, plain.distance.pattern);
            }
            for (const Orientation orientation : {O::Normal, O::Rotate90, O::MirrorVertical}) {
                const CropFit fit = cropFit(a, b, orientation);
                for (const auto& [ratio, gain] : {std::pair{0.75, 0.5}, std::pair{0.9, 0.1}, std::pair{0.5, 2.0}}) {
                    // A window counts as better only if it passes both the ratio and the absolute
                    // gain. With whole 10 and window 7, the pairs (0.75, 0.5) and (0.9, 0.1)
                    // accept, while (0.5, 2.0) refuses since 7 is above 5.
                    const bool plain = fit.window <= ratio * fit.whole && fit.whole - fit.window >= gain;
                    ASSERT_EQ(windowFitsBetter(a, b, orientation, ratio, gain), plain)
                        << fit.whole << " " << fit.window << " " << ratio << " " << gain;
                    crops += plain ? 1 : 0;
                    ++pairs;
                }
            }
        }
    }
    // Both answers are met often.
    EXPECT_GT(crops, pairs / 20);
    // With nearly all answers alike, a function that returned a constant could almost pass.
    EXPECT_LT(crops, pairs / 2);
}

// From a file: the decode is small and fast, so the cells are near, not equal, to the pixels'.
TEST(FineSignatureTest, ReadsAJpegOfAnySizeItCanGrid)
{
    const test::TempFolder folder;
    for (const auto& size : {std::pair{1600, 1200}, std::pair{100, 67}, std::pair{300, 1000}}) {
        const int width = size.first;
        const int height = size.second;
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const ScaledPicture picture = lopsided(width, height);
        const std::string path = folder / "photo.jpg";
        test::writeFile(path, test::encodePicture(picture, 90));
        const FineSignature read = fineSignatureOf(path);
        EXPECT_LT(fineDistance(fineSignatureOf(picture), read, O::Normal, false).colour, 2.5);
    }
    const std::string grey = folder / "grey.jpg";
    // The file itself is stored as greyscale, so the reader has to give three equal channels for a
    // picture with only one.
    test::writeFile(grey, test::encodePicture(lopsided(200, 150), 90, test::JpegColour::Grayscale));
    EXPECT_TRUE(isGreyscale(fineSignatureOf(grey)));
    const std::string tiny = folder / "tiny.jpg";
    // Twelve pixels across are fewer than the sixteen columns, and the file route refuses that
    // just as the picture route does.
    test::writeFile(tiny, test::encodePicture(lopsided(12, 40)));
    EXPECT_THROW((void)fineSignatureOf(tiny), std::invalid_argument);
}

} // namespace
} // namespace kelvara
