/*
 * Writes JPEG files to a temporary folder, has decodeJpegScaled shrink them and checks the sizes,
 * the colours, the errors and the stopping of the result. Most tests run a table of rows, where
 * kind builds the encoding options and pixelAt with near compare single pixels within a tolerance,
 * since JPEG is lossy. The last tests also pass a stop token and a CountingGate, which records
 * what the decode asks for and gives back and can request the stop itself. The file on disk is
 * rewritten for each row, so a row depends on no earlier one.
 */
#include "components/ScaledDecode.h"

#include "platform/Errors.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>

namespace kelvara {
namespace {

using test::JpegColour;
using test::JpegOptions;
using test::Subsampling;

// Sets the three fields the tests vary by name and leaves the rest of JpegOptions at its defaults,
// so a row that names only a subsampling is a baseline RGB photo.
JpegOptions kind(Subsampling subsampling, JpegColour colour = JpegColour::Rgb, bool progressive = false)
{
    JpegOptions options;
    options.subsampling = subsampling;
    options.colour = colour;
    options.progressive = progressive;
    return options;
}

Rgb pixelAt(const ScaledPicture& picture, int x, int y)
{
    // Pixels lie row by row from the top, three bytes each and without padding: in a picture 160
    // wide, pixel (40, 30) starts at (30 * 160 + 40) * 3 = 14520. The cast comes before the
    // product, so it is worked out in std::size_t. Nothing checks x and y, so callers keep them
    // inside the picture.
    const std::size_t at = (static_cast<std::size_t>(y) * picture.width + x) * 3;
    return {picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]};
}

// Each channel must be within the tolerance by itself; a large error in one is not evened out by
// the others.
testing::AssertionResult near(Rgb actual, Rgb expected, int tolerance)
{
    if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance)
        return testing::AssertionSuccess();
    // The int conversions make the stream print numbers, where a byte-sized channel would come out
    // as a character.
    return testing::AssertionFailure() << int(actual.r) << "," << int(actual.g) << "," << int(actual.b) << ", expected "
                                       << int(expected.r) << "," << int(expected.g) << "," << int(expected.b);
}

TEST(ScaledDecode, ShrinksEveryKindOfPhotoToFitKeepingItsProportionsAndNeverEnlarges)
{
    // The limit holds for the longer side, whichever it is, and the expected sizes follow from it.
    struct Row {
        const char* name;
        int width;
        int height;
        JpegOptions options;
        int longestSide;
        int expectedWidth;
        int expectedHeight;
    };
    // The shorter side is rounded to the nearest pixel and not cut: 300 x 200 limited to 160 gives
    // 200 * 160 / 300 = 106.67, so 107, while 1001 x 333 gives 53.2, so 53. A strip of 2000 x 10
    // comes to 0.8 of a pixel and keeps one. Photos already within the limit, such as 100 x 7,
    // keep their size.
    const Row rows[] = {
        {"camera photo, decoded at 1/8", 4000, 3000, kind(Subsampling::S420), 160, 160, 120},
        {"portrait 4:2:2", 1200, 1600, kind(Subsampling::S422), 160, 120, 160},
        {"odd sizes 4:4:0", 1001, 333, kind(Subsampling::S440), 160, 160, 53},
        {"only the whole size covers it", 300, 200, kind(Subsampling::S444), 160, 160, 107},
        {"exactly the size asked for", 160, 120, kind(Subsampling::S420), 160, 160, 120},
        {"a narrow strip stays as it is", 100, 7, kind(Subsampling::S420), 160, 100, 7},
        {"a tall strip stays as it is", 7, 100, kind(Subsampling::S444), 160, 7, 100},
        {"a side of less than a pixel keeps one", 2000, 10, kind(Subsampling::S420), 160, 160, 1},
        {"down to one pixel", 640, 480, kind(Subsampling::S420), 1, 1, 1},
        {"greyscale", 640, 480, kind(Subsampling::S444, JpegColour::Grayscale), 160, 160, 120},
        {"CMYK", 640, 480, kind(Subsampling::S444, JpegColour::Cmyk), 160, 160, 120},
        {"YCCK 4:2:0", 643, 481, kind(Subsampling::S420, JpegColour::Ycck), 160, 160, 120},
        {"progressive", 2000, 1500, kind(Subsampling::S420, JpegColour::Rgb, true), 160, 160, 120},
        {"progressive greyscale", 900, 1200, kind(Subsampling::S444, JpegColour::Grayscale, true), 300, 225, 300},
    };
    const test::TempFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = folder / "photo.jpg";
        test::writeGradientJpeg(path, row.width, row.height, row.options);
        const ScaledPicture picture = decodeJpegScaled(path, row.longestSide);
        EXPECT_EQ(picture.width, row.expectedWidth);
        EXPECT_EQ(picture.height, row.expectedHeight);
        // Holds the buffer to exactly three bytes a pixel, the layout pixelAt relies on.
        EXPECT_EQ(picture.rgb.size(), std::size_t{3} * picture.width * picture.height);
    }
}

// Four quadrants of their own colour: a channel swapped, a picture turned or a row of output
// pixels averaged from the wrong place shows in the middle of some quadrant.
TEST(ScaledDecode, KeepsColoursAndWhereTheyAre)
{
    const Rgb quadrants[4] = {{200, 30, 40}, {30, 180, 60}, {40, 50, 210}, {230, 220, 30}};
    // The lower half adds 2 to the index and the right half adds 1. In a picture of 160 x 120,
    // pixel (120, 30) is right of 80 and above 60, so it takes quadrants[1]. As the size is a
    // parameter, the same function paints the photo and gives the colours expected in the
    // thumbnail.
    const auto pixel = [&](int x, int y, int width, int height) {
        return quadrants[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
    };
    struct Row {
        const char* name;
        JpegOptions options;
        int tolerance;
    };
    const Row rows[] = {
        {"4:2:0", kind(Subsampling::S420), 6},
        {"4:4:4", kind(Subsampling::S444), 6},
        {"progressive 4:2:2", kind(Subsampling::S422, JpegColour::Rgb, true), 6},
        {"CMYK", kind(Subsampling::S444, JpegColour::Cmyk), 8},
        {"YCCK", kind(Subsampling::S420, JpegColour::Ycck), 8},
    };
    const test::TempFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = folder / "photo.jpg";
        constexpr int Width = 1280;
        constexpr int Height = 960;
        test::writeJpeg(path, Width, Height, row.options, [&](int x, int y) { return pixel(x, y, Width, Height); });
        // 1280 x 960 is eight times 160 x 120, so the quadrant borders fall on whole pixels of the
        // thumbnail.
        const ScaledPicture picture = decodeJpegScaled(path, 160);
        ASSERT_EQ(picture.width, 160);
        ASSERT_EQ(picture.height, 120);
        // These are the middles of the four quadrants of 80 x 60 pixels, far from the borders
        // where shrinking and chroma subsampling mix neighbouring colours.
        for (const auto& [x, y] : {std::pair{40, 30}, {120, 30}, {40, 90}, {120, 90}}) {
            SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
            EXPECT_TRUE(near(pixelAt(picture, x, y), pixel(x, y, picture.width, picture.height), row.tolerance));
        }
    }
}

TEST(ScaledDecode, FlatPhotosComeOutFlatInTheirColour)
{
    struct Row {
        const char* name;
        JpegOptions options;
        Rgb colour;
        Rgb expected;
    };
    // The grey row tells the green channel from a weighted brightness: {10, 120, 240} must give
    // 120, while the usual luma weights would give about 101, well outside the tolerance of 3.
    const Row rows[] = {
        {"colour", kind(Subsampling::S420), {90, 140, 210}, {90, 140, 210}},
        {"white", kind(Subsampling::S444), {255, 255, 255}, {255, 255, 255}},
        {"black", kind(Subsampling::S422), {0, 0, 0}, {0, 0, 0}},
        {"greyscale takes the green", kind(Subsampling::S444, JpegColour::Grayscale), {10, 120, 240}, {120, 120, 120}},
        {"CMYK", kind(Subsampling::S444, JpegColour::Cmyk), {200, 100, 50}, {200, 100, 50}},
    };
    const test::TempFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = folder / "flat.jpg";
        test::writeSolidJpeg(path, 1000, 700, row.colour, row.options);
        const ScaledPicture picture = decodeJpegScaled(path, 100);
        // The sizes are asserted before the loops use them to index the buffer; a wrong size ends
        // the test here.
        ASSERT_EQ(picture.width, 100);
        ASSERT_EQ(picture.height, 70);
        // The first wrong pixel ends the test, so a bad decode does not print up to 7000 failures.
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                ASSERT_TRUE(near(pixelAt(picture, x, y), row.expected, 3)) << "pixel " << x << ", " << y;
    }
}

// Half of the file is missing, yet the decode must not throw and must return a picture of full
// thumbnail size, for a baseline and for a progressive photo.
TEST(ScaledDecode, APhotoCutShortGivesWhatWasDecoded)
{
    const test::TempFolder folder;
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const std::string whole =
            test::encodeJpeg(800, 600, kind(Subsampling::S420, JpegColour::Rgb, progressive), [](int, int) {
                return Rgb{220, 40, 40};
            });
        const std::string path = folder / "cut.jpg";
        test::writeFile(path, whole.substr(0, whole.size() / 2));
        // Declared outside the macro, because a variable declared inside ASSERT_NO_THROW would be
        // gone after it.
        ScaledPicture picture;
        ASSERT_NO_THROW(picture = decodeJpegScaled(path, 160));
        EXPECT_EQ(picture.width, 160);
        EXPECT_EQ(picture.height, 120);
        // Baseline rows are stored from the top down, so the first corner lies in the half that
        // was kept. A progressive photo spreads each pixel over several scans, and half of them
        // need not give the final colour, so only its size is checked.
        if (!progressive) {
            EXPECT_TRUE(near(pixelAt(picture, 0, 0), {220, 40, 40}, 6));
        }
    }
}

TEST(ScaledDecode, WhatIsNoPhotoThrows)
{
    const test::TempFolder folder;
    const std::string photo = test::encodeJpeg(64, 48, {}, [](int, int) { return Rgb{1, 2, 3}; });
    test::writeFile(folder / "notes.txt", "These are no pixels.\n");
    test::writeFile(folder / "empty.jpg", "");
    test::writeFile(folder / "header cut short.jpg", photo.substr(0, 100));
    std::filesystem::create_directory(folder / "folder.jpg");
    struct Row {
        const char* name;
        std::string path;
        std::function<void(const std::string&)> expectThrow;
    };
    // Caught by hand instead of with EXPECT_THROW because the message is checked too: it must name
    // the file. An exception of another type leaves the lambda and fails the test.
    const auto jpegError = [](const std::string& path) {
        try {
            (void)decodeJpegScaled(path, 160);
            ADD_FAILURE() << "no exception";
        } catch (const EJpegError& error) {
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        }
    };
    const auto openError = [](const std::string& path) {
        EXPECT_THROW((void)decodeJpegScaled(path, 160), EFOpenError);
    };
    // The kind of error tells where it went wrong: what opens but holds no usable JPEG, even an
    // empty file, gives EJpegError, while a missing file and a folder give EFOpenError.
    const Row rows[] = {
        {"a text file", folder / "notes.txt", jpegError},
        {"an empty file", folder / "empty.jpg", jpegError},
        {"a header cut short", folder / "header cut short.jpg", jpegError},
        {"a missing file", folder / "missing.jpg", openError},
        {"a folder", folder / "folder.jpg", openError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.expectThrow(row.path);
    }
}

TEST(ScaledDecode, ASizeBelowOnePixelIsRefused)
{
    const test::TempFolder folder;
    // A sound photo is in place, so the exception can only come from the size of 0.
    test::writeSolidJpeg(folder / "photo.jpg", 16, 16, {1, 2, 3});
    EXPECT_THROW((void)decodeJpegScaled(folder / "photo.jpg", 0), std::invalid_argument);
}

// A gate that grants at once and counts; it may ask the decode to stop when it is asked, which
// is the moment the header is read and the rows are about to be decoded.
class CountingGate : public MemoryGate {
public:
    // The gate does not own the stop source, which must outlive it; without one it only counts.
    explicit CountingGate(std::stop_source* stopWhenAsked = nullptr) : stopWhenAsked_(stopWhenAsked) {}

    // The stop is requested before this returns, so the decode goes on with its memory granted and
    // its token already stopped. It must then release that memory on the way out.
    void acquire(std::uint64_t bytes, std::stop_token /*stop*/) override
    {
        ++acquired;
        held += bytes;
        if (stopWhenAsked_)
            stopWhenAsked_->request_stop();
    }
    void release(std::uint64_t bytes) noexcept override { held -= bytes; }

    int acquired = 0;
    // Bytes granted and not yet given back. It is unsigned, so releasing more than was acquired
    // wraps to a huge number, and a final 0 means that the amounts matched.
    std::uint64_t held = 0;

private:
    std::stop_source* stopWhenAsked_;
};

// Closing a window must not wait for a decode of a huge photo: a stop asked for once its
// header is read ends the decode before its rows, and one asked for before it starts reads nothing.
TEST(ScaledDecode, AStopEndsTheDecodeOfAHugePhotoBeforeItsRows)
{
    const test::TempFolder folder;
    const std::string path = folder / "huge.jpg";
    test::writeSolidJpeg(path, 8000, 6000, {90, 120, 150});

    std::stop_source stop;
    CountingGate gate(&stop);
    EXPECT_THROW((void)decodeJpegScaled(path, 160, {stop.get_token(), &gate}), EStopped);
    EXPECT_EQ(gate.acquired, 1); // the decode was under way
    EXPECT_EQ(gate.held, 0U);    // and gave its memory back

    // Stopped before: not even the file is read, so a missing one says nothing.
    EXPECT_THROW((void)decodeJpegScaled(folder / "missing.jpg", 160, {stop.get_token(), nullptr}), EStopped);
}

// A stop that can come but does not, and a gate, change no pixel.
TEST(ScaledDecode, AStoppableDecodeGivesTheSamePicture)
{
    const test::TempFolder folder;
    const std::string path = folder / "photo.jpg";
    test::writeGradientJpeg(path, 1200, 900, kind(Subsampling::S420));
    const ScaledPicture plain = decodeJpegScaled(path, 160);

    // Its token reports that a stop is possible, unlike the default one in the plain decode,
    // though none is ever requested.
    const std::stop_source stop;
    CountingGate gate;
    const ScaledPicture stoppable = decodeJpegScaled(path, 160, {stop.get_token(), &gate});
    EXPECT_EQ(stoppable.width, plain.width);
    EXPECT_EQ(stoppable.height, plain.height);
    // Compared byte for byte, without a tolerance: both decodes read the same file.
    EXPECT_EQ(stoppable.rgb, plain.rgb);
    EXPECT_EQ(gate.acquired, 1);
    EXPECT_EQ(gate.held, 0U);
}

} // namespace
} // namespace kelvara
