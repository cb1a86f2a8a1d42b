// The photo-ID without a bitmap file: only the rows and columns of the orientation cells (the
// photo-ID's four among them) are decoded (decodeJpegRegion), averaged as they arrive. Photos of
// other formats are decoded whole through their decoder (decodePhotoInto), but their rows are
// summed into the cells as they arrive and never kept. Where the partial decode cannot
// promise the whole decode's pixels it declines, and the caller takes the photo through makePhoto instead.
#pragma once

#include "components/JpgToBmp.h"
#include "platform/ContentHash.h"
#include "platform/FileIdentity.h"
#include "photoid/OrientationCells.h"
#include "photoid/PhotoId.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kelvara {

// What makePhoto finds of a photo that decodes, but its preview.
struct FastPhotoId {
    int width = 0;
    int height = 0;
    // None for a photo of 8 pixels or fewer in either direction: it gets no line.
    std::optional<PhotoId> id;
    // The cells of every orientation, from the same decode; none exactly when id is none.
    std::optional<OrientationCells> cells;
    // The file the decoder read, as it saw it.
    FileIdentity identity;
    // The hash of the bytes it read.
    ContentHash content;
};

// The photo at path as makePhoto(path, ..., memoryLimit, control) would measure and average
// it, or nothing where this way declines: no regular file, a path makePhoto gives a failure
// line unread, a file that cannot be read, every JPEG decodeJpegRegion declines and every photo
// of another format its decoder fails (among them every photo makePhoto fails). Throws EStopped when control's stop
// abandons the photo, and nothing else.
[[nodiscard]] std::optional<FastPhotoId> fastPhotoIdOf(const std::string& path, std::uint64_t memoryLimit,
                                                       const DecodeControl& control = {});

} // namespace kelvara
