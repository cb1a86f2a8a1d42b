#include "components/PngUnfilter.h"

#include <cstdlib>
#include <vector>

namespace kelvara {
namespace {

enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// The byte of a, b (above) and c (above a) nearest a + b - c, ties to a, then b: as the format
// defines it, chosen by arithmetic rather than branches.
unsigned paethPredictor(unsigned a, unsigned b, unsigned c)
{
    const int ia = static_cast<int>(a);
    const int ib = static_cast<int>(b);
    const int ic = static_cast<int>(c);
    const int pa = std::abs(ib - ic);
    const int pb = std::abs(ia - ic);
    const int pc = std::abs(ia + ib - 2 * ic);
    const unsigned notB = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : notB;
}

void undoRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, std::size_t pixel)
{
    switch (filter) {
    case Sub:
        for (std::size_t i = pixel; i < bytes; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + row[i - pixel]);
        break;
    case Up:
        for (std::size_t i = 0; i < bytes; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
        break;
    case Average:
        for (std::size_t i = 0; i < pixel && i < bytes; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + (above[i] >> 1));
        for (std::size_t i = pixel; i < bytes; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - pixel] + above[i]) >> 1));
        break;
    case Paeth:
        for (std::size_t i = 0; i < pixel && i < bytes; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
        for (std::size_t i = pixel; i < bytes; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + paethPredictor(row[i - pixel], above[i], above[i - pixel]));
        break;
    default:
        break;
    }
}

} // namespace

bool unfilterPngRows(std::uint8_t* data, std::size_t rows, std::size_t rowBytes, std::size_t pixelBytes)
{
    const std::vector<std::uint8_t> zeros(rowBytes, 0); // the row above the first
    const std::uint8_t* above = zeros.data();
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* line = data + y * (rowBytes + 1);
        const std::uint8_t filter = line[0];
        if (filter > Paeth)
            return false;
        undoRow(filter, line + 1, above, rowBytes, pixelBytes);
        line[0] = None;
        above = line + 1;
    }
    return true;
}

} // namespace kelvara
