// Sets of copies built from Compare's pairs: each set has a keeper, and every other
// member matches the keeper itself (never only through a chain of matches).
#pragma once

#include "compare/ComparisonKey.h"
#include "compare/CompareRun.h"
#include "compare/CopyKind.h"
#include "compare/KeeperChoice.h"
#include "compare/PhotoSizes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kelvara {

class CopyJudge;
class SetPairs;
class TStringList;

struct SetPhoto {
    std::string path; // the file system's bytes
    int width = 0;    // from the JPEG header
    int height = 0;
    std::uint64_t bytes = 0;
    std::int64_t modified = 0; // seconds since 1970, UTC
    std::array<int, KeyValueCount> values{};
    bool damaged = false;               // see PhotoFileFacts
    std::optional<ContentHash> content; // the bytes compared; none from a result without hashes
    friend bool operator==(const SetPhoto&, const SetPhoto&) = default;
};

struct SetCopy {
    SetCopy() = default;
    SetCopy(SetPhoto copy, int valueDifference) : photo(std::move(copy)), difference(valueDifference) {}

    SetPhoto photo;
    int difference = 0; // the largest of the twelve value differences to the keeper
    // What the finer check found the copy to be; none in a result written before the check.
    std::optional<CopyKind> kind;
    // The copy as shown is the keeper as shown turned by it (EXIF numbering).
    Orientation orientation = Orientation::Normal;
    // The finer check's distance to the keeper: the cells' mean colour difference (0..255) and
    // 1 - the correlation of their brightness (0..2). Zero for identical bytes.
    double distance = 0;
    double pattern = 0;
    friend bool operator==(const SetCopy&, const SetCopy&) = default;
};

struct CopySet {
    SetPhoto keeper;
    std::vector<SetCopy> copies; // in keeper order; never empty
    // The rule that made the keeper the keeper; none in a result written before the choice.
    std::optional<KeeperReason> keeperReason;
    friend bool operator==(const CopySet&, const CopySet&) = default;
};

// A photo of a pair that was left out of the sets, and why (the error's text).
struct SetWarning {
    std::string path;
    std::string reason;
    friend bool operator==(const SetWarning&, const SetWarning&) = default;
};

struct CopySets {
    std::vector<CopySet> sets; // in keeper order
    std::vector<SetWarning> warnings;
};

// The sets of the pairs that pairs heard of as step 2 found data's pairs (keys sorted,
// passes counted, pairs kept or not), less those its decisions hold apart.
// Keeper order: a photo under one of preferFolders (the first folder given wins), then
// the most pixels, then the larger file, then the earlier line of workLines (the lines
// data was built from); photos take their turn in that order, and each one not yet in a
// set becomes a keeper and takes its matches not yet in a set. Hard links to one file
// and a path listed twice are one photo. Each photo's facts are read once through
// photos; a photo that cannot be read is left out and named in the warnings.
// preferFolders are taken from the current folder when relative.
// With a judge, each keeper's candidates are verified by it before they join the set (one it
// turns down stays free for a later keeper), the judge chooses the set's keeper among them, and
// each copy carries its kind; photos it could not read are named in the warnings.
CopySets buildCopySets(const CompareData& data, SetPairs& pairs, const TStringList& workLines,
                       const std::vector<std::string>& preferFolders, PhotoSizes& photos, CopyJudge* judge = nullptr);

// The same from data.pairs, kept (CompareOptions::keepPairs) and perhaps thinned already.
CopySets buildCopySets(const CompareData& data, const TStringList& workLines,
                       const std::vector<std::string>& preferFolders, PhotoSizes& photos);

} // namespace kelvara
