#include "components/PngDecode.h"

#include "components/PhotoDecoder.h"
#include "components/PngWholeInflate.h"
#include "platform/Errors.h"
#include "platform/LargeBuffer.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <png.h>

namespace kelvara {
namespace {

// libpng leaves a failure by longjmp, as libjpeg does (see JpegGuard.h): the reader lives on
// the heap, each call into libpng runs as a step that owns nothing with a destructor, and the
// failure is thrown once the step has returned.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngByteStream* stream = nullptr;
    char message[256] = {};
};

struct PngReaderDeleter {
    void operator()(PngReader* reader) const noexcept
    {
        png_destroy_read_struct(&reader->png, reader->info != nullptr ? &reader->info : nullptr, nullptr);
        delete reader;
    }
};

using PngReaderPtr = std::unique_ptr<PngReader, PngReaderDeleter>;

void onError(png_structp png, png_const_charp message)
{
    auto& reader = *static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader.message, sizeof reader.message, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp /*png*/, png_const_charp /*message*/) {}

void readData(png_structp png, png_bytep out, png_size_t length)
{
    auto& reader = *static_cast<PngReader*>(png_get_io_ptr(png));
    if (!reader.stream->read(out, length))
        png_error(png, "The file ends before its picture does");
}

using PngStep = void (*)(PngReader& reader, void* context);

// False when libpng failed; then the reader is fit only to be destroyed.
bool runPngStep(PngReader& reader, PngStep step, void* context)
{
    if (setjmp(png_jmpbuf(reader.png)))
        return false;
    step(reader, context);
    return true;
}

[[noreturn]] void throwPngFailure(const PngReader& reader)
{
    throw EPhotoError(std::string("libpng: ") + reader.message);
}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0; // 3, or 4 with alpha
    int passes = 1;
};

void readHeader(PngReader& reader, void* context)
{
    auto& header = *static_cast<Header*>(context);
    png_structp png = reader.png;
    png_infop info = reader.info;
    png_set_read_fn(png, &reader, readData);
    png_read_info(png, info);
    int bitDepth = 0;
    int colourType = 0;
    png_get_IHDR(png, info, &header.width, &header.height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    if (bitDepth == 16)
        png_set_scale_16(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
        png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    header.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.channels = png_get_channels(png, info);
}

struct Rows {
    RowSink* sink;
    const DecodeControl* control;
    int width;
    int height;
    int channels;
    std::uint8_t* scratch;   // one row of blue-green-red-alpha, when there is alpha
    png_bytepp wholePicture; // every row's start, for an interlaced picture
};

void readRows(PngReader& reader, void* context)
{
    const auto& rows = *static_cast<const Rows*>(context);
    const auto width = static_cast<std::size_t>(rows.width);
    if (rows.wholePicture != nullptr)
        png_read_image(reader.png, rows.wholePicture);
    for (int y = 0; y < rows.height; ++y) {
        throwIfStopRequested(*rows.control);
        std::uint8_t* out = rows.sink->row(y);
        std::uint8_t* in = rows.channels == 4 ? rows.scratch : out;
        if (rows.wholePicture != nullptr)
            in = rows.wholePicture[y];
        else
            png_read_row(reader.png, in, nullptr);
        if (rows.channels == 4)
            compositeOverWhite(in, out, width);
        else if (in != out)
            std::memcpy(out, in, width * 3);
        rows.sink->rowsDone(y, 1);
    }
}

PngReaderPtr newReader(PngByteStream& stream)
{
    PngReaderPtr reader(new PngReader);
    reader->stream = &stream;
    reader->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader.get(), onError, onWarning);
    if (reader->png == nullptr)
        throw EPhotoError("libpng: cannot create a reader");
    reader->info = png_create_info_struct(reader->png);
    if (reader->info == nullptr)
        throw EPhotoError("libpng: cannot create a reader");
    return reader;
}

Header readHeaderOf(PngReader& reader)
{
    Header header;
    if (!runPngStep(reader, readHeader, &header))
        throwPngFailure(reader);
    if (header.channels != 3 && header.channels != 4)
        throw EPhotoError("libpng: an unexpected pixel layout");
    return header;
}

// The picture data inflated in one go takes at most this share of the memory limit.
constexpr std::uint64_t WholeInflateShare = 4;

} // namespace

MemoryGrant decodePngInto(const std::uint8_t* data, std::size_t size, std::uint64_t memoryLimit, RowSink& sink,
                          const DecodeControl& control)
{
    return decodePngInto(data, size, memoryLimit, sink, control, true);
}

MemoryGrant decodePngInto(const std::uint8_t* data, std::size_t size, std::uint64_t memoryLimit, RowSink& sink,
                          const DecodeControl& control, bool inflateWhole)
{
    throwIfStopRequested(control);
    PngByteStream fileStream(data, size);
    PngReaderPtr reader = newReader(fileStream);
    const Header header = readHeaderOf(*reader);

    // libpng keeps about two rows of its own and zlib's window; an interlaced picture is held
    // whole, with a pointer per row.
    const std::uint64_t rowBytes = saturatingProduct(header.width, static_cast<std::uint64_t>(header.channels));
    const bool interlaced = header.passes > 1;
    std::uint64_t working = saturatingProduct(rowBytes, 4) + (std::uint64_t{1} << 18);
    if (interlaced)
        working += saturatingProduct(header.height, rowBytes + sizeof(png_bytep));
    // Inflating whole only where the picture fits the limit with its inflated data too: the
    // quicker road never refuses a picture the other takes.
    std::optional<PngWholeInflate> whole;
    if (inflateWhole && !interlaced)
        whole = PngWholeInflate::plan(data, size, memoryLimit / WholeInflateShare);
    if (whole && photoFits(sink, header.width, header.height, size, working + whole->workingBytes(), memoryLimit))
        working += whole->workingBytes();
    else
        whole.reset();
    MemoryGrant grant = beginPhoto(sink, header.width, header.height, size, working, memoryLimit, control);

    // The picture data inflated in one go, read from the same header on: the same pixels sooner.
    PngByteStream storedStream(data, size);
    if (whole && whole->inflate()) {
        storedStream = whole->stream();
        reader = newReader(storedStream);
        png_set_crc_action(reader->png, PNG_CRC_QUIET_USE, PNG_CRC_NO_CHANGE);
#if defined(PNG_IGNORE_ADLER32)
        png_set_option(reader->png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
        readHeaderOf(*reader);
    }

    std::vector<std::uint8_t> scratch;
    LargeBuffer picture;
    std::vector<png_bytep> rowStarts;
    if (interlaced) {
        picture = allocateLarge(static_cast<std::size_t>(rowBytes * header.height));
        if (!picture)
            throw EPhotoError("Not enough memory to decode the photo");
        rowStarts.resize(header.height);
        for (png_uint_32 y = 0; y < header.height; ++y)
            rowStarts[y] = picture.get() + static_cast<std::size_t>(rowBytes) * y;
    } else if (header.channels == 4) {
        scratch.resize(static_cast<std::size_t>(rowBytes));
    }
    Rows rows{&sink,           &control,       static_cast<int>(header.width),         static_cast<int>(header.height),
              header.channels, scratch.data(), interlaced ? rowStarts.data() : nullptr};
    if (!runPngStep(*reader, readRows, &rows))
        throwPngFailure(*reader);
    return grant;
}

std::string pngLibraryVersion()
{
    return std::string("libpng ") + png_get_libpng_ver(nullptr) + ", " + pngInflateLibraryVersion();
}

} // namespace kelvara
