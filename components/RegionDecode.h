// A partial decode: only the pixel rows and columns a caller asks for, each exactly as the whole
// decode (decodeJpegToBmp) gives it, or a plain "declined" where that cannot be ensured.
//
// Columns come from libjpeg's crop and rows from its skip, each kept three iMCUs away from the
// wanted pixels: block smoothing reaches two blocks, smooth upsampling one more sample, and
// neither block nor sample is ever wider than an iMCU. Greyscale photos are read whole, as the
// dither runs over every pixel from the top left, but still never stored.
#pragma once

#include "components/JpgToBmp.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvara {

// Columns [left, right) of the rows of each band [top, bottom); bands from the top down, apart.
struct PixelRegion {
    struct Band {
        int top = 0;
        int bottom = 0;
    };
    int left = 0;
    int right = 0;
    std::vector<Band> bands;
};

class RegionSink {
public:
    virtual ~RegionSink() = default;
    // Once the header is read; the region must lie within the photo, and may be empty.
    [[nodiscard]] virtual PixelRegion regionFor(int width, int height) = 0;
    // Row y of the region, rows from the top down: right - left blue-green-red triplets,
    // valid during the call.
    virtual void row(int y, const std::uint8_t* bgr) = 0;
};

// True: sink had every row of its region, each pixel as decodeJpegToBmp(jpeg, size,
// memoryLimit) gives it, and that decode succeeds. False, the photo declined: CMYK, YCCK or
// another colour space than YCbCr, RGB or greyscale; a file libjpeg warns about or fails on; a
// photo the whole decode refuses as too large. The sink may have had rows of a declined photo.
// Throws EStopped (control's stop), std::invalid_argument (a region outside the photo), or
// what the sink or the gate throw.
[[nodiscard]] bool decodeJpegRegion(const std::uint8_t* jpeg, std::size_t size, std::uint64_t memoryLimit,
                                    RegionSink& sink, const DecodeControl& control = {});

} // namespace kelvara
