// How well the photo-ID proposes and the finer signature confirms copies, on real photos and
// their known copies (bench/trust_corpus.sh makes them and the manifest, then runs this):
//   kelvara_bench_signature_study MANIFEST
// FINER_DECODE_SIDE (FineDecodeSide unless given) tries the finer signature on another decode.
// MANIFEST: one line per file, tab-separated: path, number of its original, variant, the
// expected "kind|orientation" ("original|1" for an original), its EXIF orientation.
//
// For each copy against its original, and for every two files of different originals, it
// measures the photo-ID distance (largest of the twelve differences; best over the eight
// orientations of the first photo's ID) and the finer distance in the best orientation, and
// prints per kind what each stage finds, and the different pictures that get through.
#include "compare/CopyKind.h"
#include "components/JpgToBmp.h"
#include "platform/BmpFormat.h"
#include "platform/ContentHash.h"
#include "photoid/CellAverage.h"
#include "photoid/FineSignature.h"
#include "photoid/Orientation.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace kelvara {
namespace {

// Kept in ascending order, because study() takes the last one as the widest radius worth judging.
// The heading of the copies table spells these values out, so a change here needs one there too.
constexpr std::array<int, 5> Radii{15, 20, 25, 30, 40};
// Decides what counts as found and which false pairs are listed. Distances are compared with it
// directly, so it need not be one of Radii.
constexpr int ChosenRadius = CandidateRadius;
// Two originals this close are one picture shipped twice.
constexpr double TwiceColour = 3.0;
// Bound, inclusive, on the pattern distance between two originals compared in grey. Up to it the
// later one counts as a recoloured repeat.
constexpr double RecolouredPattern = 0.02;

// One manifest line with everything measured from its file. The text of original is the key that
// ties copies to their original; it is compared as text and never turned into a number.
struct Photo {
    std::string path;
    std::string original;
    std::string variant;
    std::string expectedKind;
    int expectedOrientation = 1;
    int exif = 1;
    PhotoId id{};
    TurnedPhotoIds turnedIds{};
    bool plainFill = false;
    CopyFacts facts;
};

// A file that cannot be opened leaves the stream failed, which is seen only after the copy and
// ends in the exception that makes study() skip the line.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return bytes.str();
}

// Time spent making finer signatures, decode included.
double fineSeconds = 0;
// Raised together with fineSeconds and only once a signature is made, so a photo whose decode
// throws changes neither and the average stays right.
int fineCount = 0;

// Parses one manifest line, then measures the photo twice: the photo-ID from a full decode of the
// bytes in memory, the finer signature from a scaled decode that opens the path again. Any failure
// leaves as an exception.
Photo load(const std::string& line, int decodeSide)
{
    Photo photo;
    std::istringstream fields(line);
    std::string expected;
    std::string exif;
    std::getline(fields, photo.path, '\t');
    std::getline(fields, photo.original, '\t');
    std::getline(fields, photo.variant, '\t');
    std::getline(fields, expected, '\t');
    std::getline(fields, exif, '\t');
    // "original|1" splits into kind "original" and orientation 1. Without a bar, find gives npos,
    // and npos + 1 wraps to 0, so stoi gets the whole text: "copy" alone throws and the line is
    // skipped.
    const std::size_t bar = expected.find('|');
    photo.expectedKind = expected.substr(0, bar);
    photo.expectedOrientation = std::stoi(expected.substr(bar + 1));
    // A line that ends before this field leaves it empty and counts as orientation 1, upright.
    photo.exif = exif.empty() ? 1 : std::stoi(exif);

    const std::string bytes = readAll(photo.path);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const BmpBuffer bitmap = decodeJpegToBmp(data, bytes.size(), TJpegToBmp::defaultMemoryLimit(1));
    photo.id = photoIdOf(bitmap.view());
    // The same bitmap's ID in each of the eight orientations, made once here so that the
    // comparison of every two files only has to compare numbers.
    photo.turnedIds = turnedPhotoIds(orientationCellsOf(bitmap.view()));
    photo.facts.content = contentHashOf(std::as_bytes(std::span(bytes.data(), bytes.size())));
    const auto start = std::chrono::steady_clock::now();
    photo.facts.fine = fineSignatureOf(decodeJpegScaled(photo.path, decodeSide));
    fineSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++fineCount;
    const auto [least, most] = std::minmax_element(photo.facts.fine.cells.begin(), photo.facts.fine.cells.end());
    photo.plainFill = *most - *least <= 8;
    // Taken from the manifest, not read from the file, so the judging depends on that column being
    // right.
    photo.facts.exifOrientation = photo.exif;
    // Worked out from the finer signature, so it has to come after fine is filled in.
    photo.facts.greyscale = isGreyscale(photo.facts.fine);
    return photo;
}

// Not symmetric in its work: a is tried in its eight orientations against b as stored. For a copy,
// study() passes the original as a.
int turnedIdDistance(const Photo& a, const Photo& b)
{
    return candidateDistance(a.turnedIds, b.id);
}

// The orientation the finer check found, stored pixels to stored pixels.
Orientation match(const Photo& a, const Photo& b)
{
    // If either photo is grey both are compared in grey, since colour that only one of them has
    // would count as a difference.
    return bestFineMatch(a.facts.fine, b.facts.fine, a.facts.greyscale || b.facts.greyscale).orientation;
}

// Totals for one variant of copy. The least and most fields start at impossible extremes, so the
// first copy not rejected replaces them; a variant whose copies were all rejected prints the
// starting values.
struct KindFigures {
    int count = 0;
    std::array<int, Radii.size()> plainCandidates{}; // today's ID distance, no turn
    std::array<int, Radii.size()> candidates{};      // over the eight orientations
    int worstId = 0;
    double worstColour = 0;
    double worstPattern = 0;
    int rightOrientation = 0;
    int rightKind = 0;      // found, and of the kind expected
    int found = 0;          // a candidate at ChosenRadius and not rejected
    double leastGain = 1e9; // whole - window of the crop fit
    double mostGain = -1e9;
    double leastRatio = 1e9; // window / whole
    double mostRatio = -1e9;
};

// Points into study()'s vector of photos and owns nothing, so pairs may be made only once that
// vector has stopped changing. The id is the distance over the eight orientations.
struct Pair {
    const Photo* a;
    const Photo* b;
    int id;
    CopyRelation relation;
};

// The kind's name is copied into a std::string to give printf a terminated text; that temporary
// lives until the call returns.
void printPair(const char* label, const Pair& pair)
{
    std::printf("  %s %s ~ %s: id %d, colour %.2f, pattern %.3f, orientation %d, %s\n", label, pair.a->path.c_str(),
                pair.b->path.c_str(), pair.id, pair.relation.distance.colour, pair.relation.distance.pattern,
                exifValue(pair.relation.orientation),
                pair.relation.kind ? std::string(copyKindName(*pair.relation.kind)).c_str() : "rejected");
}

// Loads the manifest, drops originals that would blur the figures, judges copies against their
// originals, then judges files of different originals against each other. The order matters: both
// comparisons keep pointers into photos, so all removal comes first.
int study(const std::string& manifest, int decodeSide)
{
    std::ifstream in(manifest);
    std::vector<Photo> photos;
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        // One unreadable photo or malformed line costs only itself; the run goes on with the rest.
        try {
            photos.push_back(load(line, decodeSide));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "skipped: %s (%s)\n", line.c_str(), error.what());
        }
    }
    // Wallpapers of one plain colour are no photos, and all alike: left out with their copies.
    std::vector<std::string> fills;
    for (const Photo& photo : photos) {
        if (photo.variant == "original" && photo.plainFill)
            fills.push_back(photo.original);
    }
    std::erase_if(photos, [&](const Photo& photo) {
        return std::find(fills.begin(), fills.end(), photo.original) != fills.end();
    });
    // The packages ship some pictures twice (or turned, or in another size): a later original
    // that is a copy of an earlier one is left out with its copies, and named.
    std::vector<const Photo*> kept;
    // Holds the original's key, not the photo, so that the removal below takes its copies along.
    std::vector<std::string> twice;
    for (const Photo& photo : photos) {
        if (photo.variant != "original")
            continue;
        // Compared only with originals already kept, so the first in manifest order stays. If B
        // repeats A and C resembles only B, C is kept, as B is no longer there to match.
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const Photo* earlier) {
            return bestFineMatch(earlier->facts.fine, photo.facts.fine, false).distance.colour <= TwiceColour;
        });
        // Or the same picture in other colours: in grey, one is a copy of the other.
        const auto recoloured = std::find_if(kept.begin(), kept.end(), [&](const Photo* earlier) {
            return bestFineMatch(earlier->facts.fine, photo.facts.fine, true).distance.pattern <= RecolouredPattern;
        });
        if (same == kept.end() && recoloured == kept.end()) {
            kept.push_back(&photo);
        } else {
            // When both searches succeed the match in colour is the one named. One star reaches
            // the stored pointer, the second the photo.
            const Photo& earlier = **(same != kept.end() ? same : recoloured);
            std::printf("original %s is original %s %s: left out\n", photo.path.c_str(), earlier.path.c_str(),
                        same != kept.end() ? "again" : "in other colours");
            twice.push_back(photo.original);
        }
    }
    // Moves the remaining photos within the vector, so the pointers in kept must not be used from
    // here on.
    std::erase_if(photos, [&](const Photo& photo) {
        return std::find(twice.begin(), twice.end(), photo.original) != twice.end();
    });
    // Built after the last removal; photos must not grow, shrink or be reordered while these
    // pointers are in use.
    std::map<std::string, const Photo*> originals;
    for (const Photo& photo : photos) {
        if (photo.variant == "original")
            originals[photo.original] = &photo;
    }
    std::printf("finer signatures: %.2f ms a photo, decode included (photos of up to 1600 pixels a side)\n",
                1000 * fineSeconds / std::max(1, fineCount));
    std::printf(
        "%zu files, %zu originals (%zu of one plain colour and %zu shipped twice or recoloured left out), finer decode "
        "to %d pixels\n\n",
        photos.size(), originals.size(), fills.size(), twice.size(), decodeSide);

    // Copies against their originals.
    std::map<std::string, KindFigures> byVariant;
    std::vector<Pair> misses;
    for (const Photo& copy : photos) {
        // A copy whose original failed to load has nothing to be measured against and is passed
        // over here, though it still takes part in the pairs of different originals below.
        if (copy.variant == "original" || !originals.contains(copy.original))
            continue;
        const Photo& original = *originals.at(copy.original);
        KindFigures& figures = byVariant[copy.variant];
        ++figures.count;
        // With the original's own ID in all eight places, the best over the orientations is simply
        // the distance without a turn, measured by the same function as the turned one.
        TurnedPhotoIds unturned{};
        unturned.fill(original.id);
        const int plain = candidateDistance(unturned, copy.id);
        const int turned = turnedIdDistance(original, copy);
        // The counts are cumulative: a distance of 22 is missed at 15 and 20 and counted at 25, 30
        // and 40.
        for (std::size_t r = 0; r < Radii.size(); ++r) {
            figures.plainCandidates[r] += plain <= Radii[r] ? 1 : 0;
            figures.candidates[r] += turned <= Radii[r] ? 1 : 0;
        }
        const CopyRelation relation = judgeCopy(original.facts, copy.facts);
        figures.worstId = std::max(figures.worstId, turned);
        // The crop fit is gathered only for copies the finer check accepts; the worst distances
        // further down take in rejected copies too.
        if (!relation.rejected()) {
            const CropFit fit = cropFit(original.facts.fine, copy.facts.fine, match(original, copy));
            figures.leastGain = std::min(figures.leastGain, fit.whole - fit.window);
            figures.mostGain = std::max(figures.mostGain, fit.whole - fit.window);
            // The floor keeps an exact match from dividing by zero: whole 0 and window 0 give a
            // ratio of 0.
            const double ratio = fit.window / std::max(fit.whole, 1e-9);
            figures.leastRatio = std::min(figures.leastRatio, ratio);
            // Setting the variable to any value, even an empty one, turns on these lines, which
            // come out ahead of the table.
            if (std::getenv("STUDY_CELLS") != nullptr)
                std::printf("cell %s %.2f\n", copy.variant.c_str(), relation.distance.worstCell);
            // Crops are shown whatever their fit; other variants only where the window fits better
            // than the whole, which is where they could be mistaken for crops.
            if (std::getenv("STUDY_FITS") != nullptr && (copy.variant == "crop" || fit.whole - fit.window > 0))
                std::printf("fit %s %s whole %.2f window %.2f colour %.2f pattern %.3f\n", copy.variant.c_str(),
                            copy.path.c_str(), fit.whole, fit.window, relation.distance.colour,
                            relation.distance.pattern);
            figures.mostRatio = std::max(figures.mostRatio, ratio);
        }
        figures.worstColour = std::max(figures.worstColour, relation.distance.colour);
        figures.worstPattern = std::max(figures.worstPattern, relation.distance.pattern);
        // Counted whether or not the copy was found, so this figure can exceed found.
        figures.rightOrientation += exifValue(relation.orientation) == copy.expectedOrientation ? 1 : 0;
        // A grey copy of a grey picture is a plain copy.
        const std::string expectedKind =
            copy.expectedKind == "greyscale" && original.facts.greyscale ? "copy" : copy.expectedKind;
        const bool rightKind = relation.kind && copyKindName(*relation.kind) == expectedKind;
        // Both stages must agree: near enough by photo-ID to be proposed, and then not rejected by
        // the finer check.
        const bool found = turned <= ChosenRadius && !relation.rejected();
        figures.found += found ? 1 : 0;
        figures.rightKind += found && rightKind ? 1 : 0;
        // Wider than not found: a copy that was found but has the wrong kind or orientation is
        // listed as well.
        if (!found || !rightKind || exifValue(relation.orientation) != copy.expectedOrientation)
            misses.push_back({&original, &copy, turned, relation});
    }

    std::printf("copies against their originals: photo-ID candidates at radius 15/20/25/30/40 (IDs as they are | "
                "best of the first's 8 orientations), worst ID distance (8 orientations), worst finer colour and "
                "pattern, finer orientation right, found at radius %d (a candidate, not rejected), found and of "
                "the kind expected, crop fit of those not rejected (whole - window, window / whole)\n",
                ChosenRadius);
    std::printf("%-11s %4s  %-20s %-20s %4s %7s %7s %6s %6s %6s %-13s %s\n", "variant", "n", "as they are",
                "8 orientations", "id", "colour", "pattern", "orient", "found", "kind", "crop gain", "ratio");
    // An empty group gives 0 % and not a division by zero.
    const auto share = [](int part, int whole) { return 100.0 * part / std::max(1, whole); };
    int plainCount = 0;
    int plainFound = 0;
    int turnedCount = 0;
    int turnedFound = 0;
    for (const auto& entry : byVariant) {
        const std::string& variant = entry.first;
        const KindFigures& f = entry.second;
        std::string plain;
        std::string turned;
        for (std::size_t r = 0; r < Radii.size(); ++r) {
            plain += std::to_string(f.plainCandidates[r]) + (r + 1 < Radii.size() ? "/" : "");
            turned += std::to_string(f.candidates[r]) + (r + 1 < Radii.size() ? "/" : "");
        }
        std::printf("%-11s %4d  %-20s %-20s %4d %7.2f %7.3f %6d %6d %6d %5.2f..%-6.2f %.2f..%.2f\n", variant.c_str(),
                    f.count, plain.c_str(), turned.c_str(), f.worstId, f.worstColour, f.worstPattern,
                    f.rightOrientation, f.found, f.rightKind, f.leastGain, f.mostGain, f.leastRatio,
                    std::min(f.mostRatio, 99.0));
        const auto isOneOf = [&](std::initializer_list<const char*> names) {
            return std::any_of(names.begin(), names.end(), [&](const char* name) { return variant == name; });
        };
        // Variants in neither list, such as crop, have their row in the table but no part in the
        // two totals.
        if (isOneOf({"half", "quarter", "thumb", "q60", "grey", "cmyk"})) {
            plainCount += f.count;
            plainFound += f.found;
        } else if (isOneOf({"rot90", "rot180", "rot270", "exif6", "flop", "flip", "transpose", "transverse"})) {
            turnedCount += f.count;
            turnedFound += f.found;
        }
    }
    std::printf("found at radius %d: plain copies %d of %d (%.1f %%), turned or mirrored %d of %d (%.1f %%)\n",
                ChosenRadius, plainFound, plainCount, share(plainFound, plainCount), turnedFound, turnedCount,
                share(turnedFound, turnedCount));
    std::printf("\ncopies not found, or of the wrong kind or orientation:\n");
    for (const Pair& pair : misses)
        printPair("miss", pair);

    // Every two files of different originals: at each radius, how many are candidates and how
    // close the finer check lets them come.
    std::array<int, Radii.size()> candidates{};
    std::array<double, Radii.size()> closestColour{};
    std::array<double, Radii.size()> closestPattern{};
    // A radius without candidates keeps this value and prints it.
    closestColour.fill(1e9);
    closestPattern.fill(1e9);
    std::array<int, Radii.size()> falsePairs{};
    std::vector<Pair> close;
    long long pairs = 0;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        // Starting past i takes each two files once: 4 files make 6 pairs, less those that share
        // an original.
        for (std::size_t j = i + 1; j < photos.size(); ++j) {
            const Photo& a = photos[i];
            const Photo& b = photos[j];
            if (a.original == b.original)
                continue;
            ++pairs;
            // Pairs beyond the widest radius are still in the total, but skip the finer check,
            // which would otherwise run for every pair.
            const int turned = turnedIdDistance(a, b);
            if (turned > Radii.back())
                continue;
            const CopyRelation relation = judgeCopy(a.facts, b.facts);
            for (std::size_t r = 0; r < Radii.size(); ++r) {
                if (turned > Radii[r])
                    continue;
                ++candidates[r];
                // Rejected pairs count here too, so the figure shows how near a different picture
                // comes even when it is turned away.
                closestColour[r] = std::min(closestColour[r], relation.distance.colour);
                closestPattern[r] = std::min(closestPattern[r], relation.distance.pattern);
                falsePairs[r] += relation.rejected() ? 0 : 1;
            }
            close.push_back({&a, &b, turned, relation});
        }
    }
    std::printf("\n%lld pairs of different pictures\n", pairs);
    std::printf("%6s %10s %13s %14s %11s\n", "radius", "candidates", "least colour", "least pattern", "false pairs");
    for (std::size_t r = 0; r < Radii.size(); ++r) {
        std::printf("%6d %10d %13.2f %14.3f %11d\n", Radii[r], candidates[r], closestColour[r], closestPattern[r],
                    falsePairs[r]);
    }
    // The false pairs at the chosen radius, by the two originals they come from.
    std::map<std::pair<std::string, std::string>, std::vector<const Pair*>> falseByOriginals;
    // The two keys are put in text order, so "3" with "7" and "7" with "3" fall in one group. The
    // groups point into close and have to be printed before the sorts below move its elements.
    for (const Pair& pair : close) {
        if (pair.id <= ChosenRadius && !pair.relation.rejected())
            falseByOriginals[std::minmax(pair.a->original, pair.b->original)].push_back(&pair);
    }
    std::printf("\nfalse pairs at radius %d by originals:\n", ChosenRadius);
    for (const auto& [originalPair, list] : falseByOriginals) {
        std::printf("  %s ~ %s: %zu\n", originalPair.first.c_str(), originalPair.second.c_str(), list.size());
        printPair("   e.g.", *list.front());
    }
    // Sorts all candidates at the widest radius, rejected ones included; at most the first 12 are
    // printed.
    std::sort(close.begin(), close.end(),
              [](const Pair& x, const Pair& y) { return x.relation.distance.pattern < y.relation.distance.pattern; });
    std::printf("\nthe different pictures closest in pattern among the candidates at radius %d:\n", Radii.back());
    for (std::size_t i = 0; i < std::min<std::size_t>(close.size(), 12); ++i)
        printPair("near", close[i]);
    std::sort(close.begin(), close.end(),
              [](const Pair& x, const Pair& y) { return x.relation.distance.colour < y.relation.distance.colour; });
    std::printf("\nthe different pictures closest in colour among the candidates at radius %d:\n", Radii.back());
    for (std::size_t i = 0; i < std::min<std::size_t>(close.size(), 12); ++i)
        printPair("near", close[i]);
    // Misses and false pairs are figures to read, not failures, so they do not change the exit
    // status.
    return 0;
}

} // namespace
} // namespace kelvara

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s MANIFEST [FINER_DECODE_SIDE]\n", argv[0]);
        return 2;
    }
    // Also catches a decode side that is not a number, since stoi throws inside the try: that ends
    // with status 1, a wrong number of arguments with 2.
    try {
        return kelvara::study(argv[1], argc == 3 ? std::stoi(argv[2]) : kelvara::FineDecodeSide);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
