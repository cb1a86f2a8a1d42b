/*
 * Computes the pixels of a repeatable noise picture and of its resized versions. naturalPixel adds
 * seven octaves of interpolated hashNoise to a flattened gradientPixel, and resizedNaturalPicture
 * returns a function that samples it on demand, so no picture is stored. Each result depends only
 * on coordinates, size and factor.
 */
#include "tests/support/DetailFixtures.h"

#include <algorithm>
#include <cmath>

namespace kelvara::test {
namespace {

double hashNoise(int x, int y, int octave)
{
    // Unsigned products wrap around, so large coordinates cannot cause signed overflow here.
    auto hash = static_cast<unsigned>(x) * 73856093U ^ static_cast<unsigned>(y) * 19349663U ^
                static_cast<unsigned>(octave) * 83492791U;
    hash ^= hash >> 13;
    hash *= 0x5bd1e995U;
    hash ^= hash >> 15;
    // The remainder runs from 0 to 1000, which maps to -1 to 1: 250 gives -0.5.
    return static_cast<double>(hash % 1001) / 500.0 - 1;
}

} // namespace

Rgb naturalPixel(int x, int y, int width, int height)
{
    // The bilinear filter asks for column -1 and for column width; clamping answers with the edge
    // and keeps the divisions below non-negative.
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    // Random values on grids of 1 to 64 pixels, each interpolated smoothly, of equal amplitude.
    double detail = 0;
    for (int octave = 0; octave < 7; ++octave) {
        const int cell = 1 << octave;
        const int cx = x / cell;
        const int cy = y / cell;
        // For x = 13 and cell = 8, cx is 1 and fx is 0.625.
        const double fx = static_cast<double>(x % cell) / cell;
        const double fy = static_cast<double>(y % cell) / cell;
        const double top = hashNoise(cx, cy, octave) * (1 - fx) + hashNoise(cx + 1, cy, octave) * fx;
        const double bottom = hashNoise(cx, cy + 1, octave) * (1 - fx) + hashNoise(cx + 1, cy + 1, octave) * fx;
        detail += 14 * (top * (1 - fy) + bottom * fy);
    }
    const Rgb base = gradientPixel(x, y, width, height);
    const auto shade = [detail](std::uint8_t value) {
        // Halving and adding 64 leaves room for the detail, which can reach 98 either way; the
        // clamp catches the rest.
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(value / 2.0 + 64 + detail)), 0, 255));
    };
    return {shade(base.r), shade(base.g), shade(base.b)};
}

PixelFunction resizedNaturalPicture(int width, int height, double factor)
{
    const auto source = [width, height](int x, int y) { return naturalPixel(x, y, width, height); };
    return [factor, source](int x, int y) {
        if (factor < 1) {
            const int n = static_cast<int>(std::lround(1 / factor));
            int r = 0, g = 0, b = 0;
            for (int dy = 0; dy < n; ++dy)
                for (int dx = 0; dx < n; ++dx) {
                    const Rgb p = source(x * n + dx, y * n + dy);
                    r += p.r, g += p.g, b += p.b;
                }
            // Adding half the divisor rounds to nearest.
            const auto mean = [n](int sum) { return static_cast<std::uint8_t>((sum + n * n / 2) / (n * n)); };
            return Rgb{mean(r), mean(g), mean(b)};
        }
        // Aligns pixel centres: at factor 2, x = 0 maps to -0.25.
        const double sx = (x + 0.5) / factor - 0.5;
        const double sy = (y + 0.5) / factor - 0.5;
        // floor gives -1 for -0.25, so fx is 0.75; a plain cast would give 0 and a negative
        // weight.
        const int x0 = static_cast<int>(std::floor(sx));
        const int y0 = static_cast<int>(std::floor(sy));
        const double fx = sx - x0;
        const double fy = sy - y0;
        const auto mix = [&](auto channel) {
            const double top = channel(source(x0, y0)) * (1 - fx) + channel(source(x0 + 1, y0)) * fx;
            const double bottom = channel(source(x0, y0 + 1)) * (1 - fx) + channel(source(x0 + 1, y0 + 1)) * fx;
            return static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
        };
        return Rgb{mix([](Rgb p) { return p.r; }), mix([](Rgb p) { return p.g; }), mix([](Rgb p) { return p.b; })};
    };
}

} // namespace kelvara::test
