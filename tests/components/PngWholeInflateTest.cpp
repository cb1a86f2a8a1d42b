#include "components/PngDecode.h"
#include "components/PngWholeInflate.h"

#include "platform/Errors.h"
#include "tests/support/PhotoFormatFixtures.h"
#include "tests/support/PngDecodeChecks.h"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kelvara {
namespace {

using test::KeptRows;

constexpr std::uint64_t Limit = std::uint64_t{1} << 30;

KeptRows decoded(const std::string& bytes, bool inflateWhole, std::uint64_t limit = Limit)
{
    return test::decodedPng(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), inflateWhole, limit);
}

bool takesTheWholeRoad(const std::string& bytes)
{
    std::optional<PngWholeInflate> plan =
        PngWholeInflate::plan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), Limit);
    return plan && plan->inflate();
}

Rgb pattern(int x, int y)
{
    return {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(y * 3)};
}

// Hardly compressible: its picture data fills many chunks.
Rgb noise(int x, int y)
{
    const std::uint32_t h =
        (static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u) * 2654435761u;
    return {static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 8)};
}

Rgb fewColours(int x, int y)
{
    return {static_cast<std::uint8_t>((x % 16) * 17), static_cast<std::uint8_t>((y % 16) * 17), 0};
}

std::string png(int width, int height, const std::function<void(test::PngOptions&)>& set = {},
                const test::PixelFunction& pixel = pattern)
{
    test::PngOptions options;
    if (set)
        set(options);
    return test::encodePng(width, height, options, pixel);
}

// The chunks of a PNG, each as its offset in the file.
std::vector<std::size_t> chunkOffsets(const std::string& bytes)
{
    std::vector<std::size_t> offsets;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        offsets.push_back(at);
        at += 12 + test::pngChunkLength(reinterpret_cast<const std::uint8_t*>(bytes.data() + at));
    }
    return offsets;
}

std::size_t firstPictureChunk(const std::string& bytes)
{
    for (const std::size_t at : chunkOffsets(bytes))
        if (bytes.compare(at + 4, 4, "IDAT") == 0)
            return at;
    return std::string::npos;
}

void resealChunk(std::string& bytes, std::size_t at)
{
    test::resealPngChunk(reinterpret_cast<std::uint8_t*>(bytes.data()), at);
}

// Inflating the picture data whole gives libpng's own pixels: every layout, a picture over many
// stored blocks and picture chunks, and one too large for the limit, which is read as it lies.
TEST(PngWholeInflateTest, GivesThePixelsOfLibpngsOwnStream)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool whole;
    };
    const Case cases[] = {
        {"RGB", png(45, 37), true},
        {"16-bit", png(45, 37, [](auto& o) { o.sixteenBit = true; }), true},
        {"grey", png(45, 37, [](auto& o) { o.grey = true; }), true},
        {"palette",
         png(
             45, 37, [](auto& o) { o.palette = true; }, fewColours),
         true},
        {"alpha", png(45, 37, [](auto& o) { o.alpha = [](int x, int y) { return static_cast<std::uint8_t>(x * y); }; }),
         true},
        {"many blocks and chunks", png(700, 300, {}, noise), true},
        {"interlaced", png(45, 37, [](auto& o) { o.interlaced = true; }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(takesTheWholeRoad(c.bytes), c.whole);
        const KeptRows whole = decoded(c.bytes, true);
        const KeptRows stream = decoded(c.bytes, false);
        EXPECT_EQ(whole.failure, "");
        EXPECT_EQ(stream.failure, "");
        EXPECT_TRUE(whole.pixels == stream.pixels);
    }
    const std::string many = png(700, 300, {}, noise);
    EXPECT_GT(chunkOffsets(many).size(), 5U) << "the picture data should lie in several chunks";
    const std::optional<PngWholeInflate> small =
        PngWholeInflate::plan(reinterpret_cast<const std::uint8_t*>(many.data()), many.size(), 300 * 2101 - 1);
    EXPECT_FALSE(small.has_value());

    // A limit the picture fits read as it lies, but not with its inflated data as well (the file,
    // the bitmap and the inflated data are about 630 KB each): it is read as it lies.
    const KeptRows tight = decoded(many, true, 2'600'000);
    EXPECT_EQ(tight.failure, "");
    EXPECT_TRUE(tight.pixels == decoded(many, false).pixels);
}

// Each filter undone on every pixel layout as libpng undoes it (1 to 8 bytes a pixel), alone and
// mixed from row to row.
TEST(PngWholeInflateTest, UndoesEveryFilterOfEveryLayoutAsLibpngDoes)
{
    const auto translucent = [](int x, int y) { return static_cast<std::uint8_t>(noise(y, x).r); };
    struct Layout {
        const char* name;
        std::function<void(test::PngOptions&)> set;
        test::PixelFunction pixel;
    };
    const Layout layouts[] = {
        {"RGB", {}, noise},
        {"RGBA", [&](auto& o) { o.alpha = translucent; }, noise},
        {"16-bit RGB", [](auto& o) { o.sixteenBit = true; }, noise},
        {"16-bit RGBA",
         [&](auto& o) {
             o.sixteenBit = true;
             o.alpha = translucent;
         },
         noise},
        {"grey", [](auto& o) { o.grey = true; }, noise},
        {"grey and alpha",
         [&](auto& o) {
             o.grey = true;
             o.alpha = translucent;
         },
         noise},
        {"palette", [](auto& o) { o.palette = true; }, fewColours},
    };
    const std::pair<const char*, int> filterChoices[] = {
        {"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},
        {"up", PNG_FILTER_UP},       {"average", PNG_FILTER_AVG},
        {"paeth", PNG_FILTER_PAETH}, {"average or paeth", PNG_FILTER_AVG | PNG_FILTER_PAETH},
        {"any", PNG_ALL_FILTERS}};
    for (const Layout& layout : layouts) {
        for (const auto& [filterName, filters] : filterChoices) {
            SCOPED_TRACE(std::string(layout.name) + ", " + filterName);
            const int chosen = filters;
            const std::string bytes = png(
                33, 21,
                [&](test::PngOptions& o) {
                    if (layout.set)
                        layout.set(o);
                    o.filter = chosen;
                },
                layout.pixel);
            EXPECT_TRUE(takesTheWholeRoad(bytes));
            const KeptRows whole = decoded(bytes, true);
            EXPECT_EQ(whole.failure, "");
            EXPECT_TRUE(whole.pixels == decoded(bytes, false).pixels);
        }
    }
}

// A damaged file ends as libpng's stream has it end, pixels or failure: a damaged checksum, picture
// data damaged under a right checksum, data after the stream's end, a window smaller than 32 KiB,
// a file cut short.
TEST(PngWholeInflateTest, DamageEndsAsItDoesInLibpngsOwnStream)
{
    const std::string sound = png(200, 120);
    const std::size_t picture = firstPictureChunk(sound);
    ASSERT_NE(picture, std::string::npos);
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
    };
    const Case cases[] = {
        {"checksum", [&](std::string& b) { b[picture + 40] = static_cast<char>(b[picture + 40] ^ 0x10); }},
        {"data under a right checksum",
         [&](std::string& b) {
             b[picture + 60] = static_cast<char>(b[picture + 60] ^ 0x04);
             resealChunk(b, picture);
         }},
        {"data after the stream",
         [&](std::string& b) {
             // Two bytes more in the picture chunk: its length, then the bytes, then its checksum.
             const auto* p = reinterpret_cast<const unsigned char*>(b.data() + picture);
             const std::size_t length =
                 std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
             b.insert(picture + 8 + length, "\x03\x00", 2);
             const std::size_t longer = length + 2;
             for (int i = 0; i < 4; ++i)
                 b[picture + static_cast<std::size_t>(i)] = static_cast<char>(longer >> (24 - 8 * i));
             resealChunk(b, picture);
         }},
        {"small window",
         [&](std::string& b) {
             // The same stream said to use a 2 KiB window (the header's check bits kept right).
             b[picture + 8] = 0x48;
             const unsigned level = static_cast<unsigned char>(b[picture + 9]) & 0xE0;
             b[picture + 9] = static_cast<char>(level + (31 - (0x48 * 256 + level) % 31) % 31);
             resealChunk(b, picture);
         }},
        {"cut short", [&](std::string& b) { b.resize(picture + 200); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = sound;
        c.damage(bytes);
        EXPECT_FALSE(takesTheWholeRoad(bytes));
        const KeptRows whole = decoded(bytes, true);
        const KeptRows stream = decoded(bytes, false);
        EXPECT_EQ(whole.failure, stream.failure);
        EXPECT_TRUE(whole.pixels == stream.pixels);
    }
}

} // namespace
} // namespace kelvara
