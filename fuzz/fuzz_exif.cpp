// Any bytes as a photo's head: the Exif facts come out within their ranges, whether the bytes
// are a whole JPEG file or the inside of its Exif block; the header's quality reading either
// fails cleanly or gives a quality within its range.
#include "components/ExifFacts.h"
#include "components/JpegQuality.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Errors.h"

#include <algorithm>
#include <span>
#include <string>

namespace {

using namespace kelvara;

void checkFacts(const ExifFacts& facts)
{
    FUZZ_REQUIRE(facts.orientation >= 1 && facts.orientation <= 8);
    for (const std::string* text : {&facts.cameraMake, &facts.cameraModel, &facts.dateTaken})
        FUZZ_REQUIRE(text->find('\0') == std::string::npos);
    if (!facts.dateTaken.empty()) {
        std::string exifForm = facts.dateTaken;
        std::replace(exifForm.begin(), exifForm.end(), '-', ':');
        FUZZ_REQUIRE(exifDateText(exifForm) == facts.dateTaken);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const std::span<const std::uint8_t> segment = findExifSegment(bytes);
    FUZZ_REQUIRE(segment.empty() || (segment.data() >= data && segment.data() + segment.size() <= data + size));
    checkFacts(readExifFacts(bytes));

    // The bytes as the block itself, behind a start-of-image marker and an APP1 header, so that
    // libexif sees every input whole.
    if (size <= 0xFFFF - 8) {
        const std::size_t length = size + 8;
        std::string file = {
            '\xFF', '\xD8', '\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
        file.append("Exif\0\0", 6).append(reinterpret_cast<const char*>(data), size);
        const std::span<const std::uint8_t> wrapped(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
        FUZZ_REQUIRE(findExifSegment(wrapped).size() == size + 6);
        checkFacts(readExifFacts(wrapped));
    }

    try {
        const JpegQuality quality = readJpegQuality(bytes);
        FUZZ_REQUIRE(quality.estimate.quality >= 0 && quality.estimate.quality <= 100);
    } catch (const EJpegError&) {
    }
    return 0;
}
