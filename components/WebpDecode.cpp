/*
 * Decodes still WebP pictures from memory, either at full size into a sink row by row or scaled
 * into a vector. Both ways read the header through featuresOf, which also turns animations away,
 * and then let decodeInto run libwebp on a buffer the caller owns. Pictures with alpha are decoded
 * with four channels and laid over white afterwards; the others are decoded straight to three.
 * Errors from libwebp pass through fail and come out as EPhotoError.
 */
#include "components/WebpDecode.h"

#include "components/PhotoDecoder.h"
#include "platform/Errors.h"
#include "platform/LargeBuffer.h"

#include <cstring>

#include <webp/decode.h>

namespace kelvara {
namespace {

[[noreturn]] void fail(VP8StatusCode status)
{
    // Stays in place for a status the switch does not name.
    const char* why = "the picture cannot be decoded";
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        why = "out of memory";
        break;
    case VP8_STATUS_INVALID_PARAM:
        why = "invalid parameter";
        break;
    case VP8_STATUS_BITSTREAM_ERROR:
        why = "damaged data";
        break;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        why = "an unsupported feature (an animation?)";
        break;
    case VP8_STATUS_NOT_ENOUGH_DATA:
        why = "the file ends before its picture does";
        break;
    default:
        break;
    }
    throw EPhotoError(std::string("libwebp: ") + why);
}

WebPBitstreamFeatures featuresOf(const std::uint8_t* data, std::size_t size)
{
    WebPBitstreamFeatures features{};
    if (const VP8StatusCode status = WebPGetFeatures(data, size, &features); status != VP8_STATUS_OK)
        fail(status);
    // The header of an animation reads without error, so it is refused here with the status for an
    // unsupported feature, before a buffer is allocated for it.
    if (features.has_animation != 0)
        fail(VP8_STATUS_UNSUPPORTED_FEATURE);
    return features;
}

// Decodes into out (stride bytes a row) with the config's options; alpha pictures as BGRA or
// RGBA, others as BGR or RGB.
void decodeInto(const std::uint8_t* data, std::size_t size, WebPDecoderConfig& config, std::uint8_t* out,
                std::size_t bytes, int stride, bool alpha, bool blueFirst)
{
    config.output.colorspace = alpha ? (blueFirst ? MODE_BGRA : MODE_RGBA) : (blueFirst ? MODE_BGR : MODE_RGB);
    // libwebp writes into out instead of allocating a picture, so WebPFreeDecBuffer below leaves
    // out alone and the caller keeps ownership.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = stride;
    // The buffer's full length, which lets libwebp refuse a picture that would not fit at this
    // stride.
    config.output.u.RGBA.size = bytes;
    const VP8StatusCode status = WebPDecode(data, size, &config);
    // Runs before the status is looked at, so that it also happens when fail throws.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        fail(status);
}

} // namespace

MemoryGrant decodeWebpInto(const std::uint8_t* data, std::size_t size, std::uint64_t memoryLimit, RowSink& sink,
                           const DecodeControl& control)
{
    throwIfStopRequested(control);
    const WebPBitstreamFeatures features = featuresOf(data, size);
    const bool alpha = features.has_alpha != 0;
    const std::uint64_t channels = alpha ? 4 : 3;
    const auto width = static_cast<std::uint64_t>(features.width);
    const auto height = static_cast<std::uint64_t>(features.height);
    const std::uint64_t rowBytes = width * channels;
    // The decoded picture, and libwebp's own rows and alpha plane.
    const std::uint64_t working = saturatingProduct(rowBytes, height) + saturatingProduct(width, height) +
                                  saturatingProduct(rowBytes, 8) + (std::uint64_t{1} << 18);
    // Asked for before the picture is allocated. For 4000 x 3000 with alpha, working is 48,000,000
    // bytes of pixels, 12,000,000 for the alpha plane, 128,000 for eight rows and 262,144 on top,
    // 60,390,144 in all.
    MemoryGrant grant = beginPhoto(sink, width, height, size, working, memoryLimit, control);

    LargeBuffer picture = allocateLarge(static_cast<std::size_t>(rowBytes * height));
    if (!picture)
        throw EPhotoError("Not enough memory to decode the photo");
    WebPDecoderConfig config;
    // Sets each option to its default and fails when the library's interface version does not
    // match the headers, so it has to come before any setting of ours.
    if (WebPInitDecoderConfig(&config) == 0)
        throw EPhotoError("libwebp: a version this program was not built for");
    // Blue first, as the sink's rows are. The whole picture is decoded in this one call, so a stop
    // requested meanwhile is noticed only at the first row below.
    decodeInto(data, size, config, picture.get(), static_cast<std::size_t>(rowBytes * height),
               static_cast<int>(rowBytes), alpha, true);
    for (int y = 0; y < static_cast<int>(height); ++y) {
        throwIfStopRequested(control);
        const std::uint8_t* in = picture.get() + static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(y);
        std::uint8_t* out = sink.row(y);
        // Four-channel rows shrink to three while being laid over white; rows without alpha
        // already have the sink's layout and are copied.
        if (alpha)
            compositeOverWhite(in, out, static_cast<std::size_t>(width));
        else
            std::memcpy(out, in, static_cast<std::size_t>(rowBytes));
        sink.rowsDone(y, 1);
    }
    return grant;
}

void webpSizeOf(const std::uint8_t* data, std::size_t size, int& width, int& height)
{
    const WebPBitstreamFeatures features = featuresOf(data, size);
    width = features.width;
    height = features.height;
}

std::vector<std::uint8_t> decodeWebpScaled(const std::uint8_t* data, std::size_t size, int width, int height)
{
    const WebPBitstreamFeatures features = featuresOf(data, size);
    const bool alpha = features.has_alpha != 0;
    const std::size_t channels = alpha ? 4 : 3;
    // The buffer is sized for the scaled picture, not for the size in the header, as libwebp
    // scales while it decodes.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> picture(pixels * channels);
    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0)
        throw EPhotoError("libwebp: a version this program was not built for");
    config.options.use_scaling = 1;
    config.options.scaled_width = width;
    config.options.scaled_height = height;
    decodeInto(data, size, config, picture.data(), picture.size(), static_cast<int>(width * channels), alpha, false);
    // Without alpha the buffer already holds the red-green-blue rows promised, so no second one is
    // needed.
    if (!alpha)
        return picture;
    std::vector<std::uint8_t> rgb(pixels * 3);
    compositeOverWhite(picture.data(), rgb.data(), pixels); // the same for red first
    return rgb;
}

std::string webpLibraryVersion()
{
    // The version is packed one part to a byte: 0x010203 becomes "libwebp 1.2.3".
    const int version = WebPGetDecoderVersion();
    return "libwebp " + std::to_string((version >> 16) & 0xff) + "." + std::to_string((version >> 8) & 0xff) + "." +
           std::to_string(version & 0xff);
}

} // namespace kelvara
