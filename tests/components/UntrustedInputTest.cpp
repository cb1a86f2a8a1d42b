// What another user, or a damaged disk, can put where the converter reads and writes: a
// photo that is no regular file, and a header that claims a picture its file cannot hold.
#include "components/JpgToBmp.h"

#include "components/RegionDecode.h"
#include "components/ScaledDecode.h"

#include "platform/BitmapFile.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "tests/platform/SpecialFiles.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <sys/stat.h>

namespace kelvara {
namespace {

using test::JpegOptions;
using test::Subsampling;

// The pointer leads into the string's own bytes, so the string must outlive its use and stay
// unchanged meanwhile.
const std::uint8_t* bytesOf(const std::string& jpeg)
{
    return reinterpret_cast<const std::uint8_t*>(jpeg.data());
}

std::string smallPhoto(const JpegOptions& options = {})
{
    return test::encodeJpeg(16, 16, options, [](int x, int y) { return test::gradientPixel(x, y, 16, 16); });
}

// The same bytes stored as arithmetic-coded: only the frame marker differs.
std::string asArithmeticCoded(std::string jpeg)
{
    // FF C0 marks a baseline frame and FF C9 a sequential one with arithmetic coding. The argument
    // must therefore be a baseline JPEG; the entropy-coded data is not converted, which is enough
    // for checks made before any row is decoded.
    const std::size_t sof = jpeg.find("\xFF\xC0");
    jpeg[sof + 1] = static_cast<char>(0xC9);
    return jpeg;
}

// Reached once the decode would allocate the bitmap: the photo got past every check.
struct ReachedTheBitmap {};

// Stands in for the bitmap and turns the moment the decode would start filling it into an
// exception the test can catch.
class ProbeSink final : public RowSink {
public:
    // Asks for no memory, so the memory limit cannot be what refuses a photo.
    [[nodiscard]] std::uint64_t bytesFor(int, int) const override { return 0; }
    void begin(int, int) override { throw ReachedTheBitmap{}; }
    // Never reached, as begin throws before any row is asked for.
    [[nodiscard]] std::uint8_t* row(int) override { return nullptr; }
};

// Grants at once and keeps only the number of requests, enough to show that a refused photo asked
// for no memory.
class CountingGate final : public MemoryGate {
public:
    void acquire(std::uint64_t, std::stop_token) override { ++acquired; }
    void release(std::uint64_t) noexcept override {}
    int acquired = 0;
};

TEST(UntrustedJpegTest, AHugePictureInAFileFarTooShortForItFailsBeforeAnythingIsAllocated)
{
    const std::string baseline = smallPhoto();
    const std::string progressive = smallPhoto({90, Subsampling::S420, true});
    // 3750 x 3750 luma blocks of at least one bit each.
    const std::size_t shortest = (std::size_t{3750} * 3750 + 7) / 8;
    // Only the size in the header changes, the data stays that of 16 x 16 pixels. 30000 / 8 = 3750
    // blocks a side make 14,062,500 blocks, and at one bit each the least is 1,757,813 bytes,
    // rounded up.
    const std::string huge = test::withFrameSize(baseline, 30000, 30000);
    struct Case {
        const char* name;
        std::string bytes;
        bool refused;
    };
    // The rows sit on both sides of each border. 4001 x 4000 = 16,004,000 pixels is refused and
    // 4000 x 4000 is not; 1,757,812 bytes are too few for the huge picture and 1,757,813 are
    // enough. The padding is zeros, as this check looks at the file's length and not at what the
    // bytes decode to.
    const Case cases[] = {
        {"baseline 30000 x 30000", huge, true},
        {"progressive 30000 x 30000", test::withFrameSize(progressive, 30000, 30000), true},
        {"grey 30000 x 30000",
         test::withFrameSize(smallPhoto({90, Subsampling::S444, false, 0, test::JpegColour::Grayscale}), 30000, 30000),
         true},
        {"just over 16 million pixels", test::withFrameSize(baseline, 4001, 4000), true},
        {"one byte shorter than the least the picture needs", huge + std::string(shortest - 1 - huge.size(), '\0'),
         true},
        // A flat picture can be coded below a bit per block when arithmetic-coded.
        {"arithmetic-coded 30000 x 30000", asArithmeticCoded(huge), false},
        // Small enough to decode as far as libjpeg gets, as any damaged photo does.
        {"16 million pixels", test::withFrameSize(baseline, 4000, 4000), false},
        {"long enough for its picture", huge + std::string(shortest - huge.size(), '\0'), false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ProbeSink sink;
        CountingGate gate;
        DecodeControl control;
        control.gate = &gate;
        // Each row must end in one of two exceptions: EJpegError for a refusal, with the gate
        // never asked, or ReachedTheBitmap when the checks let the photo through. A normal return
        // is a failure, since ProbeSink cannot take a picture.
        try {
            (void)decodeJpegInto(bytesOf(row.bytes), row.bytes.size(), std::numeric_limits<std::uint64_t>::max() / 2,
                                 sink, control);
            ADD_FAILURE() << "decoded";
        } catch (const EJpegError& error) {
            EXPECT_TRUE(row.refused) << error.what();
            EXPECT_EQ(gate.acquired, 0);
        } catch (const ReachedTheBitmap&) {
            EXPECT_FALSE(row.refused);
        }
    }
}

// The counterpart of the refusals above: a small photo that lost half its bytes still gives a
// bitmap of its full size.
TEST(UntrustedJpegTest, ASmallCutShortPhotoStillDecodesAsFarAsItGoes)
{
    const std::string whole =
        test::encodeJpeg(64, 48, {}, [](int x, int y) { return test::gradientPixel(x, y, 64, 48); });
    const std::string cut = whole.substr(0, whole.size() / 2);
    const BmpBuffer bitmap = decodeJpegToBmp(bytesOf(cut), cut.size(), TJpegToBmp::defaultMemoryLimit());
    EXPECT_EQ(bitmap.view().width(), 64);
    EXPECT_EQ(bitmap.view().height(), 48);
}

// Opening a FIFO for reading normally waits for a writer and /dev/zero never ends, so each
// conversion runs under a deadline and must fail at opening.
TEST(UntrustedJpegTest, APhotoThatIsNoRegularFileCannotBeOpenedAndNeverBlocks)
{
    const test::TempFolder folder;
    test::makeFifo(folder / "fifo.jpg");
    const test::BoundSocket socket(folder / "socket.jpg");
    const struct {
        const char* name;
        std::string path;
    } cases[] = {{"FIFO", folder / "fifo.jpg"}, {"device", "/dev/zero"}, {"socket", folder / "socket.jpg"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Counted after the socket was bound, so its own descriptor is in both counts.
        const std::size_t descriptors = test::openDescriptors();
        TJpegToBmp converter;
        converter.BmpFile = folder / "out.bmp";
        converter.JpegFile = row.path;
        test::withinDeadline(
            [&] {
                try {
                    converter.Convert();
                    ADD_FAILURE() << "converted";
                } catch (const EFOpenError& error) {
                    EXPECT_TRUE(std::string(error.what()).starts_with("Cannot open file \"" + row.path + "\". "))
                        << error.what();
                }
            },
            {folder / "fifo.jpg"});
        // The converter still exists here, so a descriptor it had kept after the failure would
        // show.
        EXPECT_EQ(test::openDescriptors(), descriptors);
    }
}

// Reached once the partial decode would allocate for its region.
class ProbeRegionSink final : public RegionSink {
public:
    // Throws if the decode gets as far as choosing a region; a refusal has to come earlier.
    [[nodiscard]] PixelRegion regionFor(int, int) override { throw ReachedTheBitmap{}; }
    void row(int, const std::uint8_t*) override {}
};

TEST(UntrustedJpegTest, EveryRouteRefusesAHugePictureInATinyFileBeforeDecodingIt)
{
    const test::TempFolder folder;
    const std::string bomb = test::withFrameSize(smallPhoto({90, Subsampling::S420, true}), 30000, 30000);
    // Makes sure that the test's premise holds: about 2 KB at most against 900 million pixels.
    ASSERT_LT(bomb.size(), 2048u);
    const std::string path = folder / "bomb.jpg";
    test::writeFile(path, bomb);
    const std::uint64_t roomy = std::numeric_limits<std::uint64_t>::max() / 2;

    // The partial decode declines it (the whole decode then says why).
    ProbeRegionSink region;
    // The refusal is a false and no exception. Getting to the region would throw ReachedTheBitmap
    // and fail the test.
    EXPECT_FALSE(decodeJpegRegion(bytesOf(bomb), bomb.size(), roomy, region));
    try {
        (void)decodeJpegScaled(path, 160);
        ADD_FAILURE() << "the thumbnail was made";
    } catch (const EJpegError& error) {
        // The whole message is compared: the path, the true length of the file and the size its
        // header claims.
        EXPECT_EQ(std::string(error.what()), "Cannot decode \"" + path + "\". The file of " +
                                                 std::to_string(bomb.size()) +
                                                 " bytes is too short for a picture of 30000 x 30000 pixels");
    }
}

} // namespace
} // namespace kelvara
