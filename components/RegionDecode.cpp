#include "components/RegionDecode.h"

#include "components/JpegGuard.h"
#include "platform/BmpFormat.h"
#include "platform/Errors.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace kelvara {

namespace {

constexpr int RowsAtOnce = RowSink::MaxRowsAhead;
// Between a crop or skip edge and the first wanted pixel (see the header).
constexpr int ContextIMcus = 3;
// Room past a row's last pixel, should a vector routine store a little beyond it.
constexpr std::size_t RowSlack = 64;

enum class Kind { Colour, Grey, Declined };

void countWarning(j_common_ptr cinfo, int level)
{
    if (level < 0)
        ++cinfo->err->num_warnings;
}

struct HeaderStep {
    const std::uint8_t* jpeg;
    unsigned long size;
    Kind kind;
};

void readHeader(JpegDecompressor& jpeg, void* context)
{
    auto& step = *static_cast<HeaderStep*>(context);
    jpeg_decompress_struct& c = jpeg.cinfo;
    readJpegHeader(c, step.jpeg, step.size);

    const JpegOutput output = applyDecodeSettings(c);
    // Proven alike to the whole decode for grey, YCbCr and RGB pictures only.
    if (output == JpegOutput::Cmyk ||
        (c.jpeg_color_space != JCS_GRAYSCALE && c.jpeg_color_space != JCS_YCbCr && c.jpeg_color_space != JCS_RGB)) {
        step.kind = Kind::Declined;
        return;
    }
    step.kind = output == JpegOutput::Grey ? Kind::Grey : Kind::Colour;
    jpeg_calc_output_dimensions(&c);
}

// What the rows step does, worked out before it: plain data only, as the step may be left by
// longjmp.
struct RowsStep {
    Kind kind;
    const PixelRegion* region;
    RegionSink* sink;
    // Rows decoded: [top, bottom) of each, from the top down; the rows between are skipped.
    const PixelRegion::Band* reads;
    std::size_t readCount;
    // The crop, in the photo's columns; none when it spans the whole width.
    bool crop;
    JDIMENSION cropLeft;
    JDIMENSION cropWidth;
    std::uint8_t* buffer;
    std::size_t stride;
    JDIMENSION rowsAtOnce;
    // Set by the step when libjpeg did not crop or skip as asked.
    bool offPlan;
};

// Rows of the region among the rows just read, handed to the sink.
void deliver(RowsStep& step, JSAMPROW* rows, JDIMENSION first, JDIMENSION count, const std::uint8_t* greyOfIndex)
{
    const PixelRegion& region = *step.region;
    const auto left = static_cast<std::size_t>(region.left) - step.cropLeft;
    const auto right = static_cast<std::size_t>(region.right) - step.cropLeft;
    for (JDIMENSION i = 0; i < count; ++i) {
        const auto y = static_cast<int>(first + i);
        const bool wanted = std::any_of(region.bands.begin(), region.bands.end(), [y](const PixelRegion::Band& band) {
            return y >= band.top && y < band.bottom;
        });
        if (!wanted)
            continue;
        std::uint8_t* row = rows[i];
        if (step.kind == Kind::Grey) {
            // One colour index per pixel at the row's start, widened in place from the right,
            // where a triplet never covers an index still to be read.
            for (std::size_t x = right; x-- > left;) {
                const std::uint8_t grey = greyOfIndex[row[x]];
                std::uint8_t* pixel = row + 3 * x;
                pixel[0] = grey;
                pixel[1] = grey;
                pixel[2] = grey;
            }
        }
        step.sink->row(y, row + 3 * left);
    }
}

void decodeRows(JpegDecompressor& jpeg, void* context)
{
    auto& step = *static_cast<RowsStep*>(context);
    jpeg_decompress_struct& c = jpeg.cinfo;
    jpeg_start_decompress(&c);

    std::uint8_t greyOfIndex[256] = {};
    if (step.kind == Kind::Grey) {
        for (int i = 0; i < c.actual_number_of_colors; ++i)
            greyOfIndex[i] = c.colormap[0][i];
    }
    if (step.crop) {
        JDIMENSION left = step.cropLeft;
        JDIMENSION width = step.cropWidth;
        jpeg_crop_scanline(&c, &left, &width);
        if (left != step.cropLeft || width != step.cropWidth || c.output_width != step.cropWidth) {
            step.offPlan = true;
            return;
        }
    }

    JSAMPROW rows[RowsAtOnce] = {};
    for (JDIMENSION i = 0; i < step.rowsAtOnce; ++i)
        rows[i] = step.buffer + static_cast<std::size_t>(i) * step.stride;
    for (std::size_t r = 0; r < step.readCount; ++r) {
        const auto top = static_cast<JDIMENSION>(step.reads[r].top);
        const auto bottom = static_cast<JDIMENSION>(step.reads[r].bottom);
        if (c.output_scanline < top) {
            jpeg_skip_scanlines(&c, top - c.output_scanline);
            if (c.output_scanline != top) {
                step.offPlan = true;
                return;
            }
        }
        while (c.output_scanline < bottom) {
            const JDIMENSION first = c.output_scanline;
            const JDIMENSION read = jpeg_read_scanlines(&c, rows, std::min(step.rowsAtOnce, bottom - first));
            deliver(step, rows, first, read, greyOfIndex);
        }
    }
    jpeg_finish_decompress(&c);
}

// The rows to decode: each band with its context above, and the last row of the photo, so that
// libjpeg reads the data to its end as the whole decode does (a skip to the bottom would not).
std::vector<PixelRegion::Band> rowsToRead(const PixelRegion& region, int height, int context, int rowsPerIMcu)
{
    std::vector<PixelRegion::Band> reads;
    const auto add = [&reads](int top, int bottom) {
        if (!reads.empty() && top <= reads.back().bottom)
            reads.back().bottom = std::max(reads.back().bottom, bottom);
        else
            reads.push_back({top, bottom});
    };
    for (const PixelRegion::Band& band : region.bands) {
        const int top = band.top - context;
        add(top <= 0 ? 0 : top / rowsPerIMcu * rowsPerIMcu, band.bottom);
    }
    add(height - 1, height);
    return reads;
}

void checkRegion(const PixelRegion& region, int width, int height)
{
    bool sound = region.bands.empty() || (region.left >= 0 && region.left < region.right && region.right <= width);
    int above = 0;
    for (const PixelRegion::Band& band : region.bands) {
        sound = sound && band.top >= above && band.top < band.bottom && band.bottom <= height;
        above = band.bottom;
    }
    if (!sound)
        throw std::invalid_argument("A region outside the photo");
}

} // namespace

bool decodeJpegRegion(const std::uint8_t* jpeg, std::size_t size, std::uint64_t memoryLimit, RegionSink& sink,
                      const DecodeControl& control)
{
    if (control.stop.stop_requested())
        throw EStopped();
    const JpegDecompressorPtr d = makeJpegDecompressor(control.stop);
    d->errorManager.emit_message = countWarning;
    HeaderStep header{jpeg, static_cast<unsigned long>(size), Kind::Declined};
    if (!runGuarded(*d, readHeader, &header)) {
        if (d->stopped)
            throw EStopped();
        return false;
    }
    if (header.kind == Kind::Declined || d->errorManager.num_warnings != 0)
        return false;
    jpeg_decompress_struct& c = d->cinfo;
    // The whole decode refuses it, and says why.
    if (!implausibleJpeg(c, size).empty())
        return false;

    // What the whole decode refuses, this one declines; the same limit on libjpeg's own memory
    // makes libjpeg fail, and this decode decline, where the whole decode fails.
    const std::uint64_t width64 = c.output_width;
    const std::uint64_t height64 = c.output_height;
    constexpr auto intMax = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    if (width64 > intMax || height64 > intMax)
        return false;
    const auto width = static_cast<int>(width64);
    const auto height = static_cast<int>(height64);
    const std::uint64_t bitmapBytes = bmpFileSize(width, height);
    if (bitmapBytes > std::numeric_limits<std::uint32_t>::max() || size > memoryLimit ||
        bitmapBytes > memoryLimit - size)
        return false;
    c.mem->max_memory_to_use = static_cast<long>(std::clamp<std::uint64_t>(
        memoryLimit - size - bitmapBytes, 1, static_cast<std::uint64_t>(std::numeric_limits<long>::max())));

    const PixelRegion region = sink.regionFor(width, height);
    checkRegion(region, width, height);

    RowsStep rows{header.kind, &region, &sink, nullptr, 0, false, 0, c.output_width, nullptr, 0, 0, false};
    std::vector<PixelRegion::Band> reads;
    if (header.kind == Kind::Grey) {
        reads.push_back({0, height});
    } else {
        const int columnsPerIMcu = c.max_h_samp_factor * c.min_DCT_scaled_size;
        const int rowsPerIMcu = c.max_v_samp_factor * c.min_DCT_scaled_size;
        reads = rowsToRead(region, height, ContextIMcus * rowsPerIMcu, rowsPerIMcu);
        if (!region.bands.empty()) {
            const int left = region.left - ContextIMcus * columnsPerIMcu;
            const int right = region.right + ContextIMcus * columnsPerIMcu;
            rows.cropLeft = left <= 0 ? 0 : static_cast<JDIMENSION>(left / columnsPerIMcu * columnsPerIMcu);
            rows.cropWidth = static_cast<JDIMENSION>(std::min(right, width)) - rows.cropLeft;
            rows.crop = rows.cropWidth != c.output_width;
        }
    }
    rows.reads = reads.data();
    rows.readCount = reads.size();

    rows.stride = std::size_t{rows.cropWidth} * 3 + RowSlack;
    // Never more rows than the photo has: a photo one row high may be very wide.
    rows.rowsAtOnce = std::min<JDIMENSION>(RowsAtOnce, c.output_height);
    const std::size_t bufferBytes = rows.stride * rows.rowsAtOnce;
    const MemoryGrant grant(control.gate, size + bufferBytes, control.stop);
    if (control.stop.stop_requested())
        throw EStopped();
    std::vector<std::uint8_t> buffer(bufferBytes);
    rows.buffer = buffer.data();
    if (!runGuarded(*d, decodeRows, &rows)) {
        if (d->stopped)
            throw EStopped();
        return false;
    }
    return !rows.offPlan && d->errorManager.num_warnings == 0;
}

} // namespace kelvara
