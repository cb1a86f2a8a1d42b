/*
 * Runs the cache against real JPEG files in a temporary folder and watches it through a signal
 * spy. A test asks for a path, gets a null image while the load is queued, then runs the event
 * loop until the ready signal names that path and asks again for the picture or the failure.
 * Nothing is delivered while a test keeps the event loop from running, and several tests count
 * pending loads on that basis. Two tests pass in their own decode function to control when a load
 * fails or how long it runs.
 */
#include "app/ThumbnailCache.h"

#include "platform/Errors.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace kelvara {
namespace {

// The channels lie far apart, so red and blue swapped in a decode would miss the tolerance by a
// wide margin.
constexpr Rgb PhotoColour{40, 150, 220};

class ThumbnailCacheTest : public testing::Test {
protected:
    // A flat photo of that size, as the file name.
    std::string photo(const std::string& name, int width = 1600, int height = 1200)
    {
        const std::string path = folder_ / name;
        test::writeSolidJpeg(path, width, height, PhotoColour);
        return path;
    }

    // Many photos cheaply: one encoded, written under count names.
    std::vector<std::string> photos(int count)
    {
        // The photos share their bytes but not their paths, and the cache is asked by path, so
        // each one still needs its own load.
        const std::string bytes = test::encodeJpeg(1600, 1200, {}, [](int, int) { return PhotoColour; });
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(folder_ / ("photo" + std::to_string(i) + ".jpg"));
            test::writeFile(paths.back(), bytes);
        }
        return paths;
    }

    // The path is the signal's first argument. Failed loads are listed too, since the signal is
    // sent for them as well.
    static std::vector<std::string> arrived(const QSignalSpy& spy)
    {
        std::vector<std::string> paths;
        for (const QList<QVariant>& arguments : spy)
            paths.push_back(arguments.at(0).value<std::string>());
        return paths;
    }

    // Runs the event loop for up to ten seconds and returns false if the path never came. It looks
    // at everything the spy has recorded, so an earlier signal for the same path satisfies it at
    // once: clear the spy before waiting for a second load of one path.
    static bool waitFor(QSignalSpy& spy, const std::string& path)
    {
        return QTest::qWaitFor([&] { return std::ranges::count(arrived(spy), path) > 0; }, 10000);
    }

    test::TempFolder folder_;
};

TEST_F(ThumbnailCacheTest, AskingGivesNothingFirstThenSignalsAndGivesTheShrunkPhoto)
{
    ThumbnailCache cache;
    QSignalSpy ready(&cache, &ThumbnailSource::thumbnailReady);
    const std::string path = photo("wide.jpg", 1600, 1200);

    EXPECT_TRUE(cache.thumbnail(path).isNull());
    ASSERT_TRUE(waitFor(ready, path));
    const QImage image = cache.thumbnail(path);
    ASSERT_FALSE(image.isNull());
    // The longer side is brought down to 160 by default: 1600 by 1200 is divided by 10.
    EXPECT_EQ(image.size(), QSize(160, 120));
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    for (const QPoint at : {QPoint(0, 0), QPoint(159, 119), QPoint(80, 60)}) {
        const QColor colour = image.pixelColor(at);
        // JPEG is lossy, so each channel may be off by a few steps even in a flat picture.
        EXPECT_LE(std::abs(colour.red() - PhotoColour.r), 3);
        EXPECT_LE(std::abs(colour.green() - PhotoColour.g), 3);
        EXPECT_LE(std::abs(colour.blue() - PhotoColour.b), 3);
    }
    EXPECT_FALSE(cache.failed(path));

    // Here the height is the longer side: 1000 goes to 50, a factor of 20, and the width of 300 to
    // 15.
    ThumbnailCache small(50);
    QSignalSpy smallReady(&small, &ThumbnailSource::thumbnailReady);
    const std::string tall = photo("tall.jpg", 300, 1000);
    (void)small.thumbnail(tall);
    ASSERT_TRUE(waitFor(smallReady, tall));
    EXPECT_EQ(small.thumbnail(tall).size(), QSize(15, 50));
}

TEST_F(ThumbnailCacheTest, AskingAgainWhileItLoadsQueuesNoSecondLoad)
{
    ThumbnailCache cache;
    QSignalSpy ready(&cache, &ThumbnailSource::thumbnailReady);
    const std::string path = photo("photo.jpg");

    // No events are processed between these requests, so each one finds the first load still
    // pending and must join it.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(cache.thumbnail(path).isNull());
    EXPECT_EQ(cache.pendingLoads(), 1);
    ASSERT_TRUE(waitFor(ready, path));
    EXPECT_EQ(cache.pendingLoads(), 0);
    // The wait above returns at the first signal; this lets a surplus second one arrive before the
    // count is taken.
    QCoreApplication::processEvents();
    EXPECT_EQ(ready.count(), 1);
    EXPECT_FALSE(cache.thumbnail(path).isNull());
    EXPECT_EQ(cache.pendingLoads(), 0);
}

TEST_F(ThumbnailCacheTest, WhatCannotBeLoadedEndsFailedAndIsNotTriedAgain)
{
    // A valid JPEG, of which only the first 100 bytes are written below, so that file starts
    // properly and then breaks off.
    const std::string whole = test::encodeJpeg(64, 48, {}, [](int, int) { return PhotoColour; });
    test::writeFile(folder_ / "notes.jpg", "These are no pixels.\n");
    test::writeFile(folder_ / "header cut short.jpg", whole.substr(0, 100));
    test::writeFile(folder_ / "empty.jpg", "");
    ThumbnailCache cache;
    QSignalSpy ready(&cache, &ThumbnailSource::thumbnailReady);
    for (const std::string& path :
         {folder_ / "notes.jpg", folder_ / "header cut short.jpg", folder_ / "empty.jpg", folder_ / "missing.jpg"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(cache.thumbnail(path).isNull());
        // A failed load signals as a finished one does; without that, a view could not tell a
        // failure from a load still under way.
        ASSERT_TRUE(waitFor(ready, path));
        EXPECT_TRUE(cache.failed(path));
        EXPECT_NE(cache.failure(path).find(path), std::string::npos) << cache.failure(path);
        // Asking after the failure still gives null, and the count of 0 that follows shows that it
        // queued no new load.
        EXPECT_TRUE(cache.thumbnail(path).isNull());
        EXPECT_EQ(cache.pendingLoads(), 0);
    }
}

// A view that repaints asks again and again: that retries nothing. A photo that left the view and
// is asked for again is tried again, and may load now (a disk that was away is back).
TEST_F(ThumbnailCacheTest, AFailureIsTriedAgainOnceAskedForAgainAfterLeavingTheView)
{
    const std::string path = folder_ / "photo.jpg";
    // The decode function runs on a worker thread while the test reads and sets these two, hence
    // the atomics.
    std::atomic<int> decodes = 0;
    std::atomic<bool> readable = false;
    // Counts each attempt and fails as a missing file would until the test flips the switch; from
    // then on it does the real decode.
    ThumbnailCache cache(160, nullptr, [&](const std::string& file, int side, const DecodeControl& control) {
        ++decodes;
        if (!readable)
            throw EFOpenError(file, ENOENT);
        return decodeJpegScaled(file, side, control);
    });
    test::writeSolidJpeg(path, 400, 300, PhotoColour);
    QSignalSpy ready(&cache, &ThumbnailSource::thumbnailReady);
    cache.keepOnly({path});
    EXPECT_TRUE(cache.thumbnail(path).isNull());
    ASSERT_TRUE(waitFor(ready, path));
    ASSERT_TRUE(cache.failed(path));
    // Each round acts as one repaint. The path stays in the kept set, so its failure is remembered
    // and the decode count stays at 1.
    for (int repaint = 0; repaint < 3; ++repaint) {
        cache.keepOnly({path});
        EXPECT_TRUE(cache.thumbnail(path).isNull());
        EXPECT_TRUE(cache.failed(path));
    }
    EXPECT_EQ(cache.pendingLoads(), 0);
    EXPECT_EQ(decodes, 1);

    readable = true;
    // Leaving the path out of the kept set is what forgets the failure; the next request is then
    // treated as a first one.
    cache.keepOnly({}); // scrolled away
    EXPECT_FALSE(cache.failed(path));
    cache.keepOnly({path}); // and back
    // The spy still holds the signal of the failed load, which would end the next wait before the
    // new load is done.
    ready.clear();
    EXPECT_TRUE(cache.thumbnail(path).isNull());
    ASSERT_TRUE(waitFor(ready, path));
    EXPECT_FALSE(cache.failed(path));
    EXPECT_FALSE(cache.thumbnail(path).isNull());
    EXPECT_EQ(decodes, 2);
}

// A picture belongs to the file it was made of: a file replaced at the same path, or one
// that failed and was mended since, is loaded again when asked for.
TEST_F(ThumbnailCacheTest, AChangedFileIsLoadedAgain)
{
    const std::string path = folder_ / "photo.jpg";
    // The first picture is red and its replacement blue, each with the other channel at 30, so one
    // channel above 180 tells which file the thumbnail came from.
    test::writeSolidJpeg(path, 64, 48, Rgb{200, 30, 30});
    ThumbnailCache cache;
    QSignalSpy ready(&cache, &ThumbnailSource::thumbnailReady);
    (void)cache.thumbnail(path);
    ASSERT_TRUE(waitFor(ready, path));
    ASSERT_FALSE(cache.thumbnail(path).isNull());
    EXPECT_GT(cache.thumbnail(path).pixelColor(10, 10).red(), 180);

    test::writeSolidJpeg(folder_ / "other.jpg", 80, 60, Rgb{30, 30, 200});
    // Renaming over the path swaps in a finished file in one step, so a load can't meet a
    // half-written one.
    std::filesystem::rename(folder_ / "other.jpg", path);
    ready.clear();
    EXPECT_TRUE(cache.thumbnail(path).isNull()) << "the old picture is not the file's any more";
    ASSERT_TRUE(waitFor(ready, path));
    ASSERT_FALSE(cache.thumbnail(path).isNull());
    EXPECT_GT(cache.thumbnail(path).pixelColor(10, 10).blue(), 180);

    const std::string broken = folder_ / "broken.jpg";
    test::writeFile(broken, "no pixels yet");
    ready.clear();
    (void)cache.thumbnail(broken);
    ASSERT_TRUE(waitFor(ready, broken));
    ASSERT_TRUE(cache.failed(broken));
    test::writeSolidJpeg(folder_ / "mended.jpg", 64, 48, PhotoColour);
    std::filesystem::rename(folder_ / "mended.jpg", broken);
    ready.clear();
    // Null here means a new load was queued: the remembered failure belonged to the file that has
    // been replaced.
    EXPECT_TRUE(cache.thumbnail(broken).isNull());
    ASSERT_TRUE(waitFor(ready, broken));
    EXPECT_FALSE(cache.failed(broken));
    EXPECT_FALSE(cache.thumbnail(broken).isNull());
}

TEST_F(ThumbnailCacheTest, KeepOnlyDropsTheQueuedLoadsOutOfView)
{
    const std::vector<std::string> paths = photos(50);
    ThumbnailCache cache;
    QSignalSpy ready(&cache, &ThumbnailSource::thumbnailReady);
    for (const std::string& path : paths)
        (void)cache.thumbnail(path);
    EXPECT_EQ(cache.pendingLoads(), 50);

    // The last one asked for, with 49 requests ahead of it, so it has most likely not been started
    // when the others are dropped.
    const std::string& kept = paths.back();
    cache.keepOnly({kept});
    // Only the loads a worker had already started go on, beside the one kept.
    const int workers = std::max(1, QThread::idealThreadCount() - 1);
    // With 8 ideal threads that is 7 workers, so at most 8 loads remain; with a single thread it
    // is 1 worker and at most 2.
    EXPECT_LE(cache.pendingLoads(), workers + 1);
    ASSERT_TRUE(waitFor(ready, kept));
    // The loads already running must finish too before the signals are counted. A dropped load
    // sends none, which the limit below checks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.pendingLoads() == 0; }, 10000));
    EXPECT_LE(ready.count(), workers + 1);
    EXPECT_FALSE(cache.thumbnail(kept).isNull());

    // A dropped photo asked for again loads as any other.
    (void)cache.thumbnail(paths.front());
    // If the first photo was among the loads already running, its signal is in the spy and this
    // returns at once, with the picture ready.
    ASSERT_TRUE(waitFor(ready, paths.front()));
    EXPECT_FALSE(cache.thumbnail(paths.front()).isNull());
}

TEST_F(ThumbnailCacheTest, BeyondItsBudgetTheLeastRecentlyAskedForGo)
{
    const std::vector<std::string> paths = photos(3);
    ThumbnailCache cache(16);
    QSignalSpy ready(&cache, &ThumbnailSource::thumbnailReady);
    const auto load = [&](const std::string& path) {
        (void)cache.thumbnail(path);
        // A failed assertion here leaves only the lambda, not the test.
        ASSERT_TRUE(waitFor(ready, path));
    };
    load(paths[0]);
    // The budget is set from the measured size of one image, so that exactly two fit. At 16 by 12
    // pixels and 3 bytes each, that is 576 bytes, and the budget 1152.
    const qsizetype oneImage = cache.thumbnail(paths[0]).sizeInBytes();
    cache.setMemoryBudget(2 * oneImage);
    load(paths[1]);
    EXPECT_FALSE(cache.thumbnail(paths[0]).isNull()); // now asked for after the second
    // From oldest to newest request the order is now second, first, third. Three images exceed the
    // budget for two, so the second goes.
    load(paths[2]);

    EXPECT_FALSE(cache.thumbnail(paths[0]).isNull());
    EXPECT_FALSE(cache.thumbnail(paths[2]).isNull());
    // This must come after the two checks above: asking for the dropped photo also queues its
    // load, which the next line counts.
    EXPECT_TRUE(cache.thumbnail(paths[1]).isNull());
    EXPECT_EQ(cache.pendingLoads(), 1); // and it loads again

    // The third photo was the last one found in memory, so it counts as the newest and stays even
    // with no budget at all.
    cache.setMemoryBudget(0);
    EXPECT_TRUE(cache.thumbnail(paths[0]).isNull());
    EXPECT_FALSE(cache.thumbnail(paths[2]).isNull()); // the newest stays
}

TEST_F(ThumbnailCacheTest, DestroyingItWithLoadsInFlightIsClean)
{
    const std::vector<std::string> paths = photos(20);
    int signalled = 0;
    // Outlives the cache, so a signal sent late would still find its receiver and be counted.
    QObject receiver;
    {
        ThumbnailCache cache;
        QObject::connect(&cache, &ThumbnailSource::thumbnailReady, &receiver, [&] { ++signalled; });
        for (const std::string& path : paths)
            (void)cache.thumbnail(path);
        // Sleeping blocks this thread without running its event loop, so no result is delivered
        // before the cache is destroyed.
        QThread::msleep(5); // let a worker be in the middle of a decode
    }
    // Results posted by the loads that were running reach nothing.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(signalled, 0);
}

// Closing the window while a huge photo decodes: the cache stops the decode rather than wait
// for it. The decode here holds until it is stopped (or gives up after a long while, which is
// the fault), then hands the stop to the real decode of a huge photo.
TEST_F(ThumbnailCacheTest, DestroyingItStopsTheDecodeInWork)
{
    const std::string path = photo("huge.jpg", 8000, 6000);
    std::mutex mutex;
    // The waiting call that also takes a stop token exists only on condition_variable_any.
    std::condition_variable_any changed;
    bool started = false;
    // Both results are read without the lock after the cache is gone, which relies on its
    // destructor waiting for the running decode to end.
    bool stopSeen = false;
    bool stoppedDecode = false;
    {
        ThumbnailCache cache(160, nullptr, [&](const std::string& file, int side, const DecodeControl& control) {
            std::unique_lock lock(mutex);
            started = true;
            changed.notify_all();
            // The predicate is never true, so the wait ends only on a stop or after 30 seconds,
            // and returns false either way. The stop token itself then tells which it was.
            stopSeen = changed.wait_for(lock, control.stop, std::chrono::seconds(30), [] { return false; }) ||
                       control.stop.stop_requested();
            lock.unlock();
            try {
                // The token already asks for a stop, so the real decoder has to notice it and
                // throw instead of working through 8000 by 6000 pixels.
                return decodeJpegScaled(file, side, control);
            } catch (const EStopped&) {
                stoppedDecode = true;
                // Passed on so that the cache sees the stop just as it would from the decoder
                // itself.
                throw;
            }
        });
        (void)cache.thumbnail(path);
        // Declared after the cache, so it is released first at the end of the scope. Held any
        // longer, it would keep the decode from waking while the destructor waits for it.
        std::unique_lock lock(mutex);
        // The scope may end only once the decode is running; before that, the load could be
        // dropped from the queue and no stop would be seen.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return started; }));
    }
    EXPECT_TRUE(stopSeen);
    EXPECT_TRUE(stoppedDecode);
}

} // namespace
} // namespace kelvara
