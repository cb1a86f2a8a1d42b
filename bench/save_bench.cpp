// What Make's saves cost on a large collection, with the saves after every 101 photos and
// with the saves spaced by SavePolicy, side by side.
//
//   kelvara_bench_save_bench [photos] [distinct]
//
// The collection is a tree of hard links to a few small JPEGs, so the run measures Make and
// its saves and not the decoding of large photos. Each way runs in a child process of its own
// (its peak memory is its own) and shows: the run's wall time, the number of saves, the time
// they took (from the progress of the photo before a save to MakeProgress::saved) and its
// share of the run, the bytes they wrote (the file's size at each save) against the final
// file's, and the longest run time between two saves. The two final files must be the same.
#include "photoid/MakeRun.h"
#include "platform/AppTitle.h"
#include "platform/StringList.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

class SaveMeter : public kelvara::MakeProgress {
public:
    void progress(std::size_t, std::size_t, const std::string&) override { lastPhoto_ = Clock::now(); }
    void saved(const std::string& fileName) override
    {
        const Clock::time_point savedAt = Clock::now();
        saving += savedAt - lastPhoto_;
        longestSpacing = std::max(longestSpacing, lastPhoto_ - lastSave_);
        struct stat info {};
        if (::stat(fileName.c_str(), &info) == 0)
            bytes += static_cast<std::uint64_t>(info.st_size);
        finalBytes = static_cast<std::uint64_t>(info.st_size);
        ++saves;
        lastSave_ = Clock::now();
    }

    Clock::duration saving{};
    Clock::duration longestSpacing{};
    std::uint64_t bytes = 0;
    std::uint64_t finalBytes = 0;
    std::size_t saves = 0;

private:
    Clock::time_point lastPhoto_ = Clock::now();
    Clock::time_point lastSave_ = Clock::now();
};

// Runs Make over photos in a child process and prints one line of figures.
bool measure(const char* way, double share, const kelvara::TStringList& photos, const std::string& workFile,
             const std::string& tempDir)
{
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        kelvara::MakeSettings settings;
        settings.appTitle = kelvara::AppTitle;
        settings.tempDir = tempDir;
        settings.saves.share = share;
        SaveMeter meter;
        kelvara::TStringList workLines;
        const Clock::time_point start = Clock::now();
        try {
            kelvara::runMake(
                photos, [&] { return workFile; }, std::stop_token(), meter, workLines, settings);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "save_bench: %s\n", error.what());
            ::_exit(1);
        }
        const double wall = seconds(Clock::now() - start);
        std::printf("%-14s %8.2f %6zu %9.2f %6.2f %% %10.1f %8.2f %8.1f %8.2f", way, wall, meter.saves,
                    seconds(meter.saving), 100.0 * seconds(meter.saving) / wall, static_cast<double>(meter.bytes) / 1e6,
                    static_cast<double>(meter.finalBytes) / 1e6,
                    static_cast<double>(meter.bytes) /
                        static_cast<double>(std::max<std::uint64_t>(meter.finalBytes, 1)),
                    seconds(meter.longestSpacing));
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    std::printf(" %8.0f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t photos = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
    const int distinct = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    const kelvara::test::TempFolder folder;
    const std::string tempDir = folder / "temp/";
    std::filesystem::create_directories(tempDir);

    std::vector<std::string> originals;
    for (int i = 0; i < distinct; ++i) {
        originals.push_back(folder / ("original" + std::to_string(i) + ".jpg"));
        kelvara::test::writeGradientJpeg(originals.back(), 64 + i, 48);
    }
    kelvara::TStringList list;
    list.lines().reserve(photos);
    char name[64];
    for (std::size_t i = 0; i < photos; ++i) {
        std::snprintf(name, sizeof name, "collection/%04zu/IMG_%07zu.jpg", i / 1000, i);
        const std::string path = folder / name;
        if (i % 1000 == 0)
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::create_hard_link(originals[i % originals.size()], path);
        list.add(path);
    }

    std::printf("%zu photos, hard links to %d JPEGs; each way in a process of its own\n\n", photos, distinct);
    std::printf("%-14s %8s %6s %9s %8s %10s %8s %8s %8s %8s\n", "saves", "run s", "saves", "saving s", "share",
                "written MB", "final MB", "x final", "gap s", "peak MB");
    const std::string every101 = folder / "every101.txt";
    const std::string spaced = folder / "spaced.txt";
    if (!measure("every 101", 1.0, list, every101, tempDir) || !measure("spaced", 0.02, list, spaced, tempDir)) {
        std::fprintf(stderr, "save_bench: a run failed\n");
        return 1;
    }
    const std::string text = kelvara::test::readFile(every101);
    const bool same = text == kelvara::test::readFile(spaced);
    std::printf("\nfinal work files: %s (%zu bytes)\n", same ? "identical" : "DIFFERENT", text.size());
    return same ? 0 : 1;
}
