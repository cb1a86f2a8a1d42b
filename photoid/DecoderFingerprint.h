// What tells one decoder's pixels from another's, for the photo-ID cache: libjpeg-turbo's
// version, and a hash of what it makes of a few small built-in photos with the program's
// settings, which differs where its SIMD or floating-point code gives other pixels; then the
// versions of the other formats' libraries (libheif with its HEVC and AV1 decoders).
#pragma once

#include <string>

namespace kelvara {

// Decodes the built-in photos each time it is called.
[[nodiscard]] std::string computeDecoderFingerprint();

} // namespace kelvara
