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
    // The same picture as the photo of that size, saved as extension (png, webp, tif, heic or
    // avif; lossy ones at WebP 80, HEIF 60) with the format's own encoder, made on first use. ""
    // when this machine has no encoder for it.
    std::string photoAs(int width, int height, const std::string& extension);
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
