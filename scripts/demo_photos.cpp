// Draws a small collection for the demo: a few landscapes, and copies of some of them
// resized, re-encoded and renamed into other folders, as a real collection grows them.
// The copies are drawn again at their own size rather than scaled from the first file.
#include "tests/support/JpegFixtures.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace {

using kelvara::Rgb;
using kelvara::test::JpegOptions;
using kelvara::test::Subsampling;

struct Scene {
    Rgb skyTop;
    Rgb skyBottom;
    Rgb ground;
    double sunX;      // 0..1 across
    double sunY;      // 0..1 down
    double hillPhase; // shifts the hills' outline
};

const Scene scenes[] = {
    {{30, 60, 160}, {250, 170, 90}, {40, 90, 40}, 0.25, 0.30, 0.0},       // evening
    {{90, 170, 240}, {200, 230, 250}, {60, 140, 60}, 0.75, 0.20, 1.7},    // summer
    {{20, 20, 60}, {80, 60, 120}, {20, 30, 30}, 0.50, 0.15, 3.1},         // night
    {{170, 190, 200}, {230, 235, 240}, {230, 230, 235}, 0.60, 0.35, 4.4}, // snow
    {{200, 80, 40}, {250, 220, 120}, {120, 70, 30}, 0.40, 0.45, 5.9},     // desert
    {{60, 120, 130}, {150, 200, 190}, {20, 80, 110}, 0.85, 0.25, 0.9},    // coast
};

std::uint8_t mix(std::uint8_t a, std::uint8_t b, double t)
{
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
}

Rgb mix(Rgb a, Rgb b, double t)
{
    return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)};
}

// The scene at (u, v), both 0..1, so every size shows the same picture.
Rgb pixel(const Scene& scene, double u, double v)
{
    const double hill = 0.62 + 0.08 * std::sin(u * 7.0 + scene.hillPhase) + 0.04 * std::sin(u * 19.0);
    if (v > hill) {
        const double grass = 0.5 + 0.5 * std::sin(u * 90.0 + v * 40.0);
        return mix(scene.ground, {0, 0, 0}, 0.15 * grass + 0.3 * (v - hill));
    }
    const double du = (u - scene.sunX) * 4.0 / 3.0;
    const double dv = v - scene.sunY;
    if (du * du + dv * dv < 0.006)
        return {255, 240, 180};
    return mix(scene.skyTop, scene.skyBottom, v / hill);
}

void draw(const std::filesystem::path& file, const Scene& scene, int width, int height, const JpegOptions& options)
{
    std::filesystem::create_directories(file.parent_path());
    kelvara::test::writeJpeg(file, width, height, options,
                             [&](int x, int y) { return pixel(scene, (x + 0.5) / width, (y + 0.5) / height); });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: kelvara_demo_photos FOLDER\n", stderr);
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        int number = 1;
        for (const Scene& scene : scenes) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.jpg", number++);
            draw(folder / "camera" / name, scene, 800, 600, {});
        }
        JpegOptions small;
        small.quality = 60;
        draw(folder / "shared/holiday/evening.jpg", scenes[0], 320, 240, small);
        JpegOptions web;
        web.quality = 75;
        web.progressive = true;
        draw(folder / "shared/web/summer-640.jpg", scenes[1], 640, 480, web);
        JpegOptions archive;
        archive.quality = 95;
        archive.subsampling = Subsampling::S444;
        draw(folder / "backup/2024/night sky.jpg", scenes[2], 1024, 768, archive);
        draw(folder / "backup/2024/IMG_0001 (copy).jpg", scenes[0], 800, 600, {});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvara_demo_photos: %s\n", error.what());
        return 1;
    }
    return 0;
}
