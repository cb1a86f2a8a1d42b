// How the review window's clean-up moves many copies to the trash and back while the window
// goes on answering.
//
//   kelvara_bench_cleanup_bench [copies]      (20000 unless given)
//
// Makes a keeper and nine copies per set in a temporary folder, with the desktop's trash
// ($XDG_DATA_HOME) on the same file system, and runs the window's clean-up session on them:
// the moves (journalled), then their Undo. A timer that fires on every turn of the event loop
// measures the longest the window's thread went without handling its events.
#include "app/CleanUpJournal.h"
#include "app/ReviewCleanUp.h"
#include "tests/support/JpegFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t CopiesPerSet = 9;

kelvara::SetPhoto photoAt(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        std::abort();
    kelvara::SetPhoto photo;
    photo.path = path;
    photo.width = 32;
    photo.height = 24;
    photo.bytes = static_cast<std::uint64_t>(status.st_size);
    photo.modified = status.st_mtime;
    return photo;
}

kelvara::ComparisonResult writeSets(const fs::path& folder, std::size_t copies)
{
    const std::string jpeg = kelvara::test::encodeJpeg(32, 24, {}, [](int x, int y) {
        return kelvara::Rgb{static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 10), 90};
    });
    kelvara::ComparisonResult result;
    result.workFile = (folder / "Work.txt").string();
    for (std::size_t made = 0; made < copies;) {
        const std::size_t set = result.sets.size();
        const fs::path sub = folder / std::to_string(set / 100);
        fs::create_directories(sub);
        const std::string keeper = (sub / ("keeper " + std::to_string(set) + ".jpg")).string();
        std::ofstream(keeper, std::ios::binary) << jpeg << std::string(100, '\0');
        kelvara::CopySet copySet;
        copySet.keeper = photoAt(keeper);
        for (std::size_t i = 0; i < CopiesPerSet && made < copies; ++i, ++made) {
            const std::string copy =
                (sub / ("copy " + std::to_string(set) + "-" + std::to_string(i) + ".jpg")).string();
            std::ofstream(copy, std::ios::binary) << jpeg;
            copySet.copies.push_back({photoAt(copy), 1});
        }
        result.sets.push_back(std::move(copySet));
    }
    return result;
}

struct Run {
    double seconds = 0;
    double longestGapMs = 0;
    double startMs = 0; // of it, the start on the window's thread
    kelvara::CleanUpOutcome outcome;
};

// Starts the run, then spins the event loop until it ends, timing every turn.
template <typename Start> Run timed(kelvara::CleanUpSession& session, Start start)
{
    Run run;
    QEventLoop loop;
    QObject::connect(&session, &kelvara::CleanUpSession::finished, &loop,
                     [&run, &loop](const kelvara::CleanUpOutcome& outcome) {
                         run.outcome = outcome;
                         loop.quit();
                     });
    QElapsedTimer clock;
    QElapsedTimer sinceTurn;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&run, &sinceTurn] {
        run.longestGapMs = std::max(run.longestGapMs, static_cast<double>(sinceTurn.nsecsElapsed()) / 1e6);
        sinceTurn.restart();
    });
    clock.start();
    sinceTurn.start();
    start(); // the journal is written here, on the window's thread: it counts as a gap
    run.startMs = static_cast<double>(sinceTurn.nsecsElapsed()) / 1e6;
    run.longestGapMs = run.startMs;
    sinceTurn.restart();
    turn.start();
    loop.exec();
    run.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::size_t copies = argc > 1 ? std::stoul(argv[1]) : 20000;
    const fs::path folder = fs::temp_directory_path() / ("kelvara-cleanup-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "data");
    // Before any thread starts: the trash and the journal go under it.
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1); // NOLINT(concurrency-mt-unsafe)

    const kelvara::ComparisonResult result = writeSets(folder / "photos", copies);
    kelvara::CleanUpSession session(kelvara::defaultCleanUpJournalFile());
    const Run moved = timed(session, [&] { session.start(result); });
    const Run undone = timed(session, [&] { session.startUndo(); });

    std::printf("copies: %zu in %zu sets\n", copies, result.sets.size());
    std::printf("move to trash: %zu moved, %zu skipped in %.2f s (%.0f files/s), longest without events %.1f ms "
                "(starting: %.1f ms)\n",
                moved.outcome.summary.moved, moved.outcome.summary.skipped, moved.seconds,
                static_cast<double>(moved.outcome.summary.moved) / moved.seconds, moved.longestGapMs, moved.startMs);
    std::printf("undo: %zu restored in %.2f s (%.0f files/s), longest without events %.1f ms (starting: %.1f ms)\n",
                undone.outcome.restored, undone.seconds, static_cast<double>(undone.outcome.restored) / undone.seconds,
                undone.longestGapMs, undone.startMs);
    fs::remove_all(folder);
    const bool ok = moved.outcome.summary.moved == copies && undone.outcome.restored == copies &&
                    moved.longestGapMs < 100 && undone.longestGapMs < 100;
    return ok ? 0 : 1;
}
