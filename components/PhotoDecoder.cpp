/*
 * Chooses the decoder for a photo by its name and gives the decoders a common way to start.
 * decodePhotoInto passes the data on to the codec's own function and returns that function's grant
 * unchanged. beginPhoto checks the size, waits for the gate and only then begins the sink, so a
 * refused photo neither waits nor allocates.
 */
#include "components/PhotoDecoder.h"

#include "components/HeifDecode.h"
#include "components/PhotoFormats.h"
#include "components/PngDecode.h"
#include "components/TiffDecode.h"
#include "components/WebpDecode.h"
#include "platform/Errors.h"

#include <algorithm>
#include <limits>

#include <jpeglib.h>

namespace kelvara {
namespace {

[[noreturn]] void tooLarge(std::uint64_t width, std::uint64_t height)
{
    throw EPhotoError("The photo of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels is too large to decode");
}

} // namespace

PhotoCodec photoCodecOf(const std::string& path)
{
    // One list of extensions for the searches and the decoders; a name of none of them is
    // taken as a JPEG, as Make has always taken every name it was given.
    switch (photoFormatOf(path).value_or(PhotoFormat::Jpeg)) {
    case PhotoFormat::Jpeg:
        return PhotoCodec::Jpeg;
    case PhotoFormat::Png:
        return PhotoCodec::Png;
    case PhotoFormat::Tiff:
        return PhotoCodec::Tiff;
    case PhotoFormat::WebP:
        return PhotoCodec::WebP;
    // AVIF pictures sit in the same container format as HEIF, so one decoder takes both.
    case PhotoFormat::Heif:
    case PhotoFormat::Avif:
        return PhotoCodec::Heif;
    }
    return PhotoCodec::Jpeg;
}

std::string decoderLibraryOf(PhotoCodec codec)
{
    switch (codec) {
    case PhotoCodec::Jpeg:
        // A constant of jpeglib.h, such as 62 for the 6b interface: it gives the interface
        // compiled against, not the library's release.
        return "libjpeg " + std::to_string(JPEG_LIB_VERSION);
    case PhotoCodec::Png:
        return pngLibraryVersion();
    case PhotoCodec::Tiff:
        return tiffLibraryVersion();
    case PhotoCodec::WebP:
        return webpLibraryVersion();
    case PhotoCodec::Heif:
        return heifLibraryVersion();
    }
    return {};
}

MemoryGrant decodePhotoInto(PhotoCodec codec, const std::uint8_t* data, std::size_t size, std::uint64_t memoryLimit,
                            RowSink& sink, const DecodeControl& control)
{
    switch (codec) {
    // Leaves the switch for the call at the end, which also takes any value outside the
    // enumeration.
    case PhotoCodec::Jpeg:
        break;
    case PhotoCodec::Png:
        return decodePngInto(data, size, memoryLimit, sink, control);
    case PhotoCodec::Tiff:
        return decodeTiffInto(data, size, memoryLimit, sink, control);
    case PhotoCodec::WebP:
        return decodeWebpInto(data, size, memoryLimit, sink, control);
    case PhotoCodec::Heif:
        return decodeHeifInto(data, size, memoryLimit, sink, control);
    }
    return decodeJpegInto(data, size, memoryLimit, sink, control);
}

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b)
{
    // Dividing finds the overflow before it happens: for 2^33 and 2^31 the quotient is 2^31 - 1,
    // less than b, so the result is the largest value. Testing for zero first avoids a division by
    // zero.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

bool photoFits(const RowSink& sink, std::uint64_t width, std::uint64_t height, std::size_t fileSize,
               std::uint64_t workingBytes, std::uint64_t memoryLimit)
{
    constexpr auto IntMax = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    if (width > IntMax || height > IntMax)
        return false;
    const std::uint64_t sinkBytes = sink.bytesFor(static_cast<int>(width), static_cast<int>(height));
    // Each subtraction relies on the test before it, so the order matters. With a limit of 100, a
    // file of 10 and a sink of 60, working memory of 30 fits and 31 does not.
    return fileSize <= memoryLimit && sinkBytes <= memoryLimit - fileSize &&
           workingBytes <= memoryLimit - fileSize - sinkBytes;
}

MemoryGrant beginPhoto(RowSink& sink, std::uint64_t width, std::uint64_t height, std::size_t fileSize,
                       std::uint64_t workingBytes, std::uint64_t memoryLimit, const DecodeControl& control)
{
    throwIfStopRequested(control);
    if (width == 0 || height == 0)
        throw EPhotoError("The photo has no pixels");
    if (!photoFits(sink, width, height, fileSize, workingBytes, memoryLimit))
        tooLarge(width, height);
    // photoFits has shown that the casts keep their values and that the sum below cannot overflow.
    const std::uint64_t sinkBytes = sink.bytesFor(static_cast<int>(width), static_cast<int>(height));
    MemoryGrant grant(control.gate, fileSize + sinkBytes + workingBytes, control.stop);
    // A stop may have come during the wait for the gate. If this or begin throws, the grant gives
    // its bytes back.
    throwIfStopRequested(control);
    sink.begin(static_cast<int>(width), static_cast<int>(height));
    return grant;
}

void throwIfStopRequested(const DecodeControl& control)
{
    if (control.stop.stop_requested())
        throw EStopped();
}

} // namespace kelvara
