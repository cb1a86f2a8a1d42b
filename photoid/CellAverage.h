// The mean colour of one cell of a grid laid over a bitmap, and the photo-ID made of four cells.
#pragma once

#include "platform/BitmapView.h"
#include "photoid/PhotoId.h"

#include <array>
#include <cstdint>

namespace kelvara {

// One call of AverageCell fills all of it. Sums are 64-bit, so any photo gets its true mean.
struct CellAverage {
    int XStart = 0; // first pixel column of the cell
    int XEnd = 0;   // first column after it
    int YStart = 0; // first pixel row (0 is the top)
    int YEnd = 0;   // first row after it
    std::int64_t SumR = 0;
    std::int64_t SumG = 0;
    std::int64_t SumB = 0;
    int MeanR = 0;
    int MeanG = 0;
    int MeanB = 0;
};

// The cell at column `column` and row `row` (both from 1) of a grid of `columns` x `rows`
// cells of width / columns by height / rows pixels from the top left corner; the leftover
// columns at the right and rows at the bottom belong to no cell. Throws EDivByZero, leaving the
// means as they were, when the cell is empty.
void AverageCell(CellAverage& cell, const BitmapView& bitmap, int columns, int rows, int column, int row);

inline constexpr int PhotoIdGrid = 8;

struct GridCell {
    int row;
    int column;
};

// The cells of the photo-ID, in the order of its values.
inline constexpr std::array<GridCell, 4> PhotoIdCells{{{3, 3}, {4, 6}, {6, 4}, {7, 7}}};

// Whether a bitmap is large enough to be given a photo-ID: every cell then holds a pixel.
[[nodiscard]] inline bool hasPhotoId(const BitmapView& bitmap)
{
    return bitmap.width() > PhotoIdGrid && bitmap.height() > PhotoIdGrid;
}

// Mean red, green and blue of each cell of PhotoIdCells on the 8 x 8 grid. Throws EDivByZero
// for a bitmap narrower or lower than 8 pixels.
[[nodiscard]] PhotoId photoIdOf(const BitmapView& bitmap);

} // namespace kelvara
