// Undoing PNG's row filters on picture data inflated whole (PngWholeInflate.h), so that libpng,
// handed rows whose filter is "none", has nothing left to undo: its own code takes each byte's
// predictor through branches the photo's bytes make hard to foresee, this takes it without, and
// undoes two rows of Average's or Paeth's filter at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvara {

// Undoes the filter of each of `rows` rows in place, from the top, and sets its filter byte to 0
// (none): each row is its filter byte and rowBytes bytes, pixelBytes those of a whole pixel (1 for
// pixels of fewer than 8 bits). False at a filter byte above 4, the largest the format has, with
// the rows before it undone.
[[nodiscard]] bool unfilterPngRows(std::uint8_t* data, std::size_t rows, std::size_t rowBytes, std::size_t pixelBytes);

} // namespace kelvara
