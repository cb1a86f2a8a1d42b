#include "compare/PhotoSizes.h"

#include <utility>

namespace kelvara {

PhotoSizes::PhotoSizes(PhotoSizeReader readPixelSize) : readPixelSize_(std::move(readPixelSize)) {}

const PhotoSize& PhotoSizes::pixelSize(const std::string& path)
{
    Facts& facts = photos_[path];
    if (!facts.pixels)
        facts.pixels = readPixelSize_(path);
    return *facts.pixels;
}

} // namespace kelvara
