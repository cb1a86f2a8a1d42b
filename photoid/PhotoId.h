// The photo-ID: mean red, green and blue of four cells of an 8 x 8 grid, in the order
// Cube1R, Cube1G, Cube1B, ... Cube4B.
#pragma once

#include <array>

namespace kelvara {

inline constexpr int PhotoIdValueCount = 12;

using PhotoId = std::array<int, PhotoIdValueCount>;

} // namespace kelvara
