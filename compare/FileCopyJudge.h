// The judge of the sets that reads the photos themselves: each one's finer signature (kept in
// the photo-ID cache, made from a small decode where the cache has none), its EXIF orientation,
// and for the keeper's choice what the file says of its origin.
#pragma once

#include "compare/CopyJudge.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kelvara {

class PhotoIdCache;

class FileCopyJudge final : public FactsCopyJudge {
public:
    // cache may be null, or off: every signature is then made from its photo.
    explicit FileCopyJudge(PhotoIdCache* cache = nullptr);

    // Makes, on every core, the finer signatures the cache does not hold yet and stores them
    // there; without a cache it does nothing (the signatures are made as judge asks).
    void prepare(std::span<const JudgedPhoto> photos) override;
    SettledSet settle(std::span<const JudgedPhoto> photos, std::span<const CopyRelation> relations) override;

    // Finer signatures made from the photos, and found in the cache when judged (those that
    // prepare made among them).
    [[nodiscard]] std::size_t signaturesMade() const { return made_; }
    [[nodiscard]] std::size_t signaturesKept() const { return kept_; }

protected:
    CopyFacts readFacts(const JudgedPhoto& photo) override;

private:
    [[nodiscard]] KeeperFacts keeperFactsOf(const JudgedPhoto& photo) const;

    PhotoIdCache* cache_ = nullptr;
    std::atomic<std::size_t> made_{0};
    std::atomic<std::size_t> kept_{0};
};

// The EXIF orientation of the JPEG at path (1..8; 1 when it has none), from the head of the
// file, where the Exif block must lie. Throws EFOpenError when it cannot be read.
[[nodiscard]] int exifOrientationOf(const std::string& path);

} // namespace kelvara
