// TJpegToBmp: decodes one JPEG file into a 24-bit bitmap file of the same width and height.
// Every pixel is libjpeg's full-size decode with the floating-point inverse DCT, smooth chroma
// upsampling and block smoothing; greyscale photos go through the one-pass quantiser (236
// levels, Floyd-Steinberg) and come out as equal red, green and blue; CMYK and YCCK photos
// come out as RGB. Errors of libjpeg fail the conversion, its warnings are ignored.
//
// Holds no shared state: each thread may run its own converter, on its own bitmap file.
#pragma once

#include "platform/BmpFormat.h"
#include "platform/ContentHash.h"
#include "platform/FileIdentity.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace kelvara {

// Memory shared by the decoders that run at once. A decoder asks for what a photo needs (its
// data and its bitmap) once the header is read and before anything large is allocated, and
// gives it back when the photo is done.
class MemoryGate {
public:
    virtual ~MemoryGate() = default;
    // Returns once bytes are granted; may wait for other decoders to give memory back. Throws
    // EStopped when stop is requested while it waits.
    virtual void acquire(std::uint64_t bytes, std::stop_token stop) = 0;
    virtual void release(std::uint64_t bytes) noexcept = 0;
};

// How a decode is steered from outside: a stop request abandons it (EStopped), and a gate,
// when given, hands out its memory.
struct DecodeControl {
    std::stop_token stop;
    MemoryGate* gate = nullptr;
};

// Memory had from a gate, given back once, when the grant goes.
class MemoryGrant {
public:
    MemoryGrant() = default;
    // Nothing to wait for without a gate. Throws what the gate's acquire throws.
    MemoryGrant(MemoryGate* gate, std::uint64_t bytes, const std::stop_token& stop);
    ~MemoryGrant() { release(); }
    MemoryGrant(MemoryGrant&& other) noexcept;
    MemoryGrant& operator=(MemoryGrant&& other) noexcept;
    MemoryGrant(const MemoryGrant&) = delete;
    MemoryGrant& operator=(const MemoryGrant&) = delete;

private:
    void release() noexcept;

    MemoryGate* gate_ = nullptr;
    std::uint64_t bytes_ = 0;
};

// Where a decode puts its pixels, so a whole bitmap file and a band of rows share one decode.
class RowSink {
public:
    // Rows the decode may ask for before it reports them done.
    static constexpr int MaxRowsAhead = 16;

    virtual ~RowSink() = default;
    // What the sink will hold for a photo of that size, counted against the decode's memory
    // limit and asked of its gate before begin; the largest value when it cannot take that size.
    [[nodiscard]] virtual std::uint64_t bytesFor(int width, int height) const = 0;
    // Once, before any row.
    virtual void begin(int width, int height) = 0;
    // Room for row y (0 = top): width * 3 bytes at least, where the decode leaves width
    // blue-green-red triplets and which it may use as scratch until then. Rows are asked for
    // from the top down; the pointer stays valid until rowsDone covers the row, and a row not yet
    // done may be asked for again.
    [[nodiscard]] virtual std::uint8_t* row(int y) = 0;
    // Rows firstRow to firstRow + count - 1 hold their pixels. The photo is whole only once the
    // decode returns: libjpeg may still fail after the last row.
    virtual void rowsDone(int /*firstRow*/, int /*count*/) {}
};

// What a sink holding the whole bitmap file counts for a picture of that size: the largest
// value for one the file cannot record. A sink that holds less but must refuse the same photos
// counts this too.
[[nodiscard]] std::uint64_t bitmapSinkBytes(int width, int height);

class TJpegToBmp {
public:
    std::string BmpFile;
    std::string JpegFile;
    // Bytes one conversion may use at most: the JPEG file's data, the bitmap and libjpeg's own
    // working memory together. A photo that needs more fails before anything large is allocated.
    std::uint64_t MemoryLimit = defaultMemoryLimit();
    DecodeControl Control;
    // Set by Convert from the descriptor it read JpegFile through.
    FileIdentity JpegIdentity;
    // The hash of the bytes Convert read from JpegFile, set once they are read.
    std::optional<ContentHash> JpegContent;

    // JpegFile may be a photo of any format photoCodecOf knows (PhotoDecoder.h); a name
    // without one of their extensions is decoded as a JPEG.
    //
    // Deletes a regular file at BmpFile, creates BmpFile anew (never through a link, nor onto
    // anything else found there), reads JpegFile whole, decodes it and writes the bitmap in one
    // go. Throws EFCreateError (BmpFile cannot be created or written), EFOpenError (JpegFile
    // cannot be opened or read, or is no regular file; an empty BmpFile remains) or EJpegError
    // (libjpeg's error text, or a photo too large; an empty BmpFile remains), EPhotoError (the
    // same for another format) or EStopped (the
    // stop request of Control). Both files are closed in every case. The memory of Control's
    // gate is held until the bitmap is written.
    void Convert();

    // Convert through bmpFile, a file open for writing that the caller keeps: it is emptied,
    // then given the bitmap from its start, and left open. BmpFile only names it in errors.
    void ConvertInto(int bmpFile);

    // Half of the machine's physical memory shared by the decoders that may run at once
    // (0: one per core).
    [[nodiscard]] static std::uint64_t defaultMemoryLimit(unsigned decodersAtOnce = 0);
};

// The decode itself, from a whole JPEG file held in memory into sink. memoryLimit counts the
// JPEG data and the sink's bytes as well. The grant returned covers both: keep it while they
// live (on failure it is given back as the exception leaves). Throws EJpegError, EStopped,
// or what the sink or the gate throw.
[[nodiscard]] MemoryGrant decodeJpegInto(const std::uint8_t* jpeg, std::size_t size, std::uint64_t memoryLimit,
                                         RowSink& sink, const DecodeControl& control = {});

enum class PhotoCodec; // PhotoDecoder.h

// The same decode into the bytes of the bitmap file; the grant ends when it returns.
[[nodiscard]] BmpBuffer decodeJpegToBmp(const std::uint8_t* jpeg, std::size_t size, std::uint64_t memoryLimit,
                                        const DecodeControl& control = {});

// The same for a photo of any format (decodePhotoInto); throws EPhotoError where the format's
// decoder fails.
[[nodiscard]] BmpBuffer decodePhotoToBmp(PhotoCodec codec, const std::uint8_t* data, std::size_t size,
                                         std::uint64_t memoryLimit, const DecodeControl& control = {});

} // namespace kelvara
