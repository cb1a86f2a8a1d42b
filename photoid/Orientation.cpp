/*
 * Works out where pixels and grid cells land when a picture is turned or mirrored, and from cells
 * averaged once reads the photo-ID under each orientation. It all rests on the table in stepsOf,
 * which orientedPixel applies to a position; grid cells are treated as pixels of a small square
 * picture. compose and inverse have no tables of their own but search for the orientation with the
 * same effect.
 */
#include "photoid/Orientation.h"

#include <algorithm>
#include <stdexcept>

namespace kelvara {
namespace {

// Each orientation as a swap of the axes followed by mirrors of the result's axes.
struct Steps {
    bool swap;
    bool mirrorX;
    bool mirrorY;
};

Steps stepsOf(Orientation orientation)
{
    switch (orientation) {
    case Orientation::Normal:
        return {false, false, false};
    case Orientation::MirrorHorizontal:
        return {false, true, false};
    case Orientation::Rotate180:
        return {false, true, true};
    case Orientation::MirrorVertical:
        return {false, false, true};
    case Orientation::Transpose:
        return {true, false, false};
    case Orientation::Rotate90:
        return {true, true, false};
    case Orientation::Transverse:
        return {true, true, true};
    case Orientation::Rotate270:
        return {true, false, true};
    }
    throw std::invalid_argument("not an orientation");
}

// The place found also locates the cell's three bytes in OrientationCells. Turned photo-ID cells
// are on the list because it is checked at compile time to be closed under all orientations.
std::size_t orientationCellIndex(GridCell cell)
{
    const auto* found = std::find_if(OrientationGridCells.begin(), OrientationGridCells.end(), [&](GridCell listed) {
        return listed.row == cell.row && listed.column == cell.column;
    });
    if (found == OrientationGridCells.end())
        throw std::logic_error("a photo-ID cell turned outside the orientation cells");
    return static_cast<std::size_t>(found - OrientationGridCells.begin());
}

} // namespace

Orientation orientationFromExif(int value)
{
    return value >= 1 && value <= 8 ? static_cast<Orientation>(value) : Orientation::Normal;
}

bool swapsSides(Orientation orientation)
{
    return stepsOf(orientation).swap;
}

bool mirrors(Orientation orientation)
{
    // Each step reverses the picture's handedness: an odd number of them mirrors.
    const Steps steps = stepsOf(orientation);
    return steps.swap != (steps.mirrorX != steps.mirrorY);
}

PixelPlace orientedPixel(Orientation orientation, int x, int y, int width, int height)
{
    const Steps steps = stepsOf(orientation);
    PixelPlace place = steps.swap ? PixelPlace{y, x} : PixelPlace{x, y};
    // The mirrors need the sides as they are after the swap. Under Rotate90 a 3 x 2 picture is
    // shown 2 wide, so pixel (0, 0) goes to x = 2 - 1 - 0 = 1, the top right corner.
    const int shownWidth = steps.swap ? height : width;
    const int shownHeight = steps.swap ? width : height;
    if (steps.mirrorX)
        place.x = shownWidth - 1 - place.x;
    if (steps.mirrorY)
        place.y = shownHeight - 1 - place.y;
    return place;
}

GridCell orientedCell(Orientation orientation, GridCell cell, int size)
{
    // Cells count from 1 and pixels from 0, hence the shifts. With size 8, Rotate90 takes row 4,
    // column 6 to row 6, column 5.
    const PixelPlace place = orientedPixel(orientation, cell.column - 1, cell.row - 1, size, size);
    return {place.y + 1, place.x + 1};
}

Orientation compose(Orientation first, Orientation second)
{
    // The one orientation that moves every pixel of a picture with unequal sides as the two do.
    constexpr int Width = 3;
    constexpr int Height = 2;
    for (const Orientation candidate : AllOrientations) {
        bool same = true;
        for (int y = 0; y < Height && same; ++y) {
            for (int x = 0; x < Width && same; ++x) {
                const PixelPlace middle = orientedPixel(first, x, y, Width, Height);
                // The second step gets the sides as the first left them. Rotate90 twice takes (0,
                // 0) to (1, 0) and then to (2, 1), where Rotate180 puts it at once.
                const PixelPlace both = swapsSides(first) ? orientedPixel(second, middle.x, middle.y, Height, Width)
                                                          : orientedPixel(second, middle.x, middle.y, Width, Height);
                const PixelPlace once = orientedPixel(candidate, x, y, Width, Height);
                same = both.x == once.x && both.y == once.y;
            }
        }
        if (same)
            return candidate;
    }
    throw std::logic_error("orientations do not compose");
}

Orientation inverse(Orientation orientation)
{
    // Rotate90 and Rotate270 undo each other; the other six are each their own inverse.
    for (const Orientation candidate : AllOrientations) {
        if (compose(orientation, candidate) == Orientation::Normal)
            return candidate;
    }
    throw std::logic_error("an orientation without an inverse");
}

PhotoId orientedPhotoId(const OrientationCells& cells, Orientation orientation)
{
    // Cell c of the turned picture shows the stored cell that the inverse turn brings to c.
    const Orientation back = inverse(orientation);
    PhotoId id{};
    for (std::size_t i = 0; i < PhotoIdCells.size(); ++i) {
        // Under Rotate90 the shown row 3, column 3 comes from stored row 6, column 3, which is
        // entry 10 of the list, so its bytes start at cells[30].
        const std::size_t from = orientationCellIndex(orientedCell(back, PhotoIdCells[i], PhotoIdGrid));
        for (std::size_t channel = 0; channel < 3; ++channel)
            id[3 * i + channel] = cells[3 * from + channel];
    }
    return id;
}

TurnedPhotoIds turnedPhotoIds(const OrientationCells& cells)
{
    TurnedPhotoIds ids{};
    for (std::size_t i = 0; i < AllOrientations.size(); ++i)
        ids[i] = orientedPhotoId(cells, AllOrientations[i]);
    return ids;
}

} // namespace kelvara
