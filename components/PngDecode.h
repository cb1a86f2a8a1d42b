// PNG through libpng, behind the decoder seam (PhotoDecoder.h). Rows are read one at a time
// straight into the sink, so a picture of any size needs a row of memory, not the picture;
// interlaced pictures, which libpng can only give whole, are held whole and counted against
// the memory limit. The picture data of a plain one whose inflated data fits a quarter of the
// limit is inflated whole by libdeflate first, which is quicker (PngWholeInflate.h), and is
// counted against the limit too. 16-bit samples are scaled with rounding (png_set_scale_16); palettes, grey
// of any depth and tRNS are expanded to RGB and alpha; alpha is laid over white (overWhite);
// gAMA, cHRM, sRGB and iCCP are not applied. libpng's errors fail the photo, its warnings are
// ignored, and a file that ends before its last row fails.
#pragma once

#include "components/JpgToBmp.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvara {

// See decodePhotoInto. Throws EPhotoError with libpng's text.
[[nodiscard]] MemoryGrant decodePngInto(const std::uint8_t* data, std::size_t size, std::uint64_t memoryLimit,
                                        RowSink& sink, const DecodeControl& control = {});
// The same, where inflateWhole false reads the picture data through libpng's own zlib stream
// alone rather than first inflating it whole (PngWholeInflate.h): the tests hold the two alike.
[[nodiscard]] MemoryGrant decodePngInto(const std::uint8_t* data, std::size_t size, std::uint64_t memoryLimit,
                                        RowSink& sink, const DecodeControl& control, bool inflateWhole);

// "libpng <version>, libdeflate <version>" of the libraries the program runs with.
[[nodiscard]] std::string pngLibraryVersion();

} // namespace kelvara
