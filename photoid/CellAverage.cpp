/*
 * Averages the pixels of one grid cell with integer sums, and repeats this for four fixed cells to
 * fill the twelve values of a photo-ID. Every value is a mean rounded down.
 */
#include "photoid/CellAverage.h"

#include "platform/Errors.h"

namespace kelvara {

void AverageCell(CellAverage& cell, const BitmapView& bitmap, int columns, int rows, int column, int row)
{
    // The division drops the remainder: a width of 100 on 8 columns gives cells 12 wide, so column
    // 3 spans pixels 24 to 35 and pixels 96 to 99 are never read.
    const int cellWidth = bitmap.width() / columns;
    const int cellHeight = bitmap.height() / rows;
    cell.XStart = (column - 1) * cellWidth;
    cell.XEnd = cell.XStart + cellWidth;
    cell.YStart = (row - 1) * cellHeight;
    cell.YEnd = cell.YStart + cellHeight;

    // Row by row over the stored bytes rather than column by column: the sums are the same in
    // any order, and only the cell's own rows are read.
    std::uint64_t sumR = 0;
    std::uint64_t sumG = 0;
    std::uint64_t sumB = 0;
    for (int y = cell.YStart; y < cell.YEnd; ++y) {
        const std::uint8_t* bgr = bitmap.row(y) + static_cast<std::ptrdiff_t>(cell.XStart) * 3;
        const std::uint8_t* end = bgr + static_cast<std::ptrdiff_t>(cellWidth) * 3;
        for (; bgr != end; bgr += 3) {
            sumB += bgr[0];
            sumG += bgr[1];
            sumR += bgr[2];
        }
    }
    cell.SumR = static_cast<std::int64_t>(sumR);
    cell.SumG = static_cast<std::int64_t>(sumG);
    cell.SumB = static_cast<std::int64_t>(sumB);

    const std::int64_t count = static_cast<std::int64_t>(cellWidth) * cellHeight;
    // A side shorter than its grid count makes a cell size 0, so the loops above added nothing and
    // the division below would be by zero.
    if (count == 0)
        throw EDivByZero();
    cell.MeanR = static_cast<int>(cell.SumR / count);
    cell.MeanG = static_cast<int>(cell.SumG / count);
    cell.MeanB = static_cast<int>(cell.SumB / count);
}

PhotoId photoIdOf(const BitmapView& bitmap)
{
    PhotoId id{};
    CellAverage cell;
    for (std::size_t i = 0; i < PhotoIdCells.size(); ++i) {
        // GridCell holds its row first, but AverageCell takes the column first.
        AverageCell(cell, bitmap, PhotoIdGrid, PhotoIdGrid, PhotoIdCells[i].column, PhotoIdCells[i].row);
        id[3 * i] = cell.MeanR;
        id[3 * i + 1] = cell.MeanG;
        id[3 * i + 2] = cell.MeanB;
    }
    return id;
}

} // namespace kelvara
