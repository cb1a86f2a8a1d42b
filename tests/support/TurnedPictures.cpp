/*
 * Builds test pictures in memory, moves or recolours their pixels, and encodes them as JPEG. A
 * pixel function fills a picture, which the turning and changing functions copy, leaving their
 * input as it was. The buffers share one layout, row by row with three bytes per pixel and no
 * padding, and the index sums rely on it.
 */
#include "tests/support/TurnedPictures.h"

#include <algorithm>

namespace kelvara::test {

ScaledPicture pictureOf(int width, int height, const PixelFunction& pixel)
{
    ScaledPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{3} * width * height)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb colour = pixel(x, y);
            // The cast makes the sum run in size_t, not int. With width 4, pixel (1, 2) starts at
            // byte 3 * (2 * 4 + 1) = 27.
            std::uint8_t* rgb = &picture.rgb[std::size_t{3} * (static_cast<std::size_t>(y) * width + x)];
            rgb[0] = colour.r;
            rgb[1] = colour.g;
            rgb[2] = colour.b;
        }
    }
    return picture;
}

ScaledPicture turnedPicture(const ScaledPicture& picture, Orientation orientation)
{
    const bool swap = swapsSides(orientation);
    ScaledPicture turned{swap ? picture.height : picture.width, swap ? picture.width : picture.height,
                         std::vector<std::uint8_t>(picture.rgb.size())};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const PixelPlace place = orientedPixel(orientation, x, y, picture.width, picture.height);
            const std::size_t from = std::size_t{3} * (static_cast<std::size_t>(y) * picture.width + x);
            // The row length here is the turned width: when 4x3 becomes 3x4, place (2, 1) starts
            // at byte 3 * (1 * 3 + 2) = 15.
            const std::size_t to = std::size_t{3} * (static_cast<std::size_t>(place.y) * turned.width + place.x);
            std::copy_n(&picture.rgb[from], 3, &turned.rgb[to]);
        }
    }
    return turned;
}

ScaledPicture changedPicture(const ScaledPicture& picture, const std::function<Rgb(Rgb)>& change)
{
    ScaledPicture changed = picture;
    for (std::size_t i = 0; i < changed.rgb.size(); i += 3) {
        const Rgb colour = change({changed.rgb[i], changed.rgb[i + 1], changed.rgb[i + 2]});
        changed.rgb[i] = colour.r;
        changed.rgb[i + 1] = colour.g;
        changed.rgb[i + 2] = colour.b;
    }
    return changed;
}

std::string encodePicture(const ScaledPicture& picture, int quality, JpegColour colour)
{
    JpegOptions options;
    options.quality = quality;
    options.subsampling = Subsampling::S444;
    options.colour = colour;
    return encodeJpeg(picture.width, picture.height, options, [&](int x, int y) {
        const std::uint8_t* rgb = &picture.rgb[std::size_t{3} * (static_cast<std::size_t>(y) * picture.width + x)];
        return Rgb{rgb[0], rgb[1], rgb[2]};
    });
}

Rgb lopsidedPixel(int x, int y, int width, int height)
{
    // Red grows to the right, green downwards, blue towards a spot off the centre; a bright
    // block sits in the top left quarter only.
    const int dx = x - width / 3;
    const int dy = y - height / 4;
    // Blue falls with the squared distance from the spot and stops at 0. At 120x80 the spot is
    // (40, 20) and the divisor 2400, so (70, 20) gets 255 - 900 * 255 / 2400 = 160. The max keeps
    // tiny pictures from dividing by zero.
    const int spot = std::max(0, 255 - (dx * dx + dy * dy) * 255 / std::max(1, width * height / 4));
    const bool block = x < width / 4 && y < height / 3 && x > width / 10;
    // Inside the picture the red ramp stays below 230, so the block's 250 stands out.
    return {static_cast<std::uint8_t>(block ? 250 : 30 + x * 200 / std::max(1, width)),
            static_cast<std::uint8_t>(20 + y * 180 / std::max(1, height)), static_cast<std::uint8_t>(spot)};
}

} // namespace kelvara::test
