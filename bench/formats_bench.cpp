// Make's photo-ID of one photo saved as every format (the fast route, as make takes it), against
// the same picture as a JPEG: the goal is PNG and WebP within 20 % of JPEG per photo of the same
// pixel size. Counters: "per_MP" is the time per megapixel.
#include "components/JpgToBmp.h"
#include "photoid/FastPhotoId.h"
#include "bench/support/BenchPhotos.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace kelvara;
using bench::benchPhotos;
using bench::perMegapixel;

const char* const Formats[] = {"jpg", "png", "webp", "tif", "heic", "avif"};

void BM_PhotoIdOfFormat(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    const std::string extension = Formats[state.range(2)];
    const std::string path = extension == "jpg" ? benchPhotos().photo(width, height, false)
                                                : benchPhotos().photoAs(width, height, extension);
    state.SetLabel(extension);
    if (path.empty()) {
        state.SkipWithError("no encoder for this format here");
        return;
    }
    for (auto _ : state) {
        const auto photo = fastPhotoIdOf(path, TJpegToBmp::defaultMemoryLimit());
        if (!photo || !photo->id) {
            state.SkipWithError("the photo got no photo-ID");
            break;
        }
        benchmark::DoNotOptimize(photo->id);
    }
    perMegapixel(state, width, height);
}

BENCHMARK(BM_PhotoIdOfFormat)
    ->ArgsProduct({{4000}, {3000}, {0, 1, 2, 3, 4, 5}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
