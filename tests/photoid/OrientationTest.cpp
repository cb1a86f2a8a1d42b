/*
 * Checks the arithmetic of the eight EXIF orientations, and that one decoded picture yields the
 * photo-ID of each of its turned versions. The first tests work on plain values and hold compose,
 * inverse, orientedPixel and orientedCell against group laws and tables written by hand. The last
 * one goes through real JPEG data: it takes the cells of one picture once, derives an ID for each
 * orientation from them, and compares it with the ID of a picture whose pixels were turned before
 * encoding.
 */
#include "photoid/Orientation.h"

#include "components/JpgToBmp.h"
#include "platform/BmpFormat.h"
#include "tests/support/TurnedPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kelvara {
namespace {

using O = Orientation;

TEST(OrientationTest, FormsAGroupWithNormalAsItsIdentity)
{
    // The order of the arguments matters: MirrorHorizontal then Rotate270 is Transpose, while the
    // other way round it is Transverse. So the identity and the inverse are checked on both sides.
    for (const O a : AllOrientations) {
        SCOPED_TRACE(exifValue(a));
        EXPECT_EQ(compose(a, O::Normal), a);
        EXPECT_EQ(compose(O::Normal, a), a);
        EXPECT_EQ(compose(a, inverse(a)), O::Normal);
        EXPECT_EQ(compose(inverse(a), a), O::Normal);
        for (const O b : AllOrientations) {
            for (const O c : AllOrientations)
                EXPECT_EQ(compose(compose(a, b), c), compose(a, compose(b, c)));
        }
    }
}

// EXIF describes 5 and 7 as a mirror followed by a turn; the quarter turns are each other's
// inverse and the rest undo themselves.
TEST(OrientationTest, ComposesAsExifDescribesIt)
{
    // The first argument of compose is applied first. In a 4 x 2 picture the mirror takes the top
    // left pixel to (3, 0), and the turn by 270 degrees takes that to (0, 0), which is where
    // Transpose puts it.
    const struct {
        O first;
        O second;
        O both;
    } rows[] = {
        {O::MirrorHorizontal, O::Rotate270, O::Transpose},
        {O::MirrorHorizontal, O::Rotate90, O::Transverse},
        {O::Rotate90, O::Rotate90, O::Rotate180},
        {O::Rotate90, O::Rotate180, O::Rotate270},
        {O::MirrorHorizontal, O::Rotate180, O::MirrorVertical},
        {O::MirrorHorizontal, O::MirrorVertical, O::Rotate180},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(exifValue(row.first)) + " then " + std::to_string(exifValue(row.second)));
        EXPECT_EQ(compose(row.first, row.second), row.both);
    }
    EXPECT_EQ(inverse(O::Rotate90), O::Rotate270);
    for (const O selfInverse : {O::MirrorHorizontal, O::Rotate180, O::MirrorVertical, O::Transpose, O::Transverse})
        EXPECT_EQ(inverse(selfInverse), selfInverse);
}

// Where the top left pixel of a 4 x 2 picture is shown, and what each orientation is.
TEST(OrientationTest, MovesPixelsAsAViewerShowsThem)
{
    // Where swaps is true the picture is shown 2 wide and 4 high, so {1, 3} for Transverse is its
    // bottom right corner.
    const struct {
        O orientation;
        PixelPlace topLeft;
        bool swaps;
        bool mirrored;
    } rows[] = {
        {O::Normal, {0, 0}, false, false},    {O::MirrorHorizontal, {3, 0}, false, true},
        {O::Rotate180, {3, 1}, false, false}, {O::MirrorVertical, {0, 1}, false, true},
        {O::Transpose, {0, 0}, true, true},   {O::Rotate90, {1, 0}, true, false},
        {O::Transverse, {1, 3}, true, true},  {O::Rotate270, {0, 3}, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(exifValue(row.orientation));
        const PixelPlace place = orientedPixel(row.orientation, 0, 0, 4, 2);
        EXPECT_EQ(place.x, row.topLeft.x);
        EXPECT_EQ(place.y, row.topLeft.y);
        EXPECT_EQ(swapsSides(row.orientation), row.swaps);
        EXPECT_EQ(mirrors(row.orientation), row.mirrored);
    }
    // Rotated 90 degrees clockwise, the 8 x 8 grid's top right cell comes down to the bottom right.
    const GridCell cell = orientedCell(O::Rotate90, {1, 8}, 8);
    // Grid cells count from 1, so row 8 and column 8 are the last ones of the grid, not one past
    // it.
    EXPECT_EQ(cell.row, 8);
    EXPECT_EQ(cell.column, 8);
}

TEST(OrientationTest, ReadsAMissingOrBrokenTagAsNormal)
{
    // 0 and 9 lie just outside the valid values 1 to 8.
    for (const int value : {0, -1, 9, 255})
        EXPECT_EQ(orientationFromExif(value), O::Normal) << value;
    for (const O orientation : AllOrientations)
        EXPECT_EQ(orientationFromExif(exifValue(orientation)), orientation);
}

// The photo-ID's cells turn into cells of the list under every orientation, and the list holds
// no other.
TEST(OrientationTest, OrientationCellsAreExactlyWhereThePhotoIdCellsTurn)
{
    std::vector<std::pair<int, int>> reached;
    for (const O orientation : AllOrientations) {
        for (const GridCell cell : PhotoIdCells) {
            const GridCell turned = orientedCell(orientation, cell, PhotoIdGrid);
            reached.emplace_back(turned.row, turned.column);
        }
    }
    // std::unique drops only neighbours that are equal, so the sort has to come first.
    std::sort(reached.begin(), reached.end());
    reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
    std::vector<std::pair<int, int>> listed;
    for (const GridCell cell : OrientationGridCells)
        listed.emplace_back(cell.row, cell.column);
    // The listed cells are not sorted here, so OrientationGridCells itself must stay in order of
    // row, then column, without repeats.
    EXPECT_EQ(reached, listed);
}

BmpBuffer decoded(const std::string& jpeg)
{
    return decodeJpegToBmp(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size(),
                           TJpegToBmp::defaultMemoryLimit(1));
}

int largestDifference(const PhotoId& a, const PhotoId& b)
{
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

// A photo turned in its pixels has the ID that the original's cells give for that orientation,
// and no other orientation comes as close.
TEST(OrientationTest, TurnedPhotoHasTheOrientedIdOfTheOriginal)
{
    // The picture has to look different under each orientation, or the lower bound of 30 below
    // could not hold.
    const ScaledPicture picture =
        test::pictureOf(160, 120, [](int x, int y) { return test::lopsidedPixel(x, y, 160, 120); });
    const BmpBuffer original = decoded(test::encodePicture(picture));
    const OrientationCells cells = orientationCellsOf(original.view());
    EXPECT_EQ(orientedPhotoId(cells, O::Normal), photoIdOf(original.view()));
    for (const O orientation : AllOrientations) {
        SCOPED_TRACE(exifValue(orientation));
        const BmpBuffer turned = decoded(test::encodePicture(test::turnedPicture(picture, orientation)));
        const PhotoId id = photoIdOf(turned.view());
        // The turned picture is encoded on its own, so JPEG loss differs a little and up to 3 per
        // value is allowed. A wrong orientation must be off by more than 30 in at least one value.
        EXPECT_LE(largestDifference(orientedPhotoId(cells, orientation), id), 3);
        for (const O other : AllOrientations) {
            if (other != orientation) {
                EXPECT_GT(largestDifference(orientedPhotoId(cells, other), id), 30) << exifValue(other);
            }
        }
    }
}

} // namespace
} // namespace kelvara
