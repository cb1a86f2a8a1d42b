// Any bytes as a photo named *.tif: its decoder and both of Make's routes agree (PhotoFormatFuzz.h).
#include "fuzz/PhotoFormatFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kelvara::fuzz::checkPhotoFormat(kelvara::PhotoCodec::Tiff, "tif", data, size);
    return 0;
}
