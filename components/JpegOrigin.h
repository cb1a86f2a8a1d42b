// Everything the keeper's choice and the kinds read of a JPEG file, from one read of it: the
// Exif facts, how it was encoded, and its detail.
#pragma once

#include "components/ExifFacts.h"
#include "components/JpegDetail.h"
#include "components/JpegQuality.h"

#include <string>

namespace kelvara {

struct JpegOrigin {
    ExifFacts exif;
    JpegQuality quality;
    JpegDetail detail;
};

// Reads the file at path (bytes) whole. Throws EFOpenError when it cannot be opened or read or
// is no regular file, EJpegError when libjpeg cannot read its header or coefficients.
[[nodiscard]] JpegOrigin readJpegOrigin(const std::string& path);

} // namespace kelvara
