// A review window's thumbnail of a 12-megapixel photo: the scaled decode against the whole
// decode the photo-ID uses, which a thumbnail would otherwise start from.
// Counters: "items_per_second" is thumbnails (or whole decodes) per second on one thread.
#include "components/JpgToBmp.h"
#include "components/ScaledDecode.h"
#include "bench/support/BenchPhotos.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace kelvara;
using bench::benchPhotos;

constexpr int Width = 4000;
constexpr int Height = 3000;

void BM_ScaledThumbnail(benchmark::State& state)
{
    const std::string path = benchPhotos().photo(Width, Height, state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeJpegScaled(path, 160).rgb.data());
    state.SetItemsProcessed(state.iterations());
}

// Reading the file and decoding it whole, before any shrinking.
void BM_WholeDecode(benchmark::State& state)
{
    const std::string path = benchPhotos().photo(Width, Height, state.range(0) != 0);
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        const std::string jpeg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const BmpBuffer bitmap = decodeJpegToBmp(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size(),
                                                 TJpegToBmp::defaultMemoryLimit());
        benchmark::DoNotOptimize(bitmap.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ScaledThumbnail)->ArgName("progressive")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeDecode)->ArgName("progressive")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
