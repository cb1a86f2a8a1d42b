/*
 * Builds a table of JPEG files, each entry holding a name, a size, whether decoding it is
 * required, and the encoded bytes. Some entries come from encodeJpeg; those that need their own
 * sampling factors, scan script, arithmetic coding or stored RGB go through encodeSampledJpeg,
 * which drives libjpeg directly. Both kinds draw their pixels from detailedPixel, so the source of
 * an entry can be computed again from its width and height. A libjpeg error travels by longjmp to
 * guardedEncodeSampled and becomes an exception only once the library's memory has been released.
 */
#include "tests/support/JpegKinds.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>

namespace kelvara::test {

namespace {

// Everything one encoding needs, kept in one heap object rather than in locals: what is written
// here between setjmp and longjmp still holds its value after the jump. The options and pixel
// pointers are borrowed from the caller of encodeSampledJpeg and must outlive the call.
struct SamplingEncoder {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int width;
    int height;
    const SamplingOptions* options;
    const PixelFunction* pixel;
    unsigned char* output;
    unsigned long outputSize;
    // libjpeg keeps a pointer to the scan script until the encoding ends, so the script lives here
    // and not in a local block.
    jpeg_scan_info scans[4];
};

// Replaces libjpeg's default handler, which would end the process. The message is formatted before
// the jump, because cinfo's error state is what it is made from. It must not return: libjpeg does
// not expect to go on after an error.
[[noreturn]] void samplingErrorExit(j_common_ptr cinfo)
{
    auto* e = static_cast<SamplingEncoder*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// Runs under the setjmp of guardedEncodeSampled. A longjmp out of here runs no destructors, so no
// local may own memory; the row buffer comes from libjpeg's pool and goes with the compressor.
void encodeSampled(SamplingEncoder& e)
{
    jpeg_compress_struct& c = e.cinfo;
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &e.output, &e.outputSize);
    const SamplingOptions& options = *e.options;
    c.image_width = static_cast<JDIMENSION>(e.width);
    c.image_height = static_cast<JDIMENSION>(e.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, and overwrites sampling, restart, coding and scan
    // settings, so every choice below has to come after it.
    jpeg_set_defaults(&c);
    // Goes before the sampling factors, because choosing a colour space sets up the components
    // again, their factors included.
    if (options.rgbColourSpace)
        jpeg_set_colorspace(&c, JCS_RGB);
    jpeg_set_quality(&c, options.quality, TRUE);
    c.comp_info[0].h_samp_factor = options.lumaH;
    c.comp_info[0].v_samp_factor = options.lumaV;
    for (int i = 1; i < 3; ++i) {
        c.comp_info[i].h_samp_factor = 1;
        c.comp_info[i].v_samp_factor = 1;
    }
    c.arith_code = options.arithmetic ? TRUE : FALSE;
    c.restart_interval = static_cast<unsigned>(options.restartInterval);
    // An unrefined script takes precedence over the progressive flag. The first scan sends the DC
    // of all three components, the next three send coefficients 1 to 63 of one component each, all
    // with Al = 1. With no later scan to send bit 0, a coefficient of 5 arrives as 2 and is read
    // back as about 4.
    if (options.unrefined) {
        e.scans[0] = {3, {0, 1, 2, 0}, 0, 0, 0, 1};
        for (int i = 0; i < 3; ++i)
            e.scans[i + 1] = {1, {i, 0, 0, 0}, 1, 63, 0, 1};
        c.scan_info = e.scans;
        c.num_scans = 4;
    } else if (options.progressive) {
        jpeg_simple_progression(&c);
    }

    jpeg_start_compress(&c, TRUE);
    auto* row = static_cast<JSAMPLE*>(
        (*c.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, static_cast<std::size_t>(e.width) * 3));
    while (c.next_scanline < c.image_height) {
        const auto y = static_cast<int>(c.next_scanline);
        JSAMPLE* out = row;
        for (int x = 0; x < e.width; ++x) {
            const Rgb p = (*e.pixel)(x, y);
            *out++ = p.r;
            *out++ = p.g;
            *out++ = p.b;
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
}

// Holds the setjmp in a frame that is still active for the whole of encodeSampled, as longjmp
// requires. False means that e.message has been filled in.
bool guardedEncodeSampled(SamplingEncoder& e)
{
    if (setjmp(e.jump) != 0)
        return false;
    encodeSampled(e);
    return true;
}

} // namespace

std::string encodeSampledJpeg(int width, int height, const SamplingOptions& options, const PixelFunction& pixel)
{
    // make_unique zeroes the struct, so output starts as null and jpeg_mem_dest allocates the
    // buffer itself.
    auto e = std::make_unique<SamplingEncoder>();
    // err and client_data are set before jpeg_create_compress, which keeps both and may already
    // report an error through them.
    e->cinfo.err = jpeg_std_error(&e->error);
    e->error.error_exit = samplingErrorExit;
    e->cinfo.client_data = e.get();
    e->width = width;
    e->height = height;
    e->options = &options;
    e->pixel = &pixel;
    const bool done = guardedEncodeSampled(*e);
    std::string bytes;
    // The output pointer and size are final only after jpeg_finish_compress, so the bytes are
    // copied on success alone.
    if (done)
        bytes.assign(reinterpret_cast<const char*>(e->output), e->outputSize);
    jpeg_destroy_compress(&e->cinfo);
    std::free(e->output);
    if (!done)
        throw std::runtime_error(std::string("cannot encode the JPEG fixture: ") + e->message);
    return bytes;
}

Rgb detailedPixel(int x, int y, int width, int height)
{
    const Rgb base = gradientPixel(x, y, width, height);
    // Unsigned arithmetic, so the products wrap instead of overflowing. The multiplications and
    // shifts spread neighbouring places over unrelated values.
    auto hash = static_cast<unsigned>(x) * 73856093U ^ static_cast<unsigned>(y) * 19349663U;
    hash ^= hash >> 13;
    hash *= 0x5bd1e995U;
    hash ^= hash >> 15;
    // The remainder is 0 to 60, so the noise runs from -30 to 30. At (0, 0) the hash is 0 and the
    // noise is -30.
    const int noise = static_cast<int>(hash % 61) - 30;
    // Light and dark change places across every line of the grid.
    const bool flipped = (x * 8 / std::max(width, 1) + y * 8 / std::max(height, 1)) % 2 == 1;
    const auto shade = [noise, flipped](std::uint8_t value) {
        // A flipped 200 becomes 55, and noise of 10 makes it 65. One noise value serves all three
        // channels of the pixel.
        const int v = flipped ? 255 - value : value;
        return static_cast<std::uint8_t>(std::clamp(v + noise, 0, 255));
    };
    return {shade(base.r), shade(base.g), shade(base.b)};
}

std::vector<JpegKind> jpegKinds()
{
    std::vector<JpegKind> kinds;
    // Width and height are captured by value, so the returned function stays usable after this
    // call.
    const auto pixelsOf = [](int width, int height) {
        return PixelFunction([width, height](int x, int y) { return detailedPixel(x, y, width, height); });
    };
    const auto plain = [&](std::string name, int width, int height, const JpegOptions& options, bool mustDecode) {
        kinds.push_back(
            {std::move(name), width, height, mustDecode, encodeJpeg(width, height, options, pixelsOf(width, height))});
    };
    const auto sampled = [&](std::string name, int width, int height, const SamplingOptions& options, bool mustDecode) {
        kinds.push_back({std::move(name), width, height, mustDecode,
                         encodeSampledJpeg(width, height, options, pixelsOf(width, height))});
    };

    const struct {
        const char* name;
        Subsampling subsampling;
    } samplings[] = {
        {"444", Subsampling::S444}, {"422", Subsampling::S422}, {"420", Subsampling::S420}, {"440", Subsampling::S440}};
    // No side is a multiple of 8 (9 = 8 + 1, 17 = 16 + 1, 1001 = 125 * 8 + 1), so the right and
    // bottom blocks are partly filled.
    const struct {
        int width;
        int height;
    } sizes[] = {{9, 9}, {17, 13}, {1001, 777}};
    for (const auto& sampling : samplings) {
        for (const bool progressive : {false, true}) {
            for (const auto& size : sizes) {
                JpegOptions options;
                options.subsampling = sampling.subsampling;
                options.progressive = progressive;
                plain(std::string(progressive ? "progressive " : "baseline ") + sampling.name + " " +
                          std::to_string(size.width) + "x" + std::to_string(size.height),
                      size.width, size.height, options, true);
            }
        }
    }

    JpegOptions options;
    options.restartInterval = 1;
    plain("baseline 420 restart every MCU", 1001, 777, options, true);
    options.restartInterval = 7;
    options.progressive = true;
    plain("progressive 420 restart every 7", 1001, 777, options, true);
    // The options object is shared by the cases below; resetting it keeps one case's settings out
    // of the next.
    options = {};
    options.restartInterval = 16;
    plain("baseline 420 3001x2001 restarts", 3001, 2001, options, true);
    options = {};
    options.progressive = true;
    options.subsampling = Subsampling::S422;
    options.quality = 97;
    plain("progressive 422 2000x3000", 2000, 3000, options, true);
    options = {};
    plain("baseline 420 8x100, no line", 8, 100, options, true);
    plain("baseline 420 100x8, no line", 100, 8, options, true);

    for (const bool progressive : {false, true}) {
        options = {};
        options.progressive = progressive;
        options.colour = JpegColour::Grayscale;
        const std::string how = progressive ? "progressive" : "baseline";
        plain(how + " greyscale 1001x777", 1001, 777, options, true);
        plain(how + " greyscale 17x13", 17, 13, options, true);
    }
    options = {};
    options.colour = JpegColour::Cmyk;
    plain("CMYK", 1001, 777, options, false);
    options.colour = JpegColour::Ycck;
    plain("YCCK", 1001, 777, options, false);

    // 4 x 2 luminance blocks and one of each chroma make ten, the most that one interleaved MCU
    // may hold, so larger products would be refused.
    const struct {
        const char* name;
        int h;
        int v;
    } factors[] = {{"411", 4, 1}, {"410", 4, 2}, {"3x1", 3, 1}, {"1x3", 1, 3}};
    for (const auto& factor : factors) {
        for (const bool progressive : {false, true}) {
            SamplingOptions sampling;
            sampling.lumaH = factor.h;
            sampling.lumaV = factor.v;
            sampling.progressive = progressive;
            sampled(std::string(progressive ? "progressive " : "baseline ") + factor.name, 1001, 777, sampling, true);
        }
    }
    const struct {
        const char* name;
        int h;
        int v;
    } smoothed[] = {{"420", 2, 2}, {"422", 2, 1}, {"444", 1, 1}, {"440", 1, 2}, {"411", 4, 1}};
    for (const auto& factor : smoothed) {
        SamplingOptions sampling;
        sampling.lumaH = factor.h;
        sampling.lumaV = factor.v;
        sampling.unrefined = true;
        sampled(std::string("progressive unrefined, smoothed ") + factor.name, 1001, 777, sampling, true);
    }
    for (const bool progressive : {false, true}) {
        SamplingOptions sampling;
        sampling.arithmetic = true;
        sampling.progressive = progressive;
        sampling.restartInterval = progressive ? 0 : 5;
        sampled(std::string(progressive ? "progressive" : "baseline") + " arithmetic 420", 1001, 777, sampling, true);
    }
    SamplingOptions rgb;
    // The defaults of 2 would store red more densely than green and blue.
    rgb.lumaH = 1;
    rgb.lumaV = 1;
    rgb.rgbColourSpace = true;
    sampled("RGB colour space", 1001, 777, rgb, true);

    // Cut short: libjpeg warns and makes up the rest.
    for (const bool progressive : {false, true}) {
        options = {};
        options.progressive = progressive;
        std::string bytes = encodeJpeg(1001, 777, options, pixelsOf(1001, 777));
        // Multiplies before dividing, so 1001 bytes become 600. The headers survive and the tail
        // of the picture data is lost, hence the false flag on these entries.
        bytes.resize(bytes.size() * 3 / 5);
        kinds.push_back({std::string(progressive ? "progressive" : "baseline") + " 420 cut short", 1001, 777, false,
                         std::move(bytes)});
    }
    return kinds;
}

} // namespace kelvara::test
