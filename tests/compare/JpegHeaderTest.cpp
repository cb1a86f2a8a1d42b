/*
 * Writes small generated JPEGs, whole, cut or altered, to disk and checks what readJpegHeaderSize
 * makes of them. Good headers must give the size even without picture data, and damaged ones must
 * throw EJpegError with the path and libjpeg's own text. Both tests count the open descriptors
 * around the call, so a file left open fails the test on the normal path as well as on the error
 * path.
 */
#include "compare/JpegHeader.h"

#include "platform/Errors.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelvara {
namespace {

using test::JpegColour;
using test::JpegOptions;
using test::Subsampling;

using test::openDescriptors;

std::string photo(int width, int height, const JpegOptions& options = {})
{
    return test::encodeJpeg(width, height, options, [](int x, int y) {
        return Rgb{10, 20, static_cast<std::uint8_t>(x ^ y)};
    });
}

// Where the first scan's data starts: everything the header reader needs is before it.
std::size_t firstScanData(const std::string& jpeg)
{
    const std::size_t sos = jpeg.find("\xFF\xDA");
    // The two bytes after the marker hold the segment length, high byte first, and count
    // themselves. With a length of 12 the scan data starts at sos + 14.
    return sos + 2 +
           (static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[sos + 2])) << 8 |
            static_cast<std::uint8_t>(jpeg[sos + 3]));
}

TEST(JpegHeaderTest, ReadsTheSizeFromTheHeaderAloneAndClosesTheFile)
{
    struct Case {
        const char* name;
        std::string bytes;
        PhotoSize size;
    };
    const std::string baseline = photo(37, 23);
    // Width and height differ in the rows with ordinary sizes, so a reader that swapped them would
    // be caught.
    const Case cases[] = {
        {"baseline", baseline, {37, 23}},
        {"progressive grey", photo(41, 9, {90, Subsampling::S444, true, 0, JpegColour::Grayscale}), {41, 9}},
        {"CMYK", photo(5, 30, {90, Subsampling::S444, false, 0, JpegColour::Cmyk}), {5, 30}},
        {"no picture data", baseline.substr(0, firstScanData(baseline)), {37, 23}},
        // Too large to decode here, yet its size is shown.
        {"65500 x 65500", test::withFrameSize(baseline, 65500, 65500), {65500, 65500}},
    };
    const test::TempFolder folder;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        test::writeFile(folder / "photo.jpg", row.bytes);
        // Counted after writeFile and right before the call, so that a difference can only come
        // from the reader.
        const std::size_t descriptors = openDescriptors();
        EXPECT_EQ(readJpegHeaderSize(folder / "photo.jpg"), row.size);
        EXPECT_EQ(openDescriptors(), descriptors);
    }
}

TEST(JpegHeaderTest, ADamagedHeaderGivesThePathAndLibjpegsTextAndClosesTheFile)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* libjpegText;
    };
    const std::string baseline = photo(16, 16);
    // The first text names the two leading bytes it found: 0x74 and 0x68 are the "th" of "this".
    // The cut file still begins as a JPEG, so it fails later, when the data ends before a scan is
    // reached.
    const Case cases[] = {
        {"text", "this is no photo", "Not a JPEG file: starts with 0x74 0x68"},
        {"cut inside the header", baseline.substr(0, 100), "JPEG datastream contains no image"},
        {"no width", test::withFrameSize(baseline, 0, 16), "Empty JPEG image (DNL not supported)"},
    };
    const test::TempFolder folder;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        test::writeFile(folder / "photo.jpg", row.bytes);
        const std::size_t descriptors = openDescriptors();
        // Caught by hand because the whole message is compared, not just the type; without an
        // exception ADD_FAILURE reports the row.
        try {
            (void)readJpegHeaderSize(folder / "photo.jpg");
            ADD_FAILURE() << "read";
        } catch (const EJpegError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Cannot read the JPEG header of \"" + folder / "photo.jpg" + "\". " + row.libjpegText);
        }
        // Checked after the handler, when the stack has been unwound and the reader has had its
        // chance to close the file.
        EXPECT_EQ(openDescriptors(), descriptors);
    }
}

} // namespace
} // namespace kelvara
