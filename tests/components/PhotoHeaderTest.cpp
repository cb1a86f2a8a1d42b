/*
 * Checks the size read from a photo's header against the known size of pictures encoded on the
 * spot. Each photo's path is used three times, for the sound file, an empty one and plain text, so
 * every extension is tried with all three.
 */
#include "components/PhotoHeader.h"

#include "platform/Errors.h"
#include "tests/support/PhotoFormatFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using test::TempFolder;

Rgb pixel(int x, int y)
{
    return test::gradientPixel(x, y, 70, 50);
}

// The size the header records is the size the decoder gives, for every format: a HEIF file's
// turned by its container.
TEST(PhotoHeaderTest, EveryFormatGivesTheDecodedSize)
{
    const TempFolder folder;
    test::TiffOptions tiles;
    tiles.tiled = true;
    std::vector<std::tuple<std::string, std::string, HeaderSize>> photos{
        {"photo.jpg", test::encodeJpeg(70, 50, {}, pixel), {70, 50}},
        {"photo.png", test::encodePng(70, 50, {}, pixel), {70, 50}},
        {"photo.tif", test::encodeTiff(70, 50, tiles, pixel), {70, 50}},
        {"lossy.webp", test::encodeWebp(70, 50, 80, pixel), {70, 50}},
        {"lossless.webp", test::encodeWebp(70, 50, -1, pixel, [](int, int) { return std::uint8_t{9}; }), {70, 50}},
    };
    // An encoder that returns nothing leaves its format out of the test. The last argument, 6,
    // makes this a turned picture, so 70 by 50 is expected as 50 by 70.
    if (auto heic = test::encodeHeif(70, 50, test::HeifCodec::Hevc, 60, pixel, 6))
        photos.emplace_back("turned.heic", std::move(*heic), HeaderSize{50, 70});
    if (auto avif = test::encodeHeif(70, 50, test::HeifCodec::Av1, 60, pixel))
        photos.emplace_back("photo.avif", std::move(*avif), HeaderSize{70, 50});
    for (const auto& [name, bytes, size] : photos) {
        SCOPED_TRACE(name);
        const std::string path = folder / name;
        test::writeFile(path, bytes);
        EXPECT_EQ(readPhotoHeaderSize(path), size);
        test::writeFile(path, "");
        // An empty file gives the default size and no exception, unlike the text written next,
        // which must throw.
        EXPECT_EQ(readPhotoHeaderSize(path), HeaderSize{});
        test::writeFile(path, "no photo here, not even its header");
        EXPECT_THROW((void)readPhotoHeaderSize(path), EKelvaraError);
    }
    // A file that cannot be opened has its own error type.
    EXPECT_THROW((void)readPhotoHeaderSize(folder / "missing.png"), EFOpenError);
}

} // namespace
} // namespace kelvara
