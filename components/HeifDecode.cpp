/*
 * Turns a HEIC, HEIF or AVIF file held in memory into rows of blue, green, red bytes written to a
 * RowSink, top row first. decodeHeifInto opens the container, takes the primary image, lets
 * beginPhoto weigh the memory needed, has libheif decode the whole picture, then copies it out row
 * by row. Each libheif object sits in a unique_ptr with its own deleter, so a throw at a later
 * stage releases what exists by then. Errors libheif reports pass through check and leave as
 * EPhotoError.
 */
#include "components/HeifDecode.h"

#include "components/PhotoDecoder.h"
#include "platform/Errors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <libheif/heif.h>

namespace kelvara {
namespace {

struct ContextFreer {
    void operator()(heif_context* context) const noexcept { heif_context_free(context); }
};
struct HandleReleaser {
    void operator()(heif_image_handle* handle) const noexcept { heif_image_handle_release(handle); }
};
struct ImageReleaser {
    void operator()(heif_image* image) const noexcept { heif_image_release(image); }
};
struct OptionsFreer {
    void operator()(heif_decoding_options* options) const noexcept { heif_decoding_options_free(options); }
};

// The message is copied into the exception's own string, so it does not depend on how long libheif
// keeps its text. A null message becomes "failed".
void check(const heif_error& error)
{
    if (error.code != heif_error_Ok)
        throw EPhotoError(std::string("libheif: ") + (error.message != nullptr ? error.message : "failed"));
}

} // namespace

MemoryGrant decodeHeifInto(const std::uint8_t* data, std::size_t size, std::uint64_t memoryLimit, RowSink& sink,
                           const DecodeControl& control)
{
    throwIfStopRequested(control);
    const std::unique_ptr<heif_context, ContextFreer> context(heif_context_alloc());
    if (!context)
        throw EPhotoError("libheif: cannot create a reader");
    // libheif's own ceiling on the pixels of any image in the file (tiles and alpha planes too),
    // looser than the check below of the picture itself, which needs several bytes a pixel.
    const double pixels = std::min(static_cast<double>(memoryLimit), 1e18);
    // libheif takes a side length and allows its square in pixels, hence the root: a limit of 2^30
    // gives 32768. Set before reading, so it already holds while the container is parsed.
    heif_context_set_maximum_image_size_limit(
        context.get(), static_cast<int>(std::min(std::sqrt(pixels), double{std::numeric_limits<int>::max()})));
    // libheif keeps pointing into data, which must stay unchanged while the context lives; that
    // ends with this call.
    check(heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr));
    heif_image_handle* rawHandle = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &rawHandle));
    const std::unique_ptr<heif_image_handle, HandleReleaser> handle(rawHandle);

    const int handleWidth = heif_image_handle_get_width(handle.get());
    const int handleHeight = heif_image_handle_get_height(handle.get());
    // Tested while still signed, because a negative size cast to std::uint64_t would become
    // enormous.
    if (handleWidth <= 0 || handleHeight <= 0)
        throw EPhotoError("libheif: the picture has no size");
    const auto width = static_cast<std::uint64_t>(handleWidth);
    const auto height = static_cast<std::uint64_t>(handleHeight);
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const std::uint64_t channels = alpha ? 4 : 3;
    // The interleaved picture, and libheif's planes of up to 16 bits before it converts them
    // (and once more while it turns them).
    const std::uint64_t working =
        saturatingProduct(saturatingProduct(width, height), channels * 5) + (std::uint64_t{1} << 20);
    // The factor 5 is one byte a sample for the interleaved result and two for each of two sets of
    // planes. A 4000 x 3000 picture without alpha counts 12,000,000 x 15 + 1,048,576 = 181,048,576
    // bytes. This has to precede heif_decode_image, which allocates them.
    MemoryGrant grant = beginPhoto(sink, width, height, size, working, memoryLimit, control);

    const std::unique_ptr<heif_decoding_options, OptionsFreer> options(heif_decoding_options_alloc());
    heif_image* rawImage = nullptr;
    check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()));
    const std::unique_ptr<heif_image, ImageReleaser> image(rawImage);
    // The decode call is not handed control, so a stop requested during it is noticed here.
    throwIfStopRequested(control);
    // The sink and the copy loop are sized from the handle, so a smaller decoded image would be
    // read past its end.
    if (heif_image_get_width(image.get(), heif_channel_interleaved) != handleWidth ||
        heif_image_get_height(image.get(), heif_channel_interleaved) != handleHeight ||
        heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        throw EPhotoError("libheif: the decoded picture is not the one its header announced");
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr || stride < 0 || static_cast<std::uint64_t>(stride) < width * channels)
        throw EPhotoError("libheif: the decoded picture has no pixels");

    for (int y = 0; y < handleHeight; ++y) {
        throwIfStopRequested(control);
        // Rows may be padded, so the step is stride, not width * channels. Both factors are
        // widened first, as their product can exceed an int.
        const std::uint8_t* in = plane + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y);
        std::uint8_t* out = sink.row(y);
        for (int x = 0; x < handleWidth; ++x, in += channels, out += 3) {
            if (alpha) {
                out[0] = overWhite(in[2], in[3]);
                out[1] = overWhite(in[1], in[3]);
                out[2] = overWhite(in[0], in[3]);
            } else {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
        sink.rowsDone(y, 1);
    }
    return grant;
}

std::string heifLibraryVersion()
{
    // The pixels come from the HEVC and AV1 decoders libheif was built with; each names its own
    // version.
    std::string text = std::string("libheif ") + heif_get_version();
    constexpr int MaxDecoders = 16;
    const heif_decoder_descriptor* decoders[MaxDecoders] = {};
    // The second clamp keeps the loop inside the array whatever count comes back. With no decoder
    // the text ends after the version, without parentheses.
    const int count =
        std::min(heif_get_decoder_descriptors(heif_compression_undefined, decoders, MaxDecoders), MaxDecoders);
    for (int i = 0; i < count; ++i)
        text += std::string(i == 0 ? " (" : "; ") + heif_decoder_descriptor_get_name(decoders[i]);
    return count > 0 ? text + ")" : text;
}

} // namespace kelvara
