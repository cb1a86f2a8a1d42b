// A photo decoded small, for showing it: libjpeg's scaled decode (1/8, 1/4 or 1/2 of the size
// where that still covers the picture asked for) with its fastest settings, then an area average
// down to the size asked for. Not the photo-ID's decode: its pixels differ from TJpegToBmp's.
//
// Holds no shared state: any number of threads may decode at once.
#pragma once

#include "components/JpgToBmp.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvara {

struct ScaledPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // width * height * 3, red-green-blue, top row first
};

// The photo at path, shrunk to fit longestSide x longestSide keeping its proportions; never
// enlarged. Greyscale, CMYK and YCCK photos come out as RGB. A photo cut short gives what was
// decoded, the rest as libjpeg fills it. Throws EFOpenError (cannot be opened or read, or no
// regular file), EJpegError (no JPEG, or one libjpeg cannot decode or this machine cannot hold),
// std::invalid_argument for a longestSide below 1, EStopped once control's stop is requested:
// checked between rows, so even a huge photo stops within a few rows. Control's gate, when
// given, is asked for the file's bytes and the averaging's before the decode starts.
[[nodiscard]] ScaledPicture decodeJpegScaled(const std::string& path, int longestSide,
                                             const DecodeControl& control = {});

} // namespace kelvara
