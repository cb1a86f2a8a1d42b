#include "components/JpegGuard.h"

#include "platform/Errors.h"

#include <algorithm>
#include <string>

namespace kelvara {
namespace {

JpegDecompressor& owner(j_common_ptr cinfo)
{
    return *static_cast<JpegDecompressor*>(cinfo->client_data);
}

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    JpegDecompressor& jpeg = owner(cinfo);
    (*cinfo->err->format_message)(cinfo, jpeg.message);
    std::longjmp(jpeg.jump, 1);
}

void ignoreMessage(j_common_ptr, int) {}

void stopIfAsked(j_common_ptr cinfo)
{
    JpegDecompressor& jpeg = owner(cinfo);
    if (jpeg.stop.stop_requested()) {
        jpeg.stopped = true;
        std::longjmp(jpeg.jump, 1);
    }
}

// Creation fails only when libjpeg cannot have its first memory.
bool createGuarded(JpegDecompressor& jpeg)
{
    if (setjmp(jpeg.jump) != 0)
        return false;
    jpeg_create_decompress(&jpeg.cinfo);
    return true;
}

} // namespace

void JpegDecompressorDeleter::operator()(JpegDecompressor* jpeg) const noexcept
{
    // Harmless on a decompressor never created or left half way by a failure.
    jpeg_destroy_decompress(&jpeg->cinfo);
    delete jpeg;
}

JpegDecompressorPtr makeJpegDecompressor(std::stop_token stop)
{
    JpegDecompressorPtr jpeg(new JpegDecompressor{});
    jpeg->stop = std::move(stop);
    jpeg->cinfo.err = jpeg_std_error(&jpeg->errorManager);
    jpeg->errorManager.error_exit = errorExit;
    jpeg->errorManager.emit_message = ignoreMessage;
    // Kept by jpeg_create_decompress, which clears the rest of cinfo.
    jpeg->cinfo.client_data = jpeg.get();
    jpeg->created = createGuarded(*jpeg);
    if (jpeg->created && jpeg->stop.stop_possible()) {
        jpeg->progress.progress_monitor = stopIfAsked;
        jpeg->cinfo.progress = &jpeg->progress;
    }
    return jpeg;
}

bool runGuarded(JpegDecompressor& jpeg, JpegStep step, void* context)
{
    if (!jpeg.created)
        return false;
    if (setjmp(jpeg.jump) != 0)
        return false;
    step(jpeg, context);
    return true;
}

void throwJpegFailure(const JpegDecompressor& jpeg, std::string_view before)
{
    if (jpeg.stopped)
        throw EStopped();
    throw EJpegError(std::string(before) + jpeg.message);
}

void readJpegHeader(jpeg_decompress_struct& c, const std::uint8_t* jpeg, unsigned long size)
{
    jpeg_mem_src(&c, jpeg, size);
    jpeg_read_header(&c, TRUE);
}

std::string implausibleJpeg(const jpeg_decompress_struct& c, std::size_t size)
{
    // Up to this many pixels a damaged file costs well under a second and a bitmap of 48 MB, so
    // it decodes as far as libjpeg gets, grey after, as it always did.
    constexpr std::uint64_t CheapPixels = 16'000'000;
    // A Huffman-coded scan spends at least one bit on each 8 x 8 block of its components, and
    // each component is in some scan (its DC scan, when progressive), so a file shorter than a
    // bit per block of its largest component cannot hold its picture. Arithmetic coding can code
    // a flat picture in less, so its files are never judged by this.
    if (c.arith_code || std::uint64_t{c.image_width} * c.image_height <= CheapPixels)
        return {};
    std::uint64_t mostBlocks = 0;
    for (int i = 0; i < c.num_components; ++i)
        mostBlocks =
            std::max(mostBlocks, std::uint64_t{c.comp_info[i].width_in_blocks} * c.comp_info[i].height_in_blocks);
    if (std::uint64_t{size} * 8 >= mostBlocks)
        return {};
    return "The file of " + std::to_string(size) + " bytes is too short for a picture of " +
           std::to_string(c.image_width) + " x " + std::to_string(c.image_height) + " pixels";
}

JpegOutput applyDecodeSettings(jpeg_decompress_struct& c)
{
    constexpr int GreyLevels = 236;
    c.scale_num = 1;
    c.scale_denom = 1;
    c.dct_method = JDCT_FLOAT;
    c.do_fancy_upsampling = TRUE;
    c.do_block_smoothing = TRUE;
    switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE:
        c.out_color_space = JCS_GRAYSCALE;
        c.quantize_colors = TRUE;
        c.desired_number_of_colors = GreyLevels;
        c.dither_mode = JDITHER_FS;
        c.two_pass_quantize = FALSE;
        return JpegOutput::Grey;
    case JCS_CMYK:
    case JCS_YCCK:
        c.out_color_space = JCS_CMYK;
        return JpegOutput::Cmyk;
    default:
        // The bitmap's own byte order, so rows go straight into place.
        c.out_color_space = JCS_EXT_BGR;
        return JpegOutput::Bgr;
    }
}

} // namespace kelvara
