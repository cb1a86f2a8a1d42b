// Exif blocks written by hand, byte for byte as the TIFF layout of the Exif standard has them,
// so that the reader is checked against a writer that is not its own library.
#pragma once

#include <optional>
#include <string>

namespace kelvara::test {

struct ExifFields {
    bool bigEndian = false; // "MM" byte order, as many cameras write it
    std::optional<int> orientation;
    std::string make; // each left out when empty
    std::string model;
    std::string dateTime;         // IFD0, when the file was last changed
    std::string dateTimeOriginal; // the Exif IFD, when the picture was taken
};

// The APP1 segment, marker and length included.
[[nodiscard]] std::string exifSegment(const ExifFields& fields);

// The JPEG file's bytes with the segment inserted right after its start-of-image marker.
[[nodiscard]] std::string withExif(const std::string& jpeg, const ExifFields& fields);

} // namespace kelvara::test
