// Photos and work files for the comparison tests.
#pragma once

#include "platform/BitmapView.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace kelvara::test {

// A small JPEG whose header claims width x height: only headers are read by the report.
inline void writeHeaderOnlyPhoto(const std::string& path, int width, int height)
{
    writeFile(path, withFrameSize(encodeJpeg(16, 16, {}, [](int, int) { return Rgb{90, 120, 150}; }), width, height));
}

inline std::string workDataLine(const std::string& path, const std::array<int, 12>& values)
{
    std::string line = "\"" + path + "\",1";
    for (const int v : values)
        line += "," + std::to_string(v);
    return line;
}

// A comparison key in Make's layout: twelve three-digit columns, each followed by a blank,
// then the path.
inline std::string keyOf(const std::array<int, 12>& values, std::string_view path)
{
    std::string key;
    for (const int v : values) {
        char column[8];
        std::snprintf(column, sizeof column, "%03d ", v);
        key += column;
    }
    return key + std::string(path);
}

inline const char* const WorkTitleLine = "\"Kelvara\",\"100\"";
inline const char* const WorkHeaderLine =
    "\"FileName\",\"JPG_OK\",\"Cube1R\",\"Cube1G\",\"Cube1B\",\"Cube2R\",\"Cube2G\",\"Cube2B\",\"Cube3R\","
    "\"Cube3G\",\"Cube3B\",\"Cube4R\",\"Cube4G\",\"Cube4B\"";

} // namespace kelvara::test
