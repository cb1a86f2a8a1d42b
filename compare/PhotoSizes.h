// What the result pages and the sets of copies show of a photo besides its key, read
// from the file once per run however many pairs the photo is in.
#pragma once

#include "compare/JpegHeader.h"
#include "compare/PhotoFacts.h"

#include "platform/LargeBuffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

class PhotoSizes {
public:
    explicit PhotoSizes(PhotoSizeReader readPixelSize = readPhotoPixelSize,
                        PhotoFileFactsReader readFileFacts = readPhotoFileFacts);

    // The pixel size the photo's header records; throws as readPhotoPixelSize does,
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
    void reserve(std::size_t photos);

private:
    // One entry per photo; each fact is read when first asked for, so a page that never
    // asks for one never touches the disk for it.
    struct Facts {
        std::optional<PhotoSize> pixels;
        std::optional<PhotoFileFacts> file;
    };
    // A photo's path (a view of pathBlocks_) and its facts.
    struct Entry {
        std::string_view path;
        Facts facts;
    };
    // An index slot: part of the path's hash, and the entry's number plus one (0: free).
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t entry = 0;
    };

    Facts& factsOf(const std::string& path);
    Entry& entry(std::size_t number);
    Entry* place(std::size_t number);
    Slot* slotTable() { return reinterpret_cast<Slot*>(slots_.get()); }
    std::string_view keepPath(std::string_view path);
    void rehash(std::size_t wanted);

    PhotoSizeReader readPixelSize_;
    PhotoFileFactsReader readFileFacts_;
    // Entries and paths live in blocks that never move, so the references handed out
    // stay good, and the index is one flat table: a million photos are a few large
    // allocations, not a few million small ones.
    std::vector<LargeBuffer> entryBlocks_;
    std::size_t entries_ = 0;
    std::vector<LargeBuffer> pathBlocks_;
    std::size_t pathUsed_ = 0;
    std::size_t pathSize_ = 0;
    LargeBuffer slots_;
    std::size_t slotCount_ = 0;
};

} // namespace kelvara
