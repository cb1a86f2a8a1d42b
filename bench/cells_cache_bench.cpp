// Reading the orientation cells (and finer signatures) of very many photos back from the
// photo-ID cache, as a comparison of a large collection does.
//
//   kelvara_bench_cells_cache_bench [entries] [asked]
//
// Fills a cache of `entries` synthetic entries (default 1,000,000), each with its cells and every
// other one with a 192-byte finer signature, then times storedCells for all of them (one pass
// over the file), cells only and with the signatures, and for `asked` of them (default 20,000,
// at most the number of look-ups storedCells makes one by one) both ways, so the point where a
// pass wins can be read off. Prints wall and processor seconds and the process's peak memory.
#include "photoid/PhotoIdCache.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double processorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double peakMegabytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

template <typename Work> void timed(const char* what, Work&& work)
{
    const auto start = Clock::now();
    const double processor = processorSeconds();
    const std::size_t found = work();
    std::printf("%-58s %7.3f s (%7.3f s)  %zu found  peak %.0f MB\n", what,
                std::chrono::duration<double>(Clock::now() - start).count(), processorSeconds() - processor, found,
                peakMegabytes());
}

std::string syntheticPath(std::uint64_t i)
{
    return "/home/someone/Pictures/" + std::to_string(2000 + i / 100000) + "/" + std::to_string(i / 1000 % 100) +
           "/IMG_" + std::to_string(i) + ".JPG";
}

kelvara::CachedPhoto syntheticPhoto(std::uint64_t i)
{
    kelvara::CachedPhoto photo;
    photo.identity = {42, i + 1, 3'000'000 + i, 1'700'000'000'000'000'000 + static_cast<std::int64_t>(i),
                      1'700'000'000'000'000'000 + static_cast<std::int64_t>(i)};
    photo.line = kelvara::MadePhoto::Line::Data;
    photo.shown = true;
    photo.width = 4000;
    photo.height = 3000;
    kelvara::OrientationCells cells{};
    for (std::size_t k = 0; k < cells.size(); ++k)
        cells[k] = static_cast<std::uint8_t>(i + k);
    photo.cells = cells;
    photo.id = kelvara::photoIdOfCells(cells);
    return photo;
}

std::size_t count(const std::vector<std::optional<kelvara::StoredCells>>& found)
{
    return static_cast<std::size_t>(
        std::count_if(found.begin(), found.end(), [](const auto& cells) { return cells.has_value(); }));
}

void reportFault(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const std::size_t asked = std::min<std::size_t>(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20'000, entries);
    const kelvara::test::TempFolder folder;
    const std::string file = folder / "photo-ids.sqlite";
    kelvara::PhotoIdCacheOptions options;
    options.settleTime = std::chrono::nanoseconds(0);
    options.pruneSlice = 0;
    std::vector<std::string> paths;
    paths.reserve(entries);
    {
        kelvara::PhotoIdCache cache(file, reportFault, options);
        for (std::uint64_t i = 0; i < entries; ++i) {
            paths.push_back(syntheticPath(i));
            const kelvara::CachedPhoto photo = syntheticPhoto(i);
            cache.store(paths.back(), photo);
            if (i % 2 == 0)
                cache.storeFineSignature(paths.back(), photo.identity,
                                         kelvara::FineSignatureBytes(192, static_cast<std::uint8_t>(i)));
        }
    }
    std::printf("%zu entries, half with a finer signature: %.1f MB; peak before reading %.0f MB\n", entries,
                static_cast<double>(std::filesystem::file_size(file)) / 1e6, peakMegabytes());
    std::printf("times: on the clock (processor)\n");

    kelvara::PhotoIdCache cache(file, reportFault, options);
    timed("all, cells only (one pass)", [&] { return count(cache.storedCells(paths, false)); });
    timed("all, cells and finer signatures (one pass)", [&] { return count(cache.storedCells(paths, true)); });
    // Spread over the file as the photos of a few sets are.
    std::vector<std::string> few;
    for (std::size_t i = 0; i < asked; ++i)
        few.push_back(paths[i * (entries / asked)]);
    timed("a few, cells and finer signatures (a look-up each)", [&] { return count(cache.storedCells(few, true)); });
    // The same few with unknown paths added past the look-ups' limit: one pass.
    std::vector<std::string> padded = few;
    while (padded.size() <= 20'000)
        padded.push_back("/nowhere/" + std::to_string(padded.size()));
    timed("the same few past the look-ups' limit (one pass)", [&] { return count(cache.storedCells(padded, true)); });
    return 0;
}
