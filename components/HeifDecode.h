// HEIC/HEIF and AVIF through libheif (with the HEVC and AV1 decoders Debian builds it with),
// behind the decoder seam (PhotoDecoder.h). The primary image only, decoded whole by libheif
// into interleaved 8-bit RGB (RGBA with alpha, laid over white by overWhite), so the whole
// picture and libheif's planes are counted against the memory limit before it starts.
// The container's rotation, mirroring and clean aperture (irot, imir, clap) are applied, as a
// viewer applies them: the pixels are the upright picture a phone's JPEG export holds, and the
// size is the upright one. Higher bit depths come out scaled to 8 bits by libheif; ICC and nclx
// colour profiles are not applied. Alpha is taken as unassociated, as stored.
#pragma once

#include "components/JpgToBmp.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvara {

// See decodePhotoInto. Throws EPhotoError with libheif's text.
[[nodiscard]] MemoryGrant decodeHeifInto(const std::uint8_t* data, std::size_t size, std::uint64_t memoryLimit,
                                         RowSink& sink, const DecodeControl& control = {});

// "libheif <version>".
[[nodiscard]] std::string heifLibraryVersion();

} // namespace kelvara
