#include "components/JpgToBmp.h"

#include "platform/LargeBuffer.h"
#include "platform/Errors.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <jpeglib.h>

namespace kelvara {

namespace {

// ---- libjpeg, kept away from C++ objects with destructors ----------------------------------
//
// libjpeg reports a fatal error by calling error_exit, which must not return. Ours jumps back
// to the setjmp of a guarded step; each guarded step is a small function that owns nothing with
// a destructor, so the jump skips no C++ clean-up. The caller destroys the decompressor and
// throws once the step has returned false.

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

enum class Output { Rgb, Grey, Cmyk };

constexpr int GreyLevels = 236;
constexpr int RowsPerRead = 16;

// Everything the guarded steps share; plain data only.
struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager error;
    const std::uint8_t* jpeg;
    unsigned long jpegSize;
    Output output;
    std::uint8_t greyOfIndex[256];
    // Row 0 of the picture and the distance to the row below it (negative: bottom-up rows).
    std::uint8_t* topRow;
    std::ptrdiff_t stride;
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

// Warnings and trace messages: a damaged or short file decodes as far as libjpeg gets.
void ignoreMessage(j_common_ptr, int) {}

void readHeader(Decoder& d)
{
    jpeg_create_decompress(&d.cinfo);
    jpeg_mem_src(&d.cinfo, d.jpeg, d.jpegSize);
    jpeg_read_header(&d.cinfo, TRUE);

    jpeg_decompress_struct& c = d.cinfo;
    c.scale_num = 1;
    c.scale_denom = 1;
    c.dct_method = JDCT_FLOAT;
    c.do_fancy_upsampling = TRUE;
    c.do_block_smoothing = TRUE;
    switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE:
        d.output = Output::Grey;
        c.out_color_space = JCS_GRAYSCALE;
        c.quantize_colors = TRUE;
        c.desired_number_of_colors = GreyLevels;
        c.dither_mode = JDITHER_FS;
        c.two_pass_quantize = FALSE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        // libjpeg turns YCCK into CMYK itself; CMYK into RGB is ours.
        d.output = Output::Cmyk;
        c.out_color_space = JCS_CMYK;
        break;
    default:
        // The bitmap's own byte order, so rows go straight into place.
        d.output = Output::Rgb;
        c.out_color_space = JCS_EXT_BGR;
        break;
    }
    jpeg_calc_output_dimensions(&c);
}

// Adobe's inverted CMYK: a sample is 255 minus the ink.
std::uint8_t fromInvertedInk(unsigned colour, unsigned black)
{
    return static_cast<std::uint8_t>((colour * black + 127) / 255);
}

void decodeRows(Decoder& d)
{
    jpeg_decompress_struct& c = d.cinfo;
    jpeg_start_decompress(&c);
    const JDIMENSION width = c.output_width;

    if (d.output == Output::Grey) {
        std::fill(std::begin(d.greyOfIndex), std::end(d.greyOfIndex), 0);
        for (int i = 0; i < c.actual_number_of_colors; ++i)
            d.greyOfIndex[i] = c.colormap[0][i];
    }
    JSAMPARRAY cmykRow = nullptr;
    if (d.output == Output::Cmyk)
        cmykRow = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, width * 4, 1);

    while (c.output_scanline < c.output_height) {
        if (d.output == Output::Cmyk) {
            std::uint8_t* out = d.topRow + static_cast<std::ptrdiff_t>(c.output_scanline) * d.stride;
            jpeg_read_scanlines(&c, cmykRow, 1);
            const JSAMPLE* in = cmykRow[0];
            for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
                out[0] = fromInvertedInk(in[2], in[3]);
                out[1] = fromInvertedInk(in[1], in[3]);
                out[2] = fromInvertedInk(in[0], in[3]);
            }
            continue;
        }

        JSAMPROW rows[RowsPerRead];
        const JDIMENSION first = c.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(RowsPerRead, c.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = d.topRow + static_cast<std::ptrdiff_t>(first + i) * d.stride;
        const JDIMENSION read = jpeg_read_scanlines(&c, rows, count);

        if (d.output == Output::Grey) {
            // The row holds one colour index per pixel at its start; widen it in place from
            // the right, where the triplets never overwrite an index still to be read.
            for (JDIMENSION i = 0; i < read; ++i) {
                std::uint8_t* row = rows[i];
                for (JDIMENSION x = width; x-- > 0;) {
                    const std::uint8_t grey = d.greyOfIndex[row[x]];
                    row[3 * x] = grey;
                    row[3 * x + 1] = grey;
                    row[3 * x + 2] = grey;
                }
            }
        }
    }
    jpeg_finish_decompress(&c);
}

// The guarded steps: false when libjpeg failed, its text then in d.error.message.
bool guardedReadHeader(Decoder& d)
{
    if (setjmp(d.error.jump) != 0)
        return false;
    readHeader(d);
    return true;
}

bool guardedDecodeRows(Decoder& d)
{
    if (setjmp(d.error.jump) != 0)
        return false;
    decodeRows(d);
    return true;
}

class DecompressorGuard {
public:
    explicit DecompressorGuard(jpeg_decompress_struct& cinfo) : cinfo_(cinfo) {}
    ~DecompressorGuard() { jpeg_destroy_decompress(&cinfo_); }
    DecompressorGuard(const DecompressorGuard&) = delete;
    DecompressorGuard& operator=(const DecompressorGuard&) = delete;

private:
    jpeg_decompress_struct& cinfo_;
};

[[noreturn]] void tooLarge(std::uint64_t width, std::uint64_t height)
{
    throw EJpegError("The photo of " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels is too large to decode");
}

// ---- files ------------------------------------------------------------------------------------

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // 0, or the errno of a failed close.
    int close()
    {
        int result = 0;
        if (fd_ >= 0 && ::close(fd_) != 0)
            result = errno;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

bool regularFileExists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

namespace {

// Holds a gate's grant for as long as the photo's buffers live.
class MemoryGrant {
public:
    MemoryGrant(const DecodeControl& control, std::uint64_t bytes) : gate_(control.gate), bytes_(bytes)
    {
        if (gate_ != nullptr)
            gate_->acquire(bytes_, control.stop);
    }
    ~MemoryGrant()
    {
        if (gate_ != nullptr)
            gate_->release(bytes_);
    }
    MemoryGrant(const MemoryGrant&) = delete;
    MemoryGrant& operator=(const MemoryGrant&) = delete;

private:
    MemoryGate* gate_;
    std::uint64_t bytes_;
};

void throwIfStopped(const DecodeControl& control)
{
    if (control.stop.stop_requested())
        throw EStopped();
}

} // namespace

BmpBuffer decodeJpegToBmp(const std::uint8_t* jpeg, std::size_t size, std::uint64_t memoryLimit,
                          const DecodeControl& control)
{
    throwIfStopped(control);
    auto d = std::make_unique<Decoder>(); // zeroed
    d->cinfo.err = jpeg_std_error(&d->error.pub);
    d->error.pub.error_exit = errorExit;
    d->error.pub.emit_message = ignoreMessage;
    d->jpeg = jpeg;
    d->jpegSize = static_cast<unsigned long>(size);

    // Destroying a decompressor that was never created, or failed half way, is harmless.
    const DecompressorGuard guard(d->cinfo);
    if (!guardedReadHeader(*d))
        throw EJpegError(d->error.message);

    // Refuse before allocating: a header of a few hundred bytes can ask for gigabytes.
    const std::uint64_t width = d->cinfo.output_width;
    const std::uint64_t height = d->cinfo.output_height;
    if (width > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
        height > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        tooLarge(width, height);
    const std::uint64_t bitmapBytes = bmpFileSize(static_cast<int>(width), static_cast<int>(height));
    if (bitmapBytes > std::numeric_limits<std::uint32_t>::max() || size > memoryLimit ||
        bitmapBytes > memoryLimit - size)
        tooLarge(width, height);
    // What is left bounds libjpeg's whole-image buffers (progressive and multi-scan files);
    // asking beyond it is an error, as this build of libjpeg has no backing store.
    const std::uint64_t leftForLibjpeg = memoryLimit - size - bitmapBytes;
    d->cinfo.mem->max_memory_to_use = static_cast<long>(
        std::clamp<std::uint64_t>(leftForLibjpeg, 1, static_cast<std::uint64_t>(std::numeric_limits<long>::max())));

    const MemoryGrant grant(control, size + bitmapBytes);
    throwIfStopped(control);
    BmpBuffer bitmap(static_cast<int>(width), static_cast<int>(height));
    d->topRow = bitmap.row(0);
    d->stride = -static_cast<std::ptrdiff_t>(bmpRowStride(static_cast<int>(width)));
    if (!guardedDecodeRows(*d))
        throw EJpegError(d->error.message);
    return bitmap;
}

std::uint64_t TJpegToBmp::defaultMemoryLimit(unsigned decodersAtOnce)
{
    if (decodersAtOnce == 0)
        decodersAtOnce = std::max(1U, std::thread::hardware_concurrency());
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // Unknown: assume a small machine of 2 GB.
    const std::uint64_t physical = pages > 0 && pageSize > 0
                                       ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                                       : std::uint64_t{2} << 30;
    return physical / 2 / decodersAtOnce;
}

void TJpegToBmp::Convert()
{
    if (regularFileExists(BmpFile))
        ::unlink(BmpFile.c_str());

    // Declared first, closed last.
    Descriptor bmp(::open(BmpFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (bmp.get() < 0)
        throw EFCreateError(BmpFile, errno);

    Descriptor jpegFile(::open(JpegFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (jpegFile.get() < 0)
        throw EFOpenError(JpegFile, errno);
    struct stat status {};
    if (::fstat(jpegFile.get(), &status) != 0)
        throw EFOpenError(JpegFile, errno);
    if (S_ISDIR(status.st_mode))
        throw EFOpenError(JpegFile, EISDIR);
    JpegIdentity = fileIdentityOf(status);

    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    if (fileSize > MemoryLimit || fileSize > std::numeric_limits<std::size_t>::max())
        throw EJpegError("The file \"" + JpegFile + "\" is too large to decode");
    LargeBuffer jpeg = allocateLarge(static_cast<std::size_t>(fileSize));
    if (!jpeg)
        throw EJpegError("Not enough memory to read \"" + JpegFile + "\"");
    std::size_t got = 0;
    while (got < fileSize) {
        const ssize_t n = ::read(jpegFile.get(), jpeg.get() + got, static_cast<std::size_t>(fileSize) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EFOpenError(JpegFile, errno);
        if (n == 0)
            break; // shortened while we read: decode what is there
        got += static_cast<std::size_t>(n);
    }

    const BmpBuffer bitmap = decodeJpegToBmp(jpeg.get(), got, MemoryLimit, Control);
    jpeg.reset();

    const std::uint8_t* out = bitmap.data();
    std::size_t left = bitmap.size();
    while (left > 0) {
        const ssize_t n = ::write(bmp.get(), out, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EFCreateError(BmpFile, errno);
        out += n;
        left -= static_cast<std::size_t>(n);
    }
    jpegFile.close();
    if (const int closeError = bmp.close(); closeError != 0)
        throw EFCreateError(BmpFile, closeError);
}

} // namespace kelvara
