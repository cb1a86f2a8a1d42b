/*
 * Decodes generated PNG, TIFF, WebP and HEIF photos through decodePhotoInto and compares the rows
 * it delivers with the function that drew the picture. PictureSink receives the rows, keeps them
 * as one BGR picture and checks the order in which they are asked for and finished. Lossless files
 * must match exactly, lossy ones within a mean error. The later tests run samples of these formats
 * through damage, a tight memory limit and a stop request, and the last one maps file names to
 * codecs.
 */
#include "components/PhotoDecoder.h"

#include "platform/Errors.h"
#include "tests/support/PhotoFormatFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stop_token>

namespace kelvara {
namespace {

using test::PixelFunction;

// The rows as the decoder hands them, kept whole, and whether it kept the seam's contract.
class PictureSink final : public RowSink {
public:
    // Rows are packed without padding, so 45 x 37 pixels need 4995 bytes. The factors are widened
    // to 64 bits before multiplying, because the product of large sizes would overflow an int.
    [[nodiscard]] std::uint64_t bytesFor(int width, int height) const override
    {
        return std::uint64_t{3} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    }
    // Must come before row(), which points into the buffer allocated here. The zero fill makes a
    // row that was never written come out black, not as leftover memory.
    void begin(int width, int height) override
    {
        began = true;
        width_ = width;
        height_ = height;
        bgr_.assign(static_cast<std::size_t>(bytesFor(width, height)), 0);
    }
    // A row may be asked for repeatedly, as an interlaced picture may need, until rowsDone has
    // passed it. The check only records a failure; the pointer is returned either way.
    [[nodiscard]] std::uint8_t* row(int y) override
    {
        EXPECT_GE(y, nextRow_) << "a row asked for after it was done";
        return bgr_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) * 3;
    }
    // Rows must be finished from the top in adjoining groups: after rows 0 to 15 the next call has
    // to start at 16. A gap, a repeat or an overlap is reported.
    void rowsDone(int firstRow, int count) override
    {
        EXPECT_EQ(firstRow, nextRow_) << "rows done out of order";
        nextRow_ = firstRow + count;
    }

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }
    // Also true for a sink that was never begun, when both are 0, so the tests pair it with a size
    // check or a decode that must not throw.
    [[nodiscard]] bool whole() const { return nextRow_ == height_; }
    [[nodiscard]] Rgb at(int x, int y) const
    {
        const std::uint8_t* p = bgr_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
        // The bytes are stored blue first, so they are swapped into red, green, blue.
        return {p[2], p[1], p[0]};
    }

    bool began = false;

private:
    int width_ = 0;
    int height_ = 0;
    int nextRow_ = 0;
    std::vector<std::uint8_t> bgr_;
};

constexpr std::uint64_t Limit = std::uint64_t{1} << 30;

// The pixels are copied into the sink's own buffer, so they remain usable after the grant ends
// with this function.
void decode(PhotoCodec codec, const std::string& bytes, PictureSink& sink, std::uint64_t limit = Limit,
            const DecodeControl& control = {})
{
    const MemoryGrant grant =
        decodePhotoInto(codec, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), limit, sink, control);
}

constexpr int Width = 45; // neither a multiple of a tile nor of a strip
constexpr int Height = 37;

Rgb gradient(int x, int y)
{
    return test::gradientPixel(x, y, Width, Height);
}

// A size of 0 stands for the default Width x Height; another value gives a square picture. Options
// has to be named by the caller, as set starts from a default-constructed object and changes only
// what the case is about.
template <typename Options, typename Encode>
std::string encoded(int size, const std::function<void(Options&)>& set, const PixelFunction& pixel, Encode encode)
{
    Options options;
    set(options);
    return encode(size == 0 ? Width : size, size == 0 ? Height : size, options, pixel);
}

std::string png(const std::function<void(test::PngOptions&)>& set, const PixelFunction& pixel, int size = 0)
{
    return encoded<test::PngOptions>(size, set, pixel, test::encodePng);
}

std::string tiff(const std::function<void(test::TiffOptions&)>& set, const PixelFunction& pixel, int size = 0)
{
    return encoded<test::TiffOptions>(size, set, pixel, test::encodeTiff);
}

std::string png64(const std::function<void(test::PngOptions&)>& set, const PixelFunction& pixel)
{
    return png(set, pixel, 64);
}

std::string tiff64(const std::function<void(test::TiffOptions&)>& set, const PixelFunction& pixel)
{
    return tiff(set, pixel, 64);
}

std::uint8_t alphaOf(int x, int y)
{
    // The sum runs from 0 to 299, so that both extremes occur besides the values between: 256 to
    // 280 become 255 and 281 to 299 become 0. At (20, 1) it is 267, giving opaque, and at (22, 0)
    // it is 286, giving fully transparent.
    const int a = (x * 13 + y * 7) % 300;
    return static_cast<std::uint8_t>(a > 255 ? (a > 280 ? 0 : 255) : a);
}

Rgb overWhiteOf(int x, int y)
{
    const Rgb c = gradient(x, y);
    const unsigned a = alphaOf(x, y);
    return {overWhite(c.r, a), overWhite(c.g, a), overWhite(c.b, a)};
}

// At most 256 colours, for the palette.
Rgb fewColours(int x, int y)
{
    // Red and green take 16 values each. Blue depends on whether x + y is odd, which x % 16 and y
    // % 16 already settle, so it adds no colours and the total stays at 256.
    return {static_cast<std::uint8_t>((x % 16) * 17), static_cast<std::uint8_t>((y % 16) * 17),
            static_cast<std::uint8_t>(((x + y) % 2) * 255)};
}

Rgb greyOf(int x, int y)
{
    // The expected grey is the gradient's green channel, not a weighted mix of the three.
    const std::uint8_t g = gradient(x, y).g;
    return {g, g, g};
}

// The expected function can differ from the one that drew the file, as for grey and alpha, where
// decoding changes the colours.
struct LosslessCase {
    const char* name;
    PhotoCodec codec;
    std::string bytes;
    PixelFunction expected;
};

// Lossless files give back exactly the pixels written: deeper samples scaled, palettes and
// grey expanded, alpha over white by the one formula for every format.
TEST(PhotoDecoderTest, LosslessFilesGiveTheirPixelsExactly)
{
    const test::AlphaFunction alpha = alphaOf;
    // The PNG and TIFF variants start from default options and switch on what their name says. For
    // WebP, a quality of -1 selects lossless coding.
    const LosslessCase cases[] = {
        {"PNG RGB", PhotoCodec::Png, test::encodePng(Width, Height, {}, gradient), gradient},
        {"PNG 16-bit", PhotoCodec::Png, png([&](auto& o) { o.sixteenBit = true; }, gradient), gradient},
        {"PNG grey", PhotoCodec::Png, png([&](auto& o) { o.grey = true; }, gradient), greyOf},
        {"PNG palette", PhotoCodec::Png, png([&](auto& o) { o.palette = true; }, fewColours), fewColours},
        {"PNG interlaced", PhotoCodec::Png, png([&](auto& o) { o.interlaced = true; }, gradient), gradient},
        {"PNG alpha", PhotoCodec::Png, png([&](auto& o) { o.alpha = alpha; }, gradient), overWhiteOf},
        {"PNG 16-bit interlaced alpha", PhotoCodec::Png,
         png(
             [&](auto& o) {
                 o.sixteenBit = true;
                 o.interlaced = true;
                 o.alpha = alpha;
             },
             gradient),
         overWhiteOf},
        {"TIFF strips", PhotoCodec::Tiff, test::encodeTiff(Width, Height, {}, gradient), gradient},
        {"TIFF one strip", PhotoCodec::Tiff, tiff([&](auto& o) { o.rowsPerStrip = Height; }, gradient), gradient},
        {"TIFF tiles", PhotoCodec::Tiff, tiff([&](auto& o) { o.tiled = true; }, gradient), gradient},
        {"TIFF 16-bit", PhotoCodec::Tiff, tiff([&](auto& o) { o.sixteenBit = true; }, gradient), gradient},
        {"TIFF alpha", PhotoCodec::Tiff, tiff([&](auto& o) { o.alpha = alpha; }, gradient), overWhiteOf},
        {"TIFF tiles alpha", PhotoCodec::Tiff,
         tiff(
             [&](auto& o) {
                 o.tiled = true;
                 o.alpha = alpha;
             },
             gradient),
         overWhiteOf},
        {"WebP lossless", PhotoCodec::WebP, test::encodeWebp(Width, Height, -1, gradient), gradient},
        {"WebP lossless alpha", PhotoCodec::WebP, test::encodeWebp(Width, Height, -1, gradient, alpha), overWhiteOf},
    };
    for (const LosslessCase& c : cases) {
        SCOPED_TRACE(c.name);
        PictureSink sink;
        // A failed decode or a wrong size ends the test here, because reading pixels from a
        // smaller picture would go past its buffer.
        ASSERT_NO_THROW(decode(c.codec, c.bytes, sink));
        ASSERT_EQ(sink.width(), Width);
        ASSERT_EQ(sink.height(), Height);
        EXPECT_TRUE(sink.whole());
        // Counting gives one failure with a number in place of up to 1665 separate ones for each
        // picture.
        int wrong = 0;
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x)
                wrong += sink.at(x, y) == c.expected(x, y) ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0);
    }
}

Rgb smooth(int x, int y)
{
    // Red and green climb from 0 to 255 across 320 x 240, and blue drops from 188 to 68 at x =
    // 160. The slow ramps suit lossy codecs, while the edge shows whether the picture is shifted.
    return {static_cast<std::uint8_t>(x * 255 / 319), static_cast<std::uint8_t>(y * 255 / 239),
            static_cast<std::uint8_t>(128 + (x < 160 ? 60 : -60))};
}

// The mean absolute difference per channel, in steps of the 0 to 255 scale. The size has to be
// checked first: an empty picture would divide 0 by 0.
double meanError(const PictureSink& sink, const PixelFunction& pixel)
{
    double error = 0;
    for (int y = 0; y < sink.height(); ++y) {
        for (int x = 0; x < sink.width(); ++x) {
            const Rgb a = sink.at(x, y);
            const Rgb b = pixel(x, y);
            error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        }
    }
    return error / (3.0 * sink.width() * sink.height());
}

TEST(PhotoDecoderTest, LossyWebpDecodesNearItsPixels)
{
    PictureSink sink;
    decode(PhotoCodec::WebP, test::encodeWebp(320, 240, 80, smooth), sink);
    ASSERT_EQ(sink.width(), 320);
    ASSERT_EQ(sink.height(), 240);
    EXPECT_LT(meanError(sink, smooth), 4.0);
}

class HeifDecodeTest : public testing::TestWithParam<test::HeifCodec> {};

TEST_P(HeifDecodeTest, DecodesNearItsPixels)
{
    const std::optional<std::string> bytes = test::encodeHeif(320, 240, GetParam(), 60, smooth);
    // HEIF encoders are optional parts of libheif, so a missing one skips the test and does not
    // fail it.
    if (!bytes)
        GTEST_SKIP() << "this libheif has no encoder for the format";
    PictureSink sink;
    decode(PhotoCodec::Heif, *bytes, sink);
    ASSERT_EQ(sink.width(), 320);
    ASSERT_EQ(sink.height(), 240);
    EXPECT_TRUE(sink.whole());
    EXPECT_LT(meanError(sink, smooth), 6.0);
}

// Deeper samples (as AVIF files often hold) come out scaled to 8 bits.
TEST_P(HeifDecodeTest, TenBitSamplesDecodeToEight)
{
    std::optional<std::string> bytes;
    // An encoder can be present and still refuse 10-bit input, which arrives as an exception; no
    // encoder at all arrives as an empty optional. Both skip the test.
    try {
        bytes = test::encodeHeif10(320, 240, GetParam(), 80, smooth);
    } catch (const std::exception& error) {
        GTEST_SKIP() << "this libheif's encoder takes no 10-bit samples: " << error.what();
    }
    if (!bytes)
        GTEST_SKIP() << "this libheif has no encoder for 10-bit files of the format (AV1: rav1e)";
    PictureSink sink;
    decode(PhotoCodec::Heif, *bytes, sink);
    ASSERT_EQ(sink.width(), 320);
    ASSERT_EQ(sink.height(), 240);
    EXPECT_LT(meanError(sink, smooth), 6.0);
}

// The container's quarter turn is applied as a viewer applies it: the picture comes upright.
TEST_P(HeifDecodeTest, AppliesTheContainersTurn)
{
    // Red on the left and blue on the right, meeting at x = 64. After the turn they meet at row
    // 64, and the points tested, rows 20 and 108, lie more than 40 rows from it, where lossy
    // blurring of the edge does not reach.
    const auto halves = [](int x, int /*y*/) { return x < 64 ? Rgb{220, 30, 30} : Rgb{30, 30, 220}; };
    const std::optional<std::string> bytes = test::encodeHeif(128, 96, GetParam(), 80, halves, 6);
    if (!bytes)
        GTEST_SKIP() << "this libheif has no encoder for the format";
    PictureSink sink;
    decode(PhotoCodec::Heif, *bytes, sink);
    // The turn swaps the sides: 128 x 96 becomes 96 x 128.
    ASSERT_EQ(sink.width(), 96);
    ASSERT_EQ(sink.height(), 128);
    // A quarter turn clockwise brings the left half to the top.
    EXPECT_GT(sink.at(48, 20).r, 150);
    EXPECT_LT(sink.at(48, 20).b, 100);
    EXPECT_GT(sink.at(48, 108).b, 150);
    EXPECT_LT(sink.at(48, 108).r, 100);
}

// The last argument names the instances, so that a report shows HEIC or AVIF where it would
// otherwise show an index.
INSTANTIATE_TEST_SUITE_P(Codecs, HeifDecodeTest, testing::Values(test::HeifCodec::Hevc, test::HeifCodec::Av1),
                         [](const auto& codec) { return codec.param == test::HeifCodec::Hevc ? "HEIC" : "AVIF"; });

struct FormatSample {
    const char* name;
    PhotoCodec codec;
    std::string bytes;
};

std::vector<FormatSample> samplesOfEveryFormat()
{
    std::vector<FormatSample> samples{
        {"PNG", PhotoCodec::Png, test::encodePng(64, 64, {}, smooth)},
        {"PNG interlaced", PhotoCodec::Png, png64([&](auto& o) { o.interlaced = true; }, smooth)},
        {"TIFF", PhotoCodec::Tiff, test::encodeTiff(64, 64, {}, smooth)},
        {"TIFF tiles", PhotoCodec::Tiff, tiff64([&](auto& o) { o.tiled = true; }, smooth)},
        {"WebP", PhotoCodec::WebP, test::encodeWebp(64, 64, 80, smooth)},
    };
    // The HEIF samples are added only when the encoder exists, so the tests that use this list
    // still cover the other formats without it.
    if (std::optional<std::string> heic = test::encodeHeif(64, 64, test::HeifCodec::Hevc, 60, smooth))
        samples.push_back({"HEIC", PhotoCodec::Heif, std::move(*heic)});
    if (std::optional<std::string> avif = test::encodeHeif(64, 64, test::HeifCodec::Av1, 60, smooth))
        samples.push_back({"AVIF", PhotoCodec::Heif, std::move(*avif)});
    return samples;
}

// A damaged file is the photo's failure, with the library's reason: never a crash, never a
// picture of whatever was left in memory.
TEST(PhotoDecoderTest, DamagedFilesFail)
{
    for (const FormatSample& sample : samplesOfEveryFormat()) {
        // In order of index: nothing at all, the first 8 bytes, the first half, and the full
        // length filled with one byte value. The half is the case where the header can be intact
        // and the pixel data runs out.
        const std::string damaged[] = {
            "",
            sample.bytes.substr(0, 8),
            sample.bytes.substr(0, sample.bytes.size() / 2),
            std::string(sample.bytes.size(), '\x5a'),
        };
        for (std::size_t i = 0; i < std::size(damaged); ++i) {
            SCOPED_TRACE(std::string(sample.name) + ", damage " + std::to_string(i));
            PictureSink sink;
            EXPECT_THROW(decode(sample.codec, damaged[i], sink), EPhotoError);
        }
    }
}

// The header's check comes before the picture's memory: nothing is begun for a photo that
// does not fit, and the gate is never asked.
TEST(PhotoDecoderTest, PhotoOverTheLimitIsRefusedBeforeAnythingIsBegun)
{
    for (const FormatSample& sample : samplesOfEveryFormat()) {
        SCOPED_TRACE(sample.name);
        PictureSink sink;
        try {
            // Room for the file plus 4096 bytes, while the sink asks for 64 * 64 * 3 = 12,288. The
            // file itself fits, so the refusal must come from the picture's size.
            decode(sample.codec, sample.bytes, sink, sample.bytes.size() + std::size_t{64} * 64);
            ADD_FAILURE() << "decoded over the limit";
        } catch (const EPhotoError& error) {
            EXPECT_NE(std::string(error.what()).find("too large"), std::string::npos) << error.what();
        }
        EXPECT_FALSE(sink.began);
        // The same bytes decode under the normal limit, which shows that the limit caused the
        // refusal and not the sample.
        PictureSink fits;
        EXPECT_NO_THROW(decode(sample.codec, sample.bytes, fits));
        EXPECT_TRUE(fits.whole());
    }
}

TEST(PhotoDecoderTest, StopRequestAbandonsEveryFormat)
{
    std::stop_source stop;
    // Requested before decoding starts, so the outcome does not depend on timing: each decoder
    // must look at the token at least once, even for a small picture.
    stop.request_stop();
    for (const FormatSample& sample : samplesOfEveryFormat()) {
        SCOPED_TRACE(sample.name);
        PictureSink sink;
        EXPECT_THROW(decode(sample.codec, sample.bytes, sink, Limit, {stop.get_token(), nullptr}), EStopped);
    }
}

TEST(PhotoDecoderTest, CodecComesFromTheExtension)
{
    // Letter case does not matter, only the last extension counts, and a dot in a folder's name is
    // ignored. A name without an extension is taken as JPEG.
    const std::pair<const char*, PhotoCodec> cases[] = {
        {"a.jpg", PhotoCodec::Jpeg},       {"a.JPEG", PhotoCodec::Jpeg},        {"a.jpe", PhotoCodec::Jpeg},
        {"noextension", PhotoCodec::Jpeg}, {"dir.png/photo", PhotoCodec::Jpeg}, {"a.PNG", PhotoCodec::Png},
        {"a.tif", PhotoCodec::Tiff},       {"b.TIFF", PhotoCodec::Tiff},        {"c.webp", PhotoCodec::WebP},
        {"d.HEIC", PhotoCodec::Heif},      {"e.heif", PhotoCodec::Heif},        {"f.avif", PhotoCodec::Heif},
        {"g.png.jpg", PhotoCodec::Jpeg},
    };
    for (const auto& [path, codec] : cases)
        EXPECT_EQ(photoCodecOf(path), codec) << path;
}

} // namespace
} // namespace kelvara
