/*
 * Reads and builds 24-bit bitmap files held in memory. parseBmp checks the headers field by field
 * and returns a view into the caller's bytes, copying nothing, so those bytes must outlive the
 * view. BmpBuffer goes the other way: it allocates a whole file image, writes the headers and
 * clears the padding, leaving the pixels to the caller. Both sides share the row stride rule and
 * the little-endian helpers.
 */
#include "platform/BmpFormat.h"

#include "platform/Errors.h"

#include <cstring>
#include <limits>

namespace kelvara {

namespace {

void putLe16(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(std::uint8_t* out, std::uint32_t value)
{
    putLe16(out, value & 0xFFFF);
    putLe16(out + 2, value >> 16);
}

// Assembling the value byte by byte gives the same result on any host byte order and needs no
// alignment of the input.
std::uint32_t le16(const std::uint8_t* in)
{
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8;
}

std::uint32_t le32(const std::uint8_t* in)
{
    return le16(in) | le16(in + 2) << 16;
}

[[noreturn]] void notABitmap(const std::string& name, const std::string& why)
{
    throw EBitmapError("\"" + name + "\" is not a 24-bit uncompressed bitmap file: " + why);
}

} // namespace

std::uint64_t bmpRowStride(int width)
{
    // Rounds up to a multiple of four: width 5 gives 15 bytes, (15 + 3) / 4 * 4 = 16, while width
    // 4 stays at 12.
    return (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
}

std::uint64_t bmpFileSize(int width, int height)
{
    return BmpHeadersSize + bmpRowStride(width) * static_cast<std::uint64_t>(height);
}

BitmapView parseBmp(const std::uint8_t* data, std::size_t size, const std::string& name)
{
    if (size < BmpHeadersSize)
        notABitmap(name, "the file is too short");
    if (data[0] != 'B' || data[1] != 'M')
        notABitmap(name, "it does not start with \"BM\"");
    const std::uint32_t pixelOffset = le32(data + 10);
    const std::uint32_t infoSize = le32(data + 14);
    const auto width = static_cast<std::int32_t>(le32(data + 18));
    const auto height = static_cast<std::int32_t>(le32(data + 22));
    if (infoSize < BmpInfoHeaderSize)
        notABitmap(name, "unknown info header");
    if (le16(data + 26) != 1 || le16(data + 28) != 24)
        notABitmap(name, "not 24 bits per pixel");
    if (le32(data + 30) != 0)
        notABitmap(name, "compressed");
    if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min())
        notABitmap(name, "bad size");
    // Widened to 64 bits before negating. The smallest 32-bit height was refused above because its
    // magnitude would not fit the int that the view takes.
    const std::uint64_t rows = height < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height))
                                          : static_cast<std::uint64_t>(height);
    const std::uint64_t stride = bmpRowStride(width);
    // The offset is compared with the size first, so the unsigned subtraction cannot wrap, and
    // dividing avoids multiplying untrusted numbers. With 86 bytes, offset 54 and stride 16, (86 -
    // 54) / 16 = 2 rows fit, so a height of 3 is refused.
    if (pixelOffset < BmpFileHeaderSize + infoSize || pixelOffset > size || (size - pixelOffset) / stride < rows)
        notABitmap(name, "the pixel rows are cut off");

    const std::uint8_t* pixels = data + pixelOffset;
    const auto signedStride = static_cast<std::ptrdiff_t>(stride);
    // A negative height marks rows stored top row first.
    if (height < 0)
        return BitmapView(pixels, width, static_cast<int>(rows), signedStride);
    // The top row is stored last, so the view starts there and steps backwards. With 2 rows of 16
    // bytes, row 0 is at pixels + 16 and row 1 at pixels + 0.
    return BitmapView(pixels + static_cast<std::ptrdiff_t>(rows - 1) * signedStride, width, height, -signedStride);
}

BmpBuffer::BmpBuffer(int width, int height) : width_(width), height_(height)
{
    const std::uint64_t fileSize = bmpFileSize(width, height);
    // The size field in the header has 32 bits, which caps the file size. A negative width or
    // height makes the unsigned size above meaningless, so the signs are tested here before that
    // size is used.
    if (width <= 0 || height <= 0 || fileSize > std::numeric_limits<std::uint32_t>::max())
        throw EBitmapError("A bitmap of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels cannot be written as a bitmap file");
    size_ = static_cast<std::size_t>(fileSize);
    stride_ = static_cast<std::size_t>(bmpRowStride(width));
    bytes_ = allocateLarge(size_);
    if (!bytes_)
        throw EBitmapError("Not enough memory for a bitmap of " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels");

    std::uint8_t* header = bytes_.get();
    std::memset(header, 0, BmpHeadersSize);
    header[0] = 'B';
    header[1] = 'M';
    putLe32(header + 2, static_cast<std::uint32_t>(size_));
    putLe32(header + 10, static_cast<std::uint32_t>(BmpHeadersSize));
    putLe32(header + 14, static_cast<std::uint32_t>(BmpInfoHeaderSize));
    putLe32(header + 18, static_cast<std::uint32_t>(width));
    putLe32(header + 22, static_cast<std::uint32_t>(height));
    putLe16(header + 26, 1);
    putLe16(header + 28, 24);
    putLe32(header + 34, static_cast<std::uint32_t>(size_ - BmpHeadersSize));

    // Width 5 uses 15 of 16 bytes, so one byte per row is cleared; at width 4 there is no padding
    // and the loop is skipped.
    const std::size_t used = static_cast<std::size_t>(width) * 3;
    if (used != stride_) {
        for (int y = 0; y < height; ++y)
            std::memset(row(y) + used, 0, stride_ - used);
    }
}

BitmapView BmpBuffer::view() const
{
    // A default-constructed buffer has no bytes to point into, so it yields the 0 x 0 view.
    if (!bytes_)
        return {};
    const std::uint8_t* top = bytes_.get() + BmpHeadersSize + rowOffset(0);
    return BitmapView(top, width_, height_, -static_cast<std::ptrdiff_t>(stride_));
}

} // namespace kelvara
