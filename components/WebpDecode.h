// WebP through libwebp, behind the decoder seam (PhotoDecoder.h). libwebp decodes a picture
// whole, so the whole picture's pixels are counted against the memory limit before it starts;
// then the rows go to the sink. Alpha is laid over white (overWhite); ICC profiles are not
// applied. An animation is refused (libwebp's simple decoder reads only still pictures).
#pragma once

#include "components/JpgToBmp.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvara {

// See decodePhotoInto. Throws EPhotoError with libwebp's status.
[[nodiscard]] MemoryGrant decodeWebpInto(const std::uint8_t* data, std::size_t size, std::uint64_t memoryLimit,
                                         RowSink& sink, const DecodeControl& control = {});

// libwebp's own scaled decode to width x height (its area filter, not the seam's pixels),
// red-green-blue rows from the top, alpha over white. The picture's size comes from
// webpSizeOf. Throws EPhotoError.
[[nodiscard]] std::vector<std::uint8_t> decodeWebpScaled(const std::uint8_t* data, std::size_t size, int width,
                                                         int height);

// The picture's width and height from the header. Throws EPhotoError when it cannot be read.
void webpSizeOf(const std::uint8_t* data, std::size_t size, int& width, int& height);

// "libwebp <version>".
[[nodiscard]] std::string webpLibraryVersion();

} // namespace kelvara
