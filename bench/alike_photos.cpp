// Makes the photos and the work file of the many-pairs bench (alike_sets_bench.sh): count
// small JPEG files of their own, whose work lines give all twelve values alike, so that
// every two of them are a pair at any threshold.
//
//   kelvara_bench_alike_photos FOLDER [count]     (default 20000: about 200 million pairs)
#include "platform/BitmapView.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [count]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
    const unsigned long count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
    std::filesystem::create_directories(folder / "photos");
    const std::string photo = kelvara::test::encodeJpeg(16, 16, {}, [](int, int) {
        return kelvara::Rgb{90, 120, 150};
    });
    std::ofstream work(folder / "work.txt", std::ios::binary);
    work << "\"Kelvara\",\"100\"\n\"FileName\",\"JPG_OK\",\"Cube1R\",\"Cube1G\",\"Cube1B\",\"Cube2R\",\"Cube2G\","
            "\"Cube2B\",\"Cube3R\",\"Cube3G\",\"Cube3B\",\"Cube4R\",\"Cube4G\",\"Cube4B\"\n";
    for (unsigned long i = 0; i < count; ++i) {
        const std::filesystem::path path = folder / "photos" / ("IMG_" + std::to_string(i) + ".jpg");
        kelvara::test::writeFile(path.string(), photo);
        work << '"' << path.string() << "\",1";
        for (int k = 0; k < 12; ++k)
            work << ",128";
        work << '\n';
    }
    return work.good() ? 0 : 1;
}
