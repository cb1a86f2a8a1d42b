// Decoding a photo and taking its photo-ID, the work of one Make worker per photo.
// Counters: "per_MP" is the time per megapixel of the photo.
#include "components/JpgToBmp.h"
#include "platform/BitmapFile.h"
#include "photoid/CellAverage.h"
#include "tests/support/JpegFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace kelvara;

// A camera-like photo: smooth ramps, sharp edges and fine noise, so that the entropy-coded data
// is about as dense as in a real photo of that size.
Rgb photoPixel(int x, int y, int width, int height)
{
    const Rgb base = test::gradientPixel(x, y, width, height);
    auto hash = static_cast<unsigned>(x) * 73856093U ^ static_cast<unsigned>(y) * 19349663U;
    hash ^= hash >> 13;
    const int noise = static_cast<int>(hash % 25) - 12;
    const auto add = [noise](std::uint8_t value) {
        return static_cast<std::uint8_t>(std::clamp(value + noise, 0, 255));
    };
    return {add(base.r), add(base.g), add(base.b)};
}

class Corpus {
public:
    Corpus() : folder_(std::filesystem::temp_directory_path() / ("kelvara-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(folder_);
    }
    ~Corpus() { std::filesystem::remove_all(folder_); }
    Corpus(const Corpus&) = delete;
    Corpus& operator=(const Corpus&) = delete;

    // A photo of width x height, made on first use.
    std::string photo(int width, int height, bool progressive)
    {
        std::string path =
            (folder_ / (std::to_string(width) + "x" + std::to_string(height) + (progressive ? "p" : "") + ".jpg"))
                .string();
        if (!std::filesystem::exists(path)) {
            test::JpegOptions options;
            options.quality = 90;
            options.progressive = progressive;
            test::writeJpeg(path, width, height, options,
                            [width, height](int x, int y) { return photoPixel(x, y, width, height); });
        }
        return path;
    }
    [[nodiscard]] std::string bitmap() const { return (folder_ / "tmp.bmp").string(); }

private:
    std::filesystem::path folder_;
};

Corpus& corpus()
{
    static Corpus instance;
    return instance;
}

void perMegapixel(benchmark::State& state, int width, int height)
{
    const double megapixels = static_cast<double>(width) * height / 1e6;
    state.counters["per_MP"] =
        benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Convert, load the bitmap file, take the photo-ID: Make's whole per-photo cost.
void BM_ConvertLoadPhotoId(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    TJpegToBmp converter;
    converter.JpegFile = corpus().photo(width, height, state.range(2) != 0);
    converter.BmpFile = corpus().bitmap();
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
    converter.JpegFile = corpus().photo(width, height, false);
    converter.BmpFile = corpus().bitmap();
    for (auto _ : state)
        converter.Convert();
    perMegapixel(state, width, height);
}

// The decode alone, into memory: the floor under Convert.
void BM_DecodeInMemory(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    std::ifstream in(corpus().photo(width, height, false), std::ios::binary);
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
    converter.JpegFile = corpus().photo(width, height, false);
    converter.BmpFile = corpus().bitmap();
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
    converter.JpegFile = corpus().photo(width, height, false);
    converter.BmpFile = corpus().bitmap();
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
