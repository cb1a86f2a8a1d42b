// Decoding a photo and taking its photo-ID, the work of one Make worker per photo.
// Counters: "per_MP" is the time per megapixel of the photo.
#include "components/JpgToBmp.h"
#include "platform/BitmapFile.h"
#include "photoid/CellAverage.h"
#include "bench/support/BenchPhotos.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

using namespace kelvara;
using bench::benchPhotos;
using bench::perMegapixel;

// Convert, load the bitmap file, take the photo-ID: Make's whole per-photo cost.
void BM_ConvertLoadPhotoId(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    TJpegToBmp converter;
    converter.JpegFile = benchPhotos().photo(width, height, state.range(2) != 0);
    converter.BmpFile = benchPhotos().bitmap();
    for (auto _ : state) {
        converter.Convert();
        const BitmapFile bitmap(converter.BmpFile);
        benchmark::DoNotOptimize(photoIdOf(bitmap.view()));
    }
    perMegapixel(state, width, height);
}

void BM_Convert(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    TJpegToBmp converter;
    converter.JpegFile = benchPhotos().photo(width, height, false);
    converter.BmpFile = benchPhotos().bitmap();
    for (auto _ : state)
        converter.Convert();
    perMegapixel(state, width, height);
}

// The decode alone, into memory: the floor under Convert.
void BM_DecodeInMemory(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    std::ifstream in(benchPhotos().photo(width, height, false), std::ios::binary);
    const std::string jpeg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (auto _ : state) {
        const BmpBuffer bitmap = decodeJpegToBmp(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size(),
                                                 TJpegToBmp::defaultMemoryLimit());
        benchmark::DoNotOptimize(bitmap.data());
    }
    perMegapixel(state, width, height);
}

// Loading and averaging alone, on a bitmap file just written (so in the page cache, as in Make).
void BM_LoadPhotoId(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    TJpegToBmp converter;
    converter.JpegFile = benchPhotos().photo(width, height, false);
    converter.BmpFile = benchPhotos().bitmap();
    converter.Convert();
    for (auto _ : state) {
        const BitmapFile bitmap(converter.BmpFile);
        benchmark::DoNotOptimize(photoIdOf(bitmap.view()));
    }
    perMegapixel(state, width, height);
}

// The four averages alone, on a bitmap already mapped.
void BM_PhotoId(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    TJpegToBmp converter;
    converter.JpegFile = benchPhotos().photo(width, height, false);
    converter.BmpFile = benchPhotos().bitmap();
    converter.Convert();
    const BitmapFile bitmap(converter.BmpFile);
    for (auto _ : state)
        benchmark::DoNotOptimize(photoIdOf(bitmap.view()));
    perMegapixel(state, width, height);
}

BENCHMARK(BM_ConvertLoadPhotoId)
    ->Args({4000, 3000, 0})
    ->Args({4000, 3000, 1})
    ->Args({1024, 768, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert)->Args({4000, 3000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeInMemory)->Args({4000, 3000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPhotoId)->Args({4000, 3000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhotoId)->Args({4000, 3000})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
