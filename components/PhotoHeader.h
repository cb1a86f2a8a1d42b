// The pixel size a photo's header records, of any format, read without decoding the picture:
// the size the decoder behind PhotoDecoder.h gives it (HEIF's turned by its container, TIFF's
// as stored).
#pragma once

#include "components/PhotoDecoder.h"

#include <string>

namespace kelvara {

struct HeaderSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const HeaderSize&, const HeaderSize&) = default;
};

// Chosen by the name's extension (photoCodecOf). A file of zero bytes gives 0 x 0. Throws
// EFOpenError when the file cannot be opened or is no regular file, EJpegError or EPhotoError
// when it does not start with a readable header of its format.
[[nodiscard]] HeaderSize readPhotoHeaderSize(const std::string& path);
// The same, read as codec's: for a path that names no format, such as a descriptor's.
[[nodiscard]] HeaderSize readPhotoHeaderSize(const std::string& path, PhotoCodec codec);

} // namespace kelvara
