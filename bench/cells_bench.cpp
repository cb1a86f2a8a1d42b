// The photo-ID of one photo two ways: the whole route (decode into a bitmap file, load it,
// average) and the fast one (decode only the cells' rows and columns, average as they come).
// Counters: "per_MP" is the time per megapixel of the photo.
#include "components/JpgToBmp.h"
#include "photoid/FastPhotoId.h"
#include "photoid/MadePhoto.h"
#include "tests/support/JpegFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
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
    Corpus() : folder_(std::filesystem::temp_directory_path() / ("kelvara-cells-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(folder_);
    }
    ~Corpus() { std::filesystem::remove_all(folder_); }
    Corpus(const Corpus&) = delete;
    Corpus& operator=(const Corpus&) = delete;

    // A 4:2:0 photo of width x height, made on first use.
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

// makePhoto: Make's whole route, preview included, through a bitmap file.
void BM_WholeRoute(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    const std::string path = corpus().photo(width, height, state.range(2) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(makePhoto(path, corpus().bitmap(), TJpegToBmp::defaultMemoryLimit()).id);
    perMegapixel(state, width, height);
}

void BM_FastPhotoId(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    const std::string path = corpus().photo(width, height, state.range(2) != 0);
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
