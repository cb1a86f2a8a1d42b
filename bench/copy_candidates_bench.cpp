// The copy candidates on a million photo-like IDs with their orientation cells: the time to
// find every turned, mirrored and grey candidate pair the plain threshold misses.
//
//   kelvara_bench_copy_candidates_bench [photos] [max-diff] [radius] [spread] [grey-share] [grey route]
//                                       [small-share]
//
// grey route 0 leaves the grey route out, as the sets of copies do (at the threshold as radius).
// Then the sets' two other roads are timed: thumbnails (small-share of the photos, default 5 %,
// taken as small) within the wider radius, and black-and-white photos on their cells' brightness.
//
// grey-share is the share of grey photos and, as much again, of grey copies: a grey ID meets
// every ID whose four brightnesses lie within the radius, so the pairs grow with it.
//
// Times are wall time and the process's processor time (the search runs on every core); the
// latter holds steady on a busy machine.
#include "compare/CopyCandidates.h"
#include "tests/support/CandidatePhotos.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double secondsOf(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double cpuSeconds()
{
    return secondsOf(CLOCK_PROCESS_CPUTIME_ID);
}

double wallSeconds()
{
    return secondsOf(CLOCK_MONOTONIC);
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const int maxDifference = argc > 2 ? std::atoi(argv[2]) : 15;
    const int radius = argc > 3 ? std::atoi(argv[3]) : kelvara::CandidateRadius;
    kelvara::test::CandidatePhotoMix mix;
    if (argc > 4)
        mix.spread = std::atof(argv[4]);
    mix.greyPhotos = mix.greyCopies = argc > 5 ? std::atof(argv[5]) : 0.001;
    // Photos black or white all over are grey too: as rare as the grey ones.
    mix.edges = mix.greyPhotos;

    const double made = cpuSeconds();
    const std::vector<kelvara::CandidatePhoto> photos = kelvara::test::candidatePhotos(42, count, mix);
    std::printf("%zu photos made in %.2f s (spread %.2f, %.0f %% without cells, %.2f %% grey)\n", photos.size(),
                cpuSeconds() - made, mix.spread, 100.0 * mix.withoutCells, 100.0 * mix.greyPhotos);

    const double start = cpuSeconds();
    const double wallStart = wallSeconds();
    const kelvara::GreyRoute greyRoute =
        argc > 6 && std::atoi(argv[6]) == 0 ? kelvara::GreyRoute::LeftOut : kelvara::GreyRoute::Taken;
    const std::vector<kelvara::CandidatePair> pairs =
        kelvara::findCopyCandidates(photos, maxDifference, radius, greyRoute);
    const double seconds = cpuSeconds() - start;
    const double wall = wallSeconds() - wallStart;

    std::size_t turned = 0;
    std::size_t grey = 0;
    for (const kelvara::CandidatePair& pair : pairs) {
        turned += pair.orientation != 0 ? 1 : 0;
        grey += pair.onBrightness ? 1 : 0;
    }
    std::printf("threshold %d, radius %d: %zu candidate pairs (%zu turned, %zu on brightness) in %.2f s "
                "(processor %.2f s)\n",
                maxDifference, radius, pairs.size(), turned, grey, wall, seconds);

    std::vector<kelvara::CandidatePhoto> marked = photos;
    const double smallShare = argc > 7 ? std::atof(argv[7]) : 0.05;
    const auto every = static_cast<std::size_t>(smallShare > 0 ? 1.0 / smallShare : 0.0);
    for (std::size_t i = 0; every > 0 && i < marked.size(); i += every)
        marked[i].small = true;
    const double smallStart = cpuSeconds();
    const double smallWallStart = wallSeconds();
    const std::size_t smallPairs = kelvara::findSmallPhotoCandidates(marked, maxDifference).size();
    std::printf("thumbnails (%.1f %% of the photos) within %d: %zu candidate pairs in %.2f s (processor %.2f s)\n",
                100.0 * smallShare, kelvara::CandidateRadius, smallPairs, wallSeconds() - smallWallStart,
                cpuSeconds() - smallStart);
    const double greyStart = cpuSeconds();
    const double greyWallStart = wallSeconds();
    const std::size_t greyPairs = kelvara::findGreyCandidates(photos, maxDifference).size();
    std::printf("black-and-white photos on sixteen cells: %zu candidate pairs in %.2f s (processor %.2f s)\n",
                greyPairs, wallSeconds() - greyWallStart, cpuSeconds() - greyStart);
    return 0;
}
