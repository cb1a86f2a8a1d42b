// A PNG's picture data inflated in one go by libdeflate, which does it about two and a half times
// as fast as zlib's stream, its rows' filters undone (PngUnfilter.h), then handed to libpng as
// stored (uncompressed) deflate blocks of rows without filters: libpng still reads every chunk,
// expands and checks as always, and its pixels are the same to the byte. Only a plain picture
// whose every chunk up to the last picture chunk is sound takes this road, and only when the
// inflated data fits the limit; any other file, and any picture data libdeflate does not take
// exactly, is read as it lies in the file.
#pragma once

#include "platform/LargeBuffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvara {

// What libpng reads: pieces of the file and of the stored picture data, in order.
class PngByteStream {
public:
    // The file as it lies.
    PngByteStream(const std::uint8_t* data, std::size_t size);
    // False when the stream ends before length bytes.
    bool read(std::uint8_t* out, std::size_t length);

private:
    friend class PngWholeInflate;
    PngByteStream() = default;
    struct Piece {
        const std::uint8_t* data;
        std::size_t size;
    };
    std::vector<Piece> pieces_;
    std::size_t piece_ = 0;
    std::size_t offset_ = 0; // within pieces_[piece_]
};

class PngWholeInflate {
public:
    // Nullopt unless the file is a sound, non-interlaced PNG whose inflated picture data is at most
    // byteLimit bytes. Reads the chunks only; nothing is inflated yet.
    static std::optional<PngWholeInflate> plan(const std::uint8_t* data, std::size_t size, std::uint64_t byteLimit);

    // The memory inflate() takes, besides the file.
    [[nodiscard]] std::uint64_t workingBytes() const;
    // Inflates the picture data; false when libdeflate does not give exactly the bytes the picture
    // needs from exactly the picture chunks' data, and then the file is to be read as it lies.
    [[nodiscard]] bool inflate();
    // The file with its picture chunks' data stored, once inflate() is true; each chunk's checksum
    // is not made (libpng is told not to check them: plan() checked the file's own).
    [[nodiscard]] PngByteStream stream() const;

private:
    PngWholeInflate() = default;

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pictureStart_ = 0; // the first picture chunk
    std::size_t pictureEnd_ = 0;   // past the last one
    std::vector<std::span<const std::uint8_t>> compressed_;
    std::size_t compressedSize_ = 0;
    std::size_t inflatedSize_ = 0;
    std::size_t rows_ = 0;
    std::size_t rowBytes_ = 0;   // each row's, after its filter byte
    std::size_t pixelBytes_ = 0; // a whole pixel's, at least 1
    LargeBuffer inflated_;
    std::vector<std::uint8_t> framing_; // chunk and block headers, the checksum after the last block
    PngByteStream stored_;
};

// The libdeflate that inflates, for the decoder's name in the cache.
[[nodiscard]] const char* pngInflateLibraryVersion();

} // namespace kelvara
