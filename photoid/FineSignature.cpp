#include "photoid/FineSignature.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace kelvara {
namespace {

constexpr std::size_t CellCount = std::size_t{FineGrid} * FineGrid;

// Below this standard deviation of the cells' brightness a photo holds no pattern to compare.
constexpr double FlatDeviation = 2.0;

using Plane = std::array<double, CellCount>;

double brightness(const FineSignature& signature, std::size_t cell)
{
    const std::uint8_t* rgb = &signature.cells[3 * cell];
    return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
}

// The cell of the stored picture that shows at cell `shown` once the picture is turned.
std::array<std::size_t, CellCount> sourceCells(Orientation orientation)
{
    const Orientation back = inverse(orientation);
    std::array<std::size_t, CellCount> source{};
    for (int row = 1; row <= FineGrid; ++row) {
        for (int column = 1; column <= FineGrid; ++column) {
            const GridCell from = orientedCell(back, {row, column}, FineGrid);
            source[static_cast<std::size_t>((row - 1) * FineGrid + column - 1)] =
                static_cast<std::size_t>((from.row - 1) * FineGrid + from.column - 1);
        }
    }
    return source;
}

double patternDistance(const Plane& a, const Plane& b)
{
    double meanA = 0;
    double meanB = 0;
    for (std::size_t i = 0; i < CellCount; ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= CellCount;
    meanB /= CellCount;
    double sumAB = 0;
    double sumAA = 0;
    double sumBB = 0;
    for (std::size_t i = 0; i < CellCount; ++i) {
        const double da = a[i] - meanA;
        const double db = b[i] - meanB;
        sumAB += da * db;
        sumAA += da * da;
        sumBB += db * db;
    }
    const double flat = FlatDeviation * FlatDeviation * CellCount;
    const bool flatA = sumAA < flat;
    const bool flatB = sumBB < flat;
    if (flatA || flatB)
        return flatA && flatB ? 0.0 : 1.0;
    return 1.0 - sumAB / std::sqrt(sumAA * sumBB);
}

} // namespace

FineSignature fineSignatureOf(const ScaledPicture& picture)
{
    if (picture.width < FineGrid || picture.height < FineGrid)
        throw std::invalid_argument("a picture too small for the finer signature");
    FineSignature signature;
    std::vector<std::uint64_t> sums(3 * CellCount, 0);
    std::vector<std::uint64_t> counts(CellCount, 0);
    std::vector<std::size_t> columnOf(static_cast<std::size_t>(picture.width));
    for (int x = 0; x < picture.width; ++x)
        columnOf[static_cast<std::size_t>(x)] = static_cast<std::size_t>(std::int64_t{x} * FineGrid / picture.width);
    for (int y = 0; y < picture.height; ++y) {
        const auto row = static_cast<std::size_t>(std::int64_t{y} * FineGrid / picture.height);
        const std::uint8_t* rgb = picture.rgb.data() + std::size_t{3} * static_cast<std::size_t>(y) * picture.width;
        for (int x = 0; x < picture.width; ++x, rgb += 3) {
            const std::size_t cell = row * FineGrid + columnOf[static_cast<std::size_t>(x)];
            sums[3 * cell] += rgb[0];
            sums[3 * cell + 1] += rgb[1];
            sums[3 * cell + 2] += rgb[2];
            ++counts[cell];
        }
    }
    for (std::size_t cell = 0; cell < CellCount; ++cell) {
        for (std::size_t channel = 0; channel < 3; ++channel) {
            // Rounded to the nearest, so a copy's cells do not all drift down by a half.
            signature.cells[3 * cell + channel] =
                static_cast<std::uint8_t>((sums[3 * cell + channel] + counts[cell] / 2) / counts[cell]);
        }
    }
    return signature;
}

FineSignature fineSignatureOf(const std::string& path, const DecodeControl& control)
{
    return fineSignatureOf(decodeJpegScaled(path, FineDecodeSide, control));
}

std::string_view fineSignatureBytes(const FineSignature& signature)
{
    return {reinterpret_cast<const char*>(signature.cells.data()), signature.cells.size()};
}

FineSignature fineSignatureFromBytes(std::string_view bytes)
{
    FineSignature signature;
    if (bytes.size() != signature.cells.size())
        throw std::invalid_argument("a finer signature of the wrong size");
    for (std::size_t i = 0; i < bytes.size(); ++i)
        signature.cells[i] = static_cast<std::uint8_t>(bytes[i]);
    return signature;
}

bool isGreyscale(const FineSignature& signature)
{
    for (std::size_t cell = 0; cell < CellCount; ++cell) {
        const int r = signature.cells[3 * cell];
        const int g = signature.cells[3 * cell + 1];
        const int b = signature.cells[3 * cell + 2];
        if (std::abs(r - g) > GreyTolerance || std::abs(g - b) > GreyTolerance || std::abs(r - b) > GreyTolerance)
            return false;
    }
    return true;
}

FineDistance fineDistance(const FineSignature& a, const FineSignature& b, Orientation orientation, bool onBrightness)
{
    const std::array<std::size_t, CellCount> source = sourceCells(orientation);
    Plane brightA{};
    Plane brightB{};
    double colour = 0;
    for (std::size_t cell = 0; cell < CellCount; ++cell) {
        const std::size_t from = source[cell];
        brightA[cell] = brightness(a, from);
        brightB[cell] = brightness(b, cell);
        if (onBrightness) {
            colour += std::abs(brightA[cell] - brightB[cell]);
        } else {
            for (std::size_t channel = 0; channel < 3; ++channel)
                colour += std::abs(int{a.cells[3 * from + channel]} - int{b.cells[3 * cell + channel]});
        }
    }
    FineDistance distance;
    distance.colour = colour / static_cast<double>(onBrightness ? CellCount : 3 * CellCount);
    distance.pattern = patternDistance(brightA, brightB);
    return distance;
}

FineMatch bestFineMatch(const FineSignature& a, const FineSignature& b, bool onBrightness)
{
    FineMatch best;
    bool first = true;
    for (const Orientation orientation : AllOrientations) {
        const FineDistance distance = fineDistance(a, b, orientation, onBrightness);
        if (first || distance.colour < best.distance.colour) {
            best = {orientation, distance};
            first = false;
        }
    }
    return best;
}

} // namespace kelvara
