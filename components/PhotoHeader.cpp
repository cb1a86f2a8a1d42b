/*
 * Finds a picture's pixel size with one small reader per codec. readPhotoHeaderSize opens the
 * file, answers 0 x 0 for an empty one, and passes the open descriptor to the codec's reader. PNG
 * and WebP need only a few bytes from the start, while JPEG, TIFF and HEIF go through their
 * libraries. The JPEG reader takes the descriptor over; the others borrow it, so it has to stay
 * open until they return. Outside JPEG, the size passes through checked before it is returned.
 */
#include "components/PhotoHeader.h"

#include "components/JpegGuard.h"
#include "components/PhotoDecoder.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

namespace kelvara {
namespace {

struct CloseFile {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Runs under runGuarded, where libjpeg leaves a failure by longjmp, so it may own nothing with a
// destructor.
void readJpegHeaderStep(JpegDecompressor& jpeg, void* file)
{
    jpeg_stdio_src(&jpeg.cinfo, static_cast<std::FILE*>(file));
    // TRUE makes a file that holds only tables, and no picture, a failure too.
    jpeg_read_header(&jpeg.cinfo, TRUE);
}

HeaderSize jpegSize(FileDescriptor fd, const std::string& path)
{
    // Declared before the decompressor so that it is destroyed after it, as the decompressor reads
    // from this stream. If fdopen fails, fd still owns the descriptor.
    const std::unique_ptr<std::FILE, CloseFile> file(::fdopen(fd.get(), "rb"));
    if (!file)
        throw EFOpenError(path, errno);
    (void)fd.release(); // the stream closes it now
    const JpegDecompressorPtr jpeg = makeJpegDecompressor();
    if (!runGuarded(*jpeg, readJpegHeaderStep, file.get()))
        throwJpegFailure(*jpeg, "Cannot read the JPEG header of \"" + path + "\". ");
    // The header alone sets both sides; no row is decoded. JPEG stores each side in 16 bits, so
    // both fit an int.
    return {static_cast<int>(jpeg->cinfo.image_width), static_cast<int>(jpeg->cinfo.image_height)};
}

[[noreturn]] void unreadable(const std::string& path, const std::string& why)
{
    throw EPhotoError("Cannot read the header of \"" + path + "\". " + why);
}

// Up to count bytes from the file's start.
std::vector<std::uint8_t> headBytes(int fd, std::size_t count, const std::string& path)
{
    std::vector<std::uint8_t> bytes(count);
    // A short file gives fewer bytes than asked for and is no error here, so callers must look at
    // the size of what comes back.
    const ssize_t got = ::pread(fd, bytes.data(), count, 0);
    if (got < 0)
        throw EFOpenError(path, errno);
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

// Takes 64-bit sides so that a value beyond int is caught before it is narrowed: 2147483647
// passes, 2147483648 is refused, and so is 0.
HeaderSize checked(std::uint64_t width, std::uint64_t height, const std::string& path)
{
    constexpr auto IntMax = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    if (width == 0 || height == 0 || width > IntMax || height > IntMax)
        unreadable(path, "The size it records is no picture's");
    return {static_cast<int>(width), static_cast<int>(height)};
}

// Each byte is widened before its shift, as a signed int could not hold 0x80 << 24. The bytes 00
// 00 07 80 give 7 * 256 + 128 = 1920.
std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

HeaderSize pngSize(int fd, const std::string& path)
{
    // The signature, then the IHDR chunk: its length, its type, width and height.
    const std::vector<std::uint8_t> head = headBytes(fd, 24, path);
    static constexpr std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The 24 bytes are 8 of signature, 4 of length, 4 of type and 4 for each side, which puts the
    // type at 12, the width at 16 and the height at 20. The length is tested first, so no
    // comparison runs past a short file's bytes.
    if (head.size() < 24 || std::memcmp(head.data(), Signature, 8) != 0 ||
        std::memcmp(head.data() + 12, "IHDR", 4) != 0)
        unreadable(path, "It is no PNG file");
    return checked(bigEndian32(head.data() + 16), bigEndian32(head.data() + 20), path);
}

HeaderSize webpSize(int fd, const std::string& path)
{
    // The RIFF header and the first chunk hold the size in every kind of WebP file.
    const std::vector<std::uint8_t> head = headBytes(fd, 64, path);
    int width = 0;
    int height = 0;
    if (WebPGetInfo(head.data(), head.size(), &width, &height) == 0)
        unreadable(path, "It is no WebP file");
    return checked(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), path);
}

// libtiff reads the directory wherever it lies, through the descriptor.
tmsize_t tiffRead(thandle_t handle, void* out, tmsize_t count)
{
    auto* fd = static_cast<int*>(handle);
    return ::read(*fd, out, static_cast<std::size_t>(count));
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t)
{
    return 0;
}
// A failed lseek gives -1, which turns into the largest value of the unsigned toff_t.
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    return static_cast<toff_t>(::lseek(*static_cast<int*>(handle), static_cast<off_t>(offset), whence));
}
// Leaves the descriptor open: readPhotoHeaderSize still owns it, and closing it here would close
// it twice.
int tiffClose(thandle_t)
{
    return 0;
}
toff_t tiffSize(thandle_t handle)
{
    struct stat status {};
    return ::fstat(*static_cast<int*>(handle), &status) == 0 ? static_cast<toff_t>(status.st_size) : 0;
}
// 0 says that the file cannot be mapped, which leaves libtiff to read through tiffRead.
int tiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}
void tiffUnmap(thandle_t, void*, toff_t) {}
// A nonzero answer tells libtiff that the message is dealt with, so its global handler is not
// called as well.
int tiffQuiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

HeaderSize tiffSize(int fd, const std::string& path)
{
    struct OptionsFreer {
        void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
    };
    struct TiffCloser {
        void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
    };
    const std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options)
        unreadable(path, "libtiff: cannot create a reader");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiffQuiet, nullptr);
    // The callbacks get this variable's address, so it must outlive tiff; being declared first, it
    // does.
    int handle = fd;
    // The tiffSize passed here is the callback, picked by its type from the two functions of that
    // name. The m in the mode turns memory mapping off.
    const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt(path.c_str(), "rm", &handle, tiffRead, tiffWrite,
                                                                   tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap,
                                                                   options.get()));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Opening has already read the first directory, so both tags can be asked for at once. A tag
    // that is absent fails the file like a failed open.
    if (!tiff || TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1)
        unreadable(path, "It is no TIFF file");
    return checked(width, height, path);
}

// readPath is what libheif opens; path is only what the messages name.
HeaderSize heifSize(const std::string& readPath, const std::string& path)
{
    struct ContextFreer {
        void operator()(heif_context* context) const noexcept { heif_context_free(context); }
    };
    struct HandleReleaser {
        void operator()(heif_image_handle* handle) const noexcept { heif_image_handle_release(handle); }
    };
    const std::unique_ptr<heif_context, ContextFreer> context(heif_context_alloc());
    if (!context)
        unreadable(path, "libheif: cannot create a reader");
    // libheif reads the boxes that describe the pictures, not their coded data.
    heif_error error = heif_context_read_from_file(context.get(), readPath.c_str(), nullptr);
    heif_image_handle* handle = nullptr;
    if (error.code == heif_error_Ok)
        error = heif_context_get_primary_image_handle(context.get(), &handle);
    if (error.code != heif_error_Ok)
        unreadable(path, std::string("libheif: ") + (error.message != nullptr ? error.message : "failed"));
    // Owned before the sizes are checked, since checked may throw.
    const std::unique_ptr<heif_image_handle, HandleReleaser> owned(handle);
    // A negative side becomes 0, which checked refuses.
    return checked(static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_width(handle))),
                   static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_height(handle))), path);
}

} // namespace

HeaderSize readPhotoHeaderSize(const std::string& path)
{
    return readPhotoHeaderSize(path, photoCodecOf(path));
}

HeaderSize readPhotoHeaderSize(const std::string& path, PhotoCodec codec)
{
    struct stat info {};
    FileDescriptor fd = openRegularForReading(path, info);
    // Comes before the codec's reader, which would take an empty file for a bad header and throw.
    if (info.st_size == 0)
        return {};
    switch (codec) {
    case PhotoCodec::Jpeg:
        // Leaves the switch because jpegSize takes the descriptor by value, so fd has to be moved
        // into it.
        break;
    case PhotoCodec::Png:
        return pngSize(fd.get(), path);
    case PhotoCodec::Tiff:
        return tiffSize(fd.get(), path);
    case PhotoCodec::WebP:
        return webpSize(fd.get(), path);
    case PhotoCodec::Heif:
        // By its descriptor's name, so the file read is the one opened.
        return heifSize("/proc/self/fd/" + std::to_string(fd.get()), path);
    }
    return jpegSize(std::move(fd), path);
}

} // namespace kelvara
