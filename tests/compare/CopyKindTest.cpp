/*
 * Checks how two photos are judged as copies of each other, and the distance that picks
 * candidates. Small pictures are drawn, then changed by helpers that add noise, grey, crop,
 * brighten or turn them; factsOf makes each into the facts judgeCopy takes, and the tests look at
 * the kind and orientation that come back. Content numbers are handed in and not worked out from
 * the pixels, so the same picture can stand for the same file or for another. Some tests call
 * candidateDistance, isGreyId and copyKindName directly.
 */
#include "compare/CopyKind.h"

#include "tests/support/CandidatePhotos.h"
#include "tests/support/TurnedPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace kelvara {
namespace {

using O = Orientation;

constexpr int Width = 64;
constexpr int Height = 48;

ScaledPicture original()
{
    return test::pictureOf(Width, Height, [](int x, int y) { return test::lopsidedPixel(x, y, Width, Height); });
}

std::uint8_t clampByte(int value)
{
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Both fine and greyscale come from the one picture, so they agree. Equal content numbers mean
// equal bytes: the tests use 1 for the same file and 2 for another, whatever the pixels.
CopyFacts factsOf(const ScaledPicture& picture, std::uint64_t content, int exif = 1)
{
    CopyFacts facts;
    facts.content = {0, content};
    facts.fine = fineSignatureOf(picture);
    facts.exifOrientation = exif;
    facts.greyscale = isGreyscale(facts.fine);
    return facts;
}

ScaledPicture grey(const ScaledPicture& picture)
{
    return test::changedPicture(picture, [](Rgb c) {
        const auto y = clampByte((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000);
        return Rgb{y, y, y};
    });
}

// Re-encoding noise: every value a little off, differently per pixel.
ScaledPicture noisy(const ScaledPicture& picture)
{
    ScaledPicture changed = picture;
    // The offsets run -3, -1, 1, 3, -2, 0, 2 and start again, since 7919 leaves 2 when divided by
    // 7. They add up to 0 over seven values, so the average colour hardly moves. A pixel has three
    // values, so neighbours get different offsets.
    for (std::size_t i = 0; i < changed.rgb.size(); ++i)
        changed.rgb[i] = clampByte(changed.rgb[i] + static_cast<int>(i * 7919 % 7) - 3);
    return changed;
}

// Only the middle of the picture kept (a twentieth cut off each side), stretched back to the
// same size.
ScaledPicture cropped(const ScaledPicture& picture)
{
    return test::pictureOf(Width, Height, [&](int x, int y) {
        // Columns 3 to 59 of 0 to 63 are read, and rows 2 to 44 of 0 to 47: x = 63 gives (320 +
        // 5670) / 100 = 59. All reads stay inside the picture, and some source pixels serve twice.
        const int fromX = (Width * 5 + x * 90) / 100;
        const int fromY = (Height * 5 + y * 90) / 100;
        const std::uint8_t* rgb = &picture.rgb[3 * static_cast<std::size_t>(fromY * Width + fromX)];
        return Rgb{rgb[0], rgb[1], rgb[2]};
    });
}

// A box over a fiftieth of the picture recoloured: its channels swapped round.
ScaledPicture boxed(const ScaledPicture& picture)
{
    ScaledPicture changed = picture;
    // The box is 8 by 8 pixels, from the centre to the right and down, 64 of 3072. Rotating turns
    // red, green, blue into green, blue, red.
    for (int y = Height / 2; y < Height / 2 + 8; ++y) {
        for (int x = Width / 2; x < Width / 2 + 8; ++x) {
            std::uint8_t* rgb = &changed.rgb[3 * static_cast<std::size_t>(y * Width + x)];
            std::rotate(rgb, rgb + 1, rgb + 3);
        }
    }
    return changed;
}

ScaledPicture brighter(const ScaledPicture& picture)
{
    return test::changedPicture(picture, [](Rgb c) {
        // 0 becomes 50 and 255 becomes 254, so nothing is clipped: the pattern stays, with four
        // fifths of its contrast.
        const auto lift = [](std::uint8_t v) { return clampByte(50 + v * 4 / 5); };
        return Rgb{lift(c.r), lift(c.g), lift(c.b)};
    });
}

// Another picture of about the same colours: bands across, brightest in the middle.
ScaledPicture other()
{
    return test::pictureOf(Width, Height, [](int x, int y) {
        const int band = (y / 6) % 2 == 0 ? 60 : 0;
        // Falls by 3 a column from 100 at x = 32 to 4 at x = 0, so red stays between 64 and 220
        // and nothing is clipped.
        const int middle = 100 - std::abs(x - Width / 2) * 3;
        return Rgb{clampByte(60 + band + middle), clampByte(60 + middle), clampByte(120 - band)};
    });
}

TEST(CopyKindTest, JudgesEveryKindOfCopyAsAViewerShowsThem)
{
    const ScaledPicture picture = original();
    // The orientation is how the second photo, as shown, is turned against the first as shown. In
    // the row with two tags the first is shown turned by 270 degrees (8) and the second by 90 (6),
    // and 90 - 270 is a half turn. A turn outranks grey, so a grey turned copy is Rotated. A tag
    // of 42 is outside 1 to 8 and counts as upright. The orientation of a rejected row is not
    // checked.
    const struct {
        const char* name;
        CopyFacts second;
        int firstExif;
        std::optional<CopyKind> kind;
        O orientation;
    } rows[] = {
        {"same bytes", factsOf(picture, 1), 1, CopyKind::Identical, O::Normal},
        {"re-encoded", factsOf(noisy(picture), 2), 1, CopyKind::Copy, O::Normal},
        {"greyscale", factsOf(grey(picture), 2), 1, CopyKind::Greyscale, O::Normal},
        {"turned 90", factsOf(test::turnedPicture(picture, O::Rotate90), 2), 1, CopyKind::Rotated, O::Rotate90},
        {"turned 180", factsOf(test::turnedPicture(noisy(picture), O::Rotate180), 2), 1, CopyKind::Rotated,
         O::Rotate180},
        {"turned 270", factsOf(test::turnedPicture(picture, O::Rotate270), 2), 1, CopyKind::Rotated, O::Rotate270},
        {"mirrored", factsOf(test::turnedPicture(picture, O::MirrorHorizontal), 2), 1, CopyKind::Mirrored,
         O::MirrorHorizontal},
        {"transposed", factsOf(test::turnedPicture(picture, O::Transpose), 2), 1, CopyKind::Mirrored, O::Transpose},
        {"grey and turned", factsOf(grey(test::turnedPicture(picture, O::Rotate90)), 2), 1, CopyKind::Rotated,
         O::Rotate90},
        // The same pixels, shown turned by the tag.
        {"tag only", factsOf(picture, 2, 6), 1, CopyKind::Rotated, O::Rotate90},
        // Stored on its side, the first is shown upright; the second was turned in its pixels.
        {"tag against pixels", factsOf(test::turnedPicture(picture, O::Rotate90), 2), 6, CopyKind::Copy, O::Normal},
        {"two tags", factsOf(picture, 2, 6), 8, CopyKind::Rotated, O::Rotate180},
        {"broken tag", factsOf(picture, 2, 42), 1, CopyKind::Copy, O::Normal},
        {"cropped", factsOf(cropped(picture), 2), 1, CopyKind::Similar, O::Normal},
        {"brighter", factsOf(brighter(picture), 2), 1, CopyKind::Similar, O::Normal},
        {"box drawn", factsOf(boxed(picture), 2), 1, CopyKind::Similar, O::Normal},
        {"another picture", factsOf(other(), 2), 1, std::nullopt, O::Normal},
        {"another picture in grey", factsOf(grey(other()), 2), 1, std::nullopt, O::Normal},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CopyRelation relation = judgeCopy(factsOf(picture, 1, row.firstExif), row.second);
        EXPECT_EQ(relation.kind, row.kind) << (relation.kind ? copyKindName(*relation.kind) : "rejected");
        if (row.kind) {
            EXPECT_EQ(relation.orientation, row.orientation) << exifValue(relation.orientation);
        }
        EXPECT_EQ(relation.rejected(), !row.kind);
    }
}

// Pictures without a pattern at the finer grid: only their colour tells them apart, so a flat
// picture's copy must agree with it closely; one a little off is kept as similar.
TEST(CopyKindTest, FlatPicturesAreCopiesOnlyWhenTheirColoursAgree)
{
    const auto flat = [](Rgb colour) { return test::pictureOf(Width, Height, [colour](int, int) { return colour; }); };
    const ScaledPicture white = flat({250, 250, 250});
    // The noise moves single values by up to 3 but evenly both ways, while the shade is 1 or 2 off
    // in the same direction everywhere and already counts as similar.
    const struct {
        const char* name;
        ScaledPicture second;
        std::optional<CopyKind> kind;
    } rows[] = {
        {"re-encoded", noisy(white), CopyKind::Copy},
        {"a shade off", flat({249, 249, 248}), CopyKind::Similar},
        {"washed out", flat({246, 247, 240}), CopyKind::Similar},
        {"another colour", flat({40, 90, 160}), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CopyRelation relation = judgeCopy(factsOf(white, 1), factsOf(row.second, 2));
        EXPECT_EQ(relation.kind, row.kind) << (relation.kind ? copyKindName(*relation.kind) : "rejected");
        EXPECT_TRUE(relation.distance.bothFlat);
    }
    // A picture with a pattern is judged by it, however close the colours.
    EXPECT_FALSE(judgeCopy(factsOf(original(), 1), factsOf(noisy(original()), 2)).distance.bothFlat);
}

TEST(CopyKindTest, BothGreyAreCopiesOfEachOther)
{
    // The kind Greyscale is for a grey photo against a colour one; with grey on both sides it does
    // not apply.
    const ScaledPicture picture = grey(original());
    const CopyRelation relation = judgeCopy(factsOf(picture, 1), factsOf(noisy(picture), 2));
    EXPECT_EQ(relation.kind, CopyKind::Copy);
}

// The first and the second swapped: the same kind, the inverse orientation.
TEST(CopyKindTest, SwappingThePhotosInvertsTheOrientation)
{
    const ScaledPicture picture = original();
    const CopyFacts first = factsOf(picture, 1, 5);
    const CopyFacts second = factsOf(test::turnedPicture(picture, O::Rotate90), 2, 3);
    const CopyRelation forth = judgeCopy(first, second);
    const CopyRelation back = judgeCopy(second, first);
    // Two rejections would also compare equal, so there must be a kind before the two are
    // compared.
    ASSERT_TRUE(forth.kind);
    EXPECT_EQ(forth.kind, back.kind);
    EXPECT_EQ(back.orientation, inverse(forth.orientation));
}

TEST(CopyKindTest, CandidateDistanceTakesTheBestTurnOfTheFirstId)
{
    const OrientationCells cells = test::distinctCells();
    const TurnedPhotoIds turned = turnedPhotoIds(cells);
    for (const O orientation : AllOrientations) {
        SCOPED_TRACE(exifValue(orientation));
        PhotoId id = orientedPhotoId(cells, orientation);
        EXPECT_EQ(candidateDistance(turned, id), 0);
        // One value off by 9 gives exactly 9, the largest single difference. That needs cells so
        // different that no other turn comes nearer.
        id[4] += 9;
        EXPECT_EQ(candidateDistance(turned, id), 9);
    }
}

// A grey photo against a colour one is measured on the cells' brightness.
TEST(CopyKindTest, CandidateDistanceGoesOnBrightnessForGreyIds)
{
    const OrientationCells cells = test::distinctCells();
    const PhotoId colour = orientedPhotoId(cells, O::Rotate90);
    PhotoId grey{};
    // The brightness of the cells of the Rotate90 ID, with 5 added to cell 2, so that turn is 5
    // away. Its channels lie more than 100 apart from the grey ones, which shows that the distance
    // is not taken on them.
    for (std::size_t cell = 0; cell < 4; ++cell) {
        const int y = (299 * colour[3 * cell] + 587 * colour[3 * cell + 1] + 114 * colour[3 * cell + 2] + 500) / 1000;
        grey[3 * cell] = grey[3 * cell + 1] = grey[3 * cell + 2] = y + (cell == 2 ? 5 : 0);
    }
    EXPECT_TRUE(isGreyId(grey));
    EXPECT_FALSE(isGreyId(colour));
    int channelApart = 0;
    for (std::size_t i = 0; i < grey.size(); ++i)
        channelApart = std::max(channelApart, std::abs(grey[i] - colour[i]));
    EXPECT_GT(channelApart, 100);
    // Another turn may come closer still.
    EXPECT_LE(candidateDistance(turnedPhotoIds(cells), grey), 5);
    // Within the tolerance a cell still counts as grey; beyond it, not.
    grey[1] += GreyTolerance;
    EXPECT_TRUE(isGreyId(grey));
    grey[1] += 1;
    EXPECT_FALSE(isGreyId(grey));
}

TEST(CopyKindTest, NamesEveryKind)
{
    const std::pair<CopyKind, std::string_view> rows[] = {
        {CopyKind::Identical, "identical"}, {CopyKind::Copy, "copy"},         {CopyKind::Greyscale, "greyscale"},
        {CopyKind::Rotated, "rotated"},     {CopyKind::Mirrored, "mirrored"}, {CopyKind::Similar, "similar"},
    };
    for (const auto& [kind, name] : rows)
        EXPECT_EQ(copyKindName(kind), name);
}

} // namespace
} // namespace kelvara
