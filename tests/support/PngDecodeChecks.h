// What the PNG decoder's tests and its fuzz target share: a sink that keeps every row, a decode
// that keeps its failure's text, and chunks whose checksums are made right after a change.
#pragma once

#include "components/PngDecode.h"
#include "platform/Errors.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::test {

// Every row as handed over, or the failure's text.
class KeptRows final : public RowSink {
public:
    [[nodiscard]] std::uint64_t bytesFor(int width, int height) const override
    {
        return std::uint64_t{3} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    }
    void begin(int width, int height) override
    {
        width_ = width;
        pixels.assign(static_cast<std::size_t>(bytesFor(width, height)), 0);
    }
    [[nodiscard]] std::uint8_t* row(int y) override
    {
        return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) * 3;
    }

    std::vector<std::uint8_t> pixels;
    std::string failure;

private:
    int width_ = 0;
};

inline KeptRows decodedPng(const std::uint8_t* data, std::size_t size, bool inflateWhole, std::uint64_t limit)
{
    KeptRows rows;
    try {
        const MemoryGrant grant = decodePngInto(data, size, limit, rows, {}, inflateWhole);
    } catch (const EPhotoError& error) {
        rows.failure = error.what();
    }
    return rows;
}

inline std::size_t pngChunkLength(const std::uint8_t* chunk)
{
    return std::size_t{chunk[0]} << 24 | std::size_t{chunk[1]} << 16 | std::size_t{chunk[2]} << 8 | chunk[3];
}

// The chunk at `at` (whole within the bytes) with its checksum made right again.
inline void resealPngChunk(std::uint8_t* bytes, std::size_t at)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    const std::size_t length = pngChunkLength(bytes + at);
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = at + 4; i < at + 8 + length; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    crc ^= 0xFFFFFFFF;
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

// Every whole chunk after the signature resealed.
inline void resealPngChunks(std::vector<std::uint8_t>& bytes)
{
    const std::size_t size = bytes.size();
    for (std::size_t at = 8; size >= 12 && at <= size - 12;) {
        const std::size_t length = pngChunkLength(bytes.data() + at);
        if (length > size - at - 12)
            break;
        resealPngChunk(bytes.data(), at);
        at += length + 12;
    }
}

} // namespace kelvara::test
