// Any bytes as a photo named *.png: its decoder and both of Make's routes agree (PhotoFormatFuzz.h).
// Then the same bytes with every chunk's checksum made right, so that changed picture data reaches
// the whole inflate too (PngWholeInflate.h): it ends as libpng's own stream does, pixels or failure.
#include "components/PngDecode.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/PhotoFormatFuzz.h"
#include "platform/Errors.h"

#include <array>
#include <string>
#include <vector>

namespace {

std::uint32_t crcOf(const std::uint8_t* data, std::size_t size)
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
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFF;
}

// The bytes with the checksum of every whole chunk after the signature made right.
std::vector<std::uint8_t> resealed(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    for (std::size_t at = 8; size >= 12 && at <= size - 12;) {
        const std::size_t length = std::size_t{bytes[at]} << 24 | std::size_t{bytes[at + 1]} << 16 |
                                   std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (length > size - at - 12)
            break;
        const std::uint32_t crc = crcOf(bytes.data() + at + 4, length + 4);
        for (std::size_t i = 0; i < 4; ++i)
            bytes[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += length + 12;
    }
    return bytes;
}

class KeptRows final : public kelvara::RowSink {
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

KeptRows decoded(const std::vector<std::uint8_t>& bytes, bool inflateWhole)
{
    // As the other formats' body: the largest picture a header may claim decodes in milliseconds.
    constexpr std::uint64_t MemoryLimit = std::uint64_t{1} << 20;
    KeptRows rows;
    try {
        const kelvara::MemoryGrant grant =
            kelvara::decodePngInto(bytes.data(), bytes.size(), MemoryLimit, rows, {}, inflateWhole);
    } catch (const kelvara::EPhotoError& error) {
        rows.failure = error.what();
    }
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kelvara::fuzz::checkPhotoFormat(kelvara::PhotoCodec::Png, "png", data, size);
    const std::vector<std::uint8_t> bytes = resealed(data, size);
    const KeptRows whole = decoded(bytes, true);
    const KeptRows stream = decoded(bytes, false);
    FUZZ_REQUIRE(whole.failure == stream.failure && whole.pixels == stream.pixels);
    return 0;
}
