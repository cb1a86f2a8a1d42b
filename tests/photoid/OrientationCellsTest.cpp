/*
 * Tests the cells computed from a picture, using random bitmaps with fixed seeds. One test
 * compares them with a reference computation and checks that the photo-ID made from the cells
 * equals the one made straight from the picture. The other redraws one picture in eight
 * orientations and expects the same set of cells from each, in whatever order.
 */
#include "photoid/OrientationCells.h"

#include "platform/BmpFormat.h"
#include "platform/Errors.h"
#include "tests/support/ReferenceCells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace kelvara {
namespace {

// Each call seeds its own generator, so a failing picture can be produced again from its size and
// seed. The distribution draws int because the standard does not allow it a byte type.
BmpBuffer randomBitmap(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    BmpBuffer bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* bgr = bitmap.row(y);
        for (int x = 0; x < 3 * width; ++x)
            bgr[x] = static_cast<std::uint8_t>(byte(random));
    }
    return bitmap;
}

// The bitmap with pixel (x, y) taken from source at where(x, y).
BmpBuffer transformed(const BitmapView& source, int width, int height,
                      const std::function<std::pair<int, int>(int, int)>& where)
{
    BmpBuffer bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The mapping leads from the result back to the source, so each pixel of the result is
            // written exactly once.
            const auto [sx, sy] = where(x, y);
            const Rgb colour = source.pixel(sx, sy);
            std::uint8_t* bgr = bitmap.row(y) + static_cast<std::ptrdiff_t>(3) * x;
            bgr[0] = colour.b;
            bgr[1] = colour.g;
            bgr[2] = colour.r;
        }
    }
    return bitmap;
}

TEST(OrientationCellsTest, EqualThePlainCellsAndHoldThePhotoId)
{
    const struct {
        int width;
        int height;
    } sizes[] = {{9, 9}, {17, 13}, {64, 48}, {100, 80}, {1001, 777}, {15, 200}};
    unsigned seed = 1;
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const BmpBuffer bitmap = randomBitmap(size.width, size.height, seed++);
        const OrientationCells cells = orientationCellsOf(bitmap.view());
        EXPECT_EQ(cells, test::referenceCellsOf(bitmap.view()));
        EXPECT_EQ(photoIdOfCells(cells), photoIdOf(bitmap.view()));
    }
    // A width of 7 must throw even though the height is ample. The temporary bitmap lives until
    // the end of the full expression, so its view stays valid during the call.
    EXPECT_THROW((void)orientationCellsOf(randomBitmap(7, 100, 9).view()), EDivByZero);
}

// Where the grid fits the picture exactly, turning or mirroring the picture moves every cell onto
// another cell: each orientation's photo-ID is then made of the first picture's cells.
TEST(OrientationCellsTest, EveryOrientationsCellsAreAmongThem)
{
    // The lambdas below read w and h without capturing them, which works only while both are
    // constants known at compile time.
    const int w = 64;
    const int h = 48;
    const BmpBuffer original = randomBitmap(w, h, 7);
    const BitmapView view = original.view();
    using Where = std::function<std::pair<int, int>(int, int)>;
    const struct {
        const char* name;
        bool turned; // width and height change places
        Where where;
    } orientations[] = {
        {"as it is", false,
         [](int x, int y) {
             return std::pair{x, y};
         }},
        {"mirrored", false,
         [](int x, int y) {
             return std::pair{w - 1 - x, y};
         }},
        {"upside down", false,
         [](int x, int y) {
             return std::pair{w - 1 - x, h - 1 - y};
         }},
        {"flipped", false,
         [](int x, int y) {
             return std::pair{x, h - 1 - y};
         }},
        {"turned right", true,
         [](int x, int y) {
             // For the 48 x 64 result, pixel (47, 0) comes from (0, 0): the top left corner moves
             // to the top right.
             return std::pair{y, h - 1 - x};
         }},
        {"turned left", true,
         [](int x, int y) {
             return std::pair{w - 1 - y, x};
         }},
        {"transposed", true,
         [](int x, int y) {
             return std::pair{y, x};
         }},
        {"transposed the other way", true,
         [](int x, int y) {
             return std::pair{w - 1 - y, h - 1 - x};
         }},
    };
    std::vector<std::array<std::uint8_t, 3>> found;
    const OrientationCells cells = orientationCellsOf(view);
    for (std::size_t i = 0; i < OrientationCellCount; ++i)
        found.push_back({cells[3 * i], cells[3 * i + 1], cells[3 * i + 2]});
    // Turning the picture changes the order of the cells, so both lists are sorted before
    // comparing. Keeping each cell's three bytes together means that a mix-up between cells still
    // shows, and repeated cells must occur equally often.
    std::sort(found.begin(), found.end());
    for (const auto& orientation : orientations) {
        SCOPED_TRACE(orientation.name);
        // The size passed is that of the result, so a quarter turn or transposition swaps w and h;
        // otherwise the mapping would read outside the source.
        const BmpBuffer turned = orientation.turned ? transformed(view, h, w, orientation.where)
                                                    : transformed(view, w, h, orientation.where);
        const OrientationCells turnedCells = orientationCellsOf(turned.view());
        std::vector<std::array<std::uint8_t, 3>> turnedFound;
        for (std::size_t i = 0; i < OrientationCellCount; ++i)
            turnedFound.push_back({turnedCells[3 * i], turnedCells[3 * i + 1], turnedCells[3 * i + 2]});
        std::sort(turnedFound.begin(), turnedFound.end());
        EXPECT_EQ(turnedFound, found);
    }
}

} // namespace
} // namespace kelvara
