// The body the fuzz targets of the formats beyond JPEG share: any bytes as a photo of one
// format, through its decoder alone and through both of Make's routes, which must agree.
#pragma once

#include "components/PhotoDecoder.h"

#include <cstddef>
#include <cstdint>

namespace kelvara::fuzz {

// The bytes decoded as codec into a bitmap, the sink's contract checked on the way (every row
// once, from the top, none after the decode says it is done); then the same bytes named
// "photo.<extension>" and made by makePhoto and fastPhotoIdOf: a failure line exactly when the
// decoder failed, else the bitmap's size and photo-ID on both.
void checkPhotoFormat(PhotoCodec codec, const char* extension, const std::uint8_t* data, std::size_t size);

} // namespace kelvara::fuzz
