/*
 * Reads a TIFF held in memory through libtiff and hands it to a sink as blue-green-red rows over
 * white. The callbacks at the top let libtiff read from TiffSource as if it were a file and store
 * its first error there, which fail turns into an exception. decodeTiffInto opens the picture,
 * chooses a band height from the strip or tile layout, obtains its memory grant, and then converts
 * one band after another. The source must outlive the TIFF handle, as libtiff keeps a pointer to
 * it.
 */
#include "components/TiffDecode.h"

#include "components/PhotoDecoder.h"
#include "platform/Errors.h"
#include "platform/LargeBuffer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <tiffio.h>

namespace kelvara {
namespace {

// The file in memory as libtiff's client, and the first error libtiff reports about it.
struct TiffSource {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // May lie beyond size after a seek; readBytes then returns nothing.
    std::uint64_t offset = 0;
    std::string error;
};

tmsize_t readBytes(thandle_t handle, void* out, tmsize_t count)
{
    auto& source = *static_cast<TiffSource*>(handle);
    // Besides marking the end of the data, this keeps the subtraction below from wrapping when
    // offset is past the end.
    if (count <= 0 || source.offset >= source.size)
        return 0;
    // A read across the end is cut short: with size 100, offset 90 and count 20 it gives 10 bytes.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), source.size - source.offset);
    std::memcpy(out, source.data + source.offset, n);
    source.offset += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeBytes(thandle_t /*handle*/, void* /*in*/, tmsize_t /*count*/)
{
    return 0;
}

toff_t seekTo(thandle_t handle, toff_t offset, int whence)
{
    auto& source = *static_cast<TiffSource*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = source.offset;
    else if (whence == SEEK_END)
        base = source.size;
    // A sum that would wrap around 64 bits is refused, and the offset stays where it was.
    if (offset > std::numeric_limits<std::uint64_t>::max() - base)
        return static_cast<toff_t>(-1);
    source.offset = base + offset;
    return source.offset;
}

int closeSource(thandle_t /*handle*/)
{
    // The bytes belong to the caller of decodeTiffInto, so there is nothing to release.
    return 0;
}

toff_t sizeOf(thandle_t handle)
{
    return static_cast<TiffSource*>(handle)->size;
}

int noMapping(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/)
{
    // Zero tells libtiff that no mapping is available, so it goes through readBytes instead.
    return 0;
}

void noUnmapping(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

int onError(TIFF* /*tiff*/, void* userData, const char* /*module*/, const char* format, va_list arguments)
{
    auto& source = *static_cast<TiffSource*>(userData);
    // Only the first message is kept; later ones do not overwrite it. Text beyond 255 characters
    // is cut off.
    if (source.error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, arguments);
        source.error = text;
    }
    // Non-zero marks the error as handled, so libtiff does not pass it on to its global handlers,
    // which could print it.
    return 1;
}

int onWarning(TIFF* /*tiff*/, void* /*userData*/, const char* /*module*/, const char* /*format*/, va_list /*arguments*/)
{
    return 1; // warnings are ignored, and not printed
}

struct TiffCloser {
    void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};

struct OptionsFreer {
    void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};

struct ImageEnder {
    void operator()(TIFFRGBAImage* image) const noexcept { TIFFRGBAImageEnd(image); }
};

[[noreturn]] void fail(const TiffSource& source, const char* fallback)
{
    throw EPhotoError(std::string("libtiff: ") + (source.error.empty() ? fallback : source.error.c_str()));
}

} // namespace

MemoryGrant decodeTiffInto(const std::uint8_t* data, std::size_t size, std::uint64_t memoryLimit, RowSink& sink,
                           const DecodeControl& control)
{
    throwIfStopRequested(control);
    // Declared before options and tiff, and so destroyed after them: both hold its address for the
    // callbacks.
    TiffSource source{data, size, 0, {}};
    const std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options)
        throw EPhotoError("libtiff: cannot create a reader");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &source);
    // No single allocation of libtiff may exceed what the photo may use at all.
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options.get(), static_cast<tmsize_t>(std::min<std::uint64_t>(
                           memoryLimit, static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max()))));
    // "m": no memory mapping, the file is already in memory.
    const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt("photo", "rm", &source, readBytes, writeBytes,
                                                                   seekTo, closeSource, sizeOf, noMapping, noUnmapping,
                                                                   options.get()));
    if (!tiff)
        fail(source, "not a TIFF file");

    // libtiff's RGBA calls expect a buffer of 1024 characters for their reason, which is separate
    // from the text onError collects.
    char message[1024] = {};
    if (TIFFRGBAImageOK(tiff.get(), message) == 0)
        throw EPhotoError(std::string("libtiff: ") + message);
    TIFFRGBAImage image{};
    // The 1 asks libtiff to stop at the first read error, so that a damaged strip makes
    // TIFFRGBAImageGet fail instead of leaving a gap.
    if (TIFFRGBAImageBegin(&image, tiff.get(), 1, message) == 0)
        throw EPhotoError(std::string("libtiff: ") + message);
    // Created only once the image has been set up, and destroyed before tiff, which the image
    // refers to.
    const std::unique_ptr<TIFFRGBAImage, ImageEnder> ended(&image);
    // The rows as stored, whatever the Orientation tag says.
    image.req_orientation = image.orientation;

    const std::uint32_t width = image.width;
    const std::uint32_t height = image.height;
    std::uint32_t band = 0;
    std::uint64_t chunkBytes = 0;
    if (TIFFIsTiled(tiff.get()) != 0) {
        TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &band);
        chunkBytes = TIFFTileSize64(tiff.get());
    } else {
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ROWSPERSTRIP, &band);
        chunkBytes = TIFFStripSize64(tiff.get());
    }
    // A file without RowsPerStrip gets libtiff's default of 4294967295, which comes down to the
    // picture's height. The lower bound of 1 keeps the band loop moving, and the inner max keeps
    // the bounds in order for a height of 0.
    band = std::clamp<std::uint32_t>(band, 1, std::max<std::uint32_t>(height, 1));
    // Separate planes are read one chunk per plane.
    std::uint16_t planarConfig = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planarConfig);
    const std::uint64_t planes =
        planarConfig == PLANARCONFIG_SEPARATE && image.samplesperpixel > 0 ? image.samplesperpixel : 1;
    const std::uint64_t rasterBytes = saturatingProduct(saturatingProduct(width, band), 4);
    // Counts the raster, one strip or tile for each plane, and 262144 bytes on top. A 4000 pixel
    // wide picture in bands of 16 rows needs a raster of 4000 * 16 * 4 = 256000 bytes.
    const std::uint64_t working = rasterBytes + saturatingProduct(chunkBytes, planes) + (std::uint64_t{1} << 18);
    MemoryGrant grant = beginPhoto(sink, width, height, size, working, memoryLimit, control);

    LargeBuffer raster = allocateLarge(static_cast<std::size_t>(rasterBytes));
    if (!raster)
        throw EPhotoError("Not enough memory to decode the photo");
    auto* pixels = reinterpret_cast<std::uint32_t*>(raster.get());
    for (std::uint32_t top = 0; top < height; top += band) {
        throwIfStopRequested(control);
        // The last band may be shorter: with height 100 and bands of 16, the one at 96 has 4 rows.
        const std::uint32_t rows = std::min(band, height - top);
        // top is a multiple of the strip or tile height, so a band starts where a strip or tile
        // row does and does not straddle two.
        image.row_offset = static_cast<int>(top);
        image.col_offset = 0;
        if (TIFFRGBAImageGet(&image, pixels, width, rows) == 0)
            fail(source, "the picture cannot be read");
        for (std::uint32_t r = 0; r < rows; ++r) {
            // The requested orientation equals the stored one, so libtiff flips nothing and raster
            // row r is row top + r of the file.
            const std::uint32_t* in = pixels + static_cast<std::size_t>(r) * width;
            const int y = static_cast<int>(top + r);
            std::uint8_t* out = sink.row(y);
            for (std::uint32_t x = 0; x < width; ++x, out += 3) {
                const std::uint32_t pixel = in[x];
                // Premultiplied: the colour plus the white that shows through.
                const unsigned through = 255U - TIFFGetA(pixel);
                // A red of 100 at alpha 128 lets 127 of white through and becomes 227; an opaque
                // pixel adds nothing. The min holds the sum within a byte. libtiff packs red
                // first, while the sink takes blue first.
                out[0] = static_cast<std::uint8_t>(std::min(255U, TIFFGetB(pixel) + through));
                out[1] = static_cast<std::uint8_t>(std::min(255U, TIFFGetG(pixel) + through));
                out[2] = static_cast<std::uint8_t>(std::min(255U, TIFFGetR(pixel) + through));
            }
            sink.rowsDone(y, 1);
        }
    }
    // The grant passes to the caller and so outlasts raster, which is freed on return.
    return grant;
}

std::string tiffLibraryVersion()
{
    // TIFFGetVersion() is a paragraph; its first line is "LIBTIFF, Version x.y.z".
    std::string text = TIFFGetVersion();
    text = text.substr(0, text.find('\n'));
    // The version is what follows the last space of the first line; without a space the whole line
    // is kept.
    const std::size_t version = text.rfind(' ');
    return "libtiff " + (version == std::string::npos ? text : text.substr(version + 1));
}

} // namespace kelvara
