// A photo of any format decoded small, for showing it (the copy check, the review window's
// thumbnails): JPEG through decodeJpegScaled; WebP through libwebp's own scaled decode; the
// others through their decoder (PhotoDecoder.h), each row averaged into the small picture as it
// arrives, so the full-size picture is never held but where the library itself holds it
// (interlaced PNG, HEIF). Not the photo-ID's pixels.
#pragma once

#include "components/ScaledDecode.h"

#include <string>

namespace kelvara {

// As decodeJpegScaled, chosen by the name's extension (photoCodecOf): the photo at path shrunk
// to fit longestSide x longestSide, never enlarged, red-green-blue rows from the top. Throws
// EFOpenError, EJpegError or EPhotoError (cannot be decoded, or too large for this machine),
// std::invalid_argument for a longestSide below 1, EStopped once control's stop is requested.
[[nodiscard]] ScaledPicture decodePhotoScaled(const std::string& path, int longestSide,
                                              const DecodeControl& control = {});

} // namespace kelvara
