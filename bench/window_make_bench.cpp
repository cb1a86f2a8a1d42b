// How long the window's Make takes over a folder of full-size photos: the first time, and
// again over the same unchanged photos, which the photo-ID cache then gives. For comparison,
// the whole decode of every photo through a bitmap with the cache off, and the work files of
// all the runs compared byte for byte.
//
//   QT_QPA_PLATFORM=offscreen kelvara_bench_window_make_bench [photos] [width] [height]
//
// Defaults: 43 photos of 4000 x 3000. The photos' times are set an hour back, as a camera's
// photos are old when they are read: the cache keeps no file written a moment ago.
#include "app/Label.h"
#include "app/MainUnit.h"
#include "photoid/PhotoMaker.h"
#include "tests/app/FakeDialogs.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using kelvara::TMainForm;

// The window's Make clicked as the user does; seconds until it returns.
double timedMake(TMainForm& form)
{
    QElapsedTimer timer;
    timer.start();
    form.Button1->click();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int photos = argc > 1 ? std::atoi(argv[1]) : 43;
    const int width = argc > 2 ? std::atoi(argv[2]) : 4000;
    const int height = argc > 3 ? std::atoi(argv[3]) : 3000;
    if (photos < 1 || width < 16 || height < 16) {
        std::fprintf(stderr, "usage: kelvara_bench_window_make_bench [photos] [width] [height]\n");
        return 2;
    }

    const kelvara::test::TempFolder folder;
    std::fprintf(stderr, "writing %d photos of %d x %d ...\n", photos, width, height);
    kelvara::TStringList list;
    for (int i = 0; i < photos; ++i) {
        const std::string path = folder / ("IMG_" + std::to_string(1000 + i) + ".jpg");
        kelvara::test::writeJpeg(path, width, height, {}, [i, width, height](int x, int y) {
            return kelvara::Rgb{static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 255 / height),
                                static_cast<std::uint8_t>((x / 7 + y / 5 + i * 37) % 256)};
        });
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        list.add(path);
    }

    kelvara::test::FakeDialogs dialogs;
    TMainForm form(dialogs);
    form.show();
    while (form.AppTitle.empty())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    form.PhotoList = list;
    form.setPhotoIdCacheFile(folder / "photo-ids.sqlite");

    const auto workFile = [&folder](const char* name) { return folder / name; };
    const auto run = [&](const char* name) {
        form.Edit1->setText(QString::fromStdString(workFile(name)));
        return timedMake(form);
    };

    // Before: every photo decoded whole through a bitmap, nothing kept.
    form.Menu.usePhotoIdCache->setChecked(false);
    form.setPhotoMakers(kelvara::makeDecodingPhotoMaker);
    const double bitmapFirst = run("bitmap-1.txt");
    const double bitmapSecond = run("bitmap-2.txt");

    form.setPhotoMakers({});
    const double fastNoCache = run("fast-nocache.txt");
    form.Menu.usePhotoIdCache->setChecked(true);
    const double cachedFirst = run("cache-1.txt");
    const double cachedSecond = run("cache-2.txt");

    const std::string plain = kelvara::test::readFile(workFile("bitmap-1.txt"));
    bool identical = true;
    for (const char* name : {"bitmap-2.txt", "fast-nocache.txt", "cache-1.txt", "cache-2.txt"})
        identical = identical && kelvara::test::readFile(workFile(name)) == plain;

    std::printf("%d photos of %d x %d, window Make, seconds:\n", photos, width, height);
    std::printf("  whole decode through a bitmap, no cache: first %.3f, second %.3f (%.0f %%)\n", bitmapFirst,
                bitmapSecond, 100.0 * bitmapSecond / bitmapFirst);
    std::printf("  fast way, cache off:                     %.3f\n", fastNoCache);
    std::printf("  fast way, cache on:                      first %.3f, second %.3f (%.1f %% of the first)\n",
                cachedFirst, cachedSecond, 100.0 * cachedSecond / cachedFirst);
    std::printf("  work files byte for byte the same: %s\n", identical ? "yes" : "NO");
    form.close();
    return identical ? 0 : 1;
}
