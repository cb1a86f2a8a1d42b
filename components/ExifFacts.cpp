/*
 * Reads orientation, camera and date from a JPEG's bytes. findExifSegment walks the markers and
 * returns a view into the caller's bytes, which readExifFacts hands to libexif. The entries looked
 * up afterwards belong to the loaded ExifData, so the helpers copy what they need into the facts
 * before it is released. A missing or unusable value becomes the default, 1 or an empty string,
 * instead of an error.
 */
#include "components/ExifFacts.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

namespace kelvara {
namespace {

constexpr std::uint8_t ExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

struct UnrefExif {
    void operator()(ExifData* data) const noexcept { exif_data_unref(data); }
};
using ExifDataPtr = std::unique_ptr<ExifData, UnrefExif>;

// Null both when the directory is missing and when it lacks the tag, so callers test one thing.
const ExifEntry* entry(const ExifData& data, ExifIfd ifd, ExifTag tag)
{
    return data.ifd[ifd] == nullptr ? nullptr : exif_content_get_entry(data.ifd[ifd], tag);
}

std::string asciiValue(const ExifEntry* e)
{
    if (e == nullptr || e->format != EXIF_FORMAT_ASCII || e->data == nullptr)
        return {};
    const auto* begin = reinterpret_cast<const char*>(e->data);
    // The search is bounded by the entry's size, since the value need not end in a NUL.
    std::string text(begin, std::find(begin, begin + e->size, '\0'));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

int orientationOf(ExifData& data)
{
    const ExifEntry* e = entry(data, EXIF_IFD_0, EXIF_TAG_ORIENTATION);
    if (e == nullptr || e->data == nullptr || e->components < 1)
        return 1;
    // Entry data keeps the block's own byte order: the bytes 00 06 are 6 in big-endian order, but
    // 1536 in little-endian, which would fall back to 1.
    const ExifByteOrder order = exif_data_get_byte_order(&data);
    long value = 0;
    if (e->format == EXIF_FORMAT_SHORT && e->size >= 2)
        value = exif_get_short(e->data, order);
    else if (e->format == EXIF_FORMAT_LONG && e->size >= 4)
        value = static_cast<long>(exif_get_long(e->data, order));
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

// These markers stand alone. Taking the two bytes after one as a length would throw the walk off
// the next marker.
bool isMarkerWithoutLength(std::uint8_t marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

} // namespace

std::span<const std::uint8_t> findExifSegment(std::span<const std::uint8_t> jpeg)
{
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return {};
    std::size_t at = 2;
    while (at + 2 <= jpeg.size()) {
        if (jpeg[at] != 0xFF)
            return {};
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) { // fill byte before a marker
            ++at;
            continue;
        }
        if (isMarkerWithoutLength(marker)) {
            at += 2;
            continue;
        }
        // The picture's data starts at the first scan; the image may end before one.
        if (marker == 0xDA || marker == 0xD9 || at + 4 > jpeg.size())
            return {};
        // The big-endian length counts its own two bytes but not the marker: 00 10 is 16, so 14
        // bytes of payload follow and the next marker is 18 bytes on. Below 2, the subtraction for
        // the payload would wrap round.
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size())
            return {};
        const std::span<const std::uint8_t> payload = jpeg.subspan(at + 4, length - 2);
        if (marker == 0xE1 && payload.size() >= sizeof ExifHeader &&
            std::equal(std::begin(ExifHeader), std::end(ExifHeader), payload.begin()))
            return payload;
        // An APP1 segment without the Exif header is stepped over like any other, so a later one
        // can still match.
        at += 2 + length;
    }
    return {};
}

std::string exifDateText(std::string_view exifDate)
{
    // "YYYY:MM:DD HH:MM:SS", digits where the pattern has 9.
    constexpr std::string_view Pattern = "9999:99:99 99:99:99";
    if (exifDate.size() < Pattern.size())
        return {};
    // Every digit place is checked here, which number relies on when it subtracts '0'. Text beyond
    // the 19 characters is ignored.
    for (std::size_t i = 0; i < Pattern.size(); ++i) {
        const char c = exifDate[i];
        const bool digit = c >= '0' && c <= '9';
        if (Pattern[i] == '9' ? !digit : c != Pattern[i])
            return {};
    }
    const auto number = [&](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i)
            value = value * 10 + (exifDate[i] - '0');
        return value;
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    // A second of 60 is let through, as a leap second is written so.
    if (year < 1800 || month < 1 || month > 12 || day < 1 || day > 31 || number(11, 2) > 23 || number(14, 2) > 59 ||
        number(17, 2) > 60)
        return {};
    // Only the date's colons change: "2021:07:04 09:05:00" becomes "2021-07-04 09:05:00".
    std::string text(exifDate.substr(0, Pattern.size()));
    text[4] = '-';
    text[7] = '-';
    return text;
}

ExifFacts readExifFacts(std::span<const std::uint8_t> jpeg)
{
    const std::span<const std::uint8_t> segment = findExifSegment(jpeg);
    if (segment.empty())
        return {};
    const ExifDataPtr data(exif_data_new());
    if (!data)
        throw std::bad_alloc();
    // Read only what is there: following the standard would make up the entries it requires,
    // a date among them.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // The 16-bit length keeps a segment to 65533 bytes, so the cap on the size never cuts one
    // short.
    exif_data_load_data(data.get(), segment.data(),
                        static_cast<unsigned int>(std::min<std::size_t>(segment.size(), UINT_MAX)));

    ExifFacts facts;
    facts.orientation = orientationOf(*data);
    facts.cameraMake = asciiValue(entry(*data, EXIF_IFD_0, EXIF_TAG_MAKE));
    facts.cameraModel = asciiValue(entry(*data, EXIF_IFD_0, EXIF_TAG_MODEL));
    facts.dateTaken = exifDateText(asciiValue(entry(*data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL)));
    // Also reached when the original date is present but blank or out of range, since exifDateText
    // gives an empty string for those too.
    if (facts.dateTaken.empty())
        facts.dateTaken = exifDateText(asciiValue(entry(*data, EXIF_IFD_0, EXIF_TAG_DATE_TIME)));
    return facts;
}

} // namespace kelvara
