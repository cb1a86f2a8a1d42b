// The one seam every photo format is decoded through: the file held whole in memory, its
// header read and checked against the memory limit before anything large is allocated, then
// its pixels handed to a RowSink row by row from the top, as 8-bit blue-green-red triplets,
// exactly as the JPEG decoder hands out its rows. Whatever sums the rows (the bitmap file,
// the cells) therefore does the same arithmetic for every format.
//
// Pixel choices shared by all formats other than JPEG: samples of more than 8 bits are scaled
// to 8 with rounding; palettes and grey are expanded to RGB; alpha is composited over white
// (compositeOverWhite); embedded ICC profiles and gamma are not applied, the samples are taken
// as stored, as the JPEG decoder takes them. Each decoder's header says what else it chooses.
#pragma once

#include "components/JpgToBmp.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvara {

enum class PhotoCodec { Jpeg, Png, Tiff, WebP, Heif };

// Chosen by the name's extension, case-insensitively: .png, .tif/.tiff, .webp, .heic/.heif/.avif;
// anything else (.jpg, .jpeg, .jpe and every name Make took as a JPEG before) is a JPEG.
[[nodiscard]] PhotoCodec photoCodecOf(const std::string& path);

// The library and its version that decodes the codec, such as "libpng 1.6.39".
[[nodiscard]] std::string decoderLibraryOf(PhotoCodec codec);

// The photo held whole in memory, decoded by the codec's library into sink. memoryLimit counts
// the file's bytes, the sink's and the library's own working memory. The grant returned covers
// them: keep it while the sink's pixels live. Throws EJpegError (JPEG) or EPhotoError (other
// formats: the library's text, or a photo too large), EStopped (control's stop, checked
// between rows), or what the sink or the gate throw.
[[nodiscard]] MemoryGrant decodePhotoInto(PhotoCodec codec, const std::uint8_t* data, std::size_t size,
                                          std::uint64_t memoryLimit, RowSink& sink, const DecodeControl& control = {});

// ---- for the decoders behind the seam -----------------------------------------------------------

// a * b, or the largest value where that does not fit.
[[nodiscard]] std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b);

// Whether the header's check below would take the picture: its size fits an int, and its file
// bytes, sink bytes and workingBytes together fit memoryLimit.
[[nodiscard]] bool photoFits(const RowSink& sink, std::uint64_t width, std::uint64_t height, std::size_t fileSize,
                             std::uint64_t workingBytes, std::uint64_t memoryLimit);

// The header's check: refuses (EPhotoError) a picture whose size does not fit an int, or whose
// file bytes, sink bytes and workingBytes together exceed memoryLimit; then asks the gate for
// them and begins the sink. Nothing large may be allocated before it returns.
[[nodiscard]] MemoryGrant beginPhoto(RowSink& sink, std::uint64_t width, std::uint64_t height, std::size_t fileSize,
                                     std::uint64_t workingBytes, std::uint64_t memoryLimit,
                                     const DecodeControl& control);

// Throws EStopped once control's stop is requested.
void throwIfStopRequested(const DecodeControl& control);

// One colour of an unassociated-alpha pixel laid over white, rounded to nearest: the same
// integer formula for every format, so a half-transparent pixel gives the same colour whatever
// file it came from.
[[nodiscard]] inline std::uint8_t overWhite(unsigned colour, unsigned alpha)
{
    return static_cast<std::uint8_t>((colour * alpha + 255U * (255U - alpha) + 127U) / 255U);
}

// count blue-green-red-alpha pixels into blue-green-red ones over white; out may be in.
inline void compositeOverWhite(const std::uint8_t* bgra, std::uint8_t* bgr, std::size_t count)
{
    for (std::size_t x = 0; x < count; ++x, bgra += 4, bgr += 3) {
        const unsigned alpha = bgra[3];
        const std::uint8_t b = overWhite(bgra[0], alpha);
        const std::uint8_t g = overWhite(bgra[1], alpha);
        const std::uint8_t r = overWhite(bgra[2], alpha);
        bgr[0] = b;
        bgr[1] = g;
        bgr[2] = r;
    }
}

} // namespace kelvara
