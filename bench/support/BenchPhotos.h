// The camera-like photos the decoding benchmarks share, made once per run in a folder of
// their own, and the per-megapixel counter they report.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace kelvara::bench {

class BenchPhotos {
public:
    BenchPhotos();
    ~BenchPhotos();
    BenchPhotos(const BenchPhotos&) = delete;
    BenchPhotos& operator=(const BenchPhotos&) = delete;

    // A photo of width x height (quality 90, 4:2:0), made on first use.
    std::string photo(int width, int height, bool progressive);
    // A bitmap file's name in the same folder.
    [[nodiscard]] std::string bitmap() const;

private:
    std::filesystem::path folder_;
};

// The run's photos, removed when the program ends.
BenchPhotos& benchPhotos();

// "per_MP": the time per megapixel of a width x height photo.
void perMegapixel(benchmark::State& state, int width, int height);

} // namespace kelvara::bench
