/*
 * Encodes JPEG files from a pixel function and decodes them again through an outside program, so
 * that results can be compared pixel by pixel. The write functions go through encodeJpeg, which
 * fills an Encoder, runs libjpeg behind a setjmp guard, and turns a library error into an
 * exception once everything is released. On the way back, decodeWithDjpeg finds and runs djpeg,
 * then readBmp parses the bitmap it wrote into an RgbImage.
 */
#include "tests/support/JpegFixtures.h"

#include "tests/support/RunProgram.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>

namespace kelvara::test {

namespace {

// ---- encoding ---------------------------------------------------------------------------------

struct EncoderError {
    // Must stay the first member: encoderErrorExit gets a pointer to it and casts that to the
    // whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this handler does not return. The message is formatted before the jump,
// while the error details are still in place, and encodeJpeg reads it afterwards.
[[noreturn]] void encoderErrorExit(j_common_ptr cinfo)
{
    auto* error = reinterpret_cast<EncoderError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

// Plain data shared with the guarded step.
struct Encoder {
    jpeg_compress_struct cinfo;
    EncoderError error;
    int width;
    int height;
    const JpegOptions* options;
    const PixelFunction* pixel;
    // Taken from libjpeg's image pool, so the library releases it and nobody may free it by hand.
    JSAMPLE* row;
    // Starts out null, which makes jpeg_mem_dest allocate the buffer itself; encodeJpeg has to
    // free it.
    unsigned char* output;
    unsigned long outputSize;
};

int components(JpegColour colour)
{
    switch (colour) {
    case JpegColour::Grayscale:
        return 1;
    case JpegColour::Cmyk:
    case JpegColour::Ycck:
        return 4;
    case JpegColour::Rgb:
        break;
    }
    return 3;
}

void fillRow(Encoder& e, int y)
{
    const JpegColour colour = e.options->colour;
    JSAMPLE* out = e.row;
    for (int x = 0; x < e.width; ++x) {
        const Rgb p = (*e.pixel)(x, y);
        if (colour == JpegColour::Rgb) {
            *out++ = p.r;
            *out++ = p.g;
            *out++ = p.b;
        } else if (colour == JpegColour::Grayscale) {
            *out++ = p.g;
        } else {
            // Inverted CMYK: the decoder's colour = sample x black / 255.
            const int black = std::max({p.r, p.g, p.b});
            // Scales by the brightest channel, rounding to nearest. Pixel (100, 50, 200) gives
            // black 200 and samples 128, 64 and 255; decoding the first yields 128 x 200 / 255,
            // about 100. A black pixel would divide by zero and gets 0 instead.
            const auto scaled = [black](int value) {
                return static_cast<JSAMPLE>(black == 0 ? 0 : (value * 255 + black / 2) / black);
            };
            *out++ = scaled(p.r);
            *out++ = scaled(p.g);
            *out++ = scaled(p.b);
            *out++ = static_cast<JSAMPLE>(black);
        }
    }
}

// An error may leave this function by longjmp, which runs no destructors, so keep objects that own
// resources out of it and put them in encodeJpeg.
void encode(Encoder& e)
{
    jpeg_compress_struct& c = e.cinfo;
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &e.output, &e.outputSize);
    const JpegOptions& options = *e.options;
    c.image_width = static_cast<JDIMENSION>(e.width);
    c.image_height = static_cast<JDIMENSION>(e.height);
    c.input_components = components(options.colour);
    c.in_color_space = options.colour == JpegColour::Rgb         ? JCS_RGB
                       : options.colour == JpegColour::Grayscale ? JCS_GRAYSCALE
                                                                 : JCS_CMYK;
    // Reads in_color_space, so that has to be set before. It also resets the component, quality
    // and sampling settings, so all changes to them must follow.
    jpeg_set_defaults(&c);
    // For CMYK input the default is to store CMYK unchanged; YCCK has to be asked for.
    if (options.colour == JpegColour::Ycck)
        jpeg_set_colorspace(&c, JCS_YCCK);
    jpeg_set_quality(&c, options.quality, TRUE);

    int h = 1;
    int v = 1;
    switch (options.subsampling) {
    case Subsampling::S444:
        break;
    case Subsampling::S422:
        h = 2;
        break;
    case Subsampling::S420:
        h = 2;
        v = 2;
        break;
    case Subsampling::S440:
        v = 2;
        break;
    }
    for (int i = 0; i < c.num_components; ++i) {
        // Luminance (and black of YCCK) at full resolution, the rest subsampled.
        const bool full =
            options.colour == JpegColour::Rgb || options.colour == JpegColour::Ycck ? (i == 0 || i == 3) : i == 0;
        // The factors are relative to the largest: with 2 x 2 here and 1 x 1 for the others, those
        // are stored at half the width and half the height.
        c.comp_info[i].h_samp_factor = full ? h : 1;
        c.comp_info[i].v_samp_factor = full ? v : 1;
    }
    c.restart_interval = static_cast<unsigned>(options.restartInterval);
    // The scan script is built from the number of components, so this comes after the colour space
    // is settled.
    if (options.progressive)
        jpeg_simple_progression(&c);

    jpeg_start_compress(&c, TRUE);
    e.row = static_cast<JSAMPLE*>(
        (*c.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE,
                              static_cast<std::size_t>(e.width) * static_cast<std::size_t>(c.input_components)));
    // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
    while (c.next_scanline < c.image_height) {
        fillRow(e, static_cast<int>(c.next_scanline));
        JSAMPROW rows[1] = {e.row};
        jpeg_write_scanlines(&c, rows, 1);
    }
    // Flushes the remaining data and sets the final output pointer and size, which are not valid
    // before this.
    jpeg_finish_compress(&c);
}

// Returns false when libjpeg reported an error. The jump is only allowed while this function is
// still running, so encode has to be called from here.
bool guardedEncode(Encoder& e)
{
    if (setjmp(e.error.jump) != 0)
        return false;
    encode(e);
    return true;
}

// ---- reading bitmaps --------------------------------------------------------------------------

std::uint32_t le(const std::string& bytes, std::size_t at, int size)
{
    // Makes a truncated file throw instead of being read past its end; readBmp relies on this for
    // its headers, colour table and pixels.
    if (at + static_cast<std::size_t>(size) > bytes.size())
        throw std::runtime_error("bitmap file cut short");
    std::uint32_t value = 0;
    // Goes from the last byte to the first, as the lowest byte is stored first: 36 00 00 00 in hex
    // gives 54.
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

Rgb gradientPixel(int x, int y, int width, int height)
{
    // Reaches exactly 0 and 255 at the two edges; a side of one pixel would divide by zero and
    // gets the middle value.
    const auto ramp = [](int at, int size) { return size > 1 ? at * 255 / (size - 1) : 128; };
    const bool checker = ((x / 8) + (y / 8)) % 2 == 0;
    return {static_cast<std::uint8_t>(ramp(x, width)), static_cast<std::uint8_t>(ramp(y, height)),
            static_cast<std::uint8_t>(checker ? 230 : (x * 7 + y * 3) % 64)};
}

std::string encodeJpeg(int width, int height, const JpegOptions& options, const PixelFunction& pixel)
{
    // The empty parentheses zero the whole struct, so the cleanup below also works when encoding
    // fails early.
    auto e = std::make_unique<Encoder>();
    // The error handler has to be in place before jpeg_create_compress, which can already report
    // errors.
    e->cinfo.err = jpeg_std_error(&e->error.pub);
    e->error.pub.error_exit = encoderErrorExit;
    e->width = width;
    e->height = height;
    e->options = &options;
    e->pixel = &pixel;
    const bool done = guardedEncode(*e);
    std::string bytes;
    if (done)
        bytes.assign(reinterpret_cast<const char*>(e->output), e->outputSize);
    // Runs after success and failure alike, and only after the bytes were copied out. The error
    // message lives in the Encoder, so it outlasts this call.
    jpeg_destroy_compress(&e->cinfo);
    std::free(e->output);
    if (!done)
        throw std::runtime_error(std::string("cannot encode the JPEG fixture: ") + e->error.message);
    return bytes;
}

void writeJpeg(const std::string& path, int width, int height, const JpegOptions& options, const PixelFunction& pixel)
{
    const std::string bytes = encodeJpeg(width, height, options, pixel);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, since writing to a failed stream leaves it failed.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void writeSolidJpeg(const std::string& path, int width, int height, Rgb colour, const JpegOptions& options)
{
    writeJpeg(path, width, height, options, [colour](int, int) { return colour; });
}

void writeGradientJpeg(const std::string& path, int width, int height, const JpegOptions& options)
{
    writeJpeg(path, width, height, options,
              [width, height](int x, int y) { return gradientPixel(x, y, width, height); });
}

std::string withFrameSize(std::string jpeg, int width, int height)
{
    // The bound keeps the farthest byte touched, i + 8, inside the string.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        const auto marker = static_cast<std::uint8_t>(jpeg[i + 1]);
        if (static_cast<std::uint8_t>(jpeg[i]) == 0xFF && marker >= 0xC0 && marker <= 0xC2) {
            // Marker, segment length and sample precision take the first five bytes; then come
            // height and width, high byte first. A width of 300 is written as 1 and 44.
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height & 0xFF);
            jpeg[i + 7] = static_cast<char>(width >> 8);
            jpeg[i + 8] = static_cast<char>(width & 0xFF);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header in the JPEG fixture");
}

RgbImage toRgbImage(const BitmapView& bitmap)
{
    RgbImage image{bitmap.width(), bitmap.height(), {}};
    image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.pixels.push_back(bitmap.pixel(x, y));
    return image;
}

RgbImage readBmp(const std::string& path)
{
    const std::string bytes = readAll(path);
    // 54 bytes are the 14-byte file header plus the 40-byte info header.
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0)
        throw std::runtime_error(path + " is not a bitmap file");
    const std::uint32_t pixelOffset = le(bytes, 10, 4);
    const std::uint32_t infoSize = le(bytes, 14, 4);
    const auto width = static_cast<std::int32_t>(le(bytes, 18, 4));
    const auto storedHeight = static_cast<std::int32_t>(le(bytes, 22, 4));
    const std::uint32_t bits = le(bytes, 28, 2);
    if (le(bytes, 30, 4) != 0 || (bits != 24 && bits != 8) || width <= 0 || storedHeight == 0)
        throw std::runtime_error(path + " is not an uncompressed 8- or 24-bit bitmap file");
    const int height = std::abs(storedHeight);
    // Rows are padded to a multiple of four bytes: five pixels take 15 bytes at 24 bits and are
    // stored in 16.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits / 8 + 3) / 4 * 4;

    RgbImage image{width, height, {}};
    for (int y = 0; y < height; ++y) {
        // A positive height means the bottom row is stored first, a negative one the top row.
        const int storedRow = storedHeight > 0 ? height - 1 - y : y;
        const std::size_t rowStart = pixelOffset + static_cast<std::size_t>(storedRow) * stride;
        for (int x = 0; x < width; ++x) {
            std::size_t at = rowStart + static_cast<std::size_t>(x) * 3;
            // The pixel is an index into the colour table, which follows both headers with four
            // bytes per colour. With a 40-byte info header, index 3 is found at 14 + 40 + 12 = 66.
            if (bits == 8)
                at = 14 + infoSize + 4 * le(bytes, rowStart + static_cast<std::size_t>(x), 1);
            // Colours are stored blue, green, red, in the table as well as in the pixels.
            image.pixels.push_back({static_cast<std::uint8_t>(le(bytes, at + 2, 1)),
                                    static_cast<std::uint8_t>(le(bytes, at + 1, 1)),
                                    static_cast<std::uint8_t>(le(bytes, at, 1))});
        }
    }
    return image;
}

std::string findDjpeg()
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Ends because start moves one past the end of the last folder: for "a:b" it goes 0, 2, 4.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / "djpeg";
        std::error_code error;
        // With the error argument, a folder that cannot be examined counts as no match instead of
        // throwing, and the search goes on.
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate.string();
        start = end + 1;
    }
    throw std::runtime_error("djpeg is not on PATH: install libjpeg-turbo-progs (scripts/install-deps)");
}

RgbImage decodeWithDjpeg(const std::string& jpegPath, const std::vector<std::string>& options,
                         const std::string& bmpPath)
{
    const std::string program = findDjpeg();
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // The caller's options go before these, and the input file comes last, where djpeg expects it.
    arguments.insert(arguments.end(), {"-bmp", "-outfile", bmpPath, jpegPath});
    // djpeg's warnings about damaged fixtures (exit status 2) are expected.
    const ProgramRun run = runProgram(arguments, std::filesystem::path(bmpPath).parent_path().string());
    if (run.exitStatus != 0 && run.exitStatus != 2)
        throw std::runtime_error("djpeg failed on " + jpegPath);
    return readBmp(bmpPath);
}

} // namespace kelvara::test
