// The bitmap file the converter writes and Make reads back: a 14-byte file header starting
// with "BM", a 40-byte BITMAPINFOHEADER, then 24-bit pixel rows, bottom row first, each row
// padded with zeros to a multiple of four bytes. No colour table, no compression.
#pragma once

#include "platform/BitmapView.h"
#include "platform/LargeBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvara {

inline constexpr std::size_t BmpFileHeaderSize = 14;
inline constexpr std::size_t BmpInfoHeaderSize = 40;
inline constexpr std::size_t BmpHeadersSize = BmpFileHeaderSize + BmpInfoHeaderSize;

// Bytes of one stored pixel row, padding included.
[[nodiscard]] std::uint64_t bmpRowStride(int width);
// Bytes of the whole file for a picture of that size.
[[nodiscard]] std::uint64_t bmpFileSize(int width, int height);

// The pixels of a whole bitmap file held in memory. Throws EBitmapError, naming the file by
// name, unless it is a 24-bit uncompressed bitmap whose rows are all there.
[[nodiscard]] BitmapView parseBmp(const std::uint8_t* data, std::size_t size, const std::string& name);

// The bytes of a bitmap file of the layout above, built in memory so a decoder can write its
// rows in place and the file can be written in one go.
class BmpBuffer {
public:
    BmpBuffer() = default;
    // Headers filled in, padding zeroed, pixels left for the caller. Throws EBitmapError when
    // the memory cannot be had.
    BmpBuffer(int width, int height);

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }
    [[nodiscard]] const std::uint8_t* data() const { return bytes_.get(); }
    [[nodiscard]] std::size_t size() const { return size_; }

    // Where row y (0 = top) begins: width blue-green-red triplets.
    [[nodiscard]] std::uint8_t* row(int y) { return pixels() + rowOffset(y); }
    [[nodiscard]] BitmapView view() const;

private:
    [[nodiscard]] std::uint8_t* pixels() { return bytes_.get() + BmpHeadersSize; }
    [[nodiscard]] std::ptrdiff_t rowOffset(int y) const
    {
        return static_cast<std::ptrdiff_t>(height_ - 1 - y) * static_cast<std::ptrdiff_t>(stride_);
    }

    LargeBuffer bytes_;
    std::size_t size_ = 0;
    std::size_t stride_ = 0;
    int width_ = 0;
    int height_ = 0;
};

} // namespace kelvara
