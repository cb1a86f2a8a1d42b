// TIFF through libtiff's RGBA interface, behind the decoder seam (PhotoDecoder.h), a band of
// rows at a time: a strip's or a tile row's worth, so memory holds one band and one strip or
// tile, never the picture (a file stored as one huge strip needs that strip, and is refused
// when it does not fit). Only the first picture of the file is read. What libtiff's RGBA
// interface does is what we take: every photometric interpretation it knows, 16-bit samples
// scaled to 8 with rounding, palettes expanded; unassociated alpha is premultiplied by libtiff
// with rounding, and laying that over white gives exactly overWhite of the stored values. The
// Orientation tag is not applied, as a JPEG's Exif orientation is not: the rows come as
// stored, and turned copies are found through the orientation cells. ICC profiles are ignored.
#pragma once

#include "components/JpgToBmp.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvara {

// See decodePhotoInto. Throws EPhotoError with libtiff's text.
[[nodiscard]] MemoryGrant decodeTiffInto(const std::uint8_t* data, std::size_t size, std::uint64_t memoryLimit,
                                         RowSink& sink, const DecodeControl& control = {});

// "libtiff <version>".
[[nodiscard]] std::string tiffLibraryVersion();

} // namespace kelvara
