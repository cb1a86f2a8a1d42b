// What the photo-ID cache saves a Make run over photos it has seen, and what it costs.
//
//   kelvara_bench_cache_bench [photos] [workers] [entries]
//
// The photos are hard links to a few small made JPEGs in a temporary tree: each link is a
// photo of its own to the cache (its own path) at the cost of a few files on disk. Timed: a
// run without the cache, the cold run that fills it, the warm run that finds every photo in
// it; then one thread's lookups and inserts, and the opening of a cache of `entries` entries
// (its quick check reads the whole file).
#include "photoid/CachingPhotoMaker.h"
#include "photoid/MakeEngine.h"
#include "photoid/PhotoIdCache.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's processor time, all threads, user and system: on a shared machine it says
// more than the time on the clock.
double processorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
    double wall = 0;
    double processor = 0;
};

template <typename Work> Timing timed(Work&& work)
{
    const auto start = Clock::now();
    const double processor = processorSeconds();
    work();
    return {secondsSince(start), processorSeconds() - processor};
}

// The photos through a Make engine, in list order, as the front ends take them.
void makeAll(const std::vector<std::string>& paths, kelvara::PhotoMakerFactory makers, unsigned workers,
             const std::string& tempDir)
{
    kelvara::MakeEngine::Settings settings;
    settings.tempDir = tempDir;
    settings.workers = workers;
    settings.makers = std::move(makers);
    kelvara::MakeEngine engine(paths, settings);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        while (!engine.take(i, std::chrono::milliseconds(100))) {
        }
    }
}

kelvara::PhotoIdCacheOptions benchOptions()
{
    kelvara::PhotoIdCacheOptions options;
    // The photos were written a moment ago.
    options.settleTime = std::chrono::nanoseconds(0);
    return options;
}

void reportFault(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
}

// A run through the cache at file, the cache closed (its last batch committed) within the time.
Timing cachedRun(const std::vector<std::string>& paths, const std::string& file, unsigned workers,
                 const std::string& tempDir)
{
    return timed([&] {
        auto cache = std::make_shared<kelvara::PhotoIdCache>(file, reportFault, benchOptions());
        makeAll(paths, kelvara::cachingPhotoMakers(nullptr, cache), workers, tempDir);
    });
}

kelvara::CachedPhoto syntheticPhoto(std::uint64_t i)
{
    kelvara::CachedPhoto photo;
    photo.identity = {42, i + 1, 3'000'000 + i, 1'700'000'000'000'000'000 + static_cast<std::int64_t>(i)};
    photo.line = kelvara::MadePhoto::Line::Data;
    photo.shown = true;
    photo.width = 4000;
    photo.height = 3000;
    photo.id.fill(static_cast<int>(i % 256));
    return photo;
}

std::string syntheticPath(std::uint64_t i)
{
    return "/home/someone/Pictures/" + std::to_string(2000 + i / 100000) + "/" + std::to_string(i / 1000 % 100) +
           "/IMG_" + std::to_string(i) + ".JPG";
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t photos = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000;
    const auto workers = static_cast<unsigned>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0);
    const std::size_t entries = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1'000'000;

    const kelvara::test::TempFolder folder;
    const std::string temp = folder / "temp/";
    std::filesystem::create_directories(temp);
    std::vector<std::string> originals;
    for (int i = 0; i < 4; ++i) {
        originals.push_back(folder / ("original" + std::to_string(i) + ".jpg"));
        kelvara::test::writeGradientJpeg(originals.back(), 480 + 16 * i, 360);
    }
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < photos; ++i) {
        const std::string path = folder / ("photos/" + std::to_string(i / 100) + "/" + std::to_string(i) + ".jpg");
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::create_hard_link(originals[i % originals.size()], path);
        paths.push_back(path);
    }
    std::printf("%zu photos (hard links to 4 JPEGs of about 500 x 360), %u workers (0: one per core)\n", photos,
                workers);

    // The engine's own cost: makers that only name the photo.
    class Naming : public kelvara::PhotoMaker {
    public:
        kelvara::MadePhoto make(const std::string& path, std::stop_token) override
        {
            kelvara::MadePhoto photo;
            photo.path = path;
            return photo;
        }
    };
    const Timing engine = timed([&] {
        makeAll(
            paths, [](const kelvara::PhotoMakerSetup&) { return std::make_unique<Naming>(); }, workers, temp);
    });
    const Timing plain = timed([&] { makeAll(paths, kelvara::makeDecodingPhotoMaker, workers, temp); });
    const std::string file = folder / "cache/photo-ids.sqlite";
    const Timing cold = cachedRun(paths, file, workers, temp);
    const Timing warm = cachedRun(paths, file, workers, temp);
    std::printf("times: on the clock (processor, all threads)\n");
    std::printf("the engine alone (makers that decode nothing): %.3f s (%.3f s)\n", engine.wall, engine.processor);
    std::printf("without the cache: %.2f s (%.2f s)\n", plain.wall, plain.processor);
    std::printf("cold run (fills the cache): %.2f s (%.2f s, %+.1f %% against none)\n", cold.wall, cold.processor,
                100.0 * (cold.processor - plain.processor) / plain.processor);
    std::printf("warm run (every photo found): %.3f s (%.3f s) = %.2f %% of the cold run (%.2f %%), %.1f us a photo\n",
                warm.wall, warm.processor, 100.0 * warm.wall / cold.wall, 100.0 * warm.processor / cold.processor,
                1e6 * warm.wall / static_cast<double>(photos));
    std::printf("cache file: %.1f MB\n", static_cast<double>(std::filesystem::file_size(file)) / 1e6);

    {
        kelvara::PhotoIdCache cache(file, reportFault, benchOptions());
        std::vector<kelvara::FileIdentity> identities;
        for (const std::string& path : paths) {
            struct stat status {};
            ::stat(path.c_str(), &status);
            identities.push_back(kelvara::fileIdentityOf(status));
        }
        std::size_t hits = 0;
        const Timing lookups = timed([&] {
            for (std::size_t i = 0; i < paths.size(); ++i)
                hits += cache.lookup(paths[i], identities[i]).has_value();
        });
        std::printf("lookup, one thread: %.2f us (%.2f us) (%zu of %zu found)\n",
                    1e6 * lookups.wall / static_cast<double>(photos),
                    1e6 * lookups.processor / static_cast<double>(photos), hits, photos);
    }

    if (entries > 0) {
        const std::string big = folder / "cache/big.sqlite";
        kelvara::PhotoIdCacheOptions options = benchOptions();
        options.pruneSlice = 0;
        const Timing inserts = timed([&] {
            kelvara::PhotoIdCache cache(big, reportFault, options);
            for (std::uint64_t i = 0; i < entries; ++i)
                cache.store(syntheticPath(i), syntheticPhoto(i));
        });
        std::printf("insert, one thread, batches of %zu: %.2f us (%.2f us) (%zu entries, %.1f MB)\n", options.batchSize,
                    1e6 * inserts.wall / static_cast<double>(entries),
                    1e6 * inserts.processor / static_cast<double>(entries), entries,
                    static_cast<double>(std::filesystem::file_size(big)) / 1e6);
        auto start = Clock::now();
        {
            const kelvara::PhotoIdCache cache(big, reportFault, options);
        }
        std::printf("opening a cache of %zu entries, the first time of the day (a quick check): %.3f s\n", entries,
                    secondsSince(start));
        start = Clock::now();
        {
            const kelvara::PhotoIdCache cache(big, reportFault, options);
        }
        std::printf("opening it again (no check): %.3f s\n", secondsSince(start));
        std::size_t removed = 0;
        {
            kelvara::PhotoIdCache cache(big, reportFault, options);
            start = Clock::now();
            removed = cache.prune(5000);
        }
        std::printf("pruning a slice of 5000 (paths on no drive here: kept): %.3f s, %zu removed\n",
                    secondsSince(start), removed);
    }
    return 0;
}
