/*
 * Averages the listed grid cells of a bitmap into one byte array, three bytes per cell in list
 * order, and picks the photo-ID's own cells out of it by a table of places. Both steps trust the
 * hand-written lists in the header, so the constexpr functions check these at compile time, and a
 * wrong edit stops the build.
 */
#include "photoid/OrientationCells.h"

namespace kelvara {
namespace {

constexpr bool listedInOrder()
{
    for (std::size_t i = 1; i < OrientationGridCells.size(); ++i) {
        const GridCell& before = OrientationGridCells[i - 1];
        const GridCell& cell = OrientationGridCells[i];
        // Within a row an equal column fails too, so the check also rules out a cell listed twice.
        if (cell.row < before.row || (cell.row == before.row && cell.column <= before.column))
            return false;
    }
    return true;
}
static_assert(listedInOrder(), "the cells go row by row, left to right");

// Each of the eight ways to turn or mirror the grid takes every cell of the list to a cell of
// the list: the list is closed under them.
constexpr bool closedUnderTurnsAndMirrors()
{
    for (const GridCell& cell : OrientationGridCells) {
        const int mirroredColumn = PhotoIdGrid + 1 - cell.column;
        // Swapping row and column and mirroring left to right are enough to test, since all eight
        // orientations are combinations of these two. Row 2, column 2 gives itself and row 2,
        // column 7, both on the list.
        const GridCell images[] = {{cell.column, cell.row}, {cell.row, mirroredColumn}};
        for (const GridCell& image : images) {
            bool found = false;
            for (const GridCell& other : OrientationGridCells)
                found = found || (other.row == image.row && other.column == image.column);
            if (!found)
                return false;
        }
    }
    return true;
}
static_assert(closedUnderTurnsAndMirrors(), "every orientation's cells are among them");

// photoIdOfCells copies by these places without looking at rows or columns, so a wrong place would
// give a wrong photo-ID with no error at run time.
constexpr bool photoIdCellsFound()
{
    for (std::size_t i = 0; i < PhotoIdCells.size(); ++i) {
        const GridCell& cell = OrientationGridCells[PhotoIdCellsAmongOrientationCells[i]];
        if (cell.row != PhotoIdCells[i].row || cell.column != PhotoIdCells[i].column)
            return false;
    }
    return true;
}
static_assert(photoIdCellsFound(), "the photo-ID's cells are where the list says");

} // namespace

OrientationCells orientationCellsOf(const BitmapView& bitmap)
{
    OrientationCells cells{};
    CellAverage cell;
    for (std::size_t i = 0; i < OrientationGridCells.size(); ++i) {
        // AverageCell takes the column before the row, the reverse of the order in GridCell.
        AverageCell(cell, bitmap, PhotoIdGrid, PhotoIdGrid, OrientationGridCells[i].column,
                    OrientationGridCells[i].row);
        cells[3 * i] = static_cast<std::uint8_t>(cell.MeanR);
        cells[3 * i + 1] = static_cast<std::uint8_t>(cell.MeanG);
        cells[3 * i + 2] = static_cast<std::uint8_t>(cell.MeanB);
    }
    return cells;
}

PhotoId photoIdOfCells(const OrientationCells& cells)
{
    PhotoId id{};
    for (std::size_t i = 0; i < PhotoIdCells.size(); ++i) {
        // The second photo-ID cell is entry 7 of the list, so bytes 21 to 23 become bytes 3 to 5
        // of the ID.
        const std::size_t at = 3 * PhotoIdCellsAmongOrientationCells[i];
        id[3 * i] = cells[at];
        id[3 * i + 1] = cells[at + 1];
        id[3 * i + 2] = cells[at + 2];
    }
    return id;
}

} // namespace kelvara
