/*
 * Builds an Exif APP1 segment as a byte string and splices it into a JPEG. exifSegment gathers the
 * filled fields as entries, TiffWriter lays them out in the chosen byte order, and withExif puts
 * the result behind the first two bytes of the file. Offsets inside the block count from the TIFF
 * header, not from the segment's start.
 */
#include "tests/support/ExifFixtures.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kelvara::test {
namespace {

enum : std::uint16_t { Ascii = 2, Short = 3, Long = 4 };

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::string value; // already in the block's byte order
};

class TiffWriter {
public:
    explicit TiffWriter(bool bigEndian) : bigEndian_(bigEndian) {}

    [[nodiscard]] std::string u16(std::uint32_t v) const
    {
        const char hi = static_cast<char>(v >> 8 & 0xFF), lo = static_cast<char>(v & 0xFF);
        return bigEndian_ ? std::string{hi, lo} : std::string{lo, hi};
    }
    [[nodiscard]] std::string u32(std::uint32_t v) const
    {
        // Both the halves and the bytes within them change places: 0x01020304 becomes 04 03 02 01
        // in little-endian order.
        return bigEndian_ ? u16(v >> 16) + u16(v & 0xFFFF) : u16(v & 0xFFFF) + u16(v >> 16);
    }

    // One IFD placed at offset (from the TIFF header), its long values right after it.
    [[nodiscard]] std::string ifd(const std::vector<Entry>& entries, std::uint32_t offset) const
    {
        std::string head = u16(static_cast<std::uint32_t>(entries.size()));
        std::string data;
        // Two bytes of entry count, twelve per entry and four for the link to the next IFD: one
        // entry at offset 8 puts the data at 26.
        const auto dataStart = static_cast<std::uint32_t>(offset + 2 + 12 * entries.size() + 4);
        for (const Entry& e : entries) {
            head += u16(e.tag) + u16(e.type) + u32(e.count);
            // Values of up to four bytes sit in the entry itself, padded at the end; longer ones
            // leave their offset there.
            if (e.value.size() <= 4) {
                head += e.value + std::string(4 - e.value.size(), '\0');
            } else {
                head += u32(dataStart + static_cast<std::uint32_t>(data.size()));
                data += e.value;
                // Keeps the next value at an even offset, as TIFF requires; the entry's count
                // leaves the padding out.
                if (data.size() % 2 != 0)
                    data += '\0';
            }
        }
        return head + u32(0) + data;
    }

private:
    bool bigEndian_;
};

Entry ascii(std::uint16_t tag, const std::string& text)
{
    // The count includes the closing NUL.
    return {tag, Ascii, static_cast<std::uint32_t>(text.size() + 1), text + '\0'};
}

} // namespace

std::string exifSegment(const ExifFields& fields)
{
    const TiffWriter w(fields.bigEndian);
    std::vector<Entry> ifd0;
    // TIFF wants the entries in ascending tag order, so the order of these steps matters.
    if (!fields.make.empty())
        ifd0.push_back(ascii(0x010F, fields.make));
    if (!fields.model.empty())
        ifd0.push_back(ascii(0x0110, fields.model));
    if (fields.orientation)
        ifd0.push_back({0x0112, Short, 1, w.u16(static_cast<std::uint32_t>(*fields.orientation))});
    if (!fields.dateTime.empty())
        ifd0.push_back(ascii(0x0132, fields.dateTime));
    std::string tiff = (fields.bigEndian ? std::string("MM") : std::string("II")) + w.u16(42) + w.u32(8);
    if (fields.dateTimeOriginal.empty()) {
        tiff += w.ifd(ifd0, 8);
    } else {
        // The Exif IFD follows IFD0; IFD0's size does not depend on the pointer's value.
        ifd0.push_back({0x8769, Long, 1, w.u32(0)});
        // Measured with a placeholder pointer: if that is the only entry, the Exif IFD starts at 8
        // + 18 = 26.
        const auto exifOffset = static_cast<std::uint32_t>(8 + w.ifd(ifd0, 8).size());
        ifd0.back().value = w.u32(exifOffset);
        tiff += w.ifd(ifd0, 8);
        tiff += w.ifd({ascii(0x9003, fields.dateTimeOriginal)}, exifOffset);
    }
    // The explicit length keeps both NULs, which would otherwise end the string.
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // The length field counts its own two bytes but not the marker.
    const std::size_t length = payload.size() + 2;
    if (length > 0xFFFF)
        throw std::runtime_error("Exif block too long for one segment");
    return std::string{'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + payload;
}

std::string withExif(const std::string& jpeg, const ExifFields& fields)
{
    if (jpeg.size() < 2 || jpeg.compare(0, 2, "\xFF\xD8") != 0)
        throw std::runtime_error("not a JPEG file");
    return jpeg.substr(0, 2) + exifSegment(fields) + jpeg.substr(2);
}

} // namespace kelvara::test
