#include "compare/PhotoSizes.h"

#include <utility>

namespace kelvara {

PhotoSizes::PhotoSizes(PhotoSizeReader readPixelSize, PhotoFileFactsReader readFileFacts)
    : readPixelSize_(std::move(readPixelSize)), readFileFacts_(std::move(readFileFacts))
{
}

const PhotoSize& PhotoSizes::pixelSize(const std::string& path)
{
    Facts& facts = photos_[path];
    if (!facts.pixels)
        facts.pixels = readPixelSize_(path);
    return *facts.pixels;
}

const PhotoFileFacts& PhotoSizes::fileFacts(const std::string& path)
{
    Facts& facts = photos_[path];
    if (!facts.file)
        facts.file = readFileFacts_(path);
    return *facts.file;
}

} // namespace kelvara
