/*
 * Checks that 24-bit bitmap files are read into a view of their pixels, by path or through an open
 * descriptor. A 3 x 2 image built in memory is the one good file; the tests write it as it is,
 * with its rows swapped, or with a header field patched or bytes cut off. Files are removed or
 * replaced before the pixels are looked at, so a view that still depended on the name would fail.
 */
#include "platform/BitmapFile.h"

#include "platform/BmpFormat.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>

namespace kelvara {
namespace {

// A 3 x 2 bitmap file whose pixel (x, y) is (10x + y, 100 + y, 200 - x).
std::string smallBitmapFile()
{
    BmpBuffer bitmap(3, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            std::uint8_t* bgr = bitmap.row(y) + std::ptrdiff_t{3} * x;
            // Bytes go blue, green, red. The three ranges do not overlap (red 0 to 21, green 100
            // to 101, blue 198 to 200), so mixed-up channels, rows or columns show.
            bgr[0] = static_cast<std::uint8_t>(200 - x);
            bgr[1] = static_cast<std::uint8_t>(100 + y);
            bgr[2] = static_cast<std::uint8_t>(10 * x + y);
        }
    }
    // The buffer holds the headers as well as the rows, 54 + 2 * 12 = 78 bytes. The length is
    // passed because the bytes contain zeros.
    return {reinterpret_cast<const char*>(bitmap.data()), bitmap.size()};
}

void expectSmallBitmap(const BitmapView& view)
{
    // The size is asserted first so that no pixel outside the image is asked for.
    ASSERT_EQ(view.width(), 3);
    ASSERT_EQ(view.height(), 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const Rgb expected{static_cast<std::uint8_t>(10 * x + y), static_cast<std::uint8_t>(100 + y),
                               static_cast<std::uint8_t>(200 - x)};
            EXPECT_EQ(view.pixel(x, y), expected) << x << "," << y;
        }
    }
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    // Lowest byte first, the order of BMP header fields: 8 << 16 | 1 is stored as 01 00 08 00. The
    // string must already reach at + 4 bytes.
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

TEST(BitmapFileTest, ReadsBackEveryPixelAndStaysValidOnceTheFileIsDeleted)
{
    const test::TempFolder folder;
    test::writeFile(folder / "small.bmp", smallBitmapFile());
    const BitmapFile bitmap(folder / "small.bmp");
    std::filesystem::remove(folder / "small.bmp");
    expectSmallBitmap(bitmap.view());
}

TEST(BitmapFileTest, ReadsRowsStoredTopRowFirst)
{
    // Swap the two stored rows (12 bytes each) and mark the height negative.
    std::string bytes = smallBitmapFile();
    // A row is 3 * 3 = 9 bytes, padded to a multiple of four. The rows therefore start at 54 and
    // 66.
    bytes = bytes.substr(0, 54) + bytes.substr(66, 12) + bytes.substr(54, 12);
    put32(bytes, 22, static_cast<std::uint32_t>(-2));
    const test::TempFolder folder;
    test::writeFile(folder / "topdown.bmp", bytes);
    expectSmallBitmap(BitmapFile(folder / "topdown.bmp").view());
}

TEST(BitmapFileTest, RefusesWhatIsNotAWhole24BitBitmap)
{
    const std::string good = smallBitmapFile();
    const auto patched = [&good](std::size_t at, std::uint32_t value) {
        std::string bytes = good;
        put32(bytes, at, value);
        return bytes;
    };
    struct Row {
        const char* name;
        std::string bytes;
        const char* why;
    };
    // The offsets are header fields: 10 is where the pixels start, 14 the info header's size, 18
    // the width, 30 the compression. At 26 two 16-bit fields are patched together, 1 plane and 8
    // bits per pixel. Pixels moved to 60 would need 60 + 24 = 84 bytes of a 78-byte file.
    const Row cases[] = {
        {"empty", "", "the file is too short"},
        {"headers cut", good.substr(0, 40), "the file is too short"},
        {"PNG", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(60, '\0'), "it does not start with \"BM\""},
        {"8 bits per pixel", patched(26, 1 | 8 << 16), "not 24 bits per pixel"},
        {"compressed", patched(30, 1), "compressed"},
        {"zero width", patched(18, 0), "bad size"},
        {"old info header", patched(14, 12), "unknown info header"},
        {"last row missing", good.substr(0, good.size() - 1), "the pixel rows are cut off"},
        {"pixels past the end", patched(10, 60), "the pixel rows are cut off"},
    };
    const test::TempFolder folder;
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        test::writeFile(folder / "bad.bmp", row.bytes);
        try {
            const BitmapFile bitmap(folder / "bad.bmp");
            // Reached only if the constructor did not throw; otherwise a bad file that loads would
            // pass unnoticed.
            ADD_FAILURE() << "loaded";
        } catch (const EBitmapError& error) {
            EXPECT_EQ(error.what(),
                      "\"" + folder / "bad.bmp" + "\" is not a 24-bit uncompressed bitmap file: " + row.why);
        }
    }
}

TEST(BitmapFileTest, AFileThatCannotBeOpenedIsAnOpenError)
{
    const test::TempFolder folder;
    EXPECT_THROW(BitmapFile(folder / "missing.bmp"), EFOpenError);
    // Opening a directory read-only succeeds on POSIX systems, so this error cannot come from
    // open() failing.
    EXPECT_THROW(BitmapFile(folder.path()), EFOpenError);
}

TEST(BitmapFileTest, MapsTheFileOpenAtADescriptorWhateverItsNameNowHolds)
{
    const test::TempFolder folder;
    const std::string bytes = smallBitmapFile();
    test::writeFile(folder / "small.bmp", bytes);
    FileDescriptor fd = openFile((folder / "small.bmp").c_str(), O_RDONLY);
    ASSERT_TRUE(fd);
    // Another file put in its place is not what the descriptor reads.
    std::filesystem::remove(folder / "small.bmp");
    // Seven bytes are too few for a bitmap, so opening by name again would throw instead of giving
    // the old pixels.
    test::writeFile(folder / "small.bmp", "planted");
    const BitmapFile bitmap(fd.get(), folder / "small.bmp");
    // Closed before the pixels are read: the bitmap must not need the caller's descriptor after
    // construction.
    fd.reset();
    expectSmallBitmap(bitmap.view());

    const FileDescriptor dir = openFile(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_THROW(BitmapFile(dir.get(), folder.path()), EFOpenError);
}

} // namespace
} // namespace kelvara
