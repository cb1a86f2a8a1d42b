// How a decode is steered and where its rows go: the stop request, the memory gate and the
// row sink.
#include "components/JpgToBmp.h"

#include "platform/Errors.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

namespace kelvara {
namespace {

using test::JpegColour;
using test::JpegOptions;
using test::Subsampling;

using test::openDescriptors;

// The pointer borrows the string's own buffer, so it is good only while that string lives
// unchanged.
const std::uint8_t* bytesOf(const std::string& jpeg)
{
    return reinterpret_cast<const std::uint8_t*>(jpeg.data());
}

// Records what a decode asks of it and, at each release, how much of the bitmap is on disk.
class RecordingGate final : public MemoryGate {
public:
    explicit RecordingGate(std::string bmp) : bmp_(std::move(bmp)) {}

    // Runs inside acquire, after the amount is recorded, so a stop requested from here arrives
    // when the grant already counts. Left empty, it is skipped.
    std::function<void()> onAcquire;
    std::vector<std::uint64_t> acquired;
    std::vector<std::uint64_t> released;
    std::vector<std::uintmax_t> bmpSizeAtRelease;

    // Grants at once and ignores the stop token, so a stop requested by onAcquire has to be
    // noticed by the decode after acquire returns.
    void acquire(std::uint64_t bytes, std::stop_token) override
    {
        acquired.push_back(bytes);
        if (onAcquire)
            onAcquire();
    }
    // Being noexcept, it asks for the file size through the overload that reports an error code: a
    // missing bitmap is recorded as 0 instead of throwing, which would end the program. Each call
    // adds one entry to both lists, so equal indexes belong to the same release.
    void release(std::uint64_t bytes) noexcept override
    {
        released.push_back(bytes);
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(bmp_, error);
        bmpSizeAtRelease.push_back(error ? 0 : size);
    }

private:
    std::string bmp_;
};

enum class Outcome { Converted, JpegError, Stopped };
// Before requests the stop ahead of Convert; WhenGranted requests it from inside the gate's
// acquire.
enum class Stop { Never, Before, WhenGranted };

TEST(DecodeControlTest, TheGateGrantsThePhotoAndItsBitmapOnceAndHasThemBackAfterTheBitmapIsWritten)
{
    struct Case {
        const char* name;
        int width;
        int height;
        JpegOptions options;
        Outcome outcome;
        Stop stop = Stop::Never;
        std::uint64_t memoryAboveNeed = 0; // 0: no limit of our own
    };
    const Case cases[] = {
        {"converted", 301, 200, {}, Outcome::Converted},
        {"grey converted", 120, 80, {90, Subsampling::S444, false, 0, JpegColour::Grayscale}, Outcome::Converted},
        // libjpeg's coefficient buffers do not fit: fails after the grant.
        {"libjpeg out of memory", 600, 400, {90, Subsampling::S444, true}, Outcome::JpegError, Stop::Never, 100'000},
        {"stopped before", 301, 200, {}, Outcome::Stopped, Stop::Before},
        {"stopped once granted", 2400, 1600, {85, Subsampling::S420, true}, Outcome::Stopped, Stop::WhenGranted},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const test::TempFolder folder;
        test::writeGradientJpeg(folder / "photo.jpg", row.width, row.height, row.options);
        const std::uint64_t bitmapBytes = bmpFileSize(row.width, row.height);
        // The one grant expected covers the compressed file and the whole bitmap together, so the
        // JPEG must be on disk before its size is taken here.
        const std::uint64_t need = std::filesystem::file_size(folder / "photo.jpg") + bitmapBytes;

        std::stop_source stop;
        RecordingGate gate(folder / "photo.bmp");
        if (row.stop == Stop::WhenGranted)
            gate.onAcquire = [&stop] { stop.request_stop(); };
        if (row.stop == Stop::Before)
            stop.request_stop();
        TJpegToBmp converter;
        converter.JpegFile = folder / "photo.jpg";
        converter.BmpFile = folder / "photo.bmp";
        // In the out of memory case the room left above the need is 100,000 bytes, while 600 x 400
        // pixels in three full-size components take 1,440,000 bytes of two-byte coefficients.
        if (row.memoryAboveNeed != 0)
            converter.MemoryLimit = need + row.memoryAboveNeed;
        converter.Control = {stop.get_token(), &gate};

        // Counted after the fixture is written and just before Convert, so the comparison below
        // shows a file left open on the paths that throw as well.
        const std::size_t descriptors = openDescriptors();
        Outcome outcome = Outcome::Converted;
        // With no exception the outcome stays Converted; an exception of a type not caught here
        // fails the test.
        try {
            converter.Convert();
        } catch (const EStopped&) {
            outcome = Outcome::Stopped;
        } catch (const EJpegError&) {
            outcome = Outcome::JpegError;
        }
        EXPECT_EQ(outcome, row.outcome);
        EXPECT_EQ(openDescriptors(), descriptors);

        // A stop requested beforehand must end the decode before it asks for memory, so there is
        // no grant to compare and the bitmap is not looked at.
        if (row.stop == Stop::Before) {
            EXPECT_TRUE(gate.acquired.empty());
            EXPECT_TRUE(gate.released.empty());
            continue;
        }
        // Comparing whole vectors checks the number of calls as well as the amount: a second
        // acquire or a partial release fails.
        EXPECT_EQ(gate.acquired, std::vector<std::uint64_t>{need});
        EXPECT_EQ(gate.released, std::vector<std::uint64_t>{need});
        // A full-size file at the moment of release proves that the memory was held until the
        // bitmap was written. In the other outcomes the file must exist and be empty, since this
        // file_size throws when there is none.
        if (row.outcome == Outcome::Converted)
            EXPECT_EQ(gate.bmpSizeAtRelease, std::vector<std::uintmax_t>{bitmapBytes});
        else
            EXPECT_EQ(std::filesystem::file_size(folder / "photo.bmp"), 0U);
    }
}

// Keeps only the rows in flight, each exactly width * 3 bytes, as a band of rows would, and
// checks the order the decode asks for them in.
class BandSink final : public RowSink {
public:
    std::function<void()> onBegin;
    std::function<void(int y)> onRow;
    std::vector<std::vector<std::uint8_t>> rows; // the whole picture, from the top
    // One past the highest row asked for, so 0 means that no row was.
    int asked = 0;
    // Starts at -1, which no picture has, so a decode that never calls begin cannot pass the size
    // checks.
    int beganWidth = -1;
    int beganHeight = -1;

    // The height does not matter: the band keeps MaxRowsAhead rows however tall the picture is.
    [[nodiscard]] std::uint64_t bytesFor(int width, int /*height*/) const override
    {
        return static_cast<std::uint64_t>(MaxRowsAhead) * static_cast<std::uint64_t>(width) * 3;
    }
    void begin(int width, int height) override
    {
        beganWidth = width;
        beganHeight = height;
        band_.assign(MaxRowsAhead, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * 3));
        if (onBegin)
            onBegin();
    }
    // Rows may be asked for only from done_ up to, not including, done_ + MaxRowsAhead. Within
    // that window no two rows share a slot; row done_ + MaxRowsAhead would fall on the slot of
    // done_ and overwrite it before it was handed over. The hook runs before the pointer is
    // returned, so a stop requested there precedes the filling of that row.
    [[nodiscard]] std::uint8_t* row(int y) override
    {
        EXPECT_GE(y, done_);
        EXPECT_LT(y, done_ + MaxRowsAhead);
        asked = std::max(asked, y + 1);
        if (onRow)
            onRow(y);
        return band_[static_cast<std::size_t>(y % MaxRowsAhead)].data();
    }
    // Copies the finished rows out before done_ moves on, because moving it lets their slots be
    // used again. As batches must follow on from each other, rows[y] ends up as picture row y.
    void rowsDone(int firstRow, int count) override
    {
        EXPECT_EQ(firstRow, done_);
        for (int y = firstRow; y < firstRow + count; ++y)
            rows.push_back(band_[static_cast<std::size_t>(y % MaxRowsAhead)]);
        done_ += count;
    }

private:
    std::vector<std::vector<std::uint8_t>> band_;
    int done_ = 0;
};

// Decodes the same bytes once into a whole bitmap and once through the band, then compares them
// row by row.
TEST(DecodeControlTest, ABandOfRowsGetsTheSamePixelsAsTheBitmap)
{
    struct Case {
        const char* name;
        int width;
        int height;
        JpegOptions options;
    };
    const Case cases[] = {
        {"colour", 203, 157, {90, Subsampling::S420}},
        {"progressive", 120, 90, {80, Subsampling::S444, true}},
        {"grey", 101, 77, {70, Subsampling::S444, false, 2, JpegColour::Grayscale}},
        {"CMYK", 97, 61, {90, Subsampling::S444, false, 0, JpegColour::Cmyk}},
        {"1x1", 1, 1, {90, Subsampling::S420}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string jpeg = test::encodeJpeg(row.width, row.height, row.options, [&row](int x, int y) {
            return test::gradientPixel(x, y, row.width, row.height);
        });
        const std::uint64_t limit = TJpegToBmp::defaultMemoryLimit();
        BmpBuffer bitmap = decodeJpegToBmp(bytesOf(jpeg), jpeg.size(), limit);
        BandSink band;
        const MemoryGrant grant = decodeJpegInto(bytesOf(jpeg), jpeg.size(), limit, band);

        EXPECT_EQ(band.beganWidth, row.width);
        EXPECT_EQ(band.beganHeight, row.height);
        // Has to be an ASSERT, as the loop below indexes band.rows by every row of the picture.
        ASSERT_EQ(band.rows.size(), static_cast<std::size_t>(row.height));
        // Pixel bytes only: a BMP row is padded to a multiple of four, so at width 101 the 303
        // bytes compared leave out one byte of padding.
        const auto rowBytes = static_cast<std::size_t>(row.width) * 3;
        for (int y = 0; y < row.height; ++y) {
            const std::uint8_t* expected = bitmap.row(y);
            ASSERT_EQ(band.rows[static_cast<std::size_t>(y)], std::vector<std::uint8_t>(expected, expected + rowBytes))
                << "row " << y;
        }
    }
}

TEST(DecodeControlTest, AStopDuringTheDecodeLandsWithinAFewRows)
{
    struct Case {
        const char* name;
        int width;
        int height;
        JpegOptions options;
        int stopAtRow; // -1: as the rows are about to start
    };
    const Case cases[] = {
        // libjpeg reads every scan before the first row: the stop must land in there.
        {"progressive, as the rows begin", 2400, 1600, {85, Subsampling::S420, true}, -1},
        {"baseline, in the middle", 1200, 900, {85, Subsampling::S420}, 400},
        {"grey, in the middle", 800, 600, {85, Subsampling::S444, false, 0, JpegColour::Grayscale}, 300},
        {"CMYK, in the middle", 400, 300, {85, Subsampling::S444, false, 0, JpegColour::Cmyk}, 100},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string jpeg = test::encodeJpeg(row.width, row.height, row.options, [&row](int x, int y) {
            return test::gradientPixel(x, y, row.width, row.height);
        });
        std::stop_source stop;
        BandSink band;
        band.onBegin = [&stop, &row] {
            if (row.stopAtRow < 0)
                stop.request_stop();
        };
        // Rows count from 0, so with stopAtRow at -1 this hook never fires and the stop comes from
        // onBegin alone.
        band.onRow = [&stop, &row](int y) {
            if (y == row.stopAtRow)
                stop.request_stop();
        };
        RecordingGate gate("");
        EXPECT_THROW((void)decodeJpegInto(bytesOf(jpeg), jpeg.size(), TJpegToBmp::defaultMemoryLimit(), band,
                                          {stop.get_token(), &gate}),
                     EStopped);
        // A stop requested in begin must land before the first row is asked for. Otherwise the
        // decode may run on for a bounded stretch: with the stop at row 400, asked is already 401
        // and may reach 400 + 2 * MaxRowsAhead.
        if (row.stopAtRow < 0)
            EXPECT_EQ(band.asked, 0);
        else
            EXPECT_LE(band.asked, row.stopAtRow + 2 * RowSink::MaxRowsAhead);
        // The exception must not keep the grant: what was acquired once is released once, in the
        // same amount.
        EXPECT_EQ(gate.acquired.size(), 1U);
        EXPECT_EQ(gate.released, gate.acquired);
    }
}

} // namespace
} // namespace kelvara
