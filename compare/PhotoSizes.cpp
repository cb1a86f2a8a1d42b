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

PhotoSizes::FileAndPixels PhotoSizes::fileFactsAndPixelSize(const std::string& path)
{
    Facts& facts = photos_[path];
    if (!facts.file)
        facts.file = readFileFacts_(path);
    if (!facts.pixels)
        facts.pixels = readPixelSize_(path);
    return {*facts.file, *facts.pixels};
}

} // namespace kelvara
