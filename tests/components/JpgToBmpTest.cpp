/*
 * Converts generated JPEG files to BMP and compares the pixels with those djpeg produces from the
 * same file, so the expected picture comes from a separate program. Other tests cover the BMP byte
 * layout, the error and the file left behind by each kind of failure, the memory limit, and
 * conversion on several threads. The tests go through convert, which sets up a fresh TJpegToBmp
 * for each call, and compare pictures with sameImage. The scan helpers find places where a photo
 * can be cut short without breaking its marker segments.
 */
#include "components/JpgToBmp.h"

#include "platform/BitmapFile.h"
#include "platform/Errors.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

namespace kelvara {
namespace {

using test::JpegColour;
using test::JpegOptions;
using test::RgbImage;
using test::Subsampling;

// A memoryLimit of 0 means that the converter keeps its own default; it is not passed on as a
// limit of nothing.
void convert(const std::string& jpeg, const std::string& bmp, std::uint64_t memoryLimit = 0)
{
    TJpegToBmp converter;
    converter.JpegFile = jpeg;
    converter.BmpFile = bmp;
    if (memoryLimit != 0)
        converter.MemoryLimit = memoryLimit;
    converter.Convert();
}

// Sizes are compared first, so that the loops never ask the expected picture for a pixel outside
// it. The first differing pixel ends the comparison, which keeps a failure to one readable message
// with its position and both colours.
testing::AssertionResult sameImage(const RgbImage& actual, const RgbImage& expected)
{
    if (actual.width != expected.width || actual.height != expected.height)
        return testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", expected "
                                           << expected.width << "x" << expected.height;
    for (int y = 0; y < actual.height; ++y) {
        for (int x = 0; x < actual.width; ++x) {
            const Rgb a = actual.at(x, y);
            const Rgb e = expected.at(x, y);
            if (a != e)
                return testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << int(a.r) << "," << int(a.g) << "," << int(a.b)
                       << ", expected " << int(e.r) << "," << int(e.g) << "," << int(e.b);
        }
    }
    return testing::AssertionSuccess();
}

// Byte offsets into the file, with end one past the last byte of the scan, so that the midpoint of
// the two lies within the data.
struct ScanData {
    std::size_t begin;
    std::size_t end;
};

// The entropy-coded data of each scan, restart markers included.
std::vector<ScanData> scans(const std::string& jpeg)
{
    std::vector<ScanData> found;
    for (std::size_t sos = jpeg.find("\xFF\xDA"); sos != std::string::npos; sos = jpeg.find("\xFF\xDA", sos + 2)) {
        // The segment length is big-endian and counts its own two bytes but not the marker. With a
        // length of 12 the data begins at sos + 14.
        const auto length = static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[sos + 2]) << 8 |
                                                     static_cast<std::uint8_t>(jpeg[sos + 3]));
        const std::size_t begin = sos + 2 + length;
        std::size_t end = begin;
        while (end + 1 < jpeg.size()) {
            const auto next = static_cast<std::uint8_t>(jpeg[end + 1]);
            // Inside scan data 0xFF is followed by 0 when it is a plain data byte, and by 0xD0 to
            // 0xD7 when it is a restart marker. Neither ends the scan; another byte after 0xFF
            // means that the next marker has been reached.
            if (static_cast<std::uint8_t>(jpeg[end]) == 0xFF && next != 0 && (next < 0xD0 || next > 0xD7))
                break;
            ++end;
        }
        found.push_back({begin, end});
        // The loop header searches from sos + 2, so this makes the search resume exactly at end.
        // Without the subtraction, a scan header that directly follows this scan would be skipped.
        sos = end - 2;
    }
    return found;
}

// Cut in the middle of the scan data around the middle of the file, so that a marker segment
// is never broken (that is an error, not a short file).
std::size_t middleOfAScan(const std::string& jpeg)
{
    // Takes the first scan that ends beyond the middle of the file and cuts it at its own
    // midpoint. In a 1000-byte file whose scans cover 100 to 400 and 450 to 900, the second is
    // chosen and the cut falls at 675.
    const std::vector<ScanData> all = scans(jpeg);
    for (const ScanData& scan : all) {
        if (scan.end > jpeg.size() / 2)
            return (scan.begin + scan.end) / 2;
    }
    // Reached when the last scan ends before the middle, for example if much data follows it. The
    // photo must have at least one scan, since back() on an empty vector is undefined.
    return (all.back().begin + all.back().end) / 2;
}

// Half drops the later part of the picture data, while AfterHeader leaves 16 bytes of the first
// scan, so that nearly the whole picture has to be filled in by the decoder.
enum class Cut { None, Half, AfterHeader };

struct DecodeCase {
    const char* name;
    int width;
    int height;
    JpegOptions options;
    Cut cut = Cut::None;
};

// Writes the fixture, converts it and decodes it with djpeg using the same settings.
void expectSameAsDjpeg(const DecodeCase& row, const std::vector<std::string>& djpegOptions)
{
    SCOPED_TRACE(row.name);
    const test::TempFolder folder;
    // The photo is encoded whole and shortened afterwards, so the header still states the full
    // size and both decoders must produce a picture of that size.
    std::string bytes = test::encodeJpeg(row.width, row.height, row.options, [&row](int x, int y) {
        return test::gradientPixel(x, y, row.width, row.height);
    });
    if (row.cut == Cut::Half)
        bytes.resize(middleOfAScan(bytes));
    else if (row.cut == Cut::AfterHeader)
        bytes.resize(scans(bytes).front().begin + 16);
    test::writeFile(folder / "photo.jpg", bytes);

    convert(folder / "photo.jpg", folder / "photo.bmp");
    // djpeg reads the very file that was converted, so the two results can differ only through
    // decoding. The match must be exact, with no tolerance for rounding.
    const RgbImage expected = test::decodeWithDjpeg(folder / "photo.jpg", djpegOptions, folder / "djpeg.bmp");
    EXPECT_TRUE(sameImage(test::readBmp(folder / "photo.bmp"), expected));
}

TEST(JpgToBmpTest, ColourPhotosDecodeExactlyAsDjpegWithTheFloatIdct)
{
    // The options are given in order: quality, subsampling, progressive, restart interval, colour.
    // The odd sizes leave partly filled blocks at the right and bottom edges, and 1x1 and 9x9 do
    // not fill even one 16x16 unit of 4:2:0.
    const DecodeCase cases[] = {
        {"640x480 4:2:0", 640, 480, {90, Subsampling::S420}},
        {"4:2:2", 203, 157, {90, Subsampling::S422}},
        {"4:4:4", 203, 157, {95, Subsampling::S444}},
        {"4:4:0", 203, 157, {85, Subsampling::S440}},
        {"progressive 4:2:0", 333, 211, {80, Subsampling::S420, true}},
        {"progressive 4:4:4", 120, 90, {100, Subsampling::S444, true}},
        {"restart markers", 250, 190, {85, Subsampling::S420, false, 3}},
        {"1x1", 1, 1, {90, Subsampling::S420}},
        {"9x9", 9, 9, {90, Subsampling::S420}},
        {"1001x667", 1001, 667, {75, Subsampling::S420}},
        {"cut in half", 320, 240, {90, Subsampling::S420}, Cut::Half},
        {"cut after the header", 320, 240, {90, Subsampling::S420}, Cut::AfterHeader},
        // Block smoothing only shows in a progressive photo whose later scans are missing.
        {"progressive cut in half", 320, 240, {90, Subsampling::S420, true}, Cut::Half},
        {"CMYK", 211, 157, {90, Subsampling::S444, false, 0, JpegColour::Cmyk}},
        {"YCCK 4:2:0", 211, 157, {90, Subsampling::S420, false, 0, JpegColour::Ycck}},
        {"progressive YCCK", 97, 61, {80, Subsampling::S422, true, 0, JpegColour::Ycck}},
    };
    for (const DecodeCase& row : cases)
        expectSameAsDjpeg(row, {"-dct", "float"});
}

TEST(JpgToBmpTest, GreyscalePhotosAreQuantisedTo236DitheredGreyLevels)
{
    const DecodeCase cases[] = {
        {"grey", 320, 240, {90, Subsampling::S444, false, 0, JpegColour::Grayscale}},
        {"grey odd size with restarts", 101, 77, {70, Subsampling::S444, false, 2, JpegColour::Grayscale}},
        {"grey progressive", 160, 120, {90, Subsampling::S444, true, 0, JpegColour::Grayscale}},
        {"grey 1x1", 1, 1, {90, Subsampling::S444, false, 0, JpegColour::Grayscale}},
        {"grey cut in half", 160, 120, {90, Subsampling::S444, true, 0, JpegColour::Grayscale}, Cut::Half},
    };
    // djpeg needs the same number of colours and the same Floyd-Steinberg dithering. That
    // dithering passes each pixel's error on to its neighbours, so one different choice would
    // spread over the pixels after it.
    for (const DecodeCase& row : cases)
        expectSameAsDjpeg(row, {"-dct", "float", "-colors", "236", "-dither", "fs"});

    // The levels themselves: equal channels, evenly spaced over 0 to 255.
    std::set<int> levels;
    // Level j is j * 255 / 235 rounded to the nearest integer, 117 being half of 235 rounded down.
    // Level 0 gives 0, level 1 gives 372 / 235 = 1 and level 235 gives 255. The step is larger
    // than 1, so the 236 levels are distinct.
    for (int j = 0; j < 236; ++j)
        levels.insert((j * 255 + 117) / 235);
    const test::TempFolder folder;
    test::writeGradientJpeg(folder / "grey.jpg", 64, 256, {90, Subsampling::S444, false, 0, JpegColour::Grayscale});
    convert(folder / "grey.jpg", folder / "grey.bmp");
    const RgbImage image = test::readBmp(folder / "grey.bmp");
    std::set<int> seen;
    for (const Rgb& p : image.pixels) {
        ASSERT_TRUE(p.r == p.g && p.g == p.b);
        ASSERT_TRUE(levels.count(p.r) == 1) << int(p.r);
        seen.insert(p.r);
    }
    // Without this check, a picture of a single grey level would pass the tests above.
    EXPECT_GT(seen.size(), 100U);
}

TEST(JpgToBmpTest, WritesAStandardBottomUp24BitFileThatTheLoaderReadsBackExactly)
{
    const test::TempFolder folder;
    test::writeGradientJpeg(folder / "photo.jpg", 9, 5);
    convert(folder / "photo.jpg", folder / "photo.bmp");

    const std::string bytes = test::readFile(folder / "photo.bmp");
    // Puts four bytes together with the lowest first, whatever the byte order of the machine. Each
    // byte goes through uint8_t, because a negative char would set the higher bits.
    const auto le32 = [&bytes](std::size_t at) {
        return static_cast<std::uint32_t>(
            static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
            static_cast<std::uint8_t>(bytes[at + 2]) << 16 | static_cast<std::uint8_t>(bytes[at + 3]) << 24);
    };
    const std::size_t stride = 28; // 27 bytes of pixels, one of padding
    // Two headers of 14 and 40 bytes, then five rows of 28: 54 + 140 = 194 bytes, with nothing
    // after the last row.
    ASSERT_EQ(bytes.size(), 54 + 5 * stride);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(le32(2), bytes.size());
    EXPECT_EQ(le32(10), 54U);
    EXPECT_EQ(le32(14), 40U);
    EXPECT_EQ(le32(18), 9U);
    EXPECT_EQ(le32(22), 5U); // positive: bottom row first
    // Two 16-bit fields read at once: one plane in the low half and 24 bits a pixel in the high
    // half.
    EXPECT_EQ(le32(26), 1U | 24U << 16);
    EXPECT_EQ(le32(30), 0U);
    for (std::size_t row = 0; row < 5; ++row)
        EXPECT_EQ(bytes[54 + row * stride + 27], '\0') << "padding of row " << row;

    // Against the reference reader, and against the decode held in memory.
    const BitmapFile loaded(folder / "photo.bmp");
    const RgbImage written = test::readBmp(folder / "photo.bmp");
    EXPECT_TRUE(sameImage(test::toRgbImage(loaded.view()), written));
    const std::string jpeg = test::readFile(folder / "photo.jpg");
    // The decode to memory must give the same bytes as the file, headers and padding included, not
    // just the same pixels.
    const BmpBuffer inMemory = decodeJpegToBmp(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size(),
                                               TJpegToBmp::defaultMemoryLimit());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inMemory.data()), inMemory.size()), bytes);
    EXPECT_TRUE(sameImage(test::toRgbImage(inMemory.view()), written));
}

enum class Failure { Open, Create, Jpeg };
// What stands at the bitmap's path after the failure: nothing, a file of 0 bytes, or the folder
// that was there before.
enum class BmpLeft { None, Empty, Folder };

struct FailureCase {
    const char* name;
    std::function<void(const test::TempFolder&)> prepare; // writes photo.jpg
    const char* bmp;                                      // relative to the folder
    Failure failure;
    std::string message; // with $ for the folder
    BmpLeft left;
};

using test::openDescriptors;

// The search resumes behind the inserted folder, so a dollar sign in the folder's own name is not
// replaced again and the loop ends.
std::string expand(std::string text, const std::string& folder)
{
    for (std::size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + folder.size()))
        text.replace(at, 1, folder);
    return text;
}

TEST(JpgToBmpTest, FailuresCloseBothFilesAndLeaveAnEmptyBitmapBehind)
{
    const auto writeJpegBytes = [](std::string bytes) {
        return [bytes](const test::TempFolder& folder) { test::writeFile(folder / "photo.jpg", bytes); };
    };
    const std::string small = test::encodeJpeg(16, 16, {}, [](int, int) { return Rgb{1, 2, 3}; });
    // The length is given because the data contains zero bytes; built from the literal alone, the
    // string would stop after the first 8 bytes.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 29);
    // An empty bitmap is expected even where the photo could not be opened. The 65500 x 65500 case
    // changes only the size in a tiny file's header: the bitmap would take 65500 * 65500 * 3
    // bytes, about 12.9 GB, so the refusal has to come from the stated size.
    const FailureCase cases[] = {
        {"missing photo", [](const test::TempFolder&) {}, "out.bmp", Failure::Open,
         "Cannot open file \"$photo.jpg\". No such file or directory", BmpLeft::Empty},
        {"photo is a folder",
         [](const test::TempFolder& folder) { std::filesystem::create_directory(folder / "photo.jpg"); }, "out.bmp",
         Failure::Open, "Cannot open file \"$photo.jpg\". Is a directory", BmpLeft::Empty},
        {"0-byte photo", writeJpegBytes(""), "out.bmp", Failure::Jpeg, "Empty input file", BmpLeft::Empty},
        {"PNG named .jpg", writeJpegBytes(png), "out.bmp", Failure::Jpeg, "Not a JPEG file: starts with 0x89 0x50",
         BmpLeft::Empty},
        {"header cut short", writeJpegBytes(small.substr(0, 100)), "out.bmp", Failure::Jpeg,
         "JPEG datastream contains no image", BmpLeft::Empty},
        {"header claims 65500 x 65500", writeJpegBytes(test::withFrameSize(small, 65500, 65500)), "out.bmp",
         Failure::Jpeg, "The photo of 65500 x 65500 pixels is too large to decode", BmpLeft::Empty},
        {"bitmap in a missing folder", writeJpegBytes(small), "missing/out.bmp", Failure::Create,
         "Cannot create file \"$missing/out.bmp\". No such file or directory", BmpLeft::None},
        {"bitmap path is a folder",
         [&small](const test::TempFolder& folder) {
             test::writeFile(folder / "photo.jpg", small);
             std::filesystem::create_directory(folder / "out.bmp");
         },
         "out.bmp", Failure::Create, "Cannot create file \"$out.bmp\". Is a directory", BmpLeft::Folder},
    };
    for (const FailureCase& row : cases) {
        SCOPED_TRACE(row.name);
        const test::TempFolder folder;
        row.prepare(folder);
        // Counted after the case's files are prepared and again once the exception has been
        // handled, so a file left open on an error path shows as a difference.
        const std::size_t descriptors = openDescriptors();
        try {
            convert(folder / "photo.jpg", folder / row.bmp);
            ADD_FAILURE() << "converted";
        } catch (const EKelvaraError& error) {
            EXPECT_EQ(error.what(), expand(row.message, folder.path()));
            switch (row.failure) {
            case Failure::Open:
                // The catch takes the common base class, so the cast is what tells the kinds of
                // failure apart.
                EXPECT_NE(dynamic_cast<const EFOpenError*>(&error), nullptr);
                break;
            case Failure::Create:
                EXPECT_NE(dynamic_cast<const EFCreateError*>(&error), nullptr);
                break;
            case Failure::Jpeg:
                EXPECT_NE(dynamic_cast<const EJpegError*>(&error), nullptr);
                break;
            }
        }
        EXPECT_EQ(openDescriptors(), descriptors);
        const std::filesystem::path bmp(folder / row.bmp);
        switch (row.left) {
        case BmpLeft::None:
            EXPECT_FALSE(std::filesystem::exists(bmp));
            break;
        case BmpLeft::Empty:
            EXPECT_TRUE(std::filesystem::is_regular_file(bmp) && std::filesystem::file_size(bmp) == 0);
            break;
        case BmpLeft::Folder:
            EXPECT_TRUE(std::filesystem::is_directory(bmp));
            break;
        }
    }
}

TEST(JpgToBmpTest, AnOldBitmapIsReplacedEvenWhenReadOnly)
{
    const test::TempFolder folder;
    test::writeSolidJpeg(folder / "photo.jpg", 4, 2, {10, 200, 30});
    test::writeFile(folder / "out.bmp", std::string(5000, 'x'));
    // An ordinary user cannot open this file for writing, so writing into it in place would fail;
    // the conversion has to replace it.
    std::filesystem::permissions(folder / "out.bmp", std::filesystem::perms::owner_read);

    convert(folder / "photo.jpg", folder / "out.bmp");
    // Four pixels make 12 bytes, which needs no padding, so the file is 78 bytes. Remains of the
    // old 5000 bytes would show in the size.
    EXPECT_EQ(std::filesystem::file_size(folder / "out.bmp"), 54U + 2 * 12);
    const BitmapFile loaded(folder / "out.bmp");
    EXPECT_EQ(loaded.width(), 4);
    EXPECT_EQ(loaded.height(), 2);
}

TEST(JpgToBmpTest, ThePhotoAndItsBuffersMustFitTheMemoryLimit)
{
    const test::TempFolder folder;
    // Baseline: the file's data and the bitmap are all that is large.
    test::writeGradientJpeg(folder / "baseline.jpg", 200, 100);
    // A row of 200 pixels is 600 bytes, so 100 rows take 60,000, plus 54 for the headers. The
    // limit is inclusive: exactly this amount succeeds and one byte less fails.
    const std::uint64_t baseline = std::filesystem::file_size(folder / "baseline.jpg") + 54 + 60'000;
    EXPECT_NO_THROW(convert(folder / "baseline.jpg", folder / "out.bmp", baseline));
    EXPECT_THROW(convert(folder / "baseline.jpg", folder / "out.bmp", baseline - 1), EJpegError);

    // Progressive: libjpeg also holds every coefficient, 2 bytes a sample (here 1.44 MB).
    test::writeGradientJpeg(folder / "progressive.jpg", 600, 400, {90, Subsampling::S444, true});
    // The file and the bitmap alone, 600 * 3 * 400 = 720,000 bytes of pixels. Another 100,000
    // cannot hold the 1.44 MB of coefficients, while 3,000,000 leaves room for them and for
    // libjpeg's smaller buffers. The bounds are loose because the exact need depends on the
    // library.
    const std::uint64_t progressive = std::filesystem::file_size(folder / "progressive.jpg") + 54 + 720'000;
    EXPECT_THROW(convert(folder / "progressive.jpg", folder / "out.bmp", progressive + 100'000), EJpegError);
    EXPECT_NO_THROW(convert(folder / "progressive.jpg", folder / "out.bmp", progressive + 3'000'000));

    // The argument divides the limit, so four converters given a quarter each stay within what one
    // may use.
    EXPECT_EQ(TJpegToBmp::defaultMemoryLimit(4), TJpegToBmp::defaultMemoryLimit(1) / 4);
}

TEST(JpgToBmpTest, ConvertersOnSeveralThreadsGiveTheSamePixels)
{
    const test::TempFolder folder;
    const JpegOptions kinds[] = {{90, Subsampling::S420},
                                 {80, Subsampling::S444, true},
                                 {90, Subsampling::S444, false, 0, JpegColour::Grayscale},
                                 {90, Subsampling::S420, false, 0, JpegColour::Ycck}};
    std::vector<RgbImage> expected;
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const std::string name = "photo" + std::to_string(i);
        // Each photo has its own width, 300 to 303, so a result mixed up with another photo's
        // fails on size already.
        test::writeGradientJpeg(folder / (name + ".jpg"), 300 + static_cast<int>(i), 200, kinds[i]);
        convert(folder / (name + ".jpg"), folder / (name + ".bmp"));
        expected.push_back(test::readBmp(folder / (name + ".bmp")));
    }

    std::vector<std::thread> workers;
    // Sized before the threads start, so the vector never moves, and each worker appends to its
    // own element without a lock.
    std::vector<std::vector<RgbImage>> results(3);
    for (std::size_t w = 0; w < results.size(); ++w) {
        // The index is captured by value because the loop changes it while the worker runs. The
        // photos are shared for reading, but each worker writes a bitmap of its own.
        workers.emplace_back([&folder, &results, &kinds, w] {
            const std::string bmp = folder / ("worker" + std::to_string(w) + ".bmp");
            for (int round = 0; round < 3; ++round) {
                for (std::size_t i = 0; i < std::size(kinds); ++i) {
                    convert(folder / ("photo" + std::to_string(i) + ".jpg"), bmp);
                    results[w].push_back(test::toRgbImage(BitmapFile(bmp).view()));
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    for (const auto& images : results) {
        // Three rounds of four photos give 12 pictures in order, so picture 6 is compared with
        // photo 6 % 4 = 2.
        ASSERT_EQ(images.size(), 3 * std::size(kinds));
        for (std::size_t i = 0; i < images.size(); ++i)
            EXPECT_TRUE(sameImage(images[i], expected[i % std::size(kinds)])) << "photo " << i % std::size(kinds);
    }
}

} // namespace
} // namespace kelvara
