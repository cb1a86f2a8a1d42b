// What a JPEG's Exif block says about where the photo came from and how it is shown: the
// orientation a viewer applies, the camera, and when the picture was taken. Read with libexif
// from the APP1 segment alone; any bytes are safe to hand in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvara {

struct ExifFacts {
    // 1..8 as the Exif standard numbers them: 1 upright, 3 turned half round, 6 and 8 a
    // quarter turn, 2, 4, 5 and 7 mirrored. 1 when the block has none or an invalid one.
    int orientation = 1;
    // The file's bytes, cut at the first NUL and without trailing spaces; "" when absent.
    std::string cameraMake;
    std::string cameraModel;
    // "YYYY-MM-DD HH:MM:SS", from DateTimeOriginal, else DateTime; "" when neither holds a
    // valid date. Local time of the camera: Exif keeps no zone, so two dates compare only as text.
    std::string dateTaken;

    [[nodiscard]] bool hasCamera() const { return !cameraMake.empty() || !cameraModel.empty(); }
    friend bool operator==(const ExifFacts&, const ExifFacts&) = default;
};

// The payload of the first APP1 segment that starts with the Exif header ("Exif\0\0"),
// header included, found by walking the markers up to the first scan; empty when there is
// none or the markers run out before one.
[[nodiscard]] std::span<const std::uint8_t> findExifSegment(std::span<const std::uint8_t> jpeg);

// The facts of a whole JPEG file's bytes (or of its head: the Exif block comes before the
// picture). Never throws but for std::bad_alloc; a damaged block gives what can be read of it.
[[nodiscard]] ExifFacts readExifFacts(std::span<const std::uint8_t> jpeg);

// The same for a date as Exif writes it ("YYYY:MM:DD HH:MM:SS"): the form above, or "" when
// it is no valid date (blank, "0000:00:00 00:00:00", out of range).
[[nodiscard]] std::string exifDateText(std::string_view exifDate);

} // namespace kelvara
