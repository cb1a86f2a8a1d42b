// Any bytes as a photo named *.png: its decoder and both of Make's routes agree (PhotoFormatFuzz.h).
// Then the same bytes with every chunk's checksum made right, so that changed picture data reaches
// the whole inflate too (PngWholeInflate.h): it ends as libpng's own stream does, pixels or failure.
#include "fuzz/FuzzSupport.h"
#include "fuzz/PhotoFormatFuzz.h"
#include "tests/support/PngDecodeChecks.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kelvara::fuzz::checkPhotoFormat(kelvara::PhotoCodec::Png, "png", data, size);
    std::vector<std::uint8_t> bytes(data, data + size);
    kelvara::test::resealPngChunks(bytes);
    // As the other formats' body: the largest picture a header may claim decodes in milliseconds.
    constexpr std::uint64_t MemoryLimit = std::uint64_t{1} << 20;
    const kelvara::test::KeptRows whole = kelvara::test::decodedPng(bytes.data(), bytes.size(), true, MemoryLimit);
    const kelvara::test::KeptRows stream = kelvara::test::decodedPng(bytes.data(), bytes.size(), false, MemoryLimit);
    FUZZ_REQUIRE(whole.failure == stream.failure && whole.pixels == stream.pixels);
    return 0;
}
