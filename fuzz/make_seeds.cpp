// Writes the fuzz targets' seed corpora into a folder, one subfolder per target:
//   fuzz_make_seeds FOLDER
// Everything is made here, at run time: JPEGs with the test fixtures' writer, bitmaps with the
// program's own writer, work files, the version resource built into this program, and
// comparison results.
#include "compare/JsonResult.h"
#include "photoid/PhotoId.h"
#include "photoid/WorkFile.h"
#include "platform/BmpFormat.h"
#include "platform/Paths.h"
#include "platform/VersionResource.h"
#include "tests/support/ExifFixtures.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/PhotoFormatFixtures.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace kelvara;
using test::JpegColour;
using test::JpegOptions;
using test::Subsampling;

// One target's corpus folder, made together with any missing parents when the object is built. A
// later write under the same name replaces the earlier seed.
class SeedFolder {
public:
    SeedFolder(const std::filesystem::path& root, const char* target) : folder_(root / target)
    {
        std::filesystem::create_directories(folder_);
    }

    void write(const std::string& name, std::string_view bytes) const
    {
        // Binary mode and truncation leave exactly the given bytes in the file, even where a
        // longer seed stood before.
        std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing brings a late write error to light here; the stream's destructor would swallow
        // it. A file that could not be opened ends here too.
        if (!out.flush())
            throw std::runtime_error("cannot write " + (folder_ / name).string());
    }

private:
    std::filesystem::path folder_;
};

// The gradient is stretched over the given size, so pictures of different sizes hold different
// pixels.
std::string jpeg(int width, int height, const JpegOptions& options)
{
    return test::encodeJpeg(width, height, options,
                            [&](int x, int y) { return test::gradientPixel(x, y, width, height); });
}

void writeJpegs(const SeedFolder& seeds)
{
    const std::string baseline = jpeg(48, 40, {.quality = 80, .subsampling = Subsampling::S444});
    seeds.write("baseline.jpg", baseline);
    // Sizes such as 33 and 17 are no multiple of JPEG's 8-pixel blocks, so the last blocks are
    // only partly covered by the picture.
    seeds.write("progressive.jpg", jpeg(40, 33, {.quality = 75, .progressive = true}));
    seeds.write("greyscale.jpg", jpeg(33, 24, {.quality = 85, .colour = JpegColour::Grayscale}));
    seeds.write("subsampled-420.jpg", jpeg(50, 34, {.quality = 70, .subsampling = Subsampling::S420}));
    seeds.write("subsampled-422.jpg", jpeg(24, 17, {.subsampling = Subsampling::S422}));
    seeds.write("restart-markers.jpg", jpeg(64, 32, {.quality = 60, .restartInterval = 2}));
    seeds.write("cmyk.jpg",
                jpeg(16, 16, {.quality = 60, .subsampling = Subsampling::S444, .colour = JpegColour::Cmyk}));
    seeds.write("ycck.jpg", jpeg(16, 9, {.quality = 60, .colour = JpegColour::Ycck}));
    seeds.write("tiny.jpg", jpeg(5, 3, {}));
    seeds.write("cut-short.jpg", std::string_view(baseline).substr(0, baseline.size() / 2));
    // A frame header that claims far more than the data holds.
    seeds.write("claims-larger.jpg", test::withFrameSize(jpeg(16, 16, {}), 300, 200));
}

// Small photos of each other format: plain, with alpha, deeper samples, tiles, cut short.
void writeOtherFormats(const std::filesystem::path& root)
{
    // The gradient spans 24 by 20 whatever the picture's size: the 17 by 9 grey PNG below takes
    // only its top left part.
    const auto pixel = [](int x, int y) { return test::gradientPixel(x, y, 24, 20); };
    // The cast wraps modulo 256: at x 23 and y 19 the sum is 253 + 95 = 348, which is stored as
    // 92.
    const test::AlphaFunction alpha = [](int x, int y) { return static_cast<std::uint8_t>(x * 11 + y * 5); };
    const auto cut = [](const std::string& bytes) { return bytes.substr(0, bytes.size() * 2 / 3); };

    const SeedFolder png(root, "fuzz_png");
    const std::string plainPng = test::encodePng(24, 20, {}, pixel);
    png.write("plain.png", plainPng);
    png.write("cut-short.png", cut(plainPng));
    test::PngOptions deep;
    deep.sixteenBit = true;
    deep.interlaced = true;
    deep.alpha = alpha;
    png.write("16-bit-interlaced-alpha.png", test::encodePng(24, 20, deep, pixel));
    test::PngOptions grey;
    grey.grey = true;
    png.write("grey.png", test::encodePng(17, 9, grey, pixel));
    test::PngOptions palette;
    palette.palette = true;
    // Twelve by twelve pixels give at most 144 colours, which fit a palette of 256, and the
    // largest sample is 11 * 20 = 220, so nothing wraps.
    png.write("palette.png", test::encodePng(12, 12, palette, [](int x, int y) {
                  return Rgb{static_cast<std::uint8_t>(x * 20), static_cast<std::uint8_t>(y * 20), 7};
              }));

    const SeedFolder tiff(root, "fuzz_tiff");
    const std::string strips = test::encodeTiff(24, 20, {}, pixel);
    tiff.write("strips.tif", strips);
    tiff.write("cut-short.tif", cut(strips));
    test::TiffOptions tiles;
    tiles.tiled = true;
    tiles.alpha = alpha;
    tiff.write("tiles-alpha.tif", test::encodeTiff(24, 20, tiles, pixel));
    test::TiffOptions deepTiff;
    deepTiff.sixteenBit = true;
    // Twenty rows in strips of three make seven strips, the last with only two rows.
    deepTiff.rowsPerStrip = 3;
    tiff.write("16-bit.tif", test::encodeTiff(24, 20, deepTiff, pixel));

    const SeedFolder webp(root, "fuzz_webp");
    const std::string lossy = test::encodeWebp(24, 20, 80, pixel);
    webp.write("lossy.webp", lossy);
    webp.write("cut-short.webp", cut(lossy));
    webp.write("lossless-alpha.webp", test::encodeWebp(24, 20, -1, pixel, alpha));

    // The folder is made before an encoder is asked, so it exists even when neither gives a seed.
    const SeedFolder heif(root, "fuzz_heif");
    // Encoders this libheif lacks give no seed of theirs.
    for (const auto& [name, codec] :
         {std::pair{"photo.heic", test::HeifCodec::Hevc}, std::pair{"photo.avif", test::HeifCodec::Av1}}) {
        if (const std::optional<std::string> bytes =
                test::encodeHeif(64, 48, codec, 60, [](int x, int y) { return test::gradientPixel(x, y, 64, 48); })) {
            heif.write(name, *bytes);
            heif.write(std::string("cut-short-") + name, cut(*bytes));
        }
    }
}

// Builds the picture in a BmpBuffer and returns its bytes as a copy, since the buffer itself ends
// with the call.
std::string bitmap(int width, int height)
{
    BmpBuffer buffer(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb pixel = test::gradientPixel(x, y, width, height);
            // A pixel takes three bytes, blue first, so the red and blue of Rgb change places on
            // the way in.
            std::uint8_t* bgr = buffer.row(y) + static_cast<std::ptrdiff_t>(x) * 3;
            bgr[0] = pixel.b;
            bgr[1] = pixel.g;
            bgr[2] = pixel.r;
        }
    return {reinterpret_cast<const char*>(buffer.data()), buffer.size()};
}

void writeBitmaps(const SeedFolder& seeds)
{
    // Bitmap rows are padded to a multiple of four bytes: widths 9, 1 and 17 need one byte of
    // padding (27 to 28, 3 to 4, 51 to 52), while width 8 fills its 24 bytes exactly.
    const std::string nine = bitmap(9, 9);
    seeds.write("9x9.bmp", nine);
    seeds.write("1x1.bmp", bitmap(1, 1));
    seeds.write("17x5.bmp", bitmap(17, 5));
    seeds.write("8x12.bmp", bitmap(8, 12));
    // The same pixels stored top row first, as a negative height says.
    std::string topDown = nine;
    const std::int32_t negative = -9;
    // The height is the four bytes at offset 22 of the file, low byte first, so -9 is stored as F7
    // FF FF FF. The shift is done on the unsigned value, and the pixel bytes stay where they are.
    for (int i = 0; i < 4; ++i)
        topDown[22 + static_cast<std::size_t>(i)] =
            static_cast<char>((static_cast<std::uint32_t>(negative) >> (8 * i)) & 0xFF);
    seeds.write("9x9-top-down.bmp", topDown);
    // Ten bytes are less than one stored row of 28, so the cut falls inside the last row.
    seeds.write("rows-cut-off.bmp", std::string_view(nine).substr(0, nine.size() - 10));
}

// A small deterministic generator, so the seeds are the same on every run.
class Numbers {
public:
    // Gives a number from 0 to bound - 1; bound must not be 0, as it divides.
    unsigned next(unsigned bound)
    {
        // The product wraps modulo 2^64, which is part of the generator. The result is taken from
        // the top 31 bits because the low bits of such a generator repeat after short periods.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(state_ >> 33) % bound;
    }

private:
    std::uint64_t state_ = 0x4B656C76617261ULL;
};

// Photos in a few groups of near copies, with the lines a work file also holds.
std::string workFile(Numbers& numbers, int photos, int groups, int spread)
{
    // Each group has one random centre, and its photos are scattered around it. Every draw moves
    // the shared generator on, so one draw more or less changes all that is made after it.
    std::vector<PhotoId> centres(static_cast<std::size_t>(groups));
    for (PhotoId& centre : centres)
        for (int& value : centre)
            value = static_cast<int>(numbers.next(256));
    std::string text = workFileTitleLine("Kelvara") + "\r\n" + workFileHeaderLine() + "\r\n";
    for (int i = 0; i < photos; ++i) {
        PhotoId id = centres[numbers.next(static_cast<unsigned>(groups))];
        // The offset runs from -spread to +spread: with spread 10, next(21) gives 0 to 20, less
        // 10. Two photos of a group thus differ by at most 20 in a value. Spread 0 draws only
        // zeros and gives exact copies.
        for (int& value : id)
            value = std::clamp(value + static_cast<int>(numbers.next(2 * static_cast<unsigned>(spread) + 1)) - spread,
                               0, 255);
        // Photos 3, 10, 17 and so on get a path with quotes, a comma and blanks, which a reader
        // can only take whole by obeying the quoting.
        const std::string path = "/photos/" + std::to_string(i) + (i % 7 == 3 ? " \"copy\", 2.jpg" : ".jpg");
        // Photos 5, 16, 27 and so on become failure lines, which give no key, so a list holds
        // fewer keys than photos.
        text += (i % 11 == 5 ? workFileFailureLine(path) : workFileDataLine(path, id)) + "\r\n";
    }
    return text;
}

void writeWorkLines(const SeedFolder& seeds)
{
    // The values include both ends of the range, 0 and 255, and numbers of one, two and three
    // digits.
    const PhotoId id{12, 34, 5, 200, 0, 99, 255, 7, 18, 64, 128, 3};
    // The last three lines leave Make's layout: a quote that never closes, unquoted fields with
    // blanks, signs, an empty field and a letter, and a line of four fields where Make writes
    // fourteen.
    const std::vector<std::pair<std::string, std::string>> lines{
        {"data", workFileDataLine("/photos/a.jpg", id)},
        {"failure", workFileFailureLine("/photos/b.jpg")},
        {"title", workFileTitleLine("Kelvara")},
        {"header", workFileHeaderLine()},
        {"quoted-comma", workFileDataLine("/photos/x, \"y\".jpg", id)},
        {"unclosed-quote", "\"/photos/c.jpg,1,1,2,3,4,5,6,7,8,9,10,11,12"},
        {"unquoted", " /photos/d.jpg , 1 ,1000,-5,+7,,x,3,3,3,3,3,3,3"},
        {"short", "\"/photos/e.jpg\",1,2,3"},
    };
    for (const auto& [name, line] : lines)
        seeds.write(name + ".txt", line);
}

// The matching target reads five bytes of settings before the work file (fuzz_matching.cpp).
std::string matchingInput(int maxDifference, unsigned stopAfter, unsigned slabChoice, const std::string& text)
{
    std::string input;
    // High byte first, as the target puts it together: 256 goes out as 1 and 0, and 256 % 257 is
    // still 256.
    input += static_cast<char>(maxDifference >> 8);
    input += static_cast<char>(maxDifference & 0xFF);
    input += static_cast<char>(stopAfter >> 8);
    input += static_cast<char>(stopAfter & 0xFF);
    // The target takes this byte modulo 4 for the slab limit and a quarter of it for the run
    // length, so choices 0 to 3 differ in the slab limit alone and keep the default run.
    input += static_cast<char>(slabChoice);
    return input + text;
}

void writeWorkFiles(const SeedFolder& seeds)
{
    // One generator serves all the files, so moving or adding a call changes the seeds that come
    // after it.
    Numbers numbers;
    // With spread 10 two photos of a group can be up to 20 apart in a value, so a threshold of 15
    // can part some of them.
    seeds.write("groups-15.txt", matchingInput(15, 0, 0, workFile(numbers, 40, 4, 10)));
    // Spread 0 makes the photos of a group equal in all values, so a threshold of 0 still finds
    // pairs.
    seeds.write("groups-0.txt", matchingInput(0, 0, 1, workFile(numbers, 30, 3, 0)));
    // Photos 5, 16 and 27 fail, which leaves 27 keys and 26 possible passes; the stop after pass
    // 12 therefore cuts the search short.
    seeds.write("wide-stop.txt", matchingInput(60, 12, 2, workFile(numbers, 30, 6, 40)));
    // Two values differ by at most 255, so with a threshold of 256 every key pairs with every
    // other.
    seeds.write("everything-alike.txt", matchingInput(256, 0, 3, workFile(numbers, 20, 2, 128)));
    // The added line has fourteen fields, but -5 and x stand where the first two values belong.
    seeds.write(
        "other-layout.txt",
        matchingInput(20, 0, 0, workFile(numbers, 10, 2, 5) + "\"/photos/z.jpg\",1,1000,-5,x,0,0,0,0,0,0,0,0,0\r\n"));
}

void writeVersionResources(const SeedFolder& seeds)
{
    const std::string own = fileVersionInfo(programFile(), fileVersionInfoSize(programFile()));
    // An empty block would be a useless seed, so the run ends here, before the result, Exif and
    // other format seeds are written.
    if (own.empty())
        throw std::runtime_error("this program has no version resource");
    seeds.write("build.res", own);
    // The 37 bytes in front put the block at an odd offset, so a search that looks only at aligned
    // places would miss it.
    seeds.write("inside-a-file.bin", std::string(37, '\x7F') + own + std::string(11, '\0'));

    VersionResourceDescription other;
    other.fileVersion = {1, 2, 3, 4};
    other.productVersion = {5, 6, 7, 8};
    other.translations = {{0x0409, 0x04B0}, {0x0413, 0x04E4}};
    // The first table has an empty string and a character that takes two UTF-16 units; the second
    // has the table and name that one of the target's queries asks for.
    other.stringTables = {{"040904B0", {{"CompanyName", "Ümlaut 𝄞"}, {"Comments", ""}}},
                          {"041304E4", {{"FileVersion", "1.2.3.4"}}}};
    seeds.write("two-tables.res", buildVersionBlock(other));
}

void writeResults(const SeedFolder& seeds)
{
    // The value fills the whole photo-ID and half of the content hash, so photos made with
    // different values differ in both.
    const auto photo = [](std::string path, int value) {
        SetPhoto made;
        made.path = std::move(path);
        made.width = 640;
        made.height = 480;
        made.bytes = 15745;
        made.modified = 1714566896;
        made.values.fill(value);
        made.content = ContentHash{0x0123456789abcdefULL, static_cast<std::uint64_t>(value)};
        return made;
    };
    ComparisonResult result;
    // The byte E9 before a full stop is not valid UTF-8, so the path must survive as raw bytes;
    // the first copy's path has one too.
    result.workFile = "/photos/work \xE9.txt";
    result.maxDifference = 15;
    result.pairs = 3;
    CopySet set;
    set.keeper = photo("/photos/best/beach.jpg", 10);
    set.copies.push_back({photo("/photos/backup/latin1 caf\xE9.jpg", 11), 1});
    // Quotes, a tab and an escape character cannot stand bare in a JSON string, so this path needs
    // escaping on the way out and back.
    set.copies.push_back({photo("/photos/say \"cheese\"\t\x1B[2J.jpg", 12), 2});
    // The set has exactly two copies from here on: front is the first one pushed, back the second.
    set.copies.back().photo.damaged = true;
    set.copies.front().kind = CopyKind::Mirrored;
    set.copies.front().orientation = Orientation::Transpose;
    set.copies.front().distance = 3.25;
    set.copies.front().pattern = 0.0075;
    set.copies.back().kind = CopyKind::Similar;
    set.copies.back().distance = 41.5;
    set.copies.back().pattern = 0.045;
    set.keeperReason = KeeperReason::NotUpscaled;
    // The set is copied into the result, so the changes for the older versions are made through
    // result.sets.
    result.sets.push_back(set);
    seeds.write("version-3.json", comparisonResultJson(result));
    // The seeds go from the newest version to the oldest, each step clearing more of the same
    // result. In another order the newer seeds would lack the fields already cleared.
    result.version = 2;
    for (CopySet& each : result.sets) {
        each.keeperReason.reset();
        for (SetCopy& copy : each.copies) {
            copy.kind.reset();
            copy.orientation = Orientation::Normal;
            copy.distance = 0;
            copy.pattern = 0;
        }
    }
    seeds.write("version-2.json", comparisonResultJson(result));
    result.version = 1;
    for (CopySet& each : result.sets) {
        each.keeper.content.reset();
        for (SetCopy& copy : each.copies)
            copy.photo.content.reset();
    }
    seeds.write("version-1.json", comparisonResultJson(result));
    // The version is still 1 here, so the seed without sets is a version 1 file as well.
    result.sets.clear();
    seeds.write("no-sets.json", comparisonResultJson(result));
}

// Photos with Exif blocks in both byte orders, and one block cut short.
void writeExifPhotos(const SeedFolder& seeds)
{
    const std::string photo = jpeg(16, 16, {.quality = 80});
    test::ExifFields camera;
    camera.orientation = 6;
    camera.make = "Maker";
    camera.model = "Model 1";
    camera.dateTime = "2024:01:02 03:04:05";
    camera.dateTimeOriginal = "2019:07:14 18:30:00";
    seeds.write("camera-ii.jpg", test::withExif(photo, camera));
    // Only the byte order changes, so the two camera photos carry the same facts. The setting
    // stays on for the block and the cut photo below.
    camera.bigEndian = true;
    seeds.write("camera-mm.jpg", test::withExif(photo, camera));
    test::ExifFields orientation;
    orientation.orientation = 3;
    seeds.write("orientation.jpg", test::withExif(photo, orientation));
    const std::string block = test::exifSegment(camera);
    // Drops the marker (2 bytes), the length (2) and the Exif signature (6), because the target
    // puts its own in front of the input.
    seeds.write("block-only.bin", std::string_view(block).substr(10));
    seeds.write("cut-short.jpg", test::withExif(photo, camera).substr(0, 60));
    // This photo is given no Exif block; it serves the target's reading of the JPEG quality.
    seeds.write("cmyk.jpg", jpeg(16, 16, {.quality = 60, .colour = JpegColour::Cmyk}));
}

} // namespace

// Returns 2 for a wrong call, 1 when a seed cannot be made or written, and 0 when all are done.
// Seeds written before a failure stay in the folder.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path root(argv[1]);
        writeJpegs(SeedFolder(root, "fuzz_decode"));
        writeBitmaps(SeedFolder(root, "fuzz_bitmap"));
        writeWorkLines(SeedFolder(root, "fuzz_workline"));
        writeWorkFiles(SeedFolder(root, "fuzz_matching"));
        writeVersionResources(SeedFolder(root, "fuzz_version"));
        writeResults(SeedFolder(root, "fuzz_result"));
        writeExifPhotos(SeedFolder(root, "fuzz_exif"));
        // Takes the root itself because it fills four target folders.
        writeOtherFormats(root);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
