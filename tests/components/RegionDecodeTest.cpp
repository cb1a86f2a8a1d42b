/*
 * Checks decoding only part of a JPEG against decoding all of it. A RecordingSink is told the
 * photo's size, answers with a region and keeps the rows it is given, which sameAsWhole() then
 * compares byte by byte with the bitmap from decodeJpegToBmp(). Three outcomes are kept apart:
 * true for a region delivered, false for a photo the decoder declines, and an exception for a stop
 * or an invalid region.
 */
#include "components/RegionDecode.h"

#include "components/JpgToBmp.h"
#include "platform/Errors.h"
#include "tests/support/JpegKinds.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <stop_token>

namespace kelvara {
namespace {

using test::JpegKind;

const std::vector<JpegKind>& kinds()
{
    // Made once, on first use, and shared by the tests, which hold references into it.
    static const std::vector<JpegKind> made = test::jpegKinds();
    return made;
}

const std::uint8_t* bytesOf(const std::string& jpeg)
{
    return reinterpret_cast<const std::uint8_t*>(jpeg.data());
}

// A memory limit of 1 GiB, for tests where the limit should not be the reason a photo is declined.
constexpr std::uint64_t Plenty = std::uint64_t{1} << 30;

// Hands out a region and keeps what comes back, checking the order of the rows on the way.
class RecordingSink final : public RegionSink {
public:
    // Takes a function and not a fixed region, because the photo's size is known only once the
    // decoder reports it.
    explicit RecordingSink(std::function<PixelRegion(int, int)> region) : region_(std::move(region)) {}

    PixelRegion regionFor(int width, int height) override
    {
        // Kept because row() gets no width of its own and needs the region to know how many bytes
        // to copy. regionFor() must therefore come before the first row().
        wanted_ = region_(width, height);
        return wanted_;
    }
    void row(int y, const std::uint8_t* bgr) override
    {
        ys_.push_back(y);
        const auto width = static_cast<std::size_t>(wanted_.right - wanted_.left);
        // Copied, so the comparison does not depend on how long bgr stays valid. The row starts at
        // the region's left edge and holds 3 bytes a pixel.
        rows_.emplace_back(bgr, bgr + 3 * width);
    }

    [[nodiscard]] const PixelRegion& wanted() const { return wanted_; }
    [[nodiscard]] const std::vector<int>& ys() const { return ys_; }
    [[nodiscard]] const std::vector<std::vector<std::uint8_t>>& rows() const { return rows_; }

private:
    std::function<PixelRegion(int, int)> region_;
    PixelRegion wanted_;
    std::vector<int> ys_;
    std::vector<std::vector<std::uint8_t>> rows_;
};

// Every row of the region once, from the top down, each pixel the whole decode's.
testing::AssertionResult sameAsWhole(const RecordingSink& sink, const BitmapView& whole)
{
    // Bands are half open: {2, 4} and {5, 7} give rows 2, 3, 5 and 6. Comparing whole lists
    // catches a row that is missing, repeated or out of order.
    std::vector<int> expected;
    for (const PixelRegion::Band& band : sink.wanted().bands) {
        for (int y = band.top; y < band.bottom; ++y)
            expected.push_back(y);
    }
    // This must come before the pixels: row() adds one entry to each list, so equal row numbers
    // also guarantee that rows()[i] exists for every expected row.
    if (sink.ys() != expected)
        return testing::AssertionFailure() << "rows delivered are not the region's rows";
    const int left = sink.wanted().left;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::uint8_t* mine = sink.rows()[i].data();
        // A delivered row begins at the region's left edge but a row of the whole bitmap at column
        // 0, so with left = 10 the first 30 bytes are skipped.
        const std::uint8_t* theirs = whole.row(expected[i]) + static_cast<std::ptrdiff_t>(left) * 3;
        for (int x = 0; x < sink.wanted().right - left; ++x) {
            for (int k = 0; k < 3; ++k) {
                if (mine[3 * x + k] != theirs[3 * x + k])
                    return testing::AssertionFailure()
                           << "pixel (" << left + x << ", " << expected[i] << ") byte " << k << " is "
                           << int(mine[3 * x + k]) << ", expected " << int(theirs[3 * x + k]);
            }
        }
    }
    return testing::AssertionSuccess();
}

// A named way to choose a region from a photo's width and height, so that one case fits every size
// of photo.
struct RegionCase {
    const char* name;
    std::function<PixelRegion(int, int)> region;
};

// The photo-ID's cells, and regions that put the crop and the skips at every edge.
const std::vector<RegionCase>& regionCases()
{
    static const std::vector<RegionCase> cases{
        {"the four cells",
         [](int w, int h) {
             // For a photo of 80 by 80 this is columns 20 to 69, with rows 20 to 39 and 50 to 69.
             return PixelRegion{2 * (w / 8), 7 * (w / 8), {{2 * (h / 8), 4 * (h / 8)}, {5 * (h / 8), 7 * (h / 8)}}};
         }},
        {"the whole photo",
         [](int w, int h) {
             return PixelRegion{0, w, {{0, h}}};
         }},
        {"top left corner",
         [](int w, int h) {
             // A third rounded up, so even a photo one pixel wide or high gives a region that is
             // not empty: 10 gives 4, and 1 gives 1.
             return PixelRegion{0, (w + 2) / 3, {{0, (h + 2) / 3}}};
         }},
        {"bottom right corner",
         [](int w, int h) {
             return PixelRegion{w - (w + 2) / 3, w, {{h - (h + 2) / 3, h}}};
         }},
        {"single rows and a one-pixel column",
         [](int w, int h) {
             // With h = 200 the bands are the single rows 66, 101 and 199, the last being the
             // photo's bottom row.
             return PixelRegion{w / 2, w / 2 + 1, {{h / 3, h / 3 + 1}, {h / 2 + 1, h / 2 + 2}, {h - 1, h}}};
         }},
        {"odd offsets, many bands",
         [](int w, int h) {
             PixelRegion region{w / 5 + 3, w - w / 7 - 1, {}};
             // Bands of three rows, at least five rows from one start to the next, so two or more
             // rows are skipped between them. With h = 100 they start at 1, 12, 23 and so on up to
             // 89.
             for (int top = 1; top + 3 <= h; top += std::max(5, h / 9))
                 region.bands.push_back({top, top + 3});
             return region;
         }},
    };
    return cases;
}

TEST(RegionDecodeTest, EveryPixelOfTheRegionEqualsTheWholeDecodeOrThePhotoDeclines)
{
    for (const JpegKind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        // The whole decode is the reference, and its size is checked first, so a wrong reference
        // is not blamed on the region.
        const BmpBuffer whole = decodeJpegToBmp(bytesOf(kind.bytes), kind.bytes.size(), Plenty);
        ASSERT_EQ(whole.width(), kind.width);
        ASSERT_EQ(whole.height(), kind.height);
        for (const RegionCase& regionCase : regionCases()) {
            // The largest photos only for the cells, to keep the suite quick.
            if (kind.width * kind.height > 2'000'000 && &regionCase != &regionCases().front())
                continue;
            SCOPED_TRACE(regionCase.name);
            RecordingSink sink(regionCase.region);
            // Declining is allowed unless the kind is marked mustDecode. Whatever the sink holds
            // after that is not compared.
            if (!decodeJpegRegion(bytesOf(kind.bytes), kind.bytes.size(), Plenty, sink)) {
                EXPECT_FALSE(kind.mustDecode) << "declined a kind it must decode";
                continue;
            }
            EXPECT_TRUE(sameAsWhole(sink, whole.view()));
        }
    }
}

TEST(RegionDecodeTest, AnEmptyRegionStillReadsThePhotoThrough)
{
    // No bands means no rows to deliver, yet the result must still be true, which sets an empty
    // region apart from a declined photo.
    const auto empty = [](int, int) { return PixelRegion{}; };
    RecordingSink sink(empty);
    const std::string& jpeg = kinds().front().bytes;
    EXPECT_TRUE(decodeJpegRegion(bytesOf(jpeg), jpeg.size(), Plenty, sink));
    EXPECT_TRUE(sink.ys().empty());
}

TEST(RegionDecodeTest, DeclinesWhatTheWholeDecodeRefusesOrWarnsAbout)
{
    const std::string good =
        test::encodeJpeg(300, 200, {}, [](int x, int y) { return test::detailedPixel(x, y, 300, 200); });
    std::string junkAfterScan = good;
    // The last two bytes of a JPEG are its end marker, so the extra bytes go in just before it,
    // after the picture data.
    junkAfterScan.insert(junkAfterScan.size() - 2, std::string(200, 'j'));
    const std::string cutShort = good.substr(0, good.size() / 2);
    std::string badMarkerAtEnd = good;
    // FF C0 opens a frame header, here with a length of 2 and so no content. The count of 4 is
    // needed because the zero byte would otherwise end the string early.
    badMarkerAtEnd.insert(badMarkerAtEnd.size() - 2, "\xFF\xC0\x00\x02", 4);
    // The memory limit is part of each case because one of them spoils nothing in the photo: 300
    // by 200 pixels at 3 bytes are 180,000 bytes, more than the 100,000 allowed.
    const struct {
        const char* name;
        std::string jpeg;
        std::uint64_t memoryLimit;
    } cases[] = {
        {"not a JPEG", "no JPEG here at all", Plenty},
        {"a header claiming a huge photo", test::withFrameSize(good, 65000, 65000), Plenty},
        {"more than the memory limit", good, 100000},
        {"bytes before the end marker", junkAfterScan, Plenty},
        {"cut short", cutShort, Plenty},
        {"a second frame after the scan", badMarkerAtEnd, Plenty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink([](int w, int h) { return PixelRegion{0, w, {{0, h}}}; });
        EXPECT_FALSE(decodeJpegRegion(bytesOf(c.jpeg), c.jpeg.size(), c.memoryLimit, sink));
    }
    // The untouched photo with the same region is accepted, so the refusals above come from what
    // each case changed.
    RecordingSink sink([](int w, int h) { return PixelRegion{0, w, {{0, h}}}; });
    EXPECT_TRUE(decodeJpegRegion(bytesOf(good), good.size(), Plenty, sink));
}

TEST(RegionDecodeTest, StopsWhenAsked)
{
    // The stop is requested before decoding starts, and it must surface as an exception, since
    // false would read as a declined photo.
    std::stop_source stopped;
    stopped.request_stop();
    RecordingSink sink([](int w, int h) { return PixelRegion{0, w, {{0, h}}}; });
    const std::string& jpeg = kinds().front().bytes;
    EXPECT_THROW((void)decodeJpegRegion(bytesOf(jpeg), jpeg.size(), Plenty, sink, {stopped.get_token()}), EStopped);
}

TEST(RegionDecodeTest, ARegionOutsideThePhotoIsTheCallersMistake)
{
    // One column too many is enough. This throws where a bad photo returns false, so a caller
    // cannot take its own wrong region for a photo that was declined.
    RecordingSink sink([](int w, int h) { return PixelRegion{0, w + 1, {{0, h}}}; });
    const std::string& jpeg = kinds().front().bytes;
    EXPECT_THROW((void)decodeJpegRegion(bytesOf(jpeg), jpeg.size(), Plenty, sink), std::invalid_argument);
}

} // namespace
} // namespace kelvara
