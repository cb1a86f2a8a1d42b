// What the result pages and the sets of copies show of a photo besides its key, read
// from the file once per run however many pairs the photo is in.
#pragma once

#include "compare/JpegHeader.h"
#include "compare/PhotoFacts.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace kelvara {

class PhotoSizes {
public:
    explicit PhotoSizes(PhotoSizeReader readPixelSize = readJpegHeaderSize,
                        PhotoFileFactsReader readFileFacts = readPhotoFileFacts);

    // The pixel size the photo's JPEG header records; throws as readJpegHeaderSize does,
    // and a photo that failed is tried again when asked again.
    const PhotoSize& pixelSize(const std::string& path);
    // The file's identity, byte size, modification time and end marker; throws as
    // readPhotoFileFacts does, and is tried again when asked again.
    const PhotoFileFacts& fileFacts(const std::string& path);

    struct FileAndPixels {
        PhotoFileFacts file;
        PhotoSize pixels;
    };
    // fileFacts and then pixelSize through one look-up of the path; throws the first
    // failure, as the two calls in turn would.
    FileAndPixels fileFactsAndPixelSize(const std::string& path);

    // Room for this many photos, so that a run that knows its count does not rehash.
    void reserve(std::size_t photos) { photos_.reserve(photos); }

private:
    // One entry per photo; each fact is read when first asked for, so a page that never
    // asks for one never touches the disk for it.
    struct Facts {
        std::optional<PhotoSize> pixels;
        std::optional<PhotoFileFacts> file;
    };

    PhotoSizeReader readPixelSize_;
    PhotoFileFactsReader readFileFacts_;
    std::unordered_map<std::string, Facts> photos_;
};

} // namespace kelvara
