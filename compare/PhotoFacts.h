// What a set of copies needs to know of a photo's file besides its key: which file it
// is, how large, how old, and whether its data runs to the end of its picture.
#pragma once

#include "platform/ContentHash.h"
#include "platform/FileIdentity.h"

#include <functional>
#include <optional>
#include <string>

namespace kelvara {

struct PhotoFileFacts {
    FileIdentity identity;
    // The file ends before its picture does: a JPEG without its end-of-image marker (it
    // decodes partly grey and looks like other photos cut short), a PNG without its closing
    // chunk, a WebP shorter than its header says. TIFF and HEIF files have no end to look
    // for; their libraries refuse a file cut short, so Make gave it no line.
    bool damaged = false;
    // The bytes read through the same descriptor, so that a clean-up can tell later that
    // the file still holds what was compared, whatever its times say.
    std::optional<ContentHash> content;
    friend bool operator==(const PhotoFileFacts&, const PhotoFileFacts&) = default;
};

// How many bytes at a file's end are searched for the end-of-image marker. Cameras pad
// after it, and some programs append a little data; a photo with more after its marker
// counts as damaged, which only ever keeps a file, never moves one.
inline constexpr std::size_t EndMarkerSearchBytes = 4096;

// Reads the facts, content hash included, through one open descriptor. Throws EFOpenError when the file cannot
// be opened or read, and for a folder or anything else that is no regular file.
PhotoFileFacts readPhotoFileFacts(const std::string& path);

using PhotoFileFactsReader = std::function<PhotoFileFacts(const std::string& path)>;

} // namespace kelvara
