// What the result pages show of a photo besides its key, read from the file once per
// run however many pairs the photo is in.
#pragma once

#include "compare/JpegHeader.h"

#include <optional>
#include <string>
#include <unordered_map>

namespace kelvara {

class PhotoSizes {
public:
    explicit PhotoSizes(PhotoSizeReader readPixelSize = readJpegHeaderSize);

    // The pixel size the photo's JPEG header records; throws as readJpegHeaderSize does,
    // and a photo that failed is tried again when asked again.
    const PhotoSize& pixelSize(const std::string& path);

private:
    // One entry per photo; each fact is read when first asked for, so a page that never
    // asks for one never touches the disk for it.
    struct Facts {
        std::optional<PhotoSize> pixels;
    };

    PhotoSizeReader readPixelSize_;
    std::unordered_map<std::string, Facts> photos_;
};

} // namespace kelvara
