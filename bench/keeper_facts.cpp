// What the keeper's choice reads of each photo of one set, the detail verdicts between them,
// and the keeper it picks with its reason. Not a timing: the figures of bench/keeper_figures.sh.
//   kelvara_bench_keeper_facts PHOTO...        (the photos of one set, in work-file order)
#include "compare/KeeperChoice.h"
#include "components/ExifFacts.h"
#include "components/JpegDetail.h"
#include "components/JpegQuality.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kelvara;

// Gives the short word that goes in the colour column of each photo's row; Unknown and a value
// outside the enumeration both come out as "?".
const char* colourName(JpegColourSpace space)
{
    // With no default label, a compiler that checks enum switches can point out an enumerator
    // added later.
    switch (space) {
    case JpegColourSpace::Grey:
        return "grey";
    case JpegColourSpace::YCbCr:
        return "YCbCr";
    case JpegColourSpace::Rgb:
        return "RGB";
    case JpegColourSpace::Cmyk:
        return "CMYK";
    case JpegColourSpace::Ycck:
        return "YCCK";
    case JpegColourSpace::Unknown:
        break;
    }
    return "?";
}

// Whatever is neither More nor NoMore prints as "unknown".
const char* verdictName(DetailVerdict verdict)
{
    return verdict == DetailVerdict::More ? "more" : verdict == DetailVerdict::NoMore ? "no-more" : "unknown";
}

} // namespace

// Reads every photo before comparing, since the pairs and the choice need the whole set. With no
// arguments both loops are skipped and no keeper is printed.
int main(int argc, char** argv)
{
    try {
        std::vector<std::string> names;
        std::vector<KeeperFacts> photos;
        for (int i = 1; i < argc; ++i) {
            std::ifstream in(argv[i], std::ios::binary);
            // One unreadable photo ends the run through the catch below: rows already printed
            // stay, but no pairs or keeper follow.
            if (!in)
                throw std::runtime_error(std::string("cannot open ") + argv[i]);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The span only borrows from bytes, which must stay alive and unchanged while the
            // readers below use it.
            const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            const ExifFacts exif = readExifFacts(data);
            const JpegQuality quality = readJpegQuality(data);
            KeeperFacts facts;
            facts.detail = measureJpegDetail(data);
            // Widened before multiplying, as the product can pass the range of int: 50000 x 50000
            // is 2,500,000,000.
            facts.pixels =
                static_cast<std::uint64_t>(facts.detail.width) * static_cast<std::uint64_t>(facts.detail.height);
            facts.bytes = bytes.size();
            facts.quality = quality.estimate.quality;
            facts.cmyk = quality.colourSpace == JpegColourSpace::Cmyk || quality.colourSpace == JpegColourSpace::Ycck;
            facts.camera = exif.hasCamera();
            facts.dateTaken = exif.dateTaken;
            facts.ownFolder = isOwnFolder(argv[i]);
            // Taken before the push, so the first photo gets 0 and the number equals its index in
            // photos and names.
            facts.listOrder = photos.size();
            // A star after the quality marks tables that are not the standard ones.
            std::printf("%-28s %5d x %-5d %9zu B  q%3d%s %-5s %s  upper %.4f  camera %s  taken %s  orientation %d\n",
                        argv[i], facts.detail.width, facts.detail.height, bytes.size(), facts.quality,
                        quality.estimate.standardTables ? " " : "*", colourName(quality.colourSpace),
                        quality.progressive ? "prog" : "base", facts.detail.upperShare(),
                        exif.hasCamera() ? (exif.cameraMake + " " + exif.cameraModel).c_str() : "-",
                        exif.dateTaken.empty() ? "-" : exif.dateTaken.c_str(), exif.orientation);
            names.emplace_back(argv[i]);
            photos.push_back(facts);
        }
        // Each pair of different sizes: the larger's share beyond the smaller's limit against the
        // smaller's own upper share, and the verdict.
        for (std::size_t a = 0; a < photos.size(); ++a)
            for (std::size_t b = 0; b < photos.size(); ++b) {
                const JpegDetail& larger = photos[a].detail;
                const JpegDetail& smaller = photos[b].detail;
                // Keeps each pair once, larger first, and drops equal pixel counts. It also
                // guarantees a non-zero divisor for the limit.
                if (a == b || photos[a].pixels <= photos[b].pixels)
                    continue;
                // The square root turns the ratio of areas into one of side lengths: 2000 x 1500
                // against 4000 x 3000 gives 8 * sqrt(0.25) = 4.
                const double limit =
                    8 * std::sqrt(static_cast<double>(photos[b].pixels) / static_cast<double>(photos[a].pixels));
                const double beyond = larger.shareBeyond(limit);
                // What lies between half the limit and the limit, so rings 2 to 4 when the limit
                // is 4.
                const double below = larger.shareBeyond(limit / 2) - beyond;
                // A ratio whose divisor is not above zero prints as 0, so a zero here can also
                // mean there was nothing to compare with.
                std::printf("  %s over %s: beyond ring %.2f %.4f, to the octave below %.3f, to the smaller's upper "
                            "share %.3f: %s\n",
                            names[a].c_str(), names[b].c_str(), limit, beyond, below > 0 ? beyond / below : 0.0,
                            smaller.upperShare() > 0 ? beyond / smaller.upperShare() : 0.0,
                            verdictName(compareDetail(larger, smaller)));
            }
        const KeeperChoice choice = chooseKeeper(photos);
        // The order holds indexes into the photos, which names shares; front() needs at least one
        // entry.
        if (!choice.order.empty())
            std::printf("keeper: %s (%s: %s)\n", names[choice.order.front()].c_str(),
                        std::string(keeperReasonWord(choice.reason)).c_str(),
                        std::string(keeperReasonText(choice.reason)).c_str());
    } catch (const std::exception& error) {
        // Goes to stderr, keeping the message out of figures captured from stdout.
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
