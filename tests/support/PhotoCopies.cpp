/*
 * Makes synthetic photo-like pictures from two seeds and derives resized, cropped and grey copies
 * of them. photoLikePicture first draws all its waves, base colours and shapes from two Seeded
 * generators, then computes each pixel from those tables and a hash of its place, so a pixel does
 * not depend on the order of the walk. The copies read packed RGB bytes, three to a pixel with no
 * row padding, and return new pictures, leaving the source as it was. Computed values are rounded
 * and limited by clampedByte on their way back to bytes.
 */
#include "tests/support/PhotoCopies.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kelvara::test {
namespace {

// A small deterministic generator (splitmix64), so that a seed gives the same picture on every
// machine and standard library.
class Seeded {
public:
    explicit Seeded(std::uint64_t seed) : state_(seed) {}
    // Uniform in [low, high).
    double uniform(double low, double high)
    {
        // The state moves by a fixed odd step and only a mixed copy of it is used, so the sequence
        // depends on nothing but the seed and the number of draws.
        state_ += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        // The shift leaves 53 bits, as many as a double holds exactly, so the fraction stays below
        // 1 before scaling.
        return low + (high - low) * static_cast<double>(z >> 11) / static_cast<double>(1ULL << 53);
    }

private:
    std::uint64_t state_;
};

struct Wave {
    double fx, fy, phase, amplitude; // cycles across the frame, radians, value
};

// rx and ry are half extents measured from the centre, and the colour is on the 0 to 255 scale.
struct Shape {
    double cx, cy, rx, ry; // as parts of the frame's sides
    bool disc;
    double r, g, b;
};

// Limits before narrowing, since 256 cast straight to a byte would turn into 0. 254.5 rounds to
// 255, and -3.2 becomes 0.
std::uint8_t clampedByte(double value)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Noise of one pixel, -1..1, from its place and the seed alone.
double pixelNoise(int x, int y, std::uint32_t seed)
{
    std::uint32_t hash =
        static_cast<std::uint32_t>(x) * 73856093U ^ static_cast<std::uint32_t>(y) * 19349663U ^ seed * 83492791U;
    hash ^= hash >> 13;
    hash *= 0x5bd1e995U;
    hash ^= hash >> 15;
    // The remainder is 0 to 2000, so 500 gives -0.5 and both ends, -1 and 1, can occur.
    return static_cast<double>(hash % 2001) / 1000.0 - 1;
}

} // namespace

ScaledPicture photoLikePicture(int width, int height, PhotoLook look)
{
    constexpr double Tau = 2 * std::numbers::pi;
    // The different offsets keep the two generators apart when light and detail are equal: 1 and 1
    // start from 0x1001 and 0x2001.
    Seeded lightDice(0x1000 + look.light);
    // Two broad waves per channel: the light and colour of a scene.
    std::array<std::array<Wave, 2>, 3> light{};
    // Braced initialisers are evaluated left to right, so the draws have a fixed order. Adding,
    // removing or moving one changes all later values of this generator, and with them the picture
    // of every seed.
    for (auto& channel : light)
        for (Wave& wave : channel)
            wave = {lightDice.uniform(0.3, 1.3), lightDice.uniform(0.3, 1.3), lightDice.uniform(0, Tau),
                    lightDice.uniform(25, 45)};
    const std::array<double, 3> base{lightDice.uniform(100, 150), lightDice.uniform(100, 150),
                                     lightDice.uniform(90, 140)};

    Seeded detailDice(0x2000 + look.detail);
    // Finer waves for texture, of periods from a tenth of the frame down to a few pixels.
    std::array<Wave, 6> texture{};
    for (Wave& wave : texture)
        wave = {detailDice.uniform(-40, 40), detailDice.uniform(-40, 40), detailDice.uniform(0, Tau),
                detailDice.uniform(5, 12)};
    std::array<Shape, 5> shapes{};
    for (Shape& shape : shapes)
        shape = {detailDice.uniform(0.1, 0.9),   detailDice.uniform(0.1, 0.9),   detailDice.uniform(0.05, 0.14),
                 detailDice.uniform(0.05, 0.14), detailDice.uniform(0, 1) < 0.5, detailDice.uniform(20, 235),
                 detailDice.uniform(20, 235),    detailDice.uniform(20, 235)};

    return pictureOf(width, height, [&](int x, int y) {
        // Measured at the pixel's centre as a part of the frame, so the waves and shapes keep
        // their places at any size: pixel 0 of 100 lies at 0.005. The noise below goes by pixel
        // number and does not scale.
        const double u = (x + 0.5) / width;
        const double v = (y + 0.5) / height;
        double grain = 0;
        for (const Wave& wave : texture)
            grain += wave.amplitude * std::sin(Tau * (wave.fx * u + wave.fy * v) + wave.phase);
        grain += 8 * pixelNoise(x, y, look.detail);
        std::array<double, 3> colour{};
        for (std::size_t c = 0; c < 3; ++c) {
            // The same grain goes to all three channels, so the texture varies brightness rather
            // than hue.
            colour[c] = base[c] + grain;
            for (const Wave& wave : light[c])
                colour[c] +=
                    wave.amplitude * std::sin(Tau * (wave.fx * u + wave.fy * v * 0.8 + 0.15 * u * v) + wave.phase);
        }
        // Shapes are laid over the light, each keeping the texture and the light's shading.
        for (const Shape& shape : shapes) {
            const double dx = (u - shape.cx) / shape.rx;
            const double dy = (v - shape.cy) / shape.ry;
            // In units of the half extents a disc ends at distance 1. A bar reaches the full rx
            // but only 0.35 of ry, so ry = 0.1 gives a bar 0.07 of the frame high.
            const bool inside = shape.disc ? dx * dx + dy * dy <= 1 : std::abs(dx) <= 1 && std::abs(dy) <= 0.35;
            if (inside) {
                // A field value of 120 under a shape of 200 becomes 36 + 140 = 176. Where shapes
                // overlap, the later one weighs most.
                colour[0] = 0.3 * colour[0] + 0.7 * shape.r;
                colour[1] = 0.3 * colour[1] + 0.7 * shape.g;
                colour[2] = 0.3 * colour[2] + 0.7 * shape.b;
            }
        }
        return Rgb{clampedByte(colour[0]), clampedByte(colour[1]), clampedByte(colour[2])};
    });
}

// Averages by area when neither side grows; if either does, both directions are interpolated. An
// unchanged size gives back the same bytes. The source must have at least one pixel, since the
// clamps need a valid range.
ScaledPicture resizedPicture(const ScaledPicture& picture, int width, int height)
{
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("resizedPicture: empty size");
    // Places outside the picture read the nearest edge pixel. Interpolation relies on this at the
    // borders, and averaging does where rounding pushes the end of a span past the last pixel.
    const auto at = [&](int x, int y, std::size_t c) {
        x = std::clamp(x, 0, picture.width - 1);
        y = std::clamp(y, 0, picture.height - 1);
        return static_cast<double>(picture.rgb[std::size_t{3} * (static_cast<std::size_t>(y) * picture.width + x) + c]);
    };
    const double sx = static_cast<double>(picture.width) / width;
    const double sy = static_cast<double>(picture.height) / height;
    ScaledPicture resized{width, height, std::vector<std::uint8_t>(std::size_t{3} * width * height)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* out = &resized.rgb[std::size_t{3} * (static_cast<std::size_t>(y) * width + x)];
            for (std::size_t c = 0; c < 3; ++c) {
                double value = 0;
                if (sx >= 1 && sy >= 1) {
                    // The source pixels the new one covers, each weighted by the part covered.
                    const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
                    double sum = 0;
                    for (int py = static_cast<int>(y0); py < static_cast<int>(std::ceil(y1)); ++py) {
                        const double wy = std::min(y1, py + 1.0) - std::max(y0, static_cast<double>(py));
                        for (int px = static_cast<int>(x0); px < static_cast<int>(std::ceil(x1)); ++px) {
                            const double wx = std::min(x1, px + 1.0) - std::max(x0, static_cast<double>(px));
                            value += wx * wy * at(px, py, c);
                            sum += wx * wy;
                        }
                    }
                    // Dividing by the summed weights, not by sx * sy, keeps an even area at its
                    // exact value despite rounding.
                    value /= sum;
                } else {
                    // Aligns pixel centres. From 2 pixels to 4, new pixel 0 falls at -0.25; floor
                    // gives px = -1 and ax = 0.75, and both neighbours clamp to pixel 0.
                    // Truncating towards zero would give a negative weight instead.
                    const double fx = (x + 0.5) * sx - 0.5;
                    const double fy = (y + 0.5) * sy - 0.5;
                    const int px = static_cast<int>(std::floor(fx));
                    const int py = static_cast<int>(std::floor(fy));
                    const double ax = fx - px;
                    const double ay = fy - py;
                    value = (at(px, py, c) * (1 - ax) + at(px + 1, py, c) * ax) * (1 - ay) +
                            (at(px, py + 1, c) * (1 - ax) + at(px + 1, py + 1, c) * ax) * ay;
                }
                out[c] = clampedByte(value);
            }
        }
    }
    return resized;
}

ScaledPicture croppedPicture(const ScaledPicture& picture, int left, int top, int width, int height)
{
    // A part may touch the right or bottom edge, so left + width equal to the picture's width is
    // accepted.
    if (left < 0 || top < 0 || width <= 0 || height <= 0 || left + width > picture.width ||
        top + height > picture.height)
        throw std::invalid_argument("croppedPicture: the part lies outside the picture");
    ScaledPicture cropped{width, height, std::vector<std::uint8_t>(std::size_t{3} * width * height)};
    for (int y = 0; y < height; ++y)
        std::copy_n(&picture.rgb[std::size_t{3} * (static_cast<std::size_t>(top + y) * picture.width + left)],
                    std::size_t{3} * width, &cropped.rgb[std::size_t{3} * static_cast<std::size_t>(y) * width]);
    return cropped;
}

ScaledPicture greyPicture(const ScaledPicture& picture)
{
    return changedPicture(picture, [](Rgb colour) {
        // The weights add up to 1, so greys keep their value; (100, 200, 50) gives 29.9 + 117.4 +
        // 5.7 = 153.
        const std::uint8_t grey = clampedByte(0.299 * colour.r + 0.587 * colour.g + 0.114 * colour.b);
        return Rgb{grey, grey, grey};
    });
}

} // namespace kelvara::test
