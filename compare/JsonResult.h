// The comparison result for scripts and for the trash command (written by
// JsonResultWriter.cpp, read by JsonResultReader.cpp): one JSON object,
//
//   {"version": 3, "workFile": ..., "maxDifference": 15, "pairs": N,
//    "sets": [{"keeper": PHOTO, "copies": [COPY, ...], "keeperReason", "keeperWhy"}, ...]}
//
// PHOTO = {"path", "width", "height", "bytes", "modified" (UTC, "2024-05-01T12:34:56Z"),
// "xxh3" (the XXH3-128 hash of the file's bytes when it was compared, 32 hex digits; version 2
// on, for every photo read from disk), "values" (the twelve), "damaged" (only when true)}.
// Every photo path is absolute. A path that is not valid UTF-8 is written with U+FFFD in
// "path" and its exact bytes, base64, in "pathBytes" ("workFile" likewise with
// "workFileBytes"). COPY = PHOTO + "difference" (the largest of the twelve value differences
// to the keeper) and, version 3 on, what the finer check found: "kind" (copyKindName),
// "orientation" (the EXIF number, 1..8, only for "rotated" and "mirrored"), "distance" (mean
// colour difference, 0..255) and "pattern" (1 - correlation, 0..2). A set, version 3 on, has
// "keeperReason" (keeperReasonWord) and "keeperWhy" (its keeperReasonText, for people; not read
// back). Fields may be added; these names keep their meaning.
#pragma once

#include "compare/CopyKind.h"
#include "compare/CopySets.h"
#include "compare/JsonText.h"
#include "platform/Errors.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

// Raised when a name changes its meaning or a check comes to rely on a new field (2: "xxh3";
// 3: "kind", which decides what trash moves). The reader takes every version from 1 on.
inline constexpr int ComparisonResultVersion = 3;

// Whether the result holds a copy's orientation: for the other kinds it says nothing people use.
[[nodiscard]] constexpr bool orientationWritten(CopyKind kind)
{
    return kind == CopyKind::Rotated || kind == CopyKind::Mirrored;
}

// The largest result file the reader takes: room for over a million photos (about 700 bytes
// each), and a bound on what a device or a wrong file can make it allocate.
inline constexpr std::uint64_t ComparisonResultMaxBytes = 1'000'000'000;

struct ComparisonResult {
    int version = ComparisonResultVersion;
    std::string workFile;
    int maxDifference = 0;
    std::size_t pairs = 0;
    std::vector<CopySet> sets;
    friend bool operator==(const ComparisonResult&, const ComparisonResult&) = default;
};

// A file that is not a comparison result this program can read.
class EResultFileError : public EKelvaraError {
public:
    using EKelvaraError::EKelvaraError;
};

// The object's text, two-space indented, ending with a line break.
// A large result is written on two threads.
std::string comparisonResultJson(const ComparisonResult& result);
// The same text written on this many threads (1 or 2; more are taken as 2).
std::string comparisonResultJson(const ComparisonResult& result, unsigned threads);
// Writes it through replaceFileContents; throws EFCreateError.
void saveComparisonResult(const std::string& file, const ComparisonResult& result);

// Reads a result back with every path byte for byte; throws EResultFileError naming
// what is wrong (unknown fields are passed over): a photo path that is relative or holds a
// NUL, or whose "pathBytes" stands for another text than its "path", makes the file wrong, as
// do a kind or keeper reason word this program does not know and an orientation outside 1..8.
// A copy's orientation is read only where orientationWritten; elsewhere it is Normal.
ComparisonResult parseComparisonResult(std::string_view text);
// Throws EFOpenError, or EResultFileError naming the file (also when it holds more than
// maxBytes).
ComparisonResult loadComparisonResult(const std::string& file, std::uint64_t maxBytes = ComparisonResultMaxBytes);

// "N sets, M copies, X MB that the copies take" (1 MB = 1,000,000 bytes, one decimal).
std::string copySetsSummary(std::span<const CopySet> sets);

// "1.5 MB": the way the summaries write a number of bytes.
std::string megabytesText(std::uint64_t bytes);

} // namespace kelvara
