// Which photo of a set of copies of one picture to keep: the original, not a copy made from it.
// A pure ranking over facts read elsewhere; it reads no file itself (but for isOwnFolder).
#pragma once

#include "components/JpegDetail.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

struct KeeperFacts {
    // The place of the first --prefer folder the photo lies under (0 for the first given); any
    // one value larger than all of those for a photo under none.
    std::size_t preferRank = 0;
    // The user may write the photo's folder and owns it (isOwnFolder). Another user's photo may
    // go away with its owner; it never becomes the keeper over the user's own.
    bool ownFolder = true;
    std::uint64_t pixels = 0;
    std::uint64_t bytes = 0;
    int quality = 0;       // the encoder's quality estimate, 1..100; 0 when unknown
    bool cmyk = false;     // CMYK or YCCK: a print re-save, never how a camera stores a picture
    bool camera = false;   // the Exif block names the camera (make or model)
    std::string dateTaken; // "" when unknown
    // The picture's spectrum (measureJpegDetail); without detail (hasDetail false) when unknown.
    JpegDetail detail;
    std::size_t listOrder = 0; // the photo's line in the work file
};

// Why the keeper came first, rule by rule in the order they apply.
enum class KeeperReason {
    Prefer,
    OwnFolder,
    CameraData,
    DateTaken,
    NotCmyk,
    NotUpscaled,
    MoreDetail,
    HigherQuality,
    MostPixels,
    LargerFile,
    FirstListed,
};

struct KeeperChoice {
    // Indices into the photos, the keeper first, then the rest in the same ranking.
    std::vector<std::size_t> order;
    // The rule that put the keeper before the photo ranked next; FirstListed for a lone photo.
    KeeperReason reason = KeeperReason::FirstListed;
};

// The rules, in order: a --prefer folder; the user's own folder; then the original over what
// was made from it: the camera's data, a date taken, not CMYK, not upscaled (a photo with more
// pixels but next to no detail beyond what a smaller one can hold is made from it), more detail
// (a larger photo that holds such detail), a higher quality than a re-encode of the same size;
// then the most pixels, the larger file, the earlier line.
// Photos that no rule tells apart keep the order they are given in.
[[nodiscard]] KeeperChoice chooseKeeper(std::span<const KeeperFacts> photos);

// A stable word for scripts ("prefer", "own-folder", "camera-data", ...).
[[nodiscard]] std::string_view keeperReasonWord(KeeperReason reason);
// The reason parsed back from its word; none for any other text.
[[nodiscard]] std::optional<KeeperReason> keeperReasonFromWord(std::string_view word);
// A short English reason for people ("in a preferred folder", "not upscaled", ...).
[[nodiscard]] std::string_view keeperReasonText(KeeperReason reason);

// The folder holding photoPath (bytes) is the user's own: this process may write it
// (access W_OK, as the effective user) and its owner is the effective user. False when the
// folder cannot be examined.
[[nodiscard]] bool isOwnFolder(const std::string& photoPath);

} // namespace kelvara
