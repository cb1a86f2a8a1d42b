#include "components/PngUnfilter.h"

#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// The filters of two rows undone at once, Average's or Paeth's on each, each pixel's bytes side by
// side in 16-bit lanes: the upper row's pixel k in the low four lanes and the lower row's pixel
// k - 1, whose pixels above are then undone, in the high four. Each step waits on the one before
// through the pixel to the left; two rows make two such chains in one step. Each byte gets the
// predictor undoRow gives it.
template <std::size_t Pixel, Filter UpperFilter, Filter LowerFilter>
void undoTwoRows(std::uint8_t* upper, const std::uint8_t* above, std::uint8_t* lower, std::size_t bytes)
{
    static_assert(Pixel <= 4);
    const __m128i zero = _mm_setzero_si128();
    // A pixel's bytes put together in a register, not through memory: a store of three bytes
    // read back as four waits for the store to finish.
    const auto load = [zero](const std::uint8_t* at) {
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < Pixel; ++i)
            bits |= std::uint32_t{at[i]} << (8 * i);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bits)), zero);
    };
    const auto store = [](std::uint8_t* at, __m128i packed) {
        const auto bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
        for (std::size_t i = 0; i < Pixel; ++i)
            at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    };
    const auto absolute = [zero](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    // All ones in the lanes of the upper row's pixel.
    const __m128i upperLanes = _mm_unpacklo_epi64(_mm_cmpeq_epi16(zero, zero), zero);
    const auto paeth = [&](__m128i a, __m128i b, __m128i c) {
        const __m128i aLessC = _mm_sub_epi16(a, c);
        const __m128i bLessC = _mm_sub_epi16(b, c);
        const __m128i pa = absolute(bLessC);
        const __m128i pb = absolute(aLessC);
        const __m128i pc = absolute(_mm_add_epi16(aLessC, bLessC));
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
        const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, b));
        return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
    };
    const auto average = [](__m128i a, __m128i b) { return _mm_srli_epi16(_mm_add_epi16(a, b), 1); };
    const auto undo = [&](__m128i x, __m128i a, __m128i b, __m128i c) {
        __m128i predictor;
        if constexpr (UpperFilter == Paeth && LowerFilter == Paeth)
            predictor = paeth(a, b, c);
        else if constexpr (UpperFilter == Average && LowerFilter == Average)
            predictor = average(a, b);
        else if constexpr (UpperFilter == Paeth)
            predictor =
                _mm_or_si128(_mm_and_si128(upperLanes, paeth(a, b, c)), _mm_andnot_si128(upperLanes, average(a, b)));
        else
            predictor =
                _mm_or_si128(_mm_and_si128(upperLanes, average(a, b)), _mm_andnot_si128(upperLanes, paeth(a, b, c)));
        return _mm_and_si128(_mm_add_epi16(x, predictor), lowByte);
    };
    const std::size_t pixels = bytes / Pixel;
    if (pixels == 0)
        return;
    // The upper row's first pixel alone: nothing to its left.
    __m128i b = load(above);
    __m128i done = undo(load(upper), zero, b, zero); // upper pixel k - 1 in the low lanes, lower k - 2 high
    store(upper, _mm_packus_epi16(done, done));
    __m128i c = _mm_unpacklo_epi64(b, zero); // above upper k - 1, low; above lower k - 2, high
    for (std::size_t k = 1; k < pixels; ++k) {
        // Above lower pixel k - 1 is upper pixel k - 1, undone in the step before.
        b = _mm_unpacklo_epi64(load(above + k * Pixel), done);
        const __m128i x = _mm_unpacklo_epi64(load(upper + k * Pixel), load(lower + (k - 1) * Pixel));
        done = undo(x, done, b, c);
        const __m128i packed = _mm_packus_epi16(done, done);
        store(upper + k * Pixel, packed);
        store(lower + (k - 1) * Pixel, _mm_srli_si128(packed, 4));
        c = b;
    }
    // The lower row's last pixel alone, in its own lanes: to its left the lower row's pixel before,
    // above it the upper row's last, both from the last step.
    const __m128i aboveLeft = pixels >= 2 ? load(upper + (pixels - 2) * Pixel) : zero;
    const __m128i last = undo(_mm_unpacklo_epi64(zero, load(lower + (pixels - 1) * Pixel)), done,
                              _mm_unpacklo_epi64(zero, done), _mm_unpacklo_epi64(zero, aboveLeft));
    const __m128i packed = _mm_packus_epi16(last, last);
    store(lower + (pixels - 1) * Pixel, _mm_srli_si128(packed, 4));
}
#endif

#if defined(__SSE2__)
bool pairsUp(std::uint8_t filter)
{
    return filter == Average || filter == Paeth;
}

template <std::size_t Pixel>
void undoTwoRowsOf(std::uint8_t upperFilter, std::uint8_t lowerFilter, std::uint8_t* upper, const std::uint8_t* above,
                   std::uint8_t* lower, std::size_t bytes)
{
    if (upperFilter == Paeth)
        lowerFilter == Paeth ? undoTwoRows<Pixel, Paeth, Paeth>(upper, above, lower, bytes)
                             : undoTwoRows<Pixel, Paeth, Average>(upper, above, lower, bytes);
    else
        lowerFilter == Paeth ? undoTwoRows<Pixel, Average, Paeth>(upper, above, lower, bytes)
                             : undoTwoRows<Pixel, Average, Average>(upper, above, lower, bytes);
}

// Two rows of Average's or Paeth's filter, pixels of 3 or 4 bytes.
void undoTwoRows(std::uint8_t upperFilter, std::uint8_t lowerFilter, std::size_t pixel, std::uint8_t* upper,
                 const std::uint8_t* above, std::uint8_t* lower, std::size_t bytes)
{
    if (pixel == 3)
        undoTwoRowsOf<3>(upperFilter, lowerFilter, upper, above, lower, bytes);
    else
        undoTwoRowsOf<4>(upperFilter, lowerFilter, upper, above, lower, bytes);
}
#endif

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
#if defined(__SSE2__)
        // Photos' rows are mostly Average's and Paeth's: two by two where they follow one another.
        std::uint8_t* next = line + rowBytes + 1;
        if (y + 1 < rows && pairsUp(filter) && pairsUp(next[0]) && (pixelBytes == 3 || pixelBytes == 4) &&
            rowBytes % pixelBytes == 0) {
            undoTwoRows(filter, next[0], pixelBytes, line + 1, above, next + 1, rowBytes);
            line[0] = None;
            next[0] = None;
            above = next + 1;
            ++y;
            continue;
        }
#endif
        undoRow(filter, line + 1, above, rowBytes, pixelBytes);
        line[0] = None;
        above = line + 1;
    }
    return true;
}

} // namespace kelvara
