/*
 * Decodes a JPEG file to a small RGB picture in two guarded passes over one decompressor.
 * readHeader parses the header and picks libjpeg's reduction; decodeRows then adds each decoded
 * pixel into the sum of the output pixel it falls in. Between the passes decodeJpegScaled fixes
 * the output size, checks the memory needed and fills the lookup tables in Shrink, and afterwards
 * it divides the sums by the pixel counts. The tables are sized from the dimensions the first pass
 * left in cinfo, so the scale settings must not change before the second.
 */
#include "components/ScaledDecode.h"

#include "components/JpegGuard.h"
#include "components/JpgToBmp.h"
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

namespace kelvara {
namespace {

// ---- the decode, in guarded steps (see JpegGuard.h) -------------------------------------------

struct HeaderStep {
    // The first three fields go into readHeader, which borrows the bytes; cmyk comes back out and
    // must reach decodeRows, as it decides between four and three samples a pixel.
    const std::uint8_t* jpeg;
    unsigned long size;
    JDIMENSION longestSide;
    bool cmyk;
};

void readHeader(JpegDecompressor& jpeg, void* context)
{
    auto& step = *static_cast<HeaderStep*>(context);
    jpeg_decompress_struct& c = jpeg.cinfo;
    readJpegHeader(c, step.jpeg, step.size);

    // The picture is averaged down afterwards, which hides what these settings give away.
    c.dct_method = JDCT_IFAST;
    c.do_fancy_upsampling = FALSE;
    c.do_block_smoothing = FALSE;
    step.cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    // libjpeg turns grey into RGB itself; CMYK into RGB is ours.
    c.out_color_space = step.cmyk ? JCS_CMYK : JCS_RGB;

    c.scale_num = 1;
    // Tries the strongest reduction first and stops at the first whose longer side still reaches
    // longestSide. For 4000 x 3000 and a longestSide of 800, 1/8 gives 500 and is too small, 1/4
    // gives 1000 and is taken. If even the full size falls short, the loop ends with a denominator
    // of 1, so nothing is enlarged.
    for (const unsigned denominator : {8U, 4U, 2U, 1U}) {
        c.scale_denom = denominator;
        jpeg_calc_output_dimensions(&c);
        if (std::max(c.output_width, c.output_height) >= step.longestSide)
            break;
    }
}

// The area average: each decoded pixel adds into the one output pixel it falls in.
struct Shrink {
    int width = 0; // decoded
    int height = 0;
    int outWidth = 0;
    int outHeight = 0;
    std::vector<int> columnOf; // output column of each decoded column
    std::vector<int> rowOf;
    // Red, green and blue interleaved, row after row. 64 bits hold the sum of 8-bit samples over
    // as many pixels as a JPEG can have.
    std::vector<std::uint64_t> sums; // outWidth * outHeight * 3
};

struct RowsStep {
    bool cmyk;
    Shrink* shrink;
};

void decodeRows(JpegDecompressor& jpeg, void* context)
{
    const auto& step = *static_cast<const RowsStep*>(context);
    Shrink& shrink = *step.shrink;
    jpeg_decompress_struct& c = jpeg.cinfo;
    // The settings are those the header step chose, so the size is the one shrink was made for.
    jpeg_start_decompress(&c);
    constexpr JDIMENSION Batch = 8;
    // The rows come from libjpeg's image pool, which belongs to the decompressor, so they need no
    // freeing here even when the step ends early.
    const JSAMPARRAY rows = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE,
                                                   c.output_width * c.output_components, Batch);
    const int* columnOf = shrink.columnOf.data();
    while (c.output_scanline < c.output_height) {
        // Taken before the read, which advances output_scanline: row i of the batch is decoded row
        // first + i.
        const JDIMENSION first = c.output_scanline;
        // libjpeg may return fewer rows than asked for, so only the first read rows hold new
        // samples.
        const JDIMENSION read = jpeg_read_scanlines(&c, rows, Batch);
        for (JDIMENSION i = 0; i < read; ++i) {
            // Start of the output row this decoded row falls in: with an outWidth of 300 and rowOf
            // 2 that is element 3 * 2 * 300 = 1800.
            std::uint64_t* sums = shrink.sums.data() +
                                  std::size_t{3} * static_cast<std::size_t>(shrink.rowOf[first + i]) * shrink.outWidth;
            const JSAMPLE* in = rows[i];
            if (step.cmyk) {
                // Four samples a pixel: each of the first three is combined with the fourth to
                // give one colour.
                for (int x = 0; x < shrink.width; ++x, in += 4) {
                    std::uint64_t* sum = sums + std::size_t{3} * columnOf[x];
                    sum[0] += fromInvertedInk(in[0], in[3]);
                    sum[1] += fromInvertedInk(in[1], in[3]);
                    sum[2] += fromInvertedInk(in[2], in[3]);
                }
            } else {
                for (int x = 0; x < shrink.width; ++x, in += 3) {
                    std::uint64_t* sum = sums + std::size_t{3} * columnOf[x];
                    sum[0] += in[0];
                    sum[1] += in[1];
                    sum[2] += in[2];
                }
            }
        }
    }
    jpeg_finish_decompress(&c);
}

// Where each of from's pixels lands among to's (to <= from), and how many land on each.
std::vector<int> spread(int from, int to, std::vector<std::uint32_t>& counts)
{
    std::vector<int> target(static_cast<std::size_t>(from));
    counts.assign(static_cast<std::size_t>(to), 0);
    // For from 5 and to 2 the targets are 0, 0, 0, 1, 1 and the counts 3 and 2. The product is
    // taken in 64 bits, as two ints could overflow one. With to <= from every target gets at least
    // one pixel, so the later division by the counts never meets a zero.
    for (int i = 0; i < from; ++i) {
        target[i] = static_cast<int>(std::int64_t{i} * to / from);
        ++counts[target[i]];
    }
    return target;
}

// Fits width x height into longestSide x longestSide, keeping the proportions.
int fitted(std::uint64_t side, std::uint64_t longest, std::uint64_t longestSide)
{
    // Adding half of longest rounds to the nearest: side 3000 of 4000 into 300 gives 902000 / 4000
    // = 225. A very narrow photo, such as 5 of 10000 into 300, would come to 0 and is raised to 1.
    return static_cast<int>(std::max<std::uint64_t>(1, (side * longestSide + longest / 2) / longest));
}

[[noreturn]] void tooLarge(const std::string& path)
{
    throw EJpegError("The photo \"" + path + "\" is too large to decode");
}

} // namespace

ScaledPicture decodeJpegScaled(const std::string& path, int longestSide, const DecodeControl& control)
{
    if (longestSide < 1)
        throw std::invalid_argument("decodeJpegScaled: longestSide must be at least 1");
    if (control.stop.stop_requested())
        throw EStopped();
    const std::uint64_t memoryLimit = TJpegToBmp::defaultMemoryLimit();
    std::size_t size = 0;
    const LargeBuffer jpeg = readWholeFile<EJpegError>(path, memoryLimit, size);

    // libjpeg asks the stop token once per row group (see JpegGuard.h).
    const JpegDecompressorPtr d = makeJpegDecompressor(control.stop);
    HeaderStep header{jpeg.get(), static_cast<unsigned long>(size), static_cast<JDIMENSION>(longestSide), false};
    if (!runGuarded(*d, readHeader, &header))
        throwJpegFailure(*d, "Cannot decode \"" + path + "\". ");

    // A view of the live decompressor, so output_width and output_height below are what readHeader
    // computed.
    const jpeg_decompress_struct& c = d->cinfo;
    if (const std::string implausible = implausibleJpeg(c, size); !implausible.empty())
        throw EJpegError("Cannot decode \"" + path + "\". " + implausible);
    Shrink shrink;
    shrink.width = static_cast<int>(c.output_width);
    shrink.height = static_cast<int>(c.output_height);
    const std::uint64_t longest = std::max(c.image_width, c.image_height);
    // The decode already fits, so each output pixel takes exactly one decoded pixel and the
    // averaging leaves it unchanged.
    if (std::max(c.output_width, c.output_height) <= static_cast<JDIMENSION>(longestSide)) {
        shrink.outWidth = shrink.width;
        shrink.outHeight = shrink.height;
    } else {
        // The proportions come from the photo's full size, as the reduced one is already rounded.
        // The min keeps the output no larger than the decode, which spread relies on.
        shrink.outWidth = std::min(shrink.width, fitted(c.image_width, longest, longestSide));
        shrink.outHeight = std::min(shrink.height, fitted(c.image_height, longest, longestSide));
    }

    // Refuse before allocating: a header of a few hundred bytes can ask for gigabytes.
    const std::uint64_t outPixels =
        std::uint64_t{static_cast<unsigned>(shrink.outWidth)} * static_cast<unsigned>(shrink.outHeight);
    // Each output pixel costs 27 bytes, three 8-byte sums and three result bytes: 300 x 225 takes
    // 1,822,500. The rest is the two lookup tables and a batch of eight rows at up to four samples
    // a pixel.
    const std::uint64_t ourBytes = outPixels * 3 * (sizeof(std::uint64_t) + 1) +
                                   (std::uint64_t{c.output_width} + c.output_height) * sizeof(int) +
                                   std::uint64_t{c.output_width} * 4 * 8;
    // size is compared first so that the subtraction cannot wrap below zero.
    if (size > memoryLimit || ourBytes > memoryLimit - size)
        tooLarge(path);
    // What is left bounds libjpeg's whole-image buffers (progressive and multi-scan files).
    d->cinfo.mem->max_memory_to_use = static_cast<long>(std::clamp<std::uint64_t>(
        memoryLimit - size - ourBytes, 1, static_cast<std::uint64_t>(std::numeric_limits<long>::max())));
    const MemoryGrant grant(control.gate, size + ourBytes, control.stop);

    std::vector<std::uint32_t> columnCounts;
    std::vector<std::uint32_t> rowCounts;
    shrink.columnOf = spread(shrink.width, shrink.outWidth, columnCounts);
    shrink.rowOf = spread(shrink.height, shrink.outHeight, rowCounts);
    // decodeRows only adds, so the sums have to start at zero.
    shrink.sums.assign(outPixels * 3, 0);

    RowsStep rows{header.cmyk, &shrink};
    if (!runGuarded(*d, decodeRows, &rows))
        throwJpegFailure(*d, "Cannot decode \"" + path + "\". ");

    ScaledPicture picture;
    picture.width = shrink.outWidth;
    picture.height = shrink.outHeight;
    picture.rgb.resize(shrink.sums.size());
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // Columns and rows are mapped independently, so the pixels behind one output pixel are
            // the product of both counts: 2 columns and 3 rows make 6. Adding count / 2 rounds to
            // the nearest, so a sum of 1000 gives 1003 / 6 = 167.
            const std::uint64_t count = std::uint64_t{columnCounts[x]} * rowCounts[y];
            const std::size_t at = (static_cast<std::size_t>(y) * picture.width + x) * 3;
            for (std::size_t i = at; i < at + 3; ++i)
                picture.rgb[i] = static_cast<std::uint8_t>((shrink.sums[i] + count / 2) / count);
        }
    }
    return picture;
}

} // namespace kelvara
