/*
 * Shrinks a photo by one of three routes, chosen from its name. JPEG is handed on to
 * decodeJpegScaled. Other files are first read whole into memory; libwebp then scales WebP to the
 * size fit works out, while the remaining codecs deliver their rows to a ShrinkSink. The sink is
 * set up by begin, adds rows up in rowsDone, and gives the averages in take, which belongs after
 * the last row and only once.
 */
#include "components/PhotoScaledDecode.h"

#include "components/PhotoDecoder.h"
#include "components/WebpDecode.h"
#include "components/WholeFile.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/LargeBuffer.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvara {
namespace {

// Fits width x height into longestSide x longestSide, keeping the proportions, as the JPEG
// route fits it.
int fitted(std::uint64_t side, std::uint64_t longest, std::uint64_t longestSide)
{
    // Adding half of longest rounds to the nearest: 335 of a longest 1000, fitted to 100, gives
    // 34000 / 1000 = 34. The floor of 1 keeps a thin picture visible: 10 of 10000 would give 0.
    return static_cast<int>(std::max<std::uint64_t>(1, (side * longestSide + longest / 2) / longest));
}

// A picture that already fits keeps its size. Otherwise min holds each side to at most the
// original, which spread relies on.
void fit(int width, int height, int longestSide, int& outWidth, int& outHeight)
{
    const auto longest = static_cast<std::uint64_t>(std::max(width, height));
    if (longest <= static_cast<std::uint64_t>(longestSide)) {
        outWidth = width;
        outHeight = height;
        return;
    }
    outWidth =
        std::min(width, fitted(static_cast<std::uint64_t>(width), longest, static_cast<std::uint64_t>(longestSide)));
    outHeight =
        std::min(height, fitted(static_cast<std::uint64_t>(height), longest, static_cast<std::uint64_t>(longestSide)));
}

// Where each of from's pixels lands among to's (to <= from), and how many land on each.
std::vector<int> spread(int from, int to, std::vector<std::uint32_t>& counts)
{
    std::vector<int> target(static_cast<std::size_t>(from));
    counts.assign(static_cast<std::size_t>(to), 0);
    for (int i = 0; i < from; ++i) {
        // The product is taken in 64 bits, as two large sides overflow an int. From 5 to 2 the
        // targets are 0, 0, 0, 1, 1 and the counts 3 and 2. With to <= from no count stays 0, so
        // take can divide by them.
        target[static_cast<std::size_t>(i)] = static_cast<int>(std::int64_t{i} * to / from);
        ++counts[static_cast<std::size_t>(target[static_cast<std::size_t>(i)])];
    }
    return target;
}

// The area average as rows arrive: each pixel adds into the one small pixel it falls in.
class ShrinkSink final : public RowSink {
public:
    explicit ShrinkSink(int longestSide) : longestSide_(longestSide) {}

    // Uses the same fit as begin and only longestSide_, so it can be asked before begin and must
    // be kept in step with what begin and take allocate.
    [[nodiscard]] std::uint64_t bytesFor(int width, int height) const override
    {
        int outWidth = 0;
        int outHeight = 0;
        fit(width, height, longestSide_, outWidth, outHeight);
        const std::uint64_t out = std::uint64_t{static_cast<unsigned>(outWidth)} * static_cast<unsigned>(outHeight);
        // Per small pixel, three 64-bit sums and three result bytes; per source column and row, up
        // to 8 bytes of target and count; then the row buffers. For 4000 x 3000 into 256 x 192 the
        // first two parts are 1327104 and 56000 bytes.
        return out * 3 * (sizeof(std::uint64_t) + 1) +
               (std::uint64_t{static_cast<unsigned>(width)} + static_cast<unsigned>(height)) * 8 +
               std::uint64_t{static_cast<unsigned>(width)} * 3 * MaxRowsAhead;
    }

    void begin(int width, int height) override
    {
        width_ = width;
        fit(width, height, longestSide_, picture_.width, picture_.height);
        columnOf_ = spread(width, picture_.width, columnCounts_);
        rowOf_ = spread(height, picture_.height, rowCounts_);
        sums_.assign(static_cast<std::size_t>(picture_.width) * static_cast<std::size_t>(picture_.height) * 3, 0);
        rows_.resize(static_cast<std::size_t>(width) * 3 * MaxRowsAhead);
    }

    // The buffers are used in a ring: rows y and y + MaxRowsAhead share one, so a row must go
    // through rowsDone before the later one is written.
    [[nodiscard]] std::uint8_t* row(int y) override
    {
        return rows_.data() + static_cast<std::size_t>(y % MaxRowsAhead) * static_cast<std::size_t>(width_) * 3;
    }

    void rowsDone(int firstRow, int count) override
    {
        for (int y = firstRow; y < firstRow + count; ++y) {
            // The sums of the small row this source row falls in; neighbouring source rows often
            // share it.
            std::uint64_t* sums = sums_.data() + std::size_t{3} *
                                                     static_cast<std::size_t>(rowOf_[static_cast<std::size_t>(y)]) *
                                                     static_cast<std::size_t>(picture_.width);
            const std::uint8_t* bgr = row(y);
            for (int x = 0; x < width_; ++x, bgr += 3) {
                std::uint64_t* sum =
                    sums + std::size_t{3} * static_cast<std::size_t>(columnOf_[static_cast<std::size_t>(x)]);
                // Rows arrive as blue-green-red and the result is red-green-blue, so the order is
                // turned here.
                sum[0] += bgr[2];
                sum[1] += bgr[1];
                sum[2] += bgr[0];
            }
        }
    }

    // Moves the picture out, so the sink is spent afterwards. The counts cover the full picture,
    // so a row that never arrived would darken the average.
    [[nodiscard]] ScaledPicture take()
    {
        picture_.rgb.resize(sums_.size());
        for (int y = 0; y < picture_.height; ++y) {
            for (int x = 0; x < picture_.width; ++x) {
                // Columns and rows are spread independently, so the product is the number of
                // source pixels in this small one: 3 columns by 2 rows make 6.
                const std::uint64_t count =
                    std::uint64_t{columnCounts_[static_cast<std::size_t>(x)]} * rowCounts_[static_cast<std::size_t>(y)];
                const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture_.width) +
                                        static_cast<std::size_t>(x)) *
                                       3;
                // Rounds to the nearest: a sum of 1000 over 6 pixels gives 1003 / 6 = 167. A sum
                // is at most 255 * count, so the result fits a byte.
                for (std::size_t i = at; i < at + 3; ++i)
                    picture_.rgb[i] = static_cast<std::uint8_t>((sums_[i] + count / 2) / count);
            }
        }
        return std::move(picture_);
    }

private:
    int longestSide_;
    int width_ = 0;
    ScaledPicture picture_;
    std::vector<int> columnOf_;
    std::vector<int> rowOf_;
    std::vector<std::uint32_t> columnCounts_;
    std::vector<std::uint32_t> rowCounts_;
    // 64 bits wide because a 32-bit sum is full after 16843009 pixels of 255.
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint8_t> rows_;
};

} // namespace

ScaledPicture decodePhotoScaled(const std::string& path, int longestSide, const DecodeControl& control)
{
    const PhotoCodec codec = photoCodecOf(path);
    if (codec == PhotoCodec::Jpeg)
        return decodeJpegScaled(path, longestSide, control);
    if (longestSide < 1)
        throw std::invalid_argument("decodePhotoScaled: longestSide must be at least 1");
    throwIfStopRequested(control);
    const std::uint64_t memoryLimit = TJpegToBmp::defaultMemoryLimit();
    std::size_t size = 0;
    const LargeBuffer bytes = readWholeFile<EPhotoError>(path, memoryLimit, size);
    static const std::uint8_t nothing = 0;
    // Gives the decoders a valid address even when the buffer is null; size still says how much
    // may be read.
    const std::uint8_t* data = bytes ? bytes.get() : &nothing;

    if (codec == PhotoCodec::WebP) {
        int width = 0;
        int height = 0;
        webpSizeOf(data, size, width, height);
        ScaledPicture picture;
        fit(width, height, longestSide, picture.width, picture.height);
        // libwebp's scaler keeps its rows of the full width; the small picture with alpha.
        const std::uint64_t ours = saturatingProduct(saturatingProduct(static_cast<std::uint64_t>(picture.width),
                                                                       static_cast<std::uint64_t>(picture.height)),
                                                     7) +
                                   saturatingProduct(static_cast<std::uint64_t>(width), 64);
        // Testing size first keeps the subtraction from wrapping below zero, and passing both
        // tests means that size + ours cannot overflow either.
        if (size > memoryLimit || ours > memoryLimit - size)
            throw EPhotoError("The photo \"" + path + "\" is too large to decode");
        const MemoryGrant grant(control.gate, size + ours, control.stop);
        // Asked again because a stop may have come since the check above, while the file was read
        // or the grant obtained.
        throwIfStopRequested(control);
        picture.rgb = decodeWebpScaled(data, size, picture.width, picture.height);
        return picture;
    }

    ShrinkSink sink(longestSide);
    // The grant is kept in a variable so that it still covers the sink's memory while take builds
    // the result.
    const MemoryGrant grant = decodePhotoInto(codec, data, size, memoryLimit, sink, control);
    return sink.take();
}

} // namespace kelvara
