// How quickly the review window shows its sets on a large work file, and whether it stays
// responsive meanwhile.
//
//   QT_QPA_PLATFORM=offscreen kelvara_bench_review_bench [photos] [spread]
//
// Writes a work file of photo-like keys (about one photo in thirty stored again with its
// values nudged, as a copy at another size would be) and a small real JPEG for every photo,
// opens the window on it with the real thumbnail loader, and times: opening until the first
// sets are shown, then each of a few threshold changes until its sets are shown, then a
// run of quick changes until the last one's sets are shown. A timer ticking every 5 ms
// measures the longest the window went without handling its events.
#include "compare/JsonResult.h"

#include "app/ReviewWindow.h"
#include "app/ThumbnailCache.h"
#include "tests/app/FakeDialogs.h"
#include "tests/support/JpegFixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// The work file, and one photo per line: the photos of pairs are read for their facts,
// the rest are there as a library's would be.
void writeLibrary(const fs::path& folder, std::size_t photos, int cellSpread)
{
    const std::string jpeg = kelvara::test::encodeJpeg(64, 48, {}, [](int x, int y) {
        return kelvara::Rgb{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5), 90};
    });
    std::ofstream work(folder / "Work.txt", std::ios::binary);
    work << "\"Kelvara\",\"100\"\r\n\"FileName\",\"JPG_OK\",\"Cube1R\",\"Cube1G\",\"Cube1B\",\"Cube2R\",\"Cube2G\","
            "\"Cube2B\",\"Cube3R\",\"Cube3G\",\"Cube3B\",\"Cube4R\",\"Cube4G\",\"Cube4B\"\r\n";
    std::mt19937 random(42);
    std::uniform_int_distribution<int> level(0, 255);
    std::uniform_int_distribution<int> spread(-cellSpread, cellSpread);
    std::uniform_int_distribution<int> nudge(-3, 3);
    std::uniform_int_distribution<int> copyChance(0, 29);
    std::array<int, 12> last{};
    for (std::size_t i = 0; i < photos; ++i) {
        if (i % 1000 == 0)
            fs::create_directories(folder / std::to_string(i / 1000));
        const fs::path photo = folder / std::to_string(i / 1000) / ("IMG_" + std::to_string(i) + ".jpg");
        std::ofstream(photo, std::ios::binary) << jpeg;
        std::array<int, 12> values{};
        const bool copy = i > 0 && copyChance(random) == 0;
        const int base = level(random);
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] = std::clamp(copy ? last[k] + nudge(random) : base + spread(random), 0, 255);
        work << '"' << photo.string() << "\",1";
        for (const int value : values)
            work << ',' << value;
        work << "\r\n";
        last = values;
    }
}

// The longest gap between two ticks of a 5 ms timer: how long the window went deaf.
class Responsiveness {
public:
    Responsiveness()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { longest_ = std::max(longest_, sinceTick_.restart()); });
    }
    void start()
    {
        longest_ = 0;
        sinceTick_.start();
        timer_.start();
    }
    qint64 stop()
    {
        timer_.stop();
        return longest_;
    }

private:
    QTimer timer_;
    QElapsedTimer sinceTick_;
    qint64 longest_ = 0;
};

// Waits for the window's next sets; the milliseconds since `since`.
double waitForSets(kelvara::TReviewForm& form, const QElapsedTimer& since)
{
    QEventLoop loop;
    const QMetaObject::Connection shown =
        QObject::connect(&form, &kelvara::TReviewForm::setsShown, &loop, &QEventLoop::quit);
    QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(shown);
    return static_cast<double>(since.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t photos = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
    const int spread = argc > 2 ? std::atoi(argv[2]) : 100;
    QApplication application(argc, argv);
    // The window keeps its size in the settings: the bench's own, not the program's.
    QApplication::setApplicationName(QStringLiteral("kelvara-review-bench"));

    const fs::path folder = fs::temp_directory_path() / ("kelvara-review-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::printf("writing %zu photos and their work file...\n", photos);
    std::fflush(stdout);
    writeLibrary(folder, photos, spread);

    kelvara::test::FakeDialogs dialogs;
    kelvara::ThumbnailCache thumbnails;
    kelvara::TReviewForm form(dialogs);
    form.setThumbnails(&thumbnails);
    form.resize(1200, 800);
    form.show();
    Responsiveness deaf;

    deaf.start();
    QElapsedTimer clock;
    clock.start();
    form.review((folder / "Work.txt").string(), 15);
    const double opened = waitForSets(form, clock);
    std::printf("%zu photos: first sets shown %.0f ms after opening (%s)\n", photos, opened,
                kelvara::copySetsSummary(form.shownSets()).c_str());

    for (const int threshold : {20, 10, 30, 15}) {
        clock.restart();
        form.ThresholdSpin->setValue(threshold);
        const double took = waitForSets(form, clock);
        std::printf("threshold %d: sets shown after %.0f ms (%s)\n", threshold, took,
                    kelvara::copySetsSummary(form.shownSets()).c_str());
    }

    // A slider dragged: a new value every 20 ms, then the last one's sets.
    clock.restart();
    for (int threshold = 16; threshold <= 25; ++threshold) {
        form.ThresholdSpin->setValue(threshold);
        QElapsedTimer step;
        step.start();
        while (step.elapsed() < 20)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QElapsedTimer sinceLast;
    sinceLast.start();
    const double dragged = waitForSets(form, sinceLast);
    std::printf("ten changes 20 ms apart: the last one's sets shown %.0f ms after it (threshold %d, %s)\n", dragged,
                form.ThresholdSpin->value(), kelvara::copySetsSummary(form.shownSets()).c_str());
    std::printf("longest the window went without handling events: %lld ms\n", static_cast<long long>(deaf.stop()));

    fs::remove_all(folder);
    return 0;
}
