// The cells the photo-ID's four cells turn into when the picture is turned a quarter, a half or
// three quarters, or mirrored: sixteen cells of the same 8 x 8 grid, from which the photo-ID of
// each of the picture's eight orientations can be read without decoding it again.
#pragma once

#include "platform/BitmapView.h"
#include "photoid/CellAverage.h"
#include "photoid/PhotoId.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvara {

inline constexpr std::size_t OrientationCellCount = 16;

// Row by row from the top, left to right within a row.
inline constexpr std::array<GridCell, OrientationCellCount> OrientationGridCells{{
    {2, 2},
    {2, 7}, //
    {3, 3},
    {3, 4},
    {3, 5},
    {3, 6}, //
    {4, 3},
    {4, 6}, //
    {5, 3},
    {5, 6}, //
    {6, 3},
    {6, 4},
    {6, 5},
    {6, 6}, //
    {7, 2},
    {7, 7}, //
}};

// Where each cell of PhotoIdCells is among OrientationGridCells.
inline constexpr std::array<std::size_t, PhotoIdCells.size()> PhotoIdCellsAmongOrientationCells{2, 7, 11, 15};

// Mean red, green and blue of each cell of OrientationGridCells, in that order, each as
// AverageCell gives it.
using OrientationCells = std::array<std::uint8_t, 3 * OrientationCellCount>;

// Throws EDivByZero for a bitmap narrower or lower than 8 pixels.
[[nodiscard]] OrientationCells orientationCellsOf(const BitmapView& bitmap);

// The photo-ID among the cells: the same values photoIdOf gives of the same bitmap.
[[nodiscard]] PhotoId photoIdOfCells(const OrientationCells& cells);

} // namespace kelvara
