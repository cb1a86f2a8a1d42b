// TJpegToBmp: decodes one JPEG file into a 24-bit bitmap file of the same width and height.
// Every pixel is libjpeg's full-size decode with the floating-point inverse DCT, smooth chroma
// upsampling and block smoothing; greyscale photos go through the one-pass quantiser (236
// levels, Floyd-Steinberg) and come out as equal red, green and blue; CMYK and YCCK photos
// come out as RGB. Errors of libjpeg fail the conversion, its warnings are ignored.
//
// Holds no shared state: each thread may run its own converter, on its own bitmap file.
#pragma once

#include "platform/BmpFormat.h"
#include "platform/FileIdentity.h"

#include <cstddef>
#include <cstdint>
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

    // Deletes a file at BmpFile, creates BmpFile anew, reads JpegFile whole, decodes it and
    // writes the bitmap in one go. Throws EFCreateError (BmpFile cannot be created or written),
    // EFOpenError (JpegFile cannot be opened or read; an empty BmpFile remains) or EJpegError
    // (libjpeg's error text, or a photo too large; an empty BmpFile remains) or EStopped (the
    // stop request of Control). Both files are closed in every case.
    void Convert();

    // Half of the machine's physical memory shared by the decoders that may run at once
    // (0: one per core).
    [[nodiscard]] static std::uint64_t defaultMemoryLimit(unsigned decodersAtOnce = 0);
};

// The decode itself, from a whole JPEG file held in memory to the bytes of the bitmap file.
// memoryLimit counts the JPEG data as well. Throws EJpegError or EStopped.
[[nodiscard]] BmpBuffer decodeJpegToBmp(const std::uint8_t* jpeg, std::size_t size, std::uint64_t memoryLimit,
                                        const DecodeControl& control = {});

} // namespace kelvara
