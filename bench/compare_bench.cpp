// Compare on a million photo-like keys: the time of each step, the speed of the
// indexed search against the plain scan, and the peak memory.
//
//   kelvara_bench_compare_bench [photos] [max-diff] [plain-seconds]
//
// The work file is written to the temporary folder first (streamed, so it does not
// count towards the peak). The report's photo sizes come from a stand-in reader, so
// the run measures Compare and not the disk. The plain scan would take minutes on a
// million keys: it is timed on heads drawn evenly from the whole list, for at most
// plain-seconds, and its full time extrapolated from the mean time per head.
#include "compare/CompareRun.h"
#include "compare/ComparisonKey.h"
#include "compare/KeyList.h"
#include "compare/Matching.h"
#include "platform/AppTitle.h"
#include "platform/Paths.h"
#include "platform/StringList.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// This thread's processor time: the machine may be busy with other work.
double cpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Resident now, from /proc/self/statm.
long currentKilobytes()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE* file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

long peakKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Photo-like values: a brightness per photo, a light per grid cell around it, a colour
// cast per photo, and the colour of each cell. A few per cent are near copies of an
// earlier photo (the same picture stored again at another size).
std::size_t writeWorkFile(const std::string& path, std::size_t photos, std::uint64_t& pathBytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        std::exit(1); // NOLINT(concurrency-mt-unsafe): the benchmark cannot go on without its input
    }
    std::fprintf(file, "\"%s\",\"100\"\r\n", kelvara::AppTitle);
    std::fputs("\"FileName\",\"JPG_OK\",\"Cube1R\",\"Cube1G\",\"Cube1B\",\"Cube2R\",\"Cube2G\",\"Cube2B\","
               "\"Cube3R\",\"Cube3G\",\"Cube3B\",\"Cube4R\",\"Cube4G\",\"Cube4B\"\r\n",
               file);
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> brightness(40.0, 215.0);
    std::normal_distribution<double> light(0.0, 30.0);
    std::normal_distribution<double> cast(0.0, 15.0);
    std::normal_distribution<double> noise(0.0, 25.0);
    std::uniform_int_distribution<int> jitter(-3, 3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto clamp = [](double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
    std::vector<std::array<int, 12>> recent; // photos a near copy can be made of
    std::size_t copies = 0;
    pathBytes = 0;
    for (std::size_t i = 0; i < photos; ++i) {
        std::array<int, 12> values{};
        if (!recent.empty() && unit(random) < 0.03) {
            values = recent[static_cast<std::size_t>(random() % recent.size())];
            for (int& v : values)
                v = std::clamp(v + jitter(random), 0, 255);
            ++copies;
        } else {
            const double b = brightness(random);
            const double casts[3] = {cast(random), cast(random), cast(random)};
            for (std::size_t cell = 0; cell < 4; ++cell) {
                const double l = b + light(random);
                for (std::size_t channel = 0; channel < 3; ++channel)
                    values[cell * 3 + channel] = clamp(l + casts[channel] + noise(random));
            }
            if (recent.size() < 4096)
                recent.push_back(values);
            else
                recent[static_cast<std::size_t>(random() % recent.size())] = values;
        }
        char name[128];
        const int length = std::snprintf(name, sizeof name, "/home/someone/Pictures/%04zu/%02zu/IMG_%07zu.jpg",
                                         2000 + i % 24, 1 + i / 24 % 12, i);
        pathBytes += static_cast<std::uint64_t>(length);
        std::fprintf(file, "\"%s\",1", name);
        for (const int v : values)
            std::fprintf(file, ",%d", v);
        std::fputs("\r\n", file);
    }
    std::fclose(file);
    return copies;
}

struct Moment {
    Clock::time_point wall = Clock::now();
    double cpu = cpuSeconds();
    long peak = peakKilobytes();
    long now = currentKilobytes();
};

class TimingProgress : public kelvara::CompareProgress {
public:
    void stepOneFinished() override { stepOneEnd = Moment(); }
    void stepTwoStarted(std::size_t) override { stepTwoStart = Moment(); }
    Moment stepOneEnd, stepTwoStart;
};

class CountingSink : public kelvara::MatchSink {
public:
    void pair(std::size_t, std::size_t) override { ++pairs; }
    bool passFinished(std::size_t) override { return true; }
    std::size_t pairs = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // As the programs do: Compare's big buffers are handed back when freed (see their main).
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 256 * 1024); // NOLINT(concurrency-mt-unsafe): no thread runs yet
#endif
    const std::size_t photos = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const int maxDifference = argc > 2 ? std::atoi(argv[2]) : 15;
    const double plainBudget = argc > 3 ? std::atof(argv[3]) : 20.0;

    const std::string folder = kelvara::temporaryFolder() + "kelvara-compare-bench-" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(folder);
    std::uint64_t pathBytes = 0;
    const std::size_t copies = writeWorkFile(folder + "Work.txt", photos, pathBytes);
    std::printf("%zu photos (%zu near copies), max difference %d, work file %.0f MB\n", photos, copies, maxDifference,
                static_cast<double>(std::filesystem::file_size(folder + "Work.txt")) / 1e6);
    const long baseKilobytes = peakKilobytes();
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1)
        std::printf("load average at the start %.1f on %ld processors: wall times stretch with it\n", load[0],
                    ::sysconf(_SC_NPROCESSORS_ONLN));

    kelvara::CompareSettings settings;
    settings.maxDifference = maxDifference;
    settings.appTitle = kelvara::AppTitle;
    settings.photoSize = [](const std::string&) { return kelvara::PhotoSize{4000, 3000}; };
    Moment matchingEnd;
    settings.resultFile = [&matchingEnd, &folder] {
        matchingEnd = Moment();
        return folder + "Result.html";
    };
    TimingProgress progress;
    kelvara::TStringList workLines;
    const Moment start;
    kelvara::loadWorkLines(folder + "Work.txt", workLines);
    const Moment loaded;
    const kelvara::CompareOutcome outcome = kelvara::runCompare(workLines, settings, progress);
    const Moment end;
    const long runKilobytes = peakKilobytes();

    const auto show = [](const char* what, const Moment& from, const Moment& to) {
        std::printf("%-21s %7.2f s   (%.2f s of processor time; peak memory %ld MB by its end)\n", what,
                    std::chrono::duration<double>(to.wall - from.wall).count(), to.cpu - from.cpu, to.peak / 1024);
    };
    show("load work file", start, loaded);
    show("step 1 (keys, sort)", loaded, progress.stepOneEnd);
    show("step 2 (match, rows)", progress.stepTwoStart, matchingEnd);
    show("save report", matchingEnd, end);
    show("whole Compare", start, end);
    std::printf("%zu keys, %zu pairs\n", outcome.keyCount, outcome.pairCount);
    const double perKey =
        (static_cast<double>(runKilobytes - baseKilobytes) * 1024.0 - 2.0 * static_cast<double>(pathBytes)) /
        static_cast<double>(photos);
    // The work lines are the window's list, held before and after Compare; Compare's own
    // share is what the peak adds to them.
    const double ownPerKey =
        (static_cast<double>(runKilobytes - loaded.now) * 1024.0 - static_cast<double>(pathBytes)) /
        static_cast<double>(photos);
    std::printf("peak memory           %7.0f MB   (%.0f bytes per key besides the paths, held twice:"
                " work lines and keys)\n",
                static_cast<double>(runKilobytes) / 1024.0, perKey);
    std::printf("Compare's own         %7.0f bytes per key besides the paths, over the work lines it was given\n",
                ownPerKey);

    // The search alone, indexed and plain, on the same sorted keys.
    kelvara::KeyList keys;
    for (const std::string& line : workLines)
        if (auto key = kelvara::ComparisonKey(line))
            keys.add(*key);
    keys.sort();
    CountingSink indexed;
    const Clock::time_point indexedStart = Clock::now();
    const double indexedCpuStart = cpuSeconds();
    kelvara::matchKeys(keys, maxDifference, indexed);
    const double indexedSeconds = secondsSince(indexedStart);
    const double indexedCpu = cpuSeconds() - indexedCpuStart;

    std::vector<std::size_t> heads(keys.count() - 1);
    for (std::size_t i = 0; i < heads.size(); ++i)
        heads[i] = i;
    std::shuffle(heads.begin(), heads.end(), std::mt19937_64(7));
    CountingSink plain;
    std::size_t sampled = 0;
    const Clock::time_point plainStart = Clock::now();
    const double plainCpuStart = cpuSeconds();
    while (sampled < heads.size() && (sampled % 64 != 0 || secondsSince(plainStart) < plainBudget))
        kelvara::plainPass(keys, heads[sampled++], maxDifference, plain);
    const double plainSeconds = secondsSince(plainStart);
    const double plainCpu = cpuSeconds() - plainCpuStart;
    const double scale = static_cast<double>(heads.size()) / static_cast<double>(sampled);
    std::printf("search, indexed       %7.2f s   (%.2f s of processor time; %zu pairs)\n", indexedSeconds, indexedCpu,
                indexed.pairs);
    std::printf("search, plain         %7.2f s   (%.2f s of processor time) %s from %zu of %zu heads\n",
                plainSeconds * scale, plainCpu * scale, sampled < heads.size() ? "extrapolated" : "measured", sampled,
                heads.size());
    std::printf("speed-up of the index %7.0fx  (processor time)\n", plainCpu * scale / indexedCpu);

    std::filesystem::remove_all(folder);
    return 0;
}
