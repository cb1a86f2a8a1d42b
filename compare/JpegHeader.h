// The pixel size a photo's header records, read without decoding the picture: the JPEG reader
// of old, and every format's for the report and the sets.
#pragma once

#include "components/PhotoHeader.h"

#include <functional>
#include <string>

namespace kelvara {

using PhotoSize = HeaderSize;

// A file of zero bytes gives 0 x 0. Throws EFOpenError when the file cannot be opened or
// is no regular file (a pipe named in a work file must not hang the run), and EJpegError
// when it does not start with a readable JPEG header.
PhotoSize readJpegHeaderSize(const std::string& path);

// The same for a photo of any format, told by its name's extension (readPhotoHeaderSize);
// throws EPhotoError where a format other than JPEG cannot be read.
PhotoSize readPhotoPixelSize(const std::string& path);

// How the report learns a photo's size; the benchmark swaps in one that reads no disk.
using PhotoSizeReader = std::function<PhotoSize(const std::string& path)>;

} // namespace kelvara
