/*
 * Checks what readExifFacts takes out of a JPEG's bytes and how exifDateText turns an Exif date
 * into text. Several tests fill an ExifFields, let factsOf write it into one shared picture and
 * compare the facts read back. Others splice, cut or overwrite the segment by hand, to test where
 * a block counts and what damage does. A picture without a usable block must equal a default
 * ExifFacts.
 */
#include "components/ExifFacts.h"
#include "tests/support/ExifFixtures.h"
#include "tests/support/JpegFixtures.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace kelvara {
namespace {

using test::ExifFields;

// The span does not own the bytes. A temporary string may be passed straight into a call, since it
// lives until the full expression ends, but a span kept longer would dangle.
std::span<const std::uint8_t> bytesOf(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const std::string& plainJpeg()
{
    // Encoded once and shared by the tests. The gradient stays inside a byte: the largest
    // coordinate, 15, gives 15 * 16 = 240.
    static const std::string jpeg = test::encodeJpeg(16, 16, {}, [](int x, int y) {
        return Rgb{static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 16), 128};
    });
    return jpeg;
}

ExifFacts factsOf(const ExifFields& fields)
{
    return readExifFacts(bytesOf(test::withExif(plainJpeg(), fields)));
}

TEST(ExifFacts, OrientationInEitherByteOrderAndOneWhenAbsentOrInvalid)
{
    const struct {
        // Empty means that no orientation is written. 0, 9 and 0xFFFF lie outside the valid range
        // 1 to 8 and must read as 1, like an absent one.
        std::optional<int> written;
        int read;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {0, 1}, {9, 1}, {0xFFFF, 1}, {{}, 1}};
    for (const bool bigEndian : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "written " << c.written.value_or(-1) << (bigEndian ? " MM" : " II"));
            ExifFields fields;
            fields.bigEndian = bigEndian;
            fields.orientation = c.written;
            fields.make = "Maker"; // so that the block is never empty
            EXPECT_EQ(factsOf(fields).orientation, c.read);
        }
    }
}

TEST(ExifFacts, CameraAndDateTakenPreferringTheOriginalDate)
{
    ExifFields fields;
    fields.bigEndian = true;
    fields.orientation = 6;
    // The two trailing blanks must be gone when read back, while the lone byte \xe9 in the model,
    // which is not valid UTF-8, must come through unchanged.
    fields.make = "Canon  ";
    fields.model = "EOS 5D Mark \xe9";
    fields.dateTime = "2024:01:02 03:04:05";
    fields.dateTimeOriginal = "2019:07:14 18:30:00";
    const ExifFacts facts = factsOf(fields);
    EXPECT_EQ(facts.orientation, 6);
    EXPECT_EQ(facts.cameraMake, "Canon");
    EXPECT_EQ(facts.cameraModel, "EOS 5D Mark \xe9");
    EXPECT_TRUE(facts.hasCamera());
    EXPECT_EQ(facts.dateTaken, "2019-07-14 18:30:00");

    // A blank original date falls back to the file's.
    fields.dateTimeOriginal = "    :  :     :  :  ";
    EXPECT_EQ(factsOf(fields).dateTaken, "2024-01-02 03:04:05");
    // Now neither date is usable: the original is blank and the file's own is all zeros, so the
    // text must be empty.
    fields.dateTime = "0000:00:00 00:00:00";
    EXPECT_EQ(factsOf(fields).dateTaken, "");
}

TEST(ExifFacts, NoBlockOrNoCameraGivesTheDefaults)
{
    EXPECT_EQ(readExifFacts(bytesOf(plainJpeg())), ExifFacts{});
    ExifFields noCamera;
    noCamera.orientation = 3;
    const ExifFacts facts = factsOf(noCamera);
    EXPECT_EQ(facts.orientation, 3);
    EXPECT_FALSE(facts.hasCamera());
    EXPECT_EQ(facts.dateTaken, "");
}

TEST(ExifFacts, FindsTheBlockAfterOtherSegmentsButNotInThePicturesData)
{
    ExifFields fields;
    fields.orientation = 8;
    fields.model = "Phone";
    const std::string exif = test::exifSegment(fields);
    const std::string& jpeg = plainJpeg();
    // libjpeg's writer puts its JFIF segment first; a block behind it and behind fill bytes counts.
    ASSERT_EQ(jpeg.substr(2, 2), "\xFF\xE0");
    // A segment's length is big-endian and counts its own two bytes but not the marker. The length
    // field starts at byte 4, after the start marker and the segment marker, so a length of 16
    // puts the next segment at 20. The casts keep a byte above 0x7F from turning negative.
    const std::size_t afterJfif =
        4 + ((std::size_t{static_cast<std::uint8_t>(jpeg[4])} << 8) | static_cast<std::uint8_t>(jpeg[5]));
    const std::string behindJfif = jpeg.substr(0, afterJfif) + "\xFF\xFF" + exif + jpeg.substr(afterJfif);
    EXPECT_EQ(readExifFacts(bytesOf(behindJfif)).orientation, 8);
    EXPECT_EQ(readExifFacts(bytesOf(behindJfif)).cameraModel, "Phone");

    const std::size_t scan = jpeg.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    // The block is placed right behind the scan marker, so a reader that went on searching past
    // that marker would find orientation 8 here and fail.
    const std::string inScan = jpeg.substr(0, scan + 2) + exif + jpeg.substr(scan + 2);
    EXPECT_EQ(readExifFacts(bytesOf(inScan)), ExifFacts{});
}

TEST(ExifFacts, CutOrDamagedBlocksAreSafe)
{
    ExifFields fields;
    fields.orientation = 6;
    fields.make = "Maker";
    fields.dateTimeOriginal = "2019:07:14 18:30:00";
    const std::string whole = test::withExif(plainJpeg(), fields);
    const std::size_t segmentEnd = 2 + test::exifSegment(fields).size();
    // Every cut inside the segment: the segment claims more than there is and is not read.
    for (std::size_t cut = 0; cut < segmentEnd; ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(readExifFacts(bytesOf(whole.substr(0, cut))), ExifFacts{});
    }
    // Offsets pointing far outside the block, in place: whatever libexif makes of it, no reads outside.
    std::string damaged = whole;
    // The damage adds up: bytes overwritten in earlier rounds stay 0xFF, so later rounds read an
    // ever more broken block.
    for (std::size_t at = 16; at < segmentEnd; at += 5) {
        damaged[at] = '\xFF';
        (void)readExifFacts(bytesOf(damaged));
    }
    EXPECT_EQ(readExifFacts({}), ExifFacts{});
}

TEST(ExifFacts, DateTextTakesOnlyValidDates)
{
    // Second 60 is accepted, while month 13, day 0 and hour 24 are refused. Dashes in place of the
    // colons and a date without a time also give empty text.
    const struct {
        const char* exif;
        const char* text;
    } cases[] = {
        {"2019:07:14 18:30:00", "2019-07-14 18:30:00"},
        {"1999:12:31 23:59:60", "1999-12-31 23:59:60"},
        {"2019-07-14 18:30:00", ""},
        {"2019:13:14 18:30:00", ""},
        {"2019:07:00 18:30:00", ""},
        {"2019:07:14 24:30:00", ""},
        {"0000:00:00 00:00:00", ""},
        {"2019:07:14", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exif);
        EXPECT_EQ(exifDateText(c.exif), c.text);
    }
}

} // namespace
} // namespace kelvara
