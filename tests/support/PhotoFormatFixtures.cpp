/*
 * Encodes pictures given as a pixel function into PNG, TIFF, WebP, HEIF and AVIF bytes, and into
 * an uncompressed bitmap, using each format's own library. Output is gathered in a string: libpng
 * and libheif append to it through callbacks, WebP hands over a buffer to copy, and TIFF takes a
 * detour through a temporary file. Library failures become std::runtime_error, while the HEIF
 * functions return an empty optional when no suitable encoder is installed, so a caller can tell
 * that from a failure. Samples of 16 bits are made by doubling each byte, and those of 10 bits by
 * scaling.
 */
#include "tests/support/PhotoFormatFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include <unistd.h>

#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

namespace kelvara::test {
namespace {

// Owns the two libpng structs, so they are released when an exception passes through as well.
// Destroying is harmless while png is still null.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string* out = nullptr;
    std::FILE* file = nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

// The io pointer is the string given to png_set_write_fn, which must outlive the writing.
void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

// An empty function rather than a null pointer: for null, libpng would install its own flush,
// which takes the io pointer for a FILE.
void noFlush(png_structp /*png*/) {}

// Must not return, since libpng cannot continue after an error. Throwing takes the place of its
// usual longjmp, so the callers need no setjmp.
[[noreturn]] void pngFailed(png_structp /*png*/, png_const_charp message)
{
    // Only fixtures are written here: a failure ends the test program's case loudly.
    throw std::runtime_error(std::string("libpng: ") + message);
}

// Fills a writer that the caller already owns, so when the second allocation fails its destructor
// still frees the first.
void newPngWriter(PngWriter& writer)
{
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, nullptr);
    writer.info = png_create_info_struct(writer.png);
    if (writer.png == nullptr || writer.info == nullptr)
        throw std::runtime_error("libpng: no writer");
}

} // namespace

// With a palette the pixel function is called twice for each place and must answer the same both
// times, or the lookup of the second pass finds no index. An empty options.alpha means no alpha
// channel.
std::string encodePng(int width, int height, const PngOptions& options, const PixelFunction& pixel)
{
    std::string bytes;
    PngWriter writer;
    newPngWriter(writer);
    png_set_write_fn(writer.png, &bytes, appendBytes, noFlush);
    const bool alpha = static_cast<bool>(options.alpha);
    int colourType = options.grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                  : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    std::map<std::uint32_t, int> indexOf;
    std::vector<png_color> palette;
    // First pass: colours are numbered in order of first appearance, so red, blue, red gives red 0
    // and blue 1. emplace reports false for a known colour, which keeps the map and the palette in
    // step.
    if (options.palette) {
        colourType = PNG_COLOR_TYPE_PALETTE;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgb c = pixel(x, y);
                const std::uint32_t key = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
                if (indexOf.emplace(key, static_cast<int>(palette.size())).second)
                    palette.push_back({c.r, c.g, c.b});
            }
        }
        // An index is stored in one byte, so 256 entries is the limit.
        if (palette.size() > 256)
            throw std::runtime_error("more than 256 colours for a palette");
    }
    // PNG allows at most 8 bits for palette indices, so sixteenBit has no effect together with a
    // palette.
    const int depth = options.sixteenBit && !options.palette ? 16 : 8;
    png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth,
                 colourType, options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (options.palette)
        png_set_PLTE(writer.png, writer.info, palette.data(), static_cast<int>(palette.size()));
    // Zero leaves the choice of row filters to libpng.
    if (options.filter != 0)
        png_set_filter(writer.png, 0, options.filter);
    png_write_info(writer.png, writer.info);
    // Samples per pixel: 1 for a palette index or grey, 3 for colour, and one more for alpha.
    // Alpha is left out with a palette, here as in the loop below.
    const int channels = (options.palette ? 1 : options.grey ? 1 : 3) + (alpha && !options.palette ? 1 : 0);
    const int bytesPerSample = depth / 8;
    // All rows are held at once because png_write_image takes the whole picture and, for Adam7,
    // goes over it in several passes.
    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::vector<std::uint8_t>& row = rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            std::vector<std::uint8_t> samples;
            // Grey pictures take the green channel as their value; red and blue are ignored.
            if (options.palette)
                samples.push_back(static_cast<std::uint8_t>(
                    indexOf.at((std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b)));
            else if (options.grey)
                samples.push_back(c.g);
            else
                samples.insert(samples.end(), {c.r, c.g, c.b});
            if (alpha && !options.palette)
                samples.push_back(options.alpha(x, y));
            for (const std::uint8_t s : samples) {
                // 0x7f becomes 0x7f7f, which is 127 * 257 = 32639. With two equal bytes the byte
                // order does not matter.
                row.push_back(s); // v * 257 is v in both bytes
                if (bytesPerSample == 2)
                    row.push_back(s);
            }
        }
        // Guards the raw pointers below: libpng reads as many bytes as the header implies,
        // whatever the length of the vector.
        if (row.size() != static_cast<std::size_t>(width) * channels * bytesPerSample)
            throw std::runtime_error("PNG row of the wrong size");
    }
    std::vector<png_bytep> starts;
    for (auto& row : rows)
        starts.push_back(row.data());
    png_write_image(writer.png, starts.data());
    png_write_end(writer.png, writer.info);
    return bytes;
}

// Keeps a single row in memory and writes it height times, so large sizes cost little more than
// their compressed bytes.
void writeSolidPng(const std::string& path, int width, int height, Rgb colour)
{
    std::string bytes;
    {
        // The block ends the writer's life before the file is opened; by then png_write_end has
        // completed the stream in bytes.
        PngWriter writer;
        newPngWriter(writer);
        png_set_write_fn(writer.png, &bytes, appendBytes, noFlush);
        // Runs of one byte compress best, and fastest, as runs.
        png_set_compression_strategy(writer.png, 3 /* Z_RLE */);
        png_set_filter(writer.png, 0, PNG_FILTER_NONE);
        png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(writer.png, writer.info);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
        for (std::size_t x = 0; x < row.size(); x += 3) {
            row[x] = colour.r;
            row[x + 1] = colour.g;
            row[x + 2] = colour.b;
        }
        for (int y = 0; y < height; ++y)
            png_write_row(writer.png, row.data());
        png_write_end(writer.png, writer.info);
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // The result of fclose counts too, because buffered bytes may reach the disk only then.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
        throw std::runtime_error("cannot write " + path);
}

// Options choose tiles or strips, 8 or 16 bits, and a fourth alpha sample. A failed write is
// remembered in ok rather than thrown at once, so the file is still closed and removed.
std::string encodeTiff(int width, int height, const TiffOptions& options, const PixelFunction& pixel)
{
    // libtiff writes through a file of its own; it is read back and removed.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvara-tiff-XXXXXX").string();
    // mkstemp replaces the X characters in place, so it needs the string's own writable buffer;
    // name then points to the real path. The file it creates is opened again by name through
    // libtiff.
    char* name = pattern.data();
    const int fd = ::mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("no temporary file");
    ::close(fd);
    TIFF* tiff = TIFFOpen(name, "w");
    if (tiff == nullptr)
        throw std::runtime_error("libtiff: cannot write");
    const bool alpha = static_cast<bool>(options.alpha);
    const int samples = alpha ? 4 : 3;
    const int bits = options.sixteenBit ? 16 : 8;
    // TIFFSetField is variadic and converts nothing, so the casts give the 32-bit tags the type
    // that libtiff reads. The tags that describe the layout must be set before the first pixel is
    // written.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // RGB accounts for three samples, so the fourth has to be declared. Unassociated means that
    // the colours are not multiplied by alpha.
    if (alpha) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    const auto sampleAt = [&](int x, int y, int s) -> std::uint8_t {
        const Rgb c = pixel(x, y);
        return s == 0 ? c.r : s == 1 ? c.g : s == 2 ? c.b : options.alpha(x, y);
    };
    // Appends one pixel with its samples side by side, as the contiguous planar setting promises.
    const auto put = [&](std::vector<std::uint8_t>& out, int x, int y) {
        for (int s = 0; s < samples; ++s) {
            const std::uint8_t v = sampleAt(x, y, s);
            out.push_back(v);
            if (bits == 16)
                out.push_back(v); // v * 257, either byte order
        }
    };
    bool ok = true;
    if (options.tiled) {
        // TIFF wants tile sides to be multiples of 16, so this is the smallest tile.
        constexpr int Tile = 16;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, Tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, Tile);
        for (int ty = 0; ty < height; ty += Tile) {
            for (int tx = 0; tx < width; tx += Tile) {
                std::vector<std::uint8_t> tile;
                // Edge tiles are written at full size, with the last column and row repeated. At
                // width 20 the second tile covers x = 16 to 31, and columns 20 to 31 repeat column
                // 19.
                for (int y = ty; y < ty + Tile; ++y) {
                    for (int x = tx; x < tx + Tile; ++x)
                        put(tile, std::min(x, width - 1), std::min(y, height - 1));
                }
                // Once ok is false, the && skips further writes, and the loops run out without
                // touching the file.
                ok = ok && TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(tx),
                                         static_cast<std::uint32_t>(ty), 0, 0) >= 0;
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, options.rowsPerStrip);
        for (int y = 0; y < height; ++y) {
            std::vector<std::uint8_t> row;
            for (int x = 0; x < width; ++x)
                put(row, x, y);
            ok = ok && TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) >= 0;
        }
    }
    // Closing writes the pending data and the directory, so the file is complete only after this.
    TIFFClose(tiff);
    std::string bytes;
    if (std::FILE* file = std::fopen(name, "rb")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, n);
        std::fclose(file);
    }
    // Comes before the check, so the temporary file goes away on failure too.
    std::remove(name);
    if (!ok || bytes.empty())
        throw std::runtime_error("libtiff: cannot write the fixture");
    return bytes;
}

// A negative quality selects lossless coding; otherwise it is passed on as libwebp's lossy
// quality. An empty alpha function gives three channels.
std::string encodeWebp(int width, int height, int quality, const PixelFunction& pixel, const AlphaFunction& alpha)
{
    const int channels = alpha ? 4 : 3;
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            samples.insert(samples.end(), {c.r, c.g, c.b});
            if (alpha)
                samples.push_back(alpha(x, y));
        }
    }
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    // The rows are packed without padding, so the stride is exactly the samples of one row: 10
    // pixels with alpha take 40 bytes.
    const int stride = width * channels;
    if (quality < 0)
        size = alpha ? WebPEncodeLosslessRGBA(samples.data(), width, height, stride, &out)
                     : WebPEncodeLosslessRGB(samples.data(), width, height, stride, &out);
    else
        size = alpha ? WebPEncodeRGBA(samples.data(), width, height, stride, static_cast<float>(quality), &out)
                     : WebPEncodeRGB(samples.data(), width, height, stride, static_cast<float>(quality), &out);
    // libwebp reports failure as a size of 0. On success it has allocated the buffer, which must
    // go back through WebPFree after the copy.
    if (size == 0)
        throw std::runtime_error("libwebp: cannot encode");
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

namespace {

// Called by heif_context_write, possibly several times; userdata is the string passed there.
heif_error appendHeif(heif_context* /*context*/, const void* data, size_t size, void* userdata)
{
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// libheif returns its errors as values, so each call has to be wrapped in this for a failure to be
// noticed.
void heifCheck(const heif_error& error)
{
    if (error.code != heif_error_Ok)
        throw std::runtime_error(std::string("libheif: ") + error.message);
}

} // namespace

namespace {

// Does the work of encodeHeif and encodeHeif10. The unique_ptrs release the image, the encoder and
// the context in that order, on exceptions as well. The samples are written for a depth of 8 or
// 10.
std::optional<std::string> encodeHeifOfDepth(int width, int height, HeifCodec codec, int quality,
                                             const PixelFunction& pixel, int orientation, int depth)
{
    const heif_compression_format format = codec == HeifCodec::Hevc ? heif_compression_HEVC : heif_compression_AV1;
    if (heif_have_encoder_for_format(format) == 0)
        return std::nullopt;
    const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    heif_encoder* encoder = nullptr;
    // libaom asserts on deep RGB pictures here; rav1e, where there is one, takes them.
    const heif_encoder_descriptor* rav1e = nullptr;
    // The condition stops early for 8 bits or HEVC, leaving rav1e null, so the default encoder is
    // chosen below. For deep AV1 the call returns how many encoders it found, and anything but one
    // ends the attempt.
    if (depth > 8 && codec == HeifCodec::Av1 && heif_get_encoder_descriptors(format, "rav1e", &rav1e, 1) != 1)
        return std::nullopt;
    if (rav1e != nullptr)
        heifCheck(heif_context_get_encoder(context.get(), rav1e, &encoder));
    else
        heifCheck(heif_context_get_encoder_for_format(context.get(), format, &encoder));
    const std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoderOwner(encoder, heif_encoder_release);
    heifCheck(heif_encoder_set_lossy_quality(encoder, quality));
    heif_image* image = nullptr;
    const bool deep = depth > 8;
    heifCheck(heif_image_create(width, height, heif_colorspace_RGB,
                                deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB, &image));
    const std::unique_ptr<heif_image, void (*)(const heif_image*)> imageOwner(image, heif_image_release);
    heifCheck(heif_image_add_plane(image, heif_channel_interleaved, width, height, depth));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y) {
        // libheif may pad its rows, so each row starts from the reported stride and not where the
        // last one ended.
        std::uint8_t* p = plane + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            for (const std::uint8_t v : {c.r, c.g, c.b}) {
                if (deep) {
                    // Four 10-bit values share one 8-bit value, and this takes one from the
                    // middle: 0 becomes 2 and 255 becomes 1022, within 0 to 1023. 200 becomes 802,
                    // written low byte first as 0x22, 0x03, as the LE layout asks.
                    const unsigned value = v * 4U + 2U;
                    *p++ = static_cast<std::uint8_t>(value & 0xff);
                    *p++ = static_cast<std::uint8_t>(value >> 8);
                } else {
                    *p++ = v;
                }
            }
        }
    }
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The numbers are those of the EXIF orientation tag, 1 to 8, where 1 means upright.
    options->image_orientation = static_cast<heif_orientation>(orientation);
    // The error is kept and checked after the options are freed, since a throw in between would
    // leak them.
    const heif_error encoded = heif_context_encode_image(context.get(), image, encoder, options, nullptr);
    heif_encoding_options_free(options);
    heifCheck(encoded);
    std::string bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = appendHeif;
    heifCheck(heif_context_write(context.get(), &writer, &bytes));
    return bytes;
}

} // namespace

std::optional<std::string> encodeHeif(int width, int height, HeifCodec codec, int quality, const PixelFunction& pixel,
                                      int orientation)
{
    return encodeHeifOfDepth(width, height, codec, quality, pixel, orientation, 8);
}

std::optional<std::string> encodeHeif10(int width, int height, HeifCodec codec, int quality, const PixelFunction& pixel)
{
    // Always upright, unlike encodeHeif, which lets the caller choose the orientation.
    return encodeHeifOfDepth(width, height, codec, quality, pixel, 1, 10);
}

// Stores blue, green, red, the byte order of BMP. Asking for the row pointer anew on each line
// leaves the row layout to BmpBuffer.
BmpBuffer bitmapOf(int width, int height, const PixelFunction& pixel)
{
    BmpBuffer bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.row(y);
        for (int x = 0; x < width; ++x, row += 3) {
            const Rgb c = pixel(x, y);
            row[0] = c.b;
            row[1] = c.g;
            row[2] = c.r;
        }
    }
    return bitmap;
}

} // namespace kelvara::test
