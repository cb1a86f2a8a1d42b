/*
 * Writes JPEG files with known contents to a temporary folder, reads them with readJpegOrigin and
 * compares the result with what was written. One call must yield the EXIF fields, the quality
 * estimate and the detail together. Paths that cannot be opened and files that are not JPEG must
 * throw different exception types.
 */
#include "components/JpegOrigin.h"
#include "platform/Errors.h"
#include "tests/support/ExifFixtures.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(JpegOrigin, OneReadOfTheFileGivesExifQualityAndDetail)
{
    const test::TempFolder folder;
    test::ExifFields fields;
    fields.orientation = 6;
    fields.make = "Maker";
    fields.dateTimeOriginal = "2020:02:29 12:00:00";
    const std::string jpeg = test::encodeJpeg(64, 48, {.quality = 83, .progressive = true},
                                              [](int x, int y) { return test::gradientPixel(x, y, 64, 48); });
    // The name holds a lone byte 0xE9, which is not valid UTF-8, so opening the file must not
    // depend on a decodable name.
    const std::string path = folder / "lat\xe9in.jpg";
    test::writeFile(path, test::withExif(jpeg, fields));

    const JpegOrigin origin = readJpegOrigin(path);
    EXPECT_EQ(origin.exif.orientation, 6);
    EXPECT_EQ(origin.exif.cameraMake, "Maker");
    // EXIF separates the date with colons; they come out as dashes and the time stays as written.
    EXPECT_EQ(origin.exif.dateTaken, "2020-02-29 12:00:00");
    EXPECT_EQ(origin.quality.estimate, (QualityEstimate{83, true}));
    EXPECT_TRUE(origin.quality.progressive);
    EXPECT_EQ(origin.detail.width, 64);
    EXPECT_EQ(origin.detail.height, 48);
    EXPECT_TRUE(origin.detail.hasDetail());
}

TEST(JpegOrigin, WhatCannotBeReadThrows)
{
    const test::TempFolder folder;
    EXPECT_THROW((void)readJpegOrigin(folder / "missing.jpg"), EFOpenError);
    EXPECT_THROW((void)readJpegOrigin(folder.path()), EFOpenError);
    test::writeFile(folder / "text.jpg", "not a photo");
    EXPECT_THROW((void)readJpegOrigin(folder / "text.jpg"), EJpegError);
    test::writeFile(folder / "empty.jpg", "");
    EXPECT_THROW((void)readJpegOrigin(folder / "empty.jpg"), EJpegError);
}

} // namespace
} // namespace kelvara
