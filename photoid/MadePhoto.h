// One photo of a Make run: decoded through a bitmap file, measured, averaged, and a small
// preview taken, all on the thread that calls makePhoto. What comes back is plain data the
// front end shows and the work file gets.
#pragma once

#include "components/JpgToBmp.h"
#include "platform/BitmapView.h"
#include "platform/ContentHash.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "photoid/OrientationCells.h"
#include "photoid/PhotoId.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvara {

// The preview box of the window: larger pictures are shrunk into it with their proportions
// kept, smaller ones keep their own size.
inline constexpr int PreviewBox = 171;

struct PreviewPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // red, green, blue per pixel, rows from the top, no padding

    [[nodiscard]] bool empty() const { return width <= 0 || height <= 0; }
};

// The picture at the size the preview box shows it. Each preview pixel is the mean of at most
// 4 x 4 pixels spread over its area, so only a few rows of a large bitmap are ever touched.
[[nodiscard]] PreviewPicture makePreview(const BitmapView& bitmap, int box = PreviewBox);

struct MadePhoto {
    enum class Line { None, Data, Failure };

    std::string path;
    Line line = Line::None;
    // The photo is shown (name, size, preview): true for a decoded photo and for a missing
    // one (size 0 x 0, no preview); false when it failed before it could be shown.
    bool shown = false;
    int width = 0;
    int height = 0;
    PhotoId id{};
    // The cells of every orientation, from the same decode as id; none for a photo with no
    // data line, and for one the photo-ID cache had kept without them.
    std::optional<OrientationCells> cells;
    PreviewPicture preview;
    // The file the decoder read, as it saw it; zero when none was opened.
    FileIdentity identity;
    // The hash of the bytes the decoder read; none when it read none.
    std::optional<ContentHash> content;
    // Why the photo has its failure line, for the user; "" for any other line.
    std::string reason;
};

// The work-file line of the photo, "" for none.
[[nodiscard]] std::string workLineOf(const MadePhoto& photo);

// The plain algorithm for one photo. No regular file at path: no line, shown as 0 x 0. A path
// with a line break: a failure line, not read (it could not be written back as one line). Else
// the photo is converted to bmpFile, loaded and the bitmap file deleted; 8 pixels or fewer in
// either direction: no line; any failure of conversion, loading or averaging: a failure line.
// memoryLimit bounds the conversion (see TJpegToBmp::MemoryLimit), control steers it. Never
// throws for the photo's sake; throws EStopped when control's stop abandons the photo.
[[nodiscard]] MadePhoto makePhoto(const std::string& path, const std::string& bmpFile, std::uint64_t memoryLimit,
                                  const DecodeControl& control = {});

// The same through bitmapFile, the caller's file kept from photo to photo: made in tempDir when
// not open yet (createUnnamedFile: no one else can reach it, and a file that cannot be made is
// the photo's failure), written through its descriptor, mapped back from that descriptor, and
// empty again when makePhoto returns.
[[nodiscard]] MadePhoto makePhoto(const std::string& path, FileDescriptor& bitmapFile, const std::string& tempDir,
                                  std::uint64_t memoryLimit, const DecodeControl& control = {});

} // namespace kelvara
