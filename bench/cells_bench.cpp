// The photo-ID of one photo two ways: the whole route (decode into a bitmap file, load it,
// average) and the fast one (decode only the cells' rows and columns, average as they come).
// Counters: "per_MP" is the time per megapixel of the photo.
#include "components/JpgToBmp.h"
#include "photoid/FastPhotoId.h"
#include "photoid/MadePhoto.h"
#include "bench/support/BenchPhotos.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace kelvara;
using bench::benchPhotos;
using bench::perMegapixel;

// makePhoto: Make's whole route, preview included, through a bitmap file.
void BM_WholeRoute(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    const std::string path = benchPhotos().photo(width, height, state.range(2) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(makePhoto(path, benchPhotos().bitmap(), TJpegToBmp::defaultMemoryLimit()).id);
    perMegapixel(state, width, height);
}

void BM_FastPhotoId(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    const std::string path = benchPhotos().photo(width, height, state.range(2) != 0);
    for (auto _ : state) {
        const auto photo = fastPhotoIdOf(path, TJpegToBmp::defaultMemoryLimit());
        if (!photo) {
            state.SkipWithError("the fast route declined the photo");
            break;
        }
        benchmark::DoNotOptimize(photo->id);
    }
    perMegapixel(state, width, height);
}

BENCHMARK(BM_WholeRoute)
    ->Args({4000, 3000, 0})
    ->Args({4000, 3000, 1})
    ->Args({1024, 768, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastPhotoId)
    ->Args({4000, 3000, 0})
    ->Args({4000, 3000, 1})
    ->Args({1024, 768, 0})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
