/*
 * Decodes a photo held in memory into a RowSink and writes the finished bitmap to a file. A JPEG
 * takes two steps run through runGuarded: the first reads the header and fixes the output size,
 * the second produces the rows. Between them the size is checked against the memory limit and the
 * gate is asked for memory, so that order must stay. ConvertInto reads the file, goes through
 * decodePhotoInto, which comes back to decodeJpegInto for a JPEG, and holds the grant until the
 * bitmap is written.
 */
#include "components/JpgToBmp.h"

#include "components/JpegGuard.h"
#include "components/PhotoDecoder.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/LargeBuffer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kelvara {

namespace {

// ---- the decode, in guarded steps (see JpegGuard.h) -------------------------------------------

struct HeaderStep {
    const std::uint8_t* jpeg;
    unsigned long size;
    JpegOutput output;
};

// runGuarded takes a plain function and an untyped pointer, so the arguments and the chosen output
// both travel through the HeaderStep.
void readHeader(JpegDecompressor& jpeg, void* context)
{
    auto& step = *static_cast<HeaderStep*>(context);
    jpeg_decompress_struct& c = jpeg.cinfo;
    readJpegHeader(c, step.jpeg, step.size);

    step.output = applyDecodeSettings(c); // CMYK into RGB is ours
    // Fills in output_width and output_height without starting the decompression, so
    // decodeJpegInto can judge the size first. It has to follow the settings, which it takes into
    // account.
    jpeg_calc_output_dimensions(&c);
}

struct RowsStep {
    JpegOutput output;
    RowSink* sink;
};

// Grey and colour rows are read straight into the sink's memory, up to 16 at a time. CMYK rows
// have four bytes per pixel where the sink promises only three, so they go one by one through a
// row of their own.
void decodeRows(JpegDecompressor& jpeg, void* context)
{
    const auto& step = *static_cast<const RowsStep*>(context);
    RowSink& sink = *step.sink;
    jpeg_decompress_struct& c = jpeg.cinfo;
    jpeg_start_decompress(&c);
    const JDIMENSION width = c.output_width;

    // The quantiser's colour map exists only after jpeg_start_decompress. The table is
    // zero-filled, so an index past the map's colours would give black.
    std::uint8_t greyOfIndex[256] = {};
    if (step.output == JpegOutput::Grey) {
        for (int i = 0; i < c.actual_number_of_colors; ++i)
            greyOfIndex[i] = c.colormap[0][i];
    }
    JSAMPARRAY cmykRow = nullptr;
    // Taken from libjpeg's image pool, which libjpeg frees itself, so a step cut short by an error
    // leaves nothing to free here.
    if (step.output == JpegOutput::Cmyk)
        cmykRow = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, width * 4, 1);

    while (c.output_scanline < c.output_height) {
        const JDIMENSION first = c.output_scanline;
        if (step.output == JpegOutput::Cmyk) {
            std::uint8_t* out = sink.row(static_cast<int>(first));
            if (jpeg_read_scanlines(&c, cmykRow, 1) != 1)
                continue;
            const JSAMPLE* in = cmykRow[0];
            for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
                // The samples come as cyan, magenta, yellow, black. Yellow governs blue, magenta
                // green and cyan red, so the indices run backwards to fill a blue-green-red
                // triplet.
                out[0] = fromInvertedInk(in[2], in[3]);
                out[1] = fromInvertedInk(in[1], in[3]);
                out[2] = fromInvertedInk(in[0], in[3]);
            }
            sink.rowsDone(static_cast<int>(first), 1);
            continue;
        }

        JSAMPROW rows[RowSink::MaxRowsAhead];
        // An upper bound, since libjpeg may deliver fewer rows than asked. If 16 are asked for at
        // row 0 and 8 arrive, the next round starts at row 8 and asks the sink for rows 8 to 15
        // again.
        const JDIMENSION count = std::min<JDIMENSION>(RowSink::MaxRowsAhead, c.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = sink.row(static_cast<int>(first + i));
        const JDIMENSION read = jpeg_read_scanlines(&c, rows, count);

        if (step.output == JpegOutput::Grey) {
            // The row holds one colour index per pixel at its start; widen it in place from
            // the right, where the triplets never overwrite an index still to be read.
            for (JDIMENSION i = 0; i < read; ++i) {
                std::uint8_t* row = rows[i];
                for (JDIMENSION x = width; x-- > 0;) {
                    // Read before the triplet is written, because at x = 0 both share a byte. For
                    // a width of 4, pixel 3 goes to bytes 9 to 11, pixel 2 to bytes 6 to 8, and so
                    // on down, while the unread indices lie below.
                    const std::uint8_t grey = greyOfIndex[row[x]];
                    std::uint8_t* pixel = row + std::size_t{3} * x;
                    pixel[0] = grey;
                    pixel[1] = grey;
                    pixel[2] = grey;
                }
            }
        }
        if (read > 0)
            sink.rowsDone(static_cast<int>(first), static_cast<int>(read));
    }
    // libjpeg treats this call as an error while rows are still unread, so it comes after the
    // loop.
    jpeg_finish_decompress(&c);
}

[[noreturn]] void tooLarge(std::uint64_t width, std::uint64_t height)
{
    throw EJpegError("The photo of " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels is too large to decode");
}

void throwIfStopped(const DecodeControl& control)
{
    if (control.stop.stop_requested())
        throw EStopped();
}

// The rows straight into the bitmap file's layout, so the file is written in one go.
class BmpSink final : public RowSink {
public:
    [[nodiscard]] std::uint64_t bytesFor(int width, int height) const override
    {
        return bitmapSinkBytes(width, height);
    }
    // The bitmap is made here and not on construction: its size is known only from the header, and
    // the gate must have granted the bytes first.
    void begin(int width, int height) override { bitmap_ = BmpBuffer(width, height); }
    [[nodiscard]] std::uint8_t* row(int y) override { return bitmap_.row(y); }

    [[nodiscard]] const BmpBuffer& bitmap() const { return bitmap_; }
    [[nodiscard]] BmpBuffer take() { return std::move(bitmap_); }

private:
    BmpBuffer bitmap_;
};

// ---- files ------------------------------------------------------------------------------------

bool regularFileExists(const std::string& path)
{
    struct stat status {};
    // stat follows links, so a link to a regular file counts as one; the unlink in Convert then
    // removes the link and leaves its target alone.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

std::uint64_t bitmapSinkBytes(int width, int height)
{
    // The file records its size in 32 bits.
    const std::uint64_t bytes = bmpFileSize(width, height);
    // The largest value makes the callers' limit check refuse the photo. At three bytes a pixel,
    // 30000 x 30000 takes about 2.7 billion bytes and passes unchanged; 40000 x 40000 takes about
    // 4.8 billion and is replaced.
    return bytes > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint64_t>::max() : bytes;
}

MemoryGrant::MemoryGrant(MemoryGate* gate, std::uint64_t bytes, const std::stop_token& stop)
{
    if (gate == nullptr)
        return;
    // The members are set only after acquire returns, so bytes that were never granted are never
    // given back.
    gate->acquire(bytes, stop);
    gate_ = gate;
    bytes_ = bytes;
}

// Emptying the source leaves one owner, so the bytes go back to the gate once.
MemoryGrant::MemoryGrant(MemoryGrant&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), bytes_(std::exchange(other.bytes_, 0))
{
}

MemoryGrant& MemoryGrant::operator=(MemoryGrant&& other) noexcept
{
    if (this != &other) {
        // The grant held so far goes back before the new one is taken over. Without the
        // self-check, assigning a grant to itself would give its bytes back while they are still
        // in use.
        release();
        gate_ = std::exchange(other.gate_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void MemoryGrant::release() noexcept
{
    // Both members are cleared as they are used, so a second call does nothing.
    if (gate_ != nullptr)
        std::exchange(gate_, nullptr)->release(std::exchange(bytes_, 0));
}

MemoryGrant decodeJpegInto(const std::uint8_t* jpeg, std::size_t size, std::uint64_t memoryLimit, RowSink& sink,
                           const DecodeControl& control)
{
    throwIfStopped(control);
    // One decompressor serves both steps: the rows continue from the state the header step left.
    const JpegDecompressorPtr d = makeJpegDecompressor(control.stop);
    HeaderStep header{jpeg, static_cast<unsigned long>(size), JpegOutput::Bgr};
    if (!runGuarded(*d, readHeader, &header))
        throwJpegFailure(*d);

    // Refuse before allocating: a header of a few hundred bytes can ask for gigabytes.
    const std::uint64_t width = d->cinfo.output_width;
    const std::uint64_t height = d->cinfo.output_height;
    // Checked before the casts to int below, which would otherwise change the value.
    if (width > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
        height > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        tooLarge(width, height);
    const std::uint64_t sinkBytes = sink.bytesFor(static_cast<int>(width), static_cast<int>(height));
    // Subtracting avoids the overflow that adding size to the largest value from bytesFor would
    // cause. With a limit of 1000 and a file of 200, a sink of 800 fits and one of 801 does not.
    if (size > memoryLimit || sinkBytes > memoryLimit - size)
        tooLarge(width, height);
    if (const std::string implausible = implausibleJpeg(d->cinfo, size); !implausible.empty())
        throw EJpegError(implausible);
    // What is left bounds libjpeg's whole-image buffers (progressive and multi-scan files);
    // asking beyond it is an error, as this build of libjpeg has no backing store.
    const std::uint64_t leftForLibjpeg = memoryLimit - size - sinkBytes;
    // The field is a signed long, hence the upper bound. The lower bound is 1 because libjpeg can
    // take 0 as no limit at all.
    d->cinfo.mem->max_memory_to_use = static_cast<long>(
        std::clamp<std::uint64_t>(leftForLibjpeg, 1, static_cast<std::uint64_t>(std::numeric_limits<long>::max())));

    // The checks above keep this sum within memoryLimit. What libjpeg may use on top is only
    // capped, not asked of the gate. If anything below throws, the grant gives its bytes back.
    MemoryGrant grant(control.gate, size + sinkBytes, control.stop);
    // The wait for the gate can be long, so a stop is looked for again before the sink allocates.
    throwIfStopped(control);
    sink.begin(static_cast<int>(width), static_cast<int>(height));
    RowsStep rows{header.output, &sink};
    if (!runGuarded(*d, decodeRows, &rows))
        throwJpegFailure(*d);
    return grant;
}

BmpBuffer decodeJpegToBmp(const std::uint8_t* jpeg, std::size_t size, std::uint64_t memoryLimit,
                          const DecodeControl& control)
{
    BmpSink sink;
    const MemoryGrant grant = decodeJpegInto(jpeg, size, memoryLimit, sink, control);
    return sink.take();
}

BmpBuffer decodePhotoToBmp(PhotoCodec codec, const std::uint8_t* data, std::size_t size, std::uint64_t memoryLimit,
                           const DecodeControl& control)
{
    BmpSink sink;
    const MemoryGrant grant = decodePhotoInto(codec, data, size, memoryLimit, sink, control);
    return sink.take();
}

std::uint64_t TJpegToBmp::defaultMemoryLimit(unsigned decodersAtOnce)
{
    // hardware_concurrency may return 0 when the number is unknown; at least 1 keeps the division
    // below valid. With 16 GB and 8 decoders each gets 1 GB.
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
    // Whatever is still there (a link, a FIFO, a file another user owns) is not ours to write.
    FileDescriptor bmp = openFile(BmpFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!bmp) {
        struct stat status {};
        // Saved before lstat can overwrite it. A directory at BmpFile fails with EEXIST like any
        // other entry, and is reported as EISDIR instead.
        const int error = errno;
        throw EFCreateError(
            BmpFile,
            error == EEXIST && ::lstat(BmpFile.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? EISDIR : error);
    }
    ConvertInto(bmp.get());
    // Some file systems report a failed write only on close, so its result counts as part of the
    // writing.
    if (const int closeError = bmp.close(); closeError != 0)
        throw EFCreateError(BmpFile, closeError);
}

void TJpegToBmp::ConvertInto(int bmpFile)
{
    // No bitmap of an earlier photo may be taken for this one's.
    if (::ftruncate(bmpFile, 0) != 0)
        throw EFCreateError(BmpFile, errno);

    struct stat status {};
    FileDescriptor jpegFile = openRegularForReading(JpegFile, status);
    JpegIdentity = fileIdentityOf(status);
    // If the reading fails below, no hash of an earlier photo is left behind.
    JpegContent.reset();

    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    if (fileSize > MemoryLimit || fileSize > std::numeric_limits<std::size_t>::max())
        throw EJpegError("The file \"" + JpegFile + "\" is too large to decode");
    LargeBuffer jpeg = allocateLarge(static_cast<std::size_t>(fileSize));
    if (!jpeg)
        throw EJpegError("Not enough memory to read \"" + JpegFile + "\"");
    // A file shortened while we read decodes as far as it goes.
    const ssize_t bytesRead = readUpTo(jpegFile.get(), jpeg.get(), static_cast<std::size_t>(fileSize));
    if (bytesRead < 0)
        throw EFOpenError(JpegFile, errno);
    // The hash and the decoder both get this count, not fileSize: if a file of 1000 bytes shrinks
    // to 600, both see the same 600.
    const auto got = static_cast<std::size_t>(bytesRead);
    jpegFile.reset();
    JpegContent = contentHashOf({reinterpret_cast<const std::byte*>(jpeg.get()), got});

    // Declared before the bitmap, so the gate has its memory back only once the bitmap is gone.
    MemoryGrant grant;
    BmpSink sink;
    // Other formats by their name's extension, through their own libraries.
    grant = decodePhotoInto(photoCodecOf(JpegFile), jpeg.get(), got, MemoryLimit, sink, Control);
    // The file's bytes are no longer needed once the pixels are done, so they are freed before the
    // write; the grant counts them until the end.
    jpeg.reset();

    const std::uint8_t* out = sink.bitmap().data();
    std::size_t left = sink.bitmap().size();
    off_t offset = 0;
    // pwrite may write less than asked, so the rest is tried again: after 400 of 1000 bytes, 600
    // are left at offset 400. The explicit offset makes the descriptor's own position irrelevant.
    while (left > 0) {
        const ssize_t n = ::pwrite(bmpFile, out, left, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EFCreateError(BmpFile, errno);
        out += n;
        offset += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace kelvara
