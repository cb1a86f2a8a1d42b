// Photos of every format through both routes of Make: the whole one through a bitmap file and
// the fast one that sums rows into the cells as they arrive.
#include "photoid/FastPhotoId.h"
#include "photoid/FastPhotoMaker.h"

#include "photoid/CachingPhotoMaker.h"
#include "photoid/PhotoIdCache.h"

#include "photoid/CellAverage.h"
#include "photoid/MadePhoto.h"
#include "photoid/WorkFile.h"
#include "tests/support/PhotoFormatFixtures.h"
#include "tests/support/ReferenceCells.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sys/resource.h>
#include <unistd.h>

namespace kelvara {
namespace {

using test::TempFolder;

const std::uint64_t Limit = TJpegToBmp::defaultMemoryLimit(1);

Rgb scene(int x, int y)
{
    return test::gradientPixel(x, y, 320, 240);
}

Rgb halfScene(int x, int y)
{
    return test::gradientPixel(2 * x, 2 * y, 320, 240);
}

struct SavedPhoto {
    std::string name;
    std::optional<std::string> bytes; // none: no encoder for it here
};

MadePhoto madeByFastMaker(const std::string& path, const TempFolder& folder)
{
    const std::unique_ptr<PhotoMaker> maker = fastPhotoMakers()({folder.path() + "/", Limit, nullptr});
    return maker->make(path, {});
}

// One photo saved as every format Make reads: each gets a data line, and the fast route gives
// exactly what the whole route gives.
TEST(PhotoFormatsMakeTest, EveryFormatGetsADataLineOnBothRoutes)
{
    const TempFolder folder;
    const SavedPhoto photos[] = {
        {"photo.jpg", test::encodeJpeg(320, 240, {}, scene)},
        {"photo.jpeg", test::encodeJpeg(320, 240, {}, scene)},
        {"photo.png", test::encodePng(320, 240, {}, scene)},
        {"photo.webp", test::encodeWebp(320, 240, 80, scene)},
        {"photo.heic", test::encodeHeif(320, 240, test::HeifCodec::Hevc, 60, scene)},
        {"photo.avif", test::encodeHeif(320, 240, test::HeifCodec::Av1, 60, scene)},
        {"photo.tif", test::encodeTiff(160, 120, {}, halfScene)},
    };
    std::optional<PhotoId> jpegId;
    for (const SavedPhoto& saved : photos) {
        SCOPED_TRACE(saved.name);
        if (!saved.bytes) {
            std::cout << "no encoder for " << saved.name << " here; not checked\n";
            continue;
        }
        const std::string path = folder / saved.name;
        test::writeFile(path, *saved.bytes);
        const MadePhoto whole = makePhoto(path, folder / "photo.bmp", Limit);
        ASSERT_EQ(whole.line, MadePhoto::Line::Data) << whole.reason;
        EXPECT_TRUE(whole.shown);
        EXPECT_FALSE(whole.preview.empty());
        EXPECT_NE(whole.identity, FileIdentity{});
        ASSERT_TRUE(whole.content.has_value());
        EXPECT_EQ(*whole.content,
                  contentHashOf({reinterpret_cast<const std::byte*>(saved.bytes->data()), saved.bytes->size()}));

        const std::optional<FastPhotoId> fast = fastPhotoIdOf(path, Limit);
        ASSERT_TRUE(fast.has_value());
        EXPECT_EQ(fast->width, whole.width);
        EXPECT_EQ(fast->height, whole.height);
        ASSERT_TRUE(fast->id.has_value());
        EXPECT_EQ(*fast->id, whole.id);
        EXPECT_EQ(*fast->cells, *whole.cells);
        EXPECT_EQ(fast->identity, whole.identity);
        EXPECT_EQ(fast->content, *whole.content);

        const MadePhoto made = madeByFastMaker(path, folder);
        EXPECT_EQ(workLineOf(made), workLineOf(whole));
        if (!jpegId) {
            jpegId = whole.id;
        } else if (saved.name == "photo.jpeg") {
            EXPECT_EQ(whole.id, *jpegId) << ".jpeg takes the route of .jpg";
        }
    }
}

// A lossless file gives the very photo-ID of the same pixels held as a bitmap, byte for byte,
// on both routes.
TEST(PhotoFormatsMakeTest, LosslessFilesGiveTheIdOfTheirBitmap)
{
    const TempFolder folder;
    test::PngOptions interlaced;
    interlaced.interlaced = true;
    test::TiffOptions tiles;
    tiles.tiled = true;
    const std::pair<const char*, std::string> photos[] = {
        {"photo.png", test::encodePng(320, 240, {}, scene)},
        {"interlaced.PNG", test::encodePng(320, 240, interlaced, scene)},
        {"photo.tiff", test::encodeTiff(320, 240, {}, scene)},
        {"tiles.tif", test::encodeTiff(320, 240, tiles, scene)},
        {"lossless.webp", test::encodeWebp(320, 240, -1, scene)},
    };
    const BmpBuffer bitmap = test::bitmapOf(320, 240, scene);
    const PhotoId expected = photoIdOf(bitmap.view());
    const OrientationCells expectedCells = test::referenceCellsOf(bitmap.view());
    for (const auto& [name, bytes] : photos) {
        SCOPED_TRACE(name);
        const std::string path = folder / name;
        test::writeFile(path, bytes);
        const MadePhoto whole = makePhoto(path, folder / "photo.bmp", Limit);
        ASSERT_EQ(whole.line, MadePhoto::Line::Data) << whole.reason;
        EXPECT_EQ(whole.id, expected);
        EXPECT_EQ(workLineOf(whole), workFileDataLine(path, expected));
        EXPECT_EQ(*whole.cells, expectedCells);
        const std::optional<FastPhotoId> fast = fastPhotoIdOf(path, Limit);
        ASSERT_TRUE(fast && fast->id);
        EXPECT_EQ(*fast->id, expected);
        EXPECT_EQ(*fast->cells, expectedCells);
    }
}

// A damaged file of any format is its failure line on both routes, with the bytes it read.
TEST(PhotoFormatsMakeTest, DamagedFilesGetTheirFailureLine)
{
    const TempFolder folder;
    const std::string png = test::encodePng(320, 240, {}, scene);
    const std::pair<const char*, std::string> photos[] = {
        {"cut.png", png.substr(0, png.size() / 2)},
        {"junk.png", "no PNG here"},
        {"junk.tif", "II*\0junk"},
        {"junk.webp", "RIFF\x10\0\0\0WEBPVP8 junk"},
        {"junk.heic", std::string("\0\0\0\x18"
                                  "ftypheic",
                                  12) +
                          "junk"},
        {"cut.avif", test::encodeHeif(320, 240, test::HeifCodec::Av1, 60, scene).value_or("").substr(0, 400)},
    };
    for (const auto& [name, bytes] : photos) {
        SCOPED_TRACE(name);
        const std::string path = folder / name;
        test::writeFile(path, bytes);
        const MadePhoto whole = makePhoto(path, folder / "photo.bmp", Limit);
        EXPECT_EQ(whole.line, MadePhoto::Line::Failure);
        EXPECT_FALSE(whole.reason.empty());
        EXPECT_TRUE(whole.content.has_value());
        EXPECT_FALSE(fastPhotoIdOf(path, Limit).has_value());
        const MadePhoto made = madeByFastMaker(path, folder);
        EXPECT_EQ(made.line, MadePhoto::Line::Failure);
        EXPECT_EQ(made.reason, whole.reason);
    }
}

// The fast makers, counting the photos they are asked for; the valid photo named failing gets a
// failure line that is no fault of its decoder (as when its bitmap file cannot be written).
PhotoMakerFactory countedMakers(std::atomic<int>& made, const std::string& failing)
{
    class Counted : public PhotoMaker {
    public:
        Counted(std::unique_ptr<PhotoMaker> inner, std::atomic<int>& made, std::string failing)
            : inner_(std::move(inner)), made_(made), failing_(std::move(failing))
        {
        }
        MadePhoto make(const std::string& path, std::stop_token stop) override
        {
            ++made_;
            MadePhoto photo = inner_->make(path, std::move(stop));
            if (path == failing_) {
                photo.line = MadePhoto::Line::Failure;
                photo.reason = "The disk is full";
            }
            return photo;
        }

    private:
        std::unique_ptr<PhotoMaker> inner_;
        std::atomic<int>& made_;
        std::string failing_;
    };
    return [&made, failing](const PhotoMakerSetup& setup) {
        return std::make_unique<Counted>(fastPhotoMakers()(setup), made, failing);
    };
}

// The cache keeps every format as it keeps a JPEG, and a failure only where the format's own
// decoder refuses the file; its decoder identity names each format's library.
TEST(PhotoFormatsMakeTest, CacheKeepsEveryFormatAndOnlyItsDecodersFailures)
{
    for (const char* library : {"libpng ", "libtiff ", "libwebp ", "libheif "})
        EXPECT_NE(PhotoIdCache::decoderFingerprint().find(library), std::string::npos) << library;

    const TempFolder folder;
    const std::string png = test::encodePng(320, 240, {}, scene);
    const std::pair<const char*, std::string> photos[] = {
        {"photo.png", png},
        {"photo.tif", test::encodeTiff(160, 120, {}, halfScene)},
        {"photo.webp", test::encodeWebp(320, 240, 80, scene)},
        {"damaged.png", png.substr(0, png.size() / 3)},
        {"not-its-fault.png", png},
    };
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : photos) {
        paths.push_back(folder / name);
        test::writeFile(paths.back(), bytes);
    }
    PhotoIdCacheOptions options;
    options.settleTime = std::chrono::nanoseconds(0);
    const std::string file = folder / "ids.sqlite";
    const PhotoMakerSetup setup{folder.path() + "/", Limit, nullptr};
    const auto run = [&](std::atomic<int>& made) {
        const auto cache = std::make_shared<PhotoIdCache>(file, nullptr, options);
        const std::unique_ptr<PhotoMaker> maker = cachingPhotoMakers(countedMakers(made, paths.back()), cache)(setup);
        std::vector<std::string> lines;
        for (const std::string& path : paths)
            lines.push_back(workLineOf(maker->make(path, {})));
        return lines;
    };
    std::atomic<int> cold{0};
    const std::vector<std::string> first = run(cold);
    EXPECT_EQ(cold, 5);
    std::atomic<int> warm{0};
    EXPECT_EQ(run(warm), first);
    EXPECT_EQ(warm, 1) << "only the photo whose failure was not its decoder's is made again";
}

// A PNG of 30,000 x 30,000 pixels of one colour is a few megabytes on disk. Under a memory
// limit below its bitmap it fails before anything large is allocated, on both routes; above it,
// the fast route streams it while the process may map no more than 1 GB beyond what it holds.
TEST(PhotoFormatsMakeTest, HugeOneColourPngStaysWithinItsMemory)
{
    const TempFolder folder;
    const std::string path = folder / "huge.png";
    test::writeSolidPng(path, 30000, 30000, {10, 200, 30});

    constexpr std::uint64_t Small = std::uint64_t{256} << 20;
    const MadePhoto refused = makePhoto(path, folder / "photo.bmp", Small);
    EXPECT_EQ(refused.line, MadePhoto::Line::Failure);
    EXPECT_NE(refused.reason.find("too large"), std::string::npos) << refused.reason;
    EXPECT_FALSE(fastPhotoIdOf(path, Small).has_value());

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address space of 1 GB";
#else
    const auto streamWithinOneGigabyte = [&path] {
        // What the process maps already (earlier tests' threads keep their malloc arenas),
        // and one gigabyte more for the decode.
        std::uint64_t pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%" SCNu64, &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        const std::uint64_t mapped = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        const rlimit oneGigabyte{mapped + (std::uint64_t{1} << 30), mapped + (std::uint64_t{1} << 30)};
        ::setrlimit(RLIMIT_AS, &oneGigabyte);
        const std::optional<FastPhotoId> photo = fastPhotoIdOf(path, std::uint64_t{8} << 30);
        const bool right = photo && photo->width == 30000 && photo->height == 30000 && photo->id &&
                           (*photo->id)[0] == 10 && (*photo->id)[1] == 200 && (*photo->id)[11] == 30;
        std::_Exit(right ? 0 : 1);
    };
    EXPECT_EXIT(streamWithinOneGigabyte(), testing::ExitedWithCode(0), "");
#endif
}

} // namespace
} // namespace kelvara
