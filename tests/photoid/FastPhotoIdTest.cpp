/*
 * Holds fastPhotoIdOf to what makePhoto gives for the same file. Sample JPEGs go through both
 * routes, and a fast answer must agree in size, identity, id and cells. An empty answer is a
 * decline, which passes unless the sample is marked as one that must be taken. Further tests cover
 * inputs that must be declined, and a stop, which must throw instead.
 */
#include "photoid/FastPhotoId.h"

#include "photoid/MadePhoto.h"
#include "photoid/CellAverage.h"
#include "platform/Errors.h"
#include "tests/support/ReferenceCells.h"
#include "tests/support/JpegKinds.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <stop_token>

namespace kelvara {
namespace {

using test::TempFolder;

const std::uint64_t Limit = TJpegToBmp::defaultMemoryLimit(1);

// The whole route, through a bitmap file, is what the fast one must equal; its orientation
// cells are those of the plain averaging over the whole decode.
TEST(FastPhotoIdTest, EqualsMakePhotoOnEveryKindOrDeclines)
{
    const TempFolder folder;
    int taken = 0;
    for (const test::JpegKind& kind : test::jpegKinds()) {
        SCOPED_TRACE(kind.name);
        const std::string path = folder / "photo.jpg";
        test::writeFile(path, kind.bytes);
        const MadePhoto whole = makePhoto(path, folder / "photo.bmp", Limit);
        ASSERT_EQ(whole.cells.has_value(), whole.line == MadePhoto::Line::Data);
        if (whole.cells) {
            // The same bytes are decoded again from memory, so the cells and id of the whole route
            // are themselves checked before the fast route is measured against them.
            const BmpBuffer bitmap =
                decodeJpegToBmp(reinterpret_cast<const std::uint8_t*>(kind.bytes.data()), kind.bytes.size(), Limit);
            EXPECT_EQ(*whole.cells, test::referenceCellsOf(bitmap.view()));
            EXPECT_EQ(whole.id, photoIdOf(bitmap.view()));
        }
        const std::optional<FastPhotoId> fast = fastPhotoIdOf(path, Limit);
        if (!fast) {
            EXPECT_FALSE(kind.mustDecode) << "declined a kind it must take";
            continue;
        }
        ++taken;
        // A photo that ends in a failure line has to be declined. One with no line at all may
        // still be taken, and then carries a size but neither id nor cells.
        ASSERT_NE(whole.line, MadePhoto::Line::Failure);
        EXPECT_EQ(fast->width, whole.width);
        EXPECT_EQ(fast->height, whole.height);
        EXPECT_EQ(fast->identity, whole.identity);
        ASSERT_EQ(fast->id.has_value(), whole.line == MadePhoto::Line::Data);
        ASSERT_EQ(fast->cells.has_value(), fast->id.has_value());
        if (fast->id) {
            EXPECT_EQ(*fast->id, whole.id);
            EXPECT_EQ(*fast->cells, *whole.cells);
        }
    }
    // Without this the test would pass if the fast route declined each sample not marked
    // mustDecode.
    EXPECT_GT(taken, 0);
}

TEST(FastPhotoIdTest, DeclinesWhereMakePhotoGivesNoIdOfItsOwnDecode)
{
    const TempFolder folder;
    const std::string good =
        test::encodeJpeg(64, 48, {}, [](int x, int y) { return test::detailedPixel(x, y, 64, 48); });
    test::writeFile(folder / "good.jpg", good);
    test::writeFile(folder / "not a photo.jpg", "no JPEG here");
    test::writeFile(folder / "line\nbreak.jpg", good);
    const struct {
        const char* name;
        std::string path;
        std::uint64_t memoryLimit;
    } cases[] = {
        {"no file", folder / "missing.jpg", Limit},
        {"a folder", folder.path(), Limit},
        {"not a JPEG", folder / "not a photo.jpg", Limit},
        {"a path no work-file line can hold", folder / "line\nbreak.jpg", Limit},
        {"more than the memory limit", folder / "good.jpg", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both routes are asked, so a decline here never hides a photo that the whole route would
        // give a data line.
        EXPECT_FALSE(fastPhotoIdOf(c.path, c.memoryLimit));
        EXPECT_NE(makePhoto(c.path, folder / "p.bmp", c.memoryLimit).line, MadePhoto::Line::Data);
    }
    // The same file is taken under the normal limit, so the declines above come from the path and
    // from the limit of 1000 bytes.
    EXPECT_TRUE(fastPhotoIdOf(folder / "good.jpg", Limit));
}

TEST(FastPhotoIdTest, AStopIsNoDecline)
{
    const TempFolder folder;
    test::writeFile(folder / "good.jpg",
                    test::encodeJpeg(64, 48, {}, [](int x, int y) { return test::detailedPixel(x, y, 64, 48); }));
    std::stop_source stopped;
    stopped.request_stop();
    // An empty result would read as a decline and send the caller on to the full route, so a stop
    // has to surface as an exception.
    EXPECT_THROW((void)fastPhotoIdOf(folder / "good.jpg", Limit, {stopped.get_token()}), EStopped);
}

} // namespace
} // namespace kelvara
