#include "tests/support/ReferenceCells.h"

#include "photoid/CellAverage.h"

namespace kelvara::test {

OrientationCells referenceCellsOf(const BitmapView& bitmap)
{
    // [column, row] from 1, row by row and left to right: the cells that [3,3], [6,4], [4,6] and
    // [7,7] turn into under the grid's eight turns and mirrors.
    const struct {
        int column;
        int row;
    } cells[] = {{2, 2}, {7, 2}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {3, 4}, {6, 4},
                 {3, 5}, {6, 5}, {3, 6}, {4, 6}, {5, 6}, {6, 6}, {2, 7}, {7, 7}};
    OrientationCells means{};
    std::size_t at = 0;
    for (const auto& c : cells) {
        CellAverage cell;
        AverageCell(cell, bitmap, 8, 8, c.column, c.row);
        means[at++] = static_cast<std::uint8_t>(cell.MeanR);
        means[at++] = static_cast<std::uint8_t>(cell.MeanG);
        means[at++] = static_cast<std::uint8_t>(cell.MeanB);
    }
    return means;
}

} // namespace kelvara::test
