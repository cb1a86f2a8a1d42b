// A read-only look at 24-bit pixels stored the way a bitmap file stores them (blue, green, red
// per pixel), wherever they live: a mapped file or a buffer in memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvara {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

class BitmapView {
public:
    // 0 x 0 pixels.
    BitmapView() = default;
    // topRow is the first byte of row 0, the top row; stride is the distance in bytes from a row
    // to the row below it, negative when the rows are stored bottom-up.
    BitmapView(const std::uint8_t* topRow, int width, int height, std::ptrdiff_t stride)
        : topRow_(topRow), width_(width), height_(height), stride_(stride)
    {
    }

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }

    // Blue, green and red of each pixel of row y, from the left edge.
    [[nodiscard]] const std::uint8_t* row(int y) const { return topRow_ + static_cast<std::ptrdiff_t>(y) * stride_; }

    [[nodiscard]] Rgb pixel(int x, int y) const
    {
        const std::uint8_t* bgr = row(y) + static_cast<std::ptrdiff_t>(x) * 3;
        return {bgr[2], bgr[1], bgr[0]};
    }

private:
    const std::uint8_t* topRow_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::ptrdiff_t stride_ = 0;
};

} // namespace kelvara
