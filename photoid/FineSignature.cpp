#include "photoid/FineSignature.h"

#include "components/PhotoScaledDecode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kelvara {
namespace {

constexpr std::size_t CellCount = std::size_t{FineGrid} * FineGrid;

// Below this standard deviation of the cells' brightness a photo holds no pattern to compare.
constexpr double FlatDeviation = 2.0;

using Plane = std::array<double, CellCount>;

// How a pixel of a row (or column) divides between the grid's cells, which begin at exact
// fractions of the side: never more than two cells, as a cell is at least a pixel wide. In
// sixteenths of a pixel, so the weights are whole numbers and a turned picture gets exactly the
// turned cells.
struct Share {
    std::size_t first = 0;
    std::uint64_t firstWeight = 0;
    std::uint64_t secondWeight = 0; // of cell first + 1
};

std::vector<Share> sharesOf(int side)
{
    std::vector<Share> shares(static_cast<std::size_t>(side));
    const auto length = static_cast<std::uint64_t>(side); // of a cell, in sixteenths
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const std::uint64_t begin = std::uint64_t{FineGrid} * i;
        const std::uint64_t end = begin + FineGrid;
        Share& share = shares[i];
        share.first = static_cast<std::size_t>(begin / length);
        const std::uint64_t boundary = (share.first + 1) * length;
        share.firstWeight = std::min(end, boundary) - begin;
        share.secondWeight = end - begin - share.firstWeight;
    }
    return shares;
}

double brightness(const FineSignature& signature, std::size_t cell)
{
    const std::uint8_t* rgb = &signature.cells[3 * cell];
    return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
}

// The cell of the stored picture that shows at cell `shown` once the picture is turned.
std::array<std::size_t, CellCount> sourceCellsOf(Orientation orientation)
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

// The same, worked out once for every orientation: every candidate pair asks for eight.
const std::array<std::size_t, CellCount>& sourceCells(Orientation orientation)
{
    static const std::array<std::array<std::size_t, CellCount>, AllOrientations.size()> tables = [] {
        std::array<std::array<std::size_t, CellCount>, AllOrientations.size()> made{};
        for (const Orientation each : AllOrientations)
            made[static_cast<std::size_t>(exifValue(each) - 1)] = sourceCellsOf(each);
        return made;
    }();
    return tables[static_cast<std::size_t>(exifValue(orientation) - 1)];
}

// The sum fineDistance's colour is taken from (colour = sum / CellCount), given up as soon as it
// reaches stopAt: the cells' differences are added in the same order, so a sum that is finished
// is the same number.
double colourSum(const FineSignature& a, const FineSignature& b, Orientation orientation, bool onBrightness,
                 double stopAt)
{
    const std::array<std::size_t, CellCount>& source = sourceCells(orientation);
    double colour = 0;
    for (std::size_t cell = 0; cell < CellCount; ++cell) {
        const std::size_t from = source[cell];
        double difference = 0;
        if (onBrightness) {
            difference = std::abs(brightness(a, from) - brightness(b, cell));
        } else {
            for (std::size_t channel = 0; channel < 3; ++channel)
                difference += std::abs(int{a.cells[3 * from + channel]} - int{b.cells[3 * cell + channel]});
            difference /= 3;
        }
        colour += difference;
        if (colour >= stopAt)
            return colour;
    }
    return colour;
}

// Whether a plane's brightness holds no pattern to compare.
bool isFlat(const Plane& plane)
{
    double mean = 0;
    for (const double value : plane)
        mean += value;
    mean /= CellCount;
    double sum = 0;
    for (const double value : plane)
        sum += (value - mean) * (value - mean);
    return sum < FlatDeviation * FlatDeviation * CellCount;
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
    const std::vector<Share> across = sharesOf(picture.width);
    const std::vector<Share> down = sharesOf(picture.height);
    std::vector<std::uint64_t> sums(3 * CellCount, 0);
    std::vector<std::uint64_t> rowSums(3 * static_cast<std::size_t>(FineGrid));
    for (int y = 0; y < picture.height; ++y) {
        // The row's pixels into the grid's columns first, then the row into its one or two rows.
        std::fill(rowSums.begin(), rowSums.end(), 0);
        const std::uint8_t* rgb = picture.rgb.data() + std::size_t{3} * static_cast<std::size_t>(y) * picture.width;
        for (int x = 0; x < picture.width; ++x, rgb += 3) {
            const Share& share = across[static_cast<std::size_t>(x)];
            for (std::size_t channel = 0; channel < 3; ++channel)
                rowSums[3 * share.first + channel] += std::uint64_t{rgb[channel]} * share.firstWeight;
            if (share.secondWeight != 0) {
                for (std::size_t channel = 0; channel < 3; ++channel)
                    rowSums[3 * (share.first + 1) + channel] += std::uint64_t{rgb[channel]} * share.secondWeight;
            }
        }
        const Share& share = down[static_cast<std::size_t>(y)];
        for (std::size_t column = 0; column < static_cast<std::size_t>(FineGrid); ++column) {
            for (std::size_t channel = 0; channel < 3; ++channel) {
                const std::uint64_t value = rowSums[3 * column + channel];
                sums[3 * (share.first * FineGrid + column) + channel] += value * share.firstWeight;
                if (share.secondWeight != 0)
                    sums[3 * ((share.first + 1) * FineGrid + column) + channel] += value * share.secondWeight;
            }
        }
    }
    // Every cell covers width x height of the sixteenths squared.
    const auto area = static_cast<std::uint64_t>(picture.width) * static_cast<std::uint64_t>(picture.height);
    FineSignature signature;
    for (std::size_t i = 0; i < sums.size(); ++i) {
        // Rounded to the nearest, so a copy's cells do not all drift down by a half.
        signature.cells[i] = static_cast<std::uint8_t>((sums[i] + area / 2) / area);
    }
    return signature;
}

FineSignature fineSignatureOf(const std::string& path, const DecodeControl& control)
{
    return fineSignatureOf(decodePhotoScaled(path, FineDecodeSide, control));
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
    const std::array<std::size_t, CellCount>& source = sourceCells(orientation);
    Plane brightA{};
    Plane brightB{};
    double colour = 0;
    double worst = 0;
    for (std::size_t cell = 0; cell < CellCount; ++cell) {
        const std::size_t from = source[cell];
        brightA[cell] = brightness(a, from);
        brightB[cell] = brightness(b, cell);
        double difference = 0;
        if (onBrightness) {
            difference = std::abs(brightA[cell] - brightB[cell]);
        } else {
            for (std::size_t channel = 0; channel < 3; ++channel)
                difference += std::abs(int{a.cells[3 * from + channel]} - int{b.cells[3 * cell + channel]});
            difference /= 3;
        }
        colour += difference;
        worst = std::max(worst, difference);
    }
    FineDistance distance;
    distance.colour = colour / CellCount;
    distance.worstCell = worst;
    distance.pattern = patternDistance(brightA, brightB);
    distance.bothFlat = isFlat(brightA) && isFlat(brightB);
    return distance;
}

FineMatch bestFineMatch(const FineSignature& a, const FineSignature& b, bool onBrightness)
{
    // Only the colour decides, and CellCount is a power of two, so comparing the sums compares
    // the colours exactly; the rest of the distance is measured for the winner alone.
    Orientation best = AllOrientations.front();
    double bestSum = colourSum(a, b, best, onBrightness, std::numeric_limits<double>::infinity());
    for (std::size_t i = 1; i < AllOrientations.size(); ++i) {
        const double sum = colourSum(a, b, AllOrientations[i], onBrightness, bestSum);
        if (sum < bestSum) {
            best = AllOrientations[i];
            bestSum = sum;
        }
    }
    return {best, fineDistance(a, b, best, onBrightness)};
}

namespace {

// The cell at row and column (from 0) of a plane.
std::size_t cellIndex(int row, int column)
{
    return static_cast<std::size_t>(row) * FineGrid + static_cast<std::size_t>(column);
}

// Brightness of a plane of cells at (x, y) in cell units, cell centres at whole numbers,
// bilinear between them and level beyond the outer centres.
double sample(const Plane& plane, double x, double y)
{
    const double last = FineGrid - 1;
    x = std::clamp(x, 0.0, last);
    y = std::clamp(y, 0.0, last);
    const int x0 = std::min(static_cast<int>(x), FineGrid - 2);
    const int y0 = std::min(static_cast<int>(y), FineGrid - 2);
    const double fx = x - x0;
    const double fy = y - y0;
    const auto at = [&](int column, int row) { return plane[cellIndex(row, column)]; };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
           fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// Mean difference between inner's cells and the window of outer at (left, top) of side `side`,
// all as parts of the picture's sides.
double windowDifference(const Plane& outer, const Plane& inner, double left, double top, double side)
{
    double sum = 0;
    for (int row = 0; row < FineGrid; ++row) {
        for (int column = 0; column < FineGrid; ++column) {
            // The centre of inner's cell, as a place in outer, in outer's cell units.
            const double x = (left + side * (column + 0.5) / FineGrid) * FineGrid - 0.5;
            const double y = (top + side * (row + 0.5) / FineGrid) * FineGrid - 0.5;
            sum += std::abs(sample(outer, x, y) - inner[cellIndex(row, column)]);
        }
    }
    return sum / CellCount;
}

// sample()'s clamp, cell and fraction for each row or column of a window.
struct WindowAxis {
    std::array<int, FineGrid> low{};
    std::array<double, FineGrid> fraction{};
};

constexpr std::array<double, 5> WindowSides{0.80, 0.85, 0.90, 0.94, 0.97};
constexpr int WindowSteps = 4;

// The axes of every window side and offset step, the same for every pair: made once.
const std::array<std::array<WindowAxis, WindowSteps + 1>, WindowSides.size()>& windowAxes()
{
    static const auto axes = [] {
        std::array<std::array<WindowAxis, WindowSteps + 1>, WindowSides.size()> all{};
        const double last = FineGrid - 1;
        for (std::size_t s = 0; s < WindowSides.size(); ++s) {
            const double side = WindowSides[s];
            for (int step = 0; step <= WindowSteps; ++step) {
                const double start = (1 - side) * step / WindowSteps;
                WindowAxis& axis = all[s][static_cast<std::size_t>(step)];
                for (int i = 0; i < FineGrid; ++i) {
                    double at = (start + side * (i + 0.5) / FineGrid) * FineGrid - 0.5;
                    at = std::clamp(at, 0.0, last);
                    axis.low[static_cast<std::size_t>(i)] = std::min(static_cast<int>(at), FineGrid - 2);
                    axis.fraction[static_cast<std::size_t>(i)] = at - axis.low[static_cast<std::size_t>(i)];
                }
            }
        }
        return all;
    }();
    return axes;
}

using AxisWeights = std::array<double, FineGrid>;

// What each cell of a plane's row (or column) weighs in the sum of a window's samples along it:
// sample i takes 1 - fraction of cell low and fraction of cell low + 1.
const std::array<std::array<AxisWeights, WindowSteps + 1>, WindowSides.size()>& windowAxisWeights()
{
    static const auto weights = [] {
        std::array<std::array<AxisWeights, WindowSteps + 1>, WindowSides.size()> all{};
        const auto& axes = windowAxes();
        for (std::size_t s = 0; s < WindowSides.size(); ++s)
            for (std::size_t step = 0; step <= static_cast<std::size_t>(WindowSteps); ++step)
                for (std::size_t i = 0; i < static_cast<std::size_t>(FineGrid); ++i) {
                    const auto low = static_cast<std::size_t>(axes[s][step].low[i]);
                    all[s][step][low] += 1 - axes[s][step].fraction[i];
                    all[s][step][low + 1] += axes[s][step].fraction[i];
                }
        return all;
    }();
    return weights;
}

// A bound below a window's sum is taken this much lower still before it may fail the window:
// far more than the rounding of any of these sums of at most 256 values up to 255 can reach, so
// a window the bound fails fails its exact sum too.
constexpr double BoundSlack = 1e-3;

// Whether some window of outer fits inner to a mean difference that passes: windowDifference
// of each window of bestWindow, each one's sum given up once a row leaves it failing (a sum only
// grows, and passes only ever fails a larger difference). Most windows fail on a bound first: the
// sum of the differences of a window's cells is at least that of the differences of its rows'
// sums, and of its columns' sums; those need a few sums of outer's cells per window size.
template <typename Passes> bool anyWindowPasses(const Plane& outer, const Plane& inner, const Passes& passes)
{
    const auto& axes = windowAxes();
    const auto& weights = windowAxisWeights();
    AxisWeights innerRows{};
    AxisWeights innerColumns{};
    Plane outerTurned; // outer's columns as rows, so that both sums below run along memory
    for (std::size_t row = 0; row < static_cast<std::size_t>(FineGrid); ++row)
        for (std::size_t column = 0; column < static_cast<std::size_t>(FineGrid); ++column) {
            innerRows[row] += inner[row * FineGrid + column];
            innerColumns[column] += inner[row * FineGrid + column];
            outerTurned[column * FineGrid + row] = outer[row * FineGrid + column];
        }
    // Each weighted line of a plane added to the sums, a whole line at a time.
    const auto addLines = [](const AxisWeights& lineWeights, const Plane& plane, AxisWeights& sums) {
        for (std::size_t line = 0; line < static_cast<std::size_t>(FineGrid); ++line) {
            const double weight = lineWeights[line];
            if (weight == 0)
                continue;
            for (std::size_t k = 0; k < static_cast<std::size_t>(FineGrid); ++k)
                sums[k] += weight * plane[line * FineGrid + k];
        }
    };
    const auto boundFails = [&passes](double bound) { return !passes((bound - BoundSlack) / CellCount); };
    // The sum of the differences of the sums along an axis: sums[k] is outer's sum at cell k
    // across the other axis, each window sample blends two of them.
    const auto axisBound = [](const WindowAxis& axis, const AxisWeights& sums, const AxisWeights& wanted) {
        double bound = 0;
        for (std::size_t k = 0; k < static_cast<std::size_t>(FineGrid); ++k) {
            const auto low = static_cast<std::size_t>(axis.low[k]);
            bound += std::abs((1 - axis.fraction[k]) * sums[low] + axis.fraction[k] * sums[low + 1] - wanted[k]);
        }
        return bound;
    };
    // Left unset: a row is written before it is read, when a window first needs it.
    Plane acrossRows;
    for (std::size_t s = 0; s < WindowSides.size(); ++s) {
        const auto& offsets = axes[s];
        // Outer's rows summed as the windows of each column offset sum them, and its columns as
        // those of each row offset do (made when a window first needs them).
        std::array<AxisWeights, WindowSteps + 1> rowSums{};
        for (std::size_t i = 0; i <= static_cast<std::size_t>(WindowSteps); ++i)
            addLines(weights[s][i], outerTurned, rowSums[i]);
        std::array<AxisWeights, WindowSteps + 1> columnSums{};
        std::array<bool, WindowSteps + 1> columnsMade{};
        for (int i = 0; i <= WindowSteps; ++i) {
            const WindowAxis& across = offsets[static_cast<std::size_t>(i)];
            // Each row of outer read across at the window's columns: sample()'s first step, the
            // same for every window of this column offset, made when a window first needs it (most
            // windows are given up within a few rows). The second step below is sample()'s own, so
            // every value is the one sample() gives, to the last bit.
            std::array<bool, FineGrid> made{};
            const auto rowAcross = [&](int row) {
                double* values = &acrossRows[cellIndex(row, 0)];
                if (!made[static_cast<std::size_t>(row)]) {
                    for (int column = 0; column < FineGrid; ++column) {
                        const int x0 = across.low[static_cast<std::size_t>(column)];
                        const double fx = across.fraction[static_cast<std::size_t>(column)];
                        values[column] = (1 - fx) * outer[cellIndex(row, x0)] + fx * outer[cellIndex(row, x0 + 1)];
                    }
                    made[static_cast<std::size_t>(row)] = true;
                }
                return values;
            };
            // The five windows of this column offset row by row side by side: each one's sum
            // is its own, added in the same order, so the processor can work on them at once.
            std::array<double, WindowSteps + 1> sums{};
            std::array<bool, WindowSteps + 1> failed{};
            int going = WindowSteps + 1;
            for (std::size_t j = 0; j <= static_cast<std::size_t>(WindowSteps); ++j) {
                bool fails = boundFails(axisBound(offsets[j], rowSums[static_cast<std::size_t>(i)], innerRows));
                if (!fails) {
                    AxisWeights& columns = columnSums[j];
                    if (!columnsMade[j]) {
                        addLines(weights[s][j], outer, columns);
                        columnsMade[j] = true;
                    }
                    fails = boundFails(axisBound(across, columns, innerColumns));
                }
                if (fails) {
                    failed[j] = true;
                    --going;
                }
            }
            for (int row = 0; row < FineGrid && going > 0; ++row) {
                for (std::size_t j = 0; j <= static_cast<std::size_t>(WindowSteps); ++j) {
                    if (failed[j])
                        continue;
                    const WindowAxis& down = offsets[j];
                    const int y0 = down.low[static_cast<std::size_t>(row)];
                    const double fy = down.fraction[static_cast<std::size_t>(row)];
                    const double* upper = rowAcross(y0);
                    const double* lower = rowAcross(y0 + 1);
                    const double* wanted = &inner[cellIndex(row, 0)];
                    double sum = sums[j];
                    for (std::size_t column = 0; column < static_cast<std::size_t>(FineGrid); ++column)
                        sum += std::abs((1 - fy) * upper[column] + fy * lower[column] - wanted[column]);
                    sums[j] = sum;
                    if (!passes(sum / CellCount)) {
                        failed[j] = true;
                        --going;
                    }
                }
            }
            if (going > 0)
                return true;
        }
    }
    return false;
}

double bestWindow(const Plane& outer, const Plane& inner)
{
    double best = std::numeric_limits<double>::max();
    for (const double side : WindowSides) {
        for (int i = 0; i <= WindowSteps; ++i) {
            for (int j = 0; j <= WindowSteps; ++j)
                best = std::min(best, windowDifference(outer, inner, (1 - side) * i / WindowSteps,
                                                       (1 - side) * j / WindowSteps, side));
        }
    }
    return best;
}

// The brightness of a's cells turned by orientation, and of b's as they are.
std::pair<Plane, Plane> brightnessPlanes(const FineSignature& a, const FineSignature& b, Orientation orientation)
{
    const std::array<std::size_t, CellCount>& source = sourceCells(orientation);
    std::pair<Plane, Plane> planes{};
    for (std::size_t cell = 0; cell < CellCount; ++cell) {
        planes.first[cell] = brightness(a, source[cell]);
        planes.second[cell] = brightness(b, cell);
    }
    return planes;
}

} // namespace

CropFit cropFit(const FineSignature& a, const FineSignature& b, Orientation orientation)
{
    const auto [turnedA, planeB] = brightnessPlanes(a, b, orientation);
    CropFit fit;
    fit.whole = windowDifference(turnedA, planeB, 0, 0, 1);
    fit.window = std::min(bestWindow(turnedA, planeB), bestWindow(planeB, turnedA));
    return fit;
}

bool windowFitsBetter(const FineSignature& a, const FineSignature& b, Orientation orientation, double ratio,
                      double gain)
{
    const auto [turnedA, planeB] = brightnessPlanes(a, b, orientation);
    const double whole = windowDifference(turnedA, planeB, 0, 0, 1);
    const auto passes = [whole, ratio, gain](double window) {
        return window <= ratio * whole && whole - window >= gain;
    };
    // No window fits better than perfectly.
    if (!passes(0))
        return false;
    return anyWindowPasses(turnedA, planeB, passes) || anyWindowPasses(planeB, turnedA, passes);
}

} // namespace kelvara
