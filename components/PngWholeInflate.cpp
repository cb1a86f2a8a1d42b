#include "components/PngWholeInflate.h"

#include "components/PngUnfilter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <libdeflate.h>

namespace kelvara {
namespace {

constexpr std::array<std::uint8_t, 8> PngSignature{137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::uint32_t LongestChunk = 0x7FFF'FFFF;
constexpr std::size_t LongestStoredBlock = 65535;

std::uint32_t bigEndian32(const std::uint8_t* at)
{
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

void putBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

bool isType(const std::uint8_t* chunk, const char (&type)[5])
{
    return std::memcmp(chunk + 4, type, 4) == 0;
}

// Samples per pixel of a colour type, 0 for none the format has.
int samplesOf(int colourType)
{
    switch (colourType) {
    case 0:
        return 1; // grey
    case 2:
        return 3; // red, green, blue
    case 3:
        return 1; // palette index
    case 4:
        return 2; // grey and alpha
    case 6:
        return 4; // red, green, blue, alpha
    default:
        return 0;
    }
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* decompressor) const noexcept
    {
        libdeflate_free_decompressor(decompressor);
    }
};

} // namespace

PngByteStream::PngByteStream(const std::uint8_t* data, std::size_t size) : pieces_{{data, size}} {}

bool PngByteStream::read(std::uint8_t* out, std::size_t length)
{
    while (length > 0) {
        if (piece_ == pieces_.size())
            return false;
        const Piece& piece = pieces_[piece_];
        const std::size_t step = std::min(length, piece.size - offset_);
        if (step > 0)
            std::memcpy(out, piece.data + offset_, step);
        out += step;
        length -= step;
        offset_ += step;
        if (offset_ == piece.size) {
            ++piece_;
            offset_ = 0;
        }
    }
    return true;
}

std::optional<PngWholeInflate> PngWholeInflate::plan(const std::uint8_t* data, std::size_t size,
                                                     std::uint64_t byteLimit)
{
    if (size < PngSignature.size() || std::memcmp(data, PngSignature.data(), PngSignature.size()) != 0)
        return std::nullopt;
    PngWholeInflate plan;
    plan.data_ = data;
    plan.size_ = size;
    bool headerSeen = false;
    for (std::size_t at = PngSignature.size();;) {
        // Each chunk whole, its checksum right: libpng is told not to check the picture chunks'.
        if (size - at < 12)
            return std::nullopt;
        const std::uint8_t* chunk = data + at;
        const std::uint32_t length = bigEndian32(chunk);
        if (length > LongestChunk || length > size - at - 12)
            return std::nullopt;
        if (libdeflate_crc32(0, chunk + 4, std::size_t{length} + 4) != bigEndian32(chunk + 8 + length))
            return std::nullopt;
        const bool picture = isType(chunk, "IDAT");
        if (!headerSeen) {
            // The header: a plain (not interlaced) picture of a known layout.
            if (!isType(chunk, "IHDR") || length != 13)
                return std::nullopt;
            const std::uint64_t width = bigEndian32(chunk + 8);
            const std::uint64_t height = bigEndian32(chunk + 12);
            const int bitDepth = chunk[16];
            const int samples = samplesOf(chunk[17]);
            const bool knownDepth = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
            if (width == 0 || height == 0 || width > LongestChunk || height > LongestChunk || samples == 0 ||
                !knownDepth || chunk[18] != 0 || chunk[19] != 0 || chunk[20] != 0)
                return std::nullopt;
            // Each row: its filter byte and its samples packed to whole bytes.
            const std::uint64_t rowBytes = 1 + (width * static_cast<std::uint64_t>(samples * bitDepth) + 7) / 8;
            if (rowBytes > byteLimit / height)
                return std::nullopt;
            plan.inflatedSize_ = static_cast<std::size_t>(rowBytes * height);
            plan.rows_ = static_cast<std::size_t>(height);
            plan.rowBytes_ = static_cast<std::size_t>(rowBytes - 1);
            plan.pixelBytes_ = static_cast<std::size_t>(std::max(1, samples * bitDepth / 8));
            headerSeen = true;
        } else if (picture) {
            if (plan.compressed_.empty())
                plan.pictureStart_ = at;
            plan.compressed_.emplace_back(chunk + 8, length);
            plan.compressedSize_ += length;
        } else if (!plan.compressed_.empty()) {
            break; // the picture chunks follow one another: libpng reads no further
        } else if (isType(chunk, "IHDR") || isType(chunk, "IEND")) {
            return std::nullopt;
        }
        at += std::size_t{length} + 12;
        plan.pictureEnd_ = at;
        if (at == size) {
            if (plan.compressed_.empty())
                return std::nullopt;
            break;
        }
    }
    // libdeflate always reads with the largest window, 32 KiB. zlib reads with the one the stream
    // names and turns down any distance beyond it, which none can go where the whole picture data
    // fits the window: encoders name a smaller one just then.
    if (plan.compressed_.front().size() < 2)
        return std::nullopt;
    const int windowBits = (plan.compressed_.front().front() >> 4) + 8;
    if (windowBits > 15 || (windowBits < 15 && plan.inflatedSize_ > std::size_t{1} << windowBits))
        return std::nullopt;
    return plan;
}

std::uint64_t PngWholeInflate::workingBytes() const
{
    // The inflated data, the picture chunks' data joined when there are several, the framing of
    // the stored blocks, and room for libdeflate's decompressor.
    const std::size_t blocks = inflatedSize_ / LongestStoredBlock + 1;
    return inflatedSize_ + (compressed_.size() > 1 ? compressedSize_ : 0) + blocks * 32 + (std::uint64_t{1} << 16);
}

bool PngWholeInflate::inflate()
{
    inflated_ = allocateLarge(inflatedSize_);
    if (!inflated_)
        return false;
    std::vector<std::uint8_t> joined;
    std::span<const std::uint8_t> input = compressed_.front();
    if (compressed_.size() > 1) {
        joined.reserve(compressedSize_);
        for (const std::span<const std::uint8_t> part : compressed_)
            joined.insert(joined.end(), part.begin(), part.end());
        input = joined;
    }
    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        return false;
    std::size_t taken = 0;
    std::size_t given = 0;
    if (libdeflate_zlib_decompress_ex(decompressor.get(), input.data(), input.size(), inflated_.get(), inflatedSize_,
                                      &taken, &given) != LIBDEFLATE_SUCCESS ||
        taken != input.size() || given != inflatedSize_)
        return false;
    if (!unfilterPngRows(inflated_.get(), rows_, rowBytes_, pixelBytes_))
        return false;

    // Each stored block in a picture chunk of its own, the zlib header before the first and the
    // checksum of the inflated data after the last; the stream takes the framing's pieces as they
    // are written (reserved whole first, so they stay where they are).
    const std::size_t blocks = (inflatedSize_ + LongestStoredBlock - 1) / LongestStoredBlock;
    framing_.clear();
    framing_.reserve(blocks * 32);
    stored_ = PngByteStream();
    stored_.pieces_.push_back({data_, pictureStart_});
    const auto framed = [this](std::size_t from) {
        stored_.pieces_.push_back({framing_.data() + from, framing_.size() - from});
    };
    for (std::size_t block = 0; block < blocks; ++block) {
        const bool first = block == 0;
        const bool last = block + 1 == blocks;
        const std::size_t offset = block * LongestStoredBlock;
        const std::size_t blockSize = std::min(LongestStoredBlock, inflatedSize_ - offset);
        std::size_t from = framing_.size();
        putBigEndian32(framing_, static_cast<std::uint32_t>((first ? 2 : 0) + 5 + blockSize + (last ? 4 : 0)));
        framing_.insert(framing_.end(), {'I', 'D', 'A', 'T'});
        if (first)
            framing_.insert(framing_.end(), {0x78, 0x01});
        framing_.push_back(last ? 1 : 0);
        const auto stored = static_cast<std::uint16_t>(blockSize);
        const auto notStored = static_cast<std::uint16_t>(~stored);
        framing_.insert(framing_.end(),
                        {static_cast<std::uint8_t>(stored), static_cast<std::uint8_t>(stored >> 8),
                         static_cast<std::uint8_t>(notStored), static_cast<std::uint8_t>(notStored >> 8)});
        framed(from);
        stored_.pieces_.push_back({inflated_.get() + offset, blockSize});
        from = framing_.size();
        if (last)
            putBigEndian32(framing_, libdeflate_adler32(1, inflated_.get(), inflatedSize_));
        putBigEndian32(framing_, 0); // the chunk's checksum, not checked
        framed(from);
    }
    stored_.pieces_.push_back({data_ + pictureEnd_, size_ - pictureEnd_});
    return true;
}

PngByteStream PngWholeInflate::stream() const
{
    return stored_;
}

const char* pngInflateLibraryVersion()
{
    return "libdeflate " LIBDEFLATE_VERSION_STRING;
}

} // namespace kelvara
