/*
 * Checks AverageCell, which sums and averages the colours of one grid cell, and the photo id made
 * from four such cells. The expected values come from plainAverageCell, a slow version that reads
 * pixel by pixel, and from cases worked out by hand. Bitmaps are random but seeded, and
 * expectSameCell compares bounds, sums and means alike. Rows and columns count from 1, and end
 * bounds are exclusive.
 */
#include "photoid/CellAverage.h"

#include "platform/BmpFormat.h"
#include "platform/Errors.h"
#include "tests/support/PhotoFormatFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace kelvara {
namespace {

// The plain algorithm: one pixel query at a time, x outer, y inner, sums as wide as needed.
CellAverage plainAverageCell(const BitmapView& bitmap, int columns, int rows, int column, int row)
{
    CellAverage cell;
    // The division drops the remainder: a photo 100 wide in 8 columns has cells of 12, which cover
    // 96 pixels and leave the last four out. Column 3 then runs from 24 up to, not including, 36.
    const int cellWidth = bitmap.width() / columns;
    const int cellHeight = bitmap.height() / rows;
    cell.XStart = (column - 1) * cellWidth;
    cell.XEnd = cell.XStart + cellWidth;
    cell.YStart = (row - 1) * cellHeight;
    cell.YEnd = cell.YStart + cellHeight;
    for (int x = cell.XStart; x < cell.XEnd; ++x) {
        for (int y = cell.YStart; y < cell.YEnd; ++y) {
            const Rgb colour = bitmap.pixel(x, y);
            cell.SumR += colour.r;
            cell.SumG += colour.g;
            cell.SumB += colour.b;
        }
    }
    // Widened before the product, so a large cell cannot overflow an int. The cell must not be
    // empty, as the sums are divided by this count.
    const std::int64_t count = std::int64_t{cellWidth} * cellHeight;
    cell.MeanR = static_cast<int>(cell.SumR / count);
    cell.MeanG = static_cast<int>(cell.SumG / count);
    cell.MeanB = static_cast<int>(cell.SumB / count);
    return cell;
}

void expectSameCell(const CellAverage& actual, const CellAverage& expected)
{
    EXPECT_EQ(actual.XStart, expected.XStart);
    EXPECT_EQ(actual.XEnd, expected.XEnd);
    EXPECT_EQ(actual.YStart, expected.YStart);
    EXPECT_EQ(actual.YEnd, expected.YEnd);
    EXPECT_EQ(actual.SumR, expected.SumR);
    EXPECT_EQ(actual.SumG, expected.SumG);
    EXPECT_EQ(actual.SumB, expected.SumB);
    EXPECT_EQ(actual.MeanR, expected.MeanR);
    EXPECT_EQ(actual.MeanG, expected.MeanG);
    EXPECT_EQ(actual.MeanB, expected.MeanB);
}

// The same seed gives the same pixels in each run, so a failure can be repeated.
BmpBuffer randomBitmap(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    // Draws int and narrows afterwards, because the standard does not allow this distribution for
    // byte types.
    std::uniform_int_distribution<int> byte(0, 255);
    return test::bitmapOf(width, height, [&](int, int) {
        return Rgb{static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(byte(random)),
                   static_cast<std::uint8_t>(byte(random))};
    });
}

TEST(CellAverageTest, CellBoundsOfA100By80Photo)
{
    // Here the row comes before the column, while AverageCell takes the column first.
    struct Row {
        int row, column, xStart, xEnd, yStart, yEnd;
    };
    const Row cases[] = {
        {3, 3, 24, 36, 20, 30}, {4, 6, 60, 72, 30, 40}, {6, 4, 36, 48, 50, 60},
        {7, 7, 72, 84, 60, 70}, {8, 8, 84, 96, 70, 80}, // columns 96 to 99 belong to no cell
    };
    const BmpBuffer bitmap = randomBitmap(100, 80, 1);
    for (const Row& row : cases) {
        SCOPED_TRACE(testing::Message() << "row " << row.row << ", column " << row.column);
        CellAverage cell;
        AverageCell(cell, bitmap.view(), 8, 8, row.column, row.row);
        EXPECT_EQ(cell.XStart, row.xStart);
        EXPECT_EQ(cell.XEnd, row.xEnd);
        EXPECT_EQ(cell.YStart, row.yStart);
        EXPECT_EQ(cell.YEnd, row.yEnd);
        expectSameCell(cell, plainAverageCell(bitmap.view(), 8, 8, row.column, row.row));
    }
}

TEST(CellAverageTest, PhotoIdOfA9By9PhotoIsTheColoursOfFourPixels)
{
    const BmpBuffer bitmap = randomBitmap(9, 9, 2);
    const BitmapView view = bitmap.view();
    // In 9 x 9 pixels each of the 8 x 8 cells is a single pixel, so the id shows directly which
    // cells it uses: by column and row (3,3), (6,4), (4,6) and (7,7), each one pixel further from
    // the edge than its zero-based position.
    const Rgb a = view.pixel(2, 2);
    const Rgb b = view.pixel(5, 3);
    const Rgb c = view.pixel(3, 5);
    const Rgb d = view.pixel(6, 6);
    // Twelve numbers: red, green and blue of each cell in turn, in the order of the cells.
    const PhotoId expected{a.r, a.g, a.b, b.r, b.g, b.b, c.r, c.g, c.b, d.r, d.g, d.b};
    EXPECT_EQ(photoIdOf(view), expected);
}

TEST(CellAverageTest, PhotoIdOfOneColourIsThatColourFourTimes)
{
    const BmpBuffer bitmap = test::bitmapOf(37, 29, [](int, int) { return Rgb{12, 34, 255}; });
    EXPECT_EQ(photoIdOf(bitmap.view()), (PhotoId{12, 34, 255, 12, 34, 255, 12, 34, 255, 12, 34, 255}));
}

TEST(CellAverageTest, TheMeanDropsTheFraction)
{
    // Two pixels make the halves: red 255 / 2 = 127.5 gives 127, green 3 / 2 gives 1 and blue 509
    // / 2 gives 254.
    const BmpBuffer bitmap = test::bitmapOf(2, 1, [](int x, int) {
        return x == 0 ? Rgb{0, 1, 254} : Rgb{255, 2, 255};
    });
    CellAverage cell;
    AverageCell(cell, bitmap.view(), 1, 1, 1, 1);
    EXPECT_EQ(cell.SumR, 255);
    EXPECT_EQ(cell.MeanR, 127);
    EXPECT_EQ(cell.MeanG, 1);
    EXPECT_EQ(cell.MeanB, 254);
}

TEST(CellAverageTest, AnEmptyCellIsADivisionByZero)
{
    const BmpBuffer narrow = randomBitmap(7, 20, 3);
    CellAverage cell;
    // A marker that shows whether the means were written before the exception.
    cell.MeanR = 42;
    EXPECT_THROW(AverageCell(cell, narrow.view(), 8, 8, 3, 3), EDivByZero);
    // Seven pixels in 8 columns give a cell width of 0, so XEnd is 0. The height is 20 / 8 = 2 and
    // row 3 starts at 4. The bounds are thus filled in before the division throws, and the mean
    // keeps its 42.
    EXPECT_EQ(cell.XEnd, 0);
    EXPECT_EQ(cell.YStart, 4);
    EXPECT_EQ(cell.MeanR, 42);
    EXPECT_THROW((void)photoIdOf(narrow.view()), EDivByZero);
    EXPECT_FALSE(hasPhotoId(narrow.view()));
    // 9 x 8 pixels would still give cells of one pixel, yet there is no id: hasPhotoId asks for
    // more than cells that are not empty.
    EXPECT_FALSE(hasPhotoId(randomBitmap(9, 8, 3).view()));
    EXPECT_TRUE(hasPhotoId(randomBitmap(9, 9, 3).view()));
}

TEST(CellAverageTest, EveryCellEqualsThePlainAlgorithm)
{
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{8, 8}, {9, 9}, {13, 7}, {100, 80}, {257, 191}, {1001, 667}};
    struct Grid {
        int columns, rows;
    };
    const Grid grids[] = {{8, 8}, {3, 2}, {1, 1}, {7, 5}};
    unsigned seed = 10;
    for (const Size& size : sizes) {
        const BmpBuffer bitmap = randomBitmap(size.width, size.height, ++seed);
        // The same pixels stored top row first, without padding.
        std::vector<std::uint8_t> topDown;
        for (int y = 0; y < size.height; ++y)
            topDown.insert(topDown.end(), bitmap.view().row(y), bitmap.view().row(y) + std::ptrdiff_t{3} * size.width);
        // Both views must give the same cells although their strides differ. The second one points
        // into topDown, which has to stay alive and unchanged while it is used.
        const BitmapView views[] = {
            bitmap.view(), BitmapView(topDown.data(), size.width, size.height, std::ptrdiff_t{3} * size.width)};
        for (const BitmapView& view : views) {
            for (const Grid& grid : grids) {
                // A grid finer than the photo has empty cells, which AverageCell answers with an
                // exception; another test covers that.
                if (size.width < grid.columns || size.height < grid.rows)
                    continue;
                for (int row = 1; row <= grid.rows; ++row) {
                    for (int column = 1; column <= grid.columns; ++column) {
                        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << ", grid " << grid.columns
                                                        << "x" << grid.rows << ", cell " << column << "," << row);
                        CellAverage cell;
                        AverageCell(cell, view, grid.columns, grid.rows, column, row);
                        expectSameCell(cell, plainAverageCell(view, grid.columns, grid.rows, column, row));
                    }
                }
            }
        }
    }
}

TEST(CellAverageTest, SumsBeyond32BitsGiveTheTrueMean)
{
    // One white row seen 72 million times: a cell of 9 million pixels, past what 32-bit sums hold.
    const std::vector<std::uint8_t> row(24, 255);
    // A stride of 0 makes each row read the same 24 bytes, so the huge picture needs no memory.
    // Its 72 million rows in 8 parts give cells of 1 x 9,000,000 pixels.
    const BitmapView tall(row.data(), 8, 8 * 9'000'000, 0);
    CellAverage cell;
    AverageCell(cell, tall, 8, 8, 7, 7);
    // The sum is 2,295,000,000, above the largest signed 32-bit number, 2,147,483,647.
    EXPECT_EQ(cell.SumR, std::int64_t{255} * 9'000'000);
    EXPECT_EQ(cell.MeanR, 255);
    EXPECT_EQ(cell.MeanB, 255);
}

} // namespace
} // namespace kelvara
